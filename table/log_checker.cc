#include "table/log_checker.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

#include "table/records.h"
#include "table/rules.h"

namespace table {

using Json = nlohmann::json;

namespace {

// Due times are sums of doubles such as t + 3.0, so times are compared within this margin and not
// for equality.
constexpr double kEps = 1e-9;

// Card indices run eight to a suit: 13 is suit 1 at place 5 of kRanksByWeight. A failed name
// lookup is negative and must be rejected before it reaches these helpers.
int Suit(int card) { return card / 8; }
int Number(int card) { return kRanksByWeight[static_cast<std::size_t>(card % 8)]; }
int Points(int card) { return PointsOfRank(Number(card)); }
int Weight(int card) { return card % 8; }  // rises with trick strength inside a suit
// Seats 0 and 2 form team 1, seats 1 and 3 team 2. Teams count from 1, so score_ and teamPoints_
// are indexed by team minus 1.
int Team(int seat) { return seat % 2 == 0 ? 1 : 2; }

bool Near(double a, double b) { return std::fabs(a - b) < kEps; }

std::string Name(int card) { return CardName(Suit(card), Number(card)); }

// Appends to out without clearing it, and on a bad entry leaves the cards read so far in place. An
// empty array succeeds, so callers check the count or compare the whole list.
bool ReadCards(const Json& list, std::vector<int>* out) {
  if (!list.is_array()) return false;
  for (const Json& c : list) {
    if (!c.is_string()) return false;
    const int idx = CardIndexFromName(c.get<std::string>());
    if (idx < 0) return false;
    out->push_back(idx);
  }
  return true;
}

}  // namespace

std::string DeviceLogsDiffer(std::string_view a, std::string_view b) {
  auto next = [](std::string_view& rest) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    return line;
  };
  // The one field in which devices differ: read the start line, drop it, compare the rest.
  auto withoutLocal = [](std::string_view line) {
    const Json j = Json::parse(line, nullptr, false);
    if (j.is_discarded() || !j.is_object() || j.value("event", "") != "match_start") {
      return std::string(line);
    }
    Json k = j;
    k.erase("local");
    return k.dump();
  };
  for (long long n = 1; !a.empty() || !b.empty(); ++n) {
    const std::string_view la = next(a), lb = next(b);
    if (la == lb || withoutLocal(la) == withoutLocal(lb)) continue;
    return "line " + std::to_string(n) + ": " + std::string(la) + " | " + std::string(lb);
  }
  return "";
}

// Returns false so that a check can record its message and leave Feed in one statement.
bool LogChecker::Fail(std::string message) {
  error_ = std::move(message);
  return false;
}

bool LogChecker::Holds(int seat, int suit) const {
  const auto& h = hands_[static_cast<std::size_t>(seat)];
  return std::any_of(h.begin(), h.end(), [suit](int c) { return Suit(c) == suit; });
}

std::vector<int> LogChecker::Legal(int seat, bool narrowed) const {
  const auto& h = hands_[static_cast<std::size_t>(seat)];
  if (trick_.empty()) return h;
  const int lead = Suit(trick_.front().index);
  std::vector<int> out;
  if (Holds(seat, lead)) {
    for (int c : h) {
      if (Suit(c) == lead) out.push_back(c);
    }
    return out;
  }
  if (narrowed && revealedThisTurn_ && trump_ >= 0 && Holds(seat, trump_)) {
    for (int c : h) {
      if (Suit(c) == trump_) out.push_back(c);
    }
    return out;
  }
  return h;
}

// Setting dealer_ to -1 lets the first dealer line name any seat. The running totals such as
// matches_ and plays_ are left alone, as they span the whole log.
bool LogChecker::NewMatch(int /*match*/) {
  inMatch_ = true;
  scripted_ = {};
  matchOver_ = false;
  dealer_ = -1;
  dealerMayMove_ = false;
  score_[0] = score_[1] = 0;
  roundsPlayed_ = 0;
  expectMatchEnd_ = false;
  NewDeal();
  return true;
}

void LogChecker::NewDeal() {
  for (auto& h : hands_) h.clear();
  for (auto& h : dealt_) h.clear();
  stage_ = 0;
  pendingFourJacks_ = -1;
  auction_ = false;
  currentBid_ = 0;
  holder_ = challenger_ = active_ = -1;
  passed_ = {};
  expectWinner_ = expectAllPassed_ = false;
  bidder_ = -1;
  bid_ = 0;
  trumpChoice_ = -1;
  trump_ = -2;
  expectSuit_ = false;
  multiplier_ = 1;
  doublingStep_ = 0;
  doublingSeats_.clear();
  playing_ = false;
  revealed_ = revealedThisTurn_ = skippedThisTurn_ = false;
  turnSeat_ = -1;
  leader_ = -1;
  trick_.clear();
  trickWinner_ = -1;
  trickPoints_ = 0;
  tricksInRound_ = 0;
  teamPoints_[0] = teamPoints_[1] = 0;
  marriage_ = marriageCheckPending_ = false;
  pendingMarriageSeat_ = -1;
  decided_ = 0;
  expectTrick_ = expectUnfinished_ = expectRound_ = false;
  bidderTricks_ = storedTricks_ = 0;
  singleHand_ = singleRevealOk_ = expectSingleLost_ = autoThisTurn_ = false;
}

int LogChecker::NextTurn(int seat) const { return NextSeatInTrick(seat, singleHand_, bidder_); }

int LogChecker::PointsInHands() const {
  int points = 0;
  for (const auto& h : hands_) {
    for (int c : h) points += Points(c);
  }
  return points;
}

// Moves the question to the next seat that has not passed. The dealer is asked first, so coming
// round to the dealer ends the auction; that test precedes the passed_ test because the dealer may
// have passed too.
bool LogChecker::AuctionAdvance() {
  for (;;) {
    active_ = NextSeat(active_);
    if (active_ == dealer_) {
      auction_ = false;
      if (currentBid_ > 0) {
        expectWinner_ = true;
      } else {
        expectAllPassed_ = true;
      }
      return true;
    }
    if (!passed_[static_cast<std::size_t>(active_)]) return true;
  }
}

bool LogChecker::Feed(std::string_view line) {
  if (line.empty()) return true;
  const Json j = Json::parse(line, nullptr, false);
  if (j.is_discarded() || !j.is_object() || !j.contains("event") || !j["event"].is_string()) {
    return Fail("not an event line: " + std::string(line));
  }
  const std::string ev = j["event"].get<std::string>();
  auto intOf = [&](const char* key, int* out) {
    if (!j.contains(key) || !j[key].is_number_integer()) return false;
    *out = j[key].get<int>();
    return true;
  };
  if (ev == "match_start") {
    if (inMatch_ && !matchOver_) return Fail("a match started before the previous one ended");
    int m = 0;
    intOf("match", &m);
    NewMatch(m);
    online_ = false;
    if (j.contains("online")) {
      if (!j["online"].is_boolean()) return Fail("\"online\" must be true or false");
      online_ = j["online"].get<bool>();
    }
    if (j.contains("local")) {
      int local = -1;
      if (!online_ || !intOf("local", &local) || local < 0 || local > 3) {
        return Fail("\"local\" must name a seat of an online match");
      }
    }
    if (j.contains("seats") && j["seats"].is_array() && j["seats"].size() == 4) {
      for (std::size_t s = 0; s < 4; ++s) scripted_[s] = j["seats"][s] == "script";
    }
    lastT_ = 0;
    ++matches_;
    return true;
  }
  if (!inMatch_) return Fail(ev + " outside a match");
  if (ev == "master") {
    // The master may change at any moment of a match, its end included.
    int actor = 0;
    if (!online_) return Fail("a master change outside an online match");
    if (!intOf("actor", &actor)) return Fail("a master change without its actor");
    return true;
  }
  if (matchOver_) return Fail(ev + " after the match ended");
  const double t = j.value("t", -1.0);
  if (t < lastT_ - kEps) return Fail("time ran backwards");
  lastT_ = t;
  int seat = -1;
  const bool hasSeat = intOf("seat", &seat);
  if (hasSeat && (seat < 0 || seat > 3)) return Fail("seat out of range");
  const bool bot = hasSeat && !scripted_[static_cast<std::size_t>(seat)];

  if (ev == "end") {
    inMatch_ = false;
    return true;
  }
  if (ev == "dealer") {
    if (online_ && dealer_ < 0 && seat != 0) return Fail("the first dealer of an online match must be seat 0");
    if (dealer_ >= 0) {
      if (!dealerMayMove_) return Fail("the dealer moved without a new deal");
      if (seat != NextSeat(dealer_)) return Fail("the deal did not pass to the next seat");
    }
    dealer_ = seat;
    dealerMayMove_ = false;
    return true;
  }
  if (ev == "deal") {
    int stage = 0;
    intOf("stage", &stage);
    if (!j.contains("hands") || !j["hands"].is_array() || j["hands"].size() != 4) {
      return Fail("a deal without four hands");
    }
    if (stage == 1) {
      if (dealer_ < 0 || dealerMayMove_ || stage_ != 0) return Fail("a first deal out of turn");
    } else if (stage == 2) {
      // Online the doubling's 30 s also end it, as if every asked seat had passed.
      const bool timedOut = online_ && (doublingStep_ == 1 || doublingStep_ == 2) &&
                            t - doublingT_ >= 30.0 - kEps;
      if (stage_ != 1 || (doublingStep_ != 3 && !timedOut)) {
        return Fail("a second deal before doubling ended");
      }
      doublingStep_ = 3;
    } else {
      return Fail("deal stage must be 1 or 2");
    }
    std::vector<int> all;
    for (std::size_t s = 0; s < 4; ++s) {
      std::vector<int> got;
      if (!ReadCards(j["hands"][s], &got) || got.size() != 4) {
        return Fail("each seat must get four cards in a stage");
      }
      for (int c : got) {
        dealt_[s].push_back(c);
        hands_[s].push_back(c);
      }
      // The single-device table lays out seat 0's hand in order; online devices differ in which
      // hand they lay out, so those lists stay in dealt order.
      if (s == 0 && !online_) std::sort(hands_[0].begin(), hands_[0].end());
    }
    for (auto& d : dealt_) all.insert(all.end(), d.begin(), d.end());
    std::sort(all.begin(), all.end());
    if (std::adjacent_find(all.begin(), all.end()) != all.end()) return Fail("a card was dealt twice");
    stage_ = stage;
    pendingFourJacks_ = -1;
    for (int s = 0; s < 4 && pendingFourJacks_ < 0; ++s) {
      int jacks = 0;
      for (int c : hands_[static_cast<std::size_t>(s)]) jacks += Number(c) == 11 ? 1 : 0;
      if (jacks == 4) pendingFourJacks_ = s;
    }
    if (stage == 2 && trumpChoice_ == 5) {
      trump_ = Suit(dealt_[static_cast<std::size_t>(bidder_)][6]);
      expectSuit_ = true;
    }
    if (pendingFourJacks_ >= 0) return true;
    if (stage == 1) {
      auction_ = true;
      active_ = dealer_;
    } else {
      playing_ = true;
      leader_ = bidder_;
      expectedTurnT_ = t + 3.0;
    }
    return true;
  }
  if (ev == "four_jacks") {
    if (pendingFourJacks_ < 0 || seat != pendingFourJacks_) return Fail("four jacks misreported");
    NewDeal();
    dealerMayMove_ = true;
    return true;
  }
  if (ev == "trump_suit") {
    int suit = -3;
    intOf("suit", &suit);
    if (!expectSuit_ || suit != trump_) return Fail("the trump suit does not follow the choice");
    expectSuit_ = false;
    return true;
  }
  if (pendingFourJacks_ >= 0) return Fail("four jacks in one hand did not cancel the deal");

  if (ev == "bid" || ev == "pass") {
    if (!auction_ || seat != active_) return Fail(ev + " by a seat not asked");
    if (ev == "pass") {
      if (seat == holder_) {
        holder_ = challenger_;
        active_ = challenger_;
      }
      passed_[static_cast<std::size_t>(seat)] = true;
      return AuctionAdvance();
    }
    int value = 0;
    intOf("value", &value);
    if (currentBid_ == 0) {
      if (value != kStartBidValue) return Fail("the opening bid must be 16");
      currentBid_ = value;
      holder_ = seat;
      if (bot && value > 21) return Fail("a computer bid above 21");
      return AuctionAdvance();
    }
    if (seat != holder_) {
      if (value != currentBid_ + 1 || value > 28) return Fail("a challenge must raise by one, to 28 at most");
      if (bot && value > 21) return Fail("a computer bid above 21");
      currentBid_ = value;
      challenger_ = seat;
      active_ = holder_;
      return true;
    }
    if (value != currentBid_) return Fail("a holder holds at the standing bid");
    if (bot && value > 21) return Fail("a computer held above 21");
    if (value == 28) {
      auction_ = false;
      expectWinner_ = true;
      return true;
    }
    return AuctionAdvance();
  }
  if (ev == "all_passed") {
    if (!expectAllPassed_) return Fail("all passed while a bid stood");
    NewDeal();
    dealerMayMove_ = true;
    return true;
  }
  if (ev == "bid_winner") {
    int bid = 0, team = 0;
    intOf("bid", &bid);
    intOf("team", &team);
    if (!expectWinner_ || seat != holder_ || bid != currentBid_ || team != Team(seat)) {
      return Fail("the wrong bid winner");
    }
    expectWinner_ = false;
    bidder_ = seat;
    bid_ = bid;
    bidWinnerT_ = t;
    return true;
  }
  if (ev == "trump") {
    int choice = -1;
    intOf("choice", &choice);
    if (bidder_ < 0 || seat != bidder_ || trumpChoice_ >= 0) return Fail("trump chosen by a non-bidder");
    if (choice < 0 || choice > 5) return Fail("trump choice out of range");
    // A person's own time is 30 s; a later choice is the timer's, which never takes the seventh
    // card. A computer seat's choice is its own however late the master makes it.
    if (online_ && !bot && choice == 5 && t - bidWinnerT_ >= 30.0 - kEps) {
      return Fail("the timer chose the seventh card");
    }
    trumpChoice_ = choice;
    if (choice < 5) {
      trump_ = choice == 4 ? -1 : choice;
      expectSuit_ = true;
    }
    doublingStep_ = 1;
    doublingT_ = t;
    doublingSeats_ = {NextSeat(bidder_), PreviousSeat(bidder_)};
    return true;
  }
  if (ev == "double" || ev == "redouble" || ev == "pass_double") {
    const auto it = std::find(doublingSeats_.begin(), doublingSeats_.end(), seat);
    if (doublingStep_ < 1 || doublingStep_ > 2 || it == doublingSeats_.end()) {
      return Fail(ev + " by a seat not asked");
    }
    if (ev == "pass_double") {
      doublingSeats_.erase(it);
      if (doublingSeats_.empty()) doublingStep_ = 3;
      return true;
    }
    if (bot) return Fail("a computer doubled");
    if (ev == "double") {
      if (doublingStep_ != 1) return Fail("double out of turn");
      multiplier_ = 2;
      doublingStep_ = 2;
      doublingT_ = t;  // the bidders' time to redouble starts afresh
      doublingSeats_ = {bidder_, PartnerOf(bidder_)};
    } else {
      if (doublingStep_ != 2) return Fail("redouble out of turn");
      multiplier_ = 4;
      doublingStep_ = 3;
    }
    return true;
  }

  // ---- Play ----
  if (ev == "turn") {
    if (!playing_ || expectTrick_ || expectRound_ || expectUnfinished_ || expectSingleLost_) {
      return Fail("a turn out of play");
    }
    int want = leader_;
    for (std::size_t i = 0; i < trick_.size(); ++i) want = NextTurn(want);
    if (seat != want) return Fail("turn for the wrong seat");
    std::vector<int> hand;
    const auto& held = hands_[static_cast<std::size_t>(seat)];
    bool same = ReadCards(j["hand"], &hand) && hand == held;
    if (!same && online_ && hand.size() == held.size()) {
      // Online the device's own hand is listed as it is laid out, in order.
      std::vector<int> laidOut = held;
      std::sort(laidOut.begin(), laidOut.end());
      same = hand == laidOut;
    }
    if (!same) {
      return Fail("the hand at the turn is not the hand dealt less the cards played, in order");
    }
    if (online_) {
      // Network times: the waits are the master's, measured before it sends.
    } else if (trick_.empty()) {
      if (!Near(t, expectedTurnT_)) return Fail("a trick opened at the wrong time");
    } else if (!Near(t, lastPlayT_)) {
      return Fail("a turn did not follow the play at once");
    }
    turnSeat_ = seat;
    turnT_ = t;
    revealedThisTurn_ = skippedThisTurn_ = autoThisTurn_ = false;
    return true;
  }
  if (ev == "reveal" && singleRevealOk_ && seat == bidder_) {
    singleRevealOk_ = false;  // the declarer's reveal shows the no-trump face
    return true;
  }
  if (ev == "reveal" || ev == "skip") {
    if (!playing_ || seat != turnSeat_ || revealed_ || trick_.empty()) {
      return Fail(ev + " when the seat could not ask for the trump");
    }
    if (Holds(seat, Suit(trick_.front().index))) return Fail(ev + " by a seat that can follow");
    if (ev == "skip") {
      if (bot) return Fail("a computer skipped");
      skippedThisTurn_ = true;
      return true;
    }
    if (bot && !online_ && (t - turnT_ < 1.5 - kEps || t - turnT_ > 2.0 + kEps)) {
      return Fail("a computer asked for the trump outside 1.5 to 2 s");
    }
    revealed_ = revealedThisTurn_ = true;
    revealT_ = t;
    return true;
  }
  if (ev == "peek") {
    if (seat != bidder_ || revealed_ || bot) return Fail("a peek by someone other than the bidder");
    return true;
  }
  if (ev == "refused") {
    if (bot) return Fail("a computer's card was refused");
    return true;
  }
  if (ev == "marriage") {
    int team = 0, bid = 0;
    intOf("team", &team);
    intOf("bid", &bid);
    if (seat != turnSeat_) return Fail("a marriage by a seat not on turn");
    pendingMarriageSeat_ = seat;
    pendingMarriageTeam_ = team;
    pendingMarriageBid_ = bid;
    return true;
  }
  if (ev == "play") {
    if (!playing_ || seat != turnSeat_) return Fail("a play by a seat not on turn");
    const int card = j.contains("card") && j["card"].is_string()
                         ? CardIndexFromName(j["card"].get<std::string>())
                         : -1;
    auto& hand = hands_[static_cast<std::size_t>(seat)];
    const auto pos = std::find(hand.begin(), hand.end(), card);
    if (card < 0 || pos == hand.end()) return Fail("a card not in the hand was played");
    // Online the master does not narrow the hand of a seat it plays for after its reveal.
    const std::vector<int> legal = Legal(seat, !online_ || (!bot && !autoThisTurn_));
    if (std::find(legal.begin(), legal.end(), card) == legal.end()) {
      return Fail("illegal play of " + Name(card));
    }
    // Online the question is asked on the person's own device only: no other device sees a skip.
    if (!online_ && !bot && !autoThisTurn_ && !trick_.empty() && !revealed_ && !skippedThisTurn_ &&
        !Holds(seat, Suit(trick_.front().index))) {
      return Fail("a person played without answering the show-trump question");
    }
    // Marriage: the first trump king or queen after the reveal with its pair among legal cards.
    bool marries = false;
    if (revealed_ && !marriage_ && trump_ >= 0 && Suit(card) == trump_ &&
        (Number(card) == 12 || Number(card) == 13)) {
      const int other = Number(card) == 12 ? 13 : 12;
      marries = std::any_of(legal.begin(), legal.end(),
                            [&](int c) { return Suit(c) == trump_ && Number(c) == other; });
    }
    if (marries != (pendingMarriageSeat_ == seat)) return Fail("marriage missed or made up");
    if (marries) {
      const int team = Team(seat);
      const int newBid = team == Team(bidder_) ? std::max(16, bid_ - 4) : std::min(28, bid_ + 4);
      if (pendingMarriageTeam_ != team || pendingMarriageBid_ != newBid) {
        return Fail("the marriage moved the bid wrongly");
      }
      marriage_ = true;
      bid_ = newBid;
    }
    pendingMarriageSeat_ = -1;
    singleRevealOk_ = false;
    if (bot && !online_) {
      if (revealedThisTurn_) {
        if (!Near(t - revealT_, 1.0)) return Fail("a computer did not retry 1 s after the reveal");
      } else if (t - turnT_ < 1.5 - kEps || t - turnT_ > 2.0 + kEps) {
        return Fail("a computer played outside 1.5 to 2 s");
      }
    }
    hand.erase(pos);
    ++plays_;
    // The trick-winner rule, judged as each card arrives.
    if (trick_.empty()) {
      trickWinner_ = seat;
      trickPoints_ = tricksInRound_ == 7 ? 1 : 0;
    } else {
      const int high = trick_[static_cast<std::size_t>(trickHigh_)].index;
      bool beats;
      if (revealed_ && trump_ >= 0 && Suit(high) == trump_) {
        beats = Suit(card) == trump_ && Weight(card) > Weight(high);
      } else if (revealed_ && trump_ >= 0 && Suit(card) == trump_) {
        beats = true;
      } else {
        beats = Suit(card) == Suit(high) && Weight(card) > Weight(high);
      }
      if (beats) trickWinner_ = seat;
    }
    if (trickWinner_ == seat) trickHigh_ = static_cast<int>(trick_.size());
    trick_.push_back({card, revealed_});
    trickPoints_ += Points(card);
    lastPlayT_ = t;
    if (marries) {
      const int w = Decide();
      if (w != 0) {
        decided_ = w;
        expectUnfinished_ = true;
        return true;
      }
    }
    if (static_cast<int>(trick_.size()) == TrickSize(singleHand_)) expectTrick_ = true;
    return true;
  }
  if (ev == "trick") {
    if (!expectTrick_ && !expectUnfinished_) return Fail("a trick closed early");
    int leader = -1, winner = -1, points = -1;
    intOf("leader", &leader);
    intOf("winner", &winner);
    intOf("points", &points);
    std::vector<int> cards;
    ReadCards(j["cards"], &cards);
    std::vector<int> played;
    for (const PlayCard& p : trick_) played.push_back(p.index);
    if (leader != leader_ || cards != played || winner != trickWinner_ || points != trickPoints_) {
      return Fail("the trick's leader, cards, winner or points are wrong");
    }
    ++tricks_;
    ++storedTricks_;
    if (Team(winner) == Team(bidder_)) ++bidderTricks_;
    trick_.clear();
    if (expectUnfinished_) {
      expectUnfinished_ = false;
      expectRound_ = true;
      roundDueT_ = lastPlayT_ + 3.0;
      return true;
    }
    expectTrick_ = false;
    teamPoints_[Team(winner) - 1] += points;
    ++tricksInRound_;
    if (singleHand_ && SingleHandLost(winner, bidder_)) {
      expectSingleLost_ = true;
      return true;
    }
    if (tricksInRound_ == 8) {
      // The partner's cards stay in its hand through a single hand and count for nobody.
      if (teamPoints_[0] + teamPoints_[1] + PointsInHands() != 29) {
        return Fail("a full round did not hand out 29 points");
      }
      expectRound_ = true;
      decided_ = 0;
      roundDueT_ = t + 3.0;
      return true;
    }
    const int w = Decide();
    if (w != 0) {
      decided_ = w;
      expectRound_ = true;
      roundDueT_ = t + 3.0;
      return true;
    }
    leader_ = winner;
    expectedTurnT_ = t + 3.0 + (tricksInRound_ == 7 ? 2.0 : 0.0);
    return true;
  }
  if (ev == "round") {
    if (!expectRound_) return Fail("a round scored before it ended");
    int team = 0, bid = 0, winnerTeam = -1, mult = 0;
    intOf("bidding_team", &team);
    intOf("bid", &bid);
    intOf("winner_team", &winnerTeam);
    intOf("multiplier", &mult);
    const Json& pts = j["points"];
    const Json& sc = j["score"];
    if (!online_ && !Near(t, roundDueT_)) return Fail("a round scored at the wrong time");
    int m = multiplier_;
    const int bidders = Team(bidder_);
    const int p = teamPoints_[bidders - 1];
    int bonus = 1;
    if (decided_ == bidders) {
      if (bidderTricks_ == storedTricks_) bonus = 2;
    } else if (p < bid_ / 2) {
      bonus = 2;
    }
    if (!online_) {
      m *= bonus;
    } else if (singleHand_) {
      m = 3;  // whatever the doubling
    } else if (m == 1) {
      m = bonus;  // a doubled round gets no bonus online
    }
    const bool made = p >= bid_;
    score_[bidders - 1] += made ? m : -m;
    static const char* kTexts[2][2] = {{"Blue Team Lost", "Blue Team Won"},
                                       {"Red Team Lost", "Red Team Won"}};
    if (team != bidders || bid != bid_ || winnerTeam != decided_ || mult != m ||
        pts != Json::array({teamPoints_[0], teamPoints_[1]}) ||
        sc != Json::array({score_[0], score_[1]}) ||
        j.value("text", "") != kTexts[bidders - 1][made ? 1 : 0]) {
      return Fail("the round was scored wrongly");
    }
    ++rounds_;
    ++roundsPlayed_;
    NewDeal();
    if (score_[0] > 2 || score_[1] > 2 || score_[0] < -2 || score_[1] < -2 || roundsPlayed_ >= 7) {
      expectMatchEnd_ = true;
      matchDueT_ = t + 5.0;
    } else {
      dealerMayMove_ = true;
    }
    return true;
  }
  if (ev == "match") {
    if (!expectMatchEnd_) return Fail("the match ended too soon");
    int result = -1, rounds = -1;
    intOf("result", &result);
    intOf("rounds", &rounds);
    const int t1 = score_[0], t2 = score_[1];
    const int want = (t1 > 2 || t2 < -2 || t1 > t2) ? 1 : t1 == t2 ? 0 : 2;
    static const char* kTexts[] = {"Draw", "Blue Team Won", "Red Team Won"};
    if (result != want || rounds != roundsPlayed_ || j["score"] != Json::array({t1, t2}) ||
        j.value("text", "") != kTexts[want] || (!online_ && !Near(t, matchDueT_))) {
      return Fail("the match result is wrong");
    }
    matchOver_ = true;
    return true;
  }
  // ---- Online ----
  if (ev == "single_hand") {
    if (!online_) return Fail("a single hand outside an online match");
    if (!playing_ || seat != bidder_ || seat != turnSeat_ || tricksInRound_ != 0 ||
        !trick_.empty() || singleHand_ || storedTricks_ != 0) {
      return Fail("a single hand declared by a seat that may not");
    }
    singleHand_ = true;
    trump_ = kNoTrump;  // and everybody sees it
    revealed_ = true;
    singleRevealOk_ = true;
    turnSeat_ = -1;  // the declaration ends the turn; the master gives it back
    return true;
  }
  if (ev == "single_hand_lost") {
    int points = -2;
    intOf("points", &points);
    if (!expectSingleLost_ || seat != bidder_) return Fail("a single hand lost that was not");
    int& own = teamPoints_[Team(bidder_) - 1];
    if (points != own) return Fail("the lost single hand saved the wrong points");
    own = -1;
    expectSingleLost_ = false;
    expectRound_ = true;
    decided_ = 0;
    roundDueT_ = t + 3.0;
    return true;
  }
  if (ev == "auto") {
    if (!online_) return Fail("an automatic move outside an online match");
    if (!playing_ || seat != turnSeat_) return Fail("an automatic move for a seat not on turn");
    autoThisTurn_ = true;
    return true;
  }
  return Fail("unknown event " + ev);
}

// Returns the team that has settled the round, or 0 while it is open. With a bid of 20, opponents
// on 10 leave at most 19 and win; on 9 they leave exactly 20, so play goes on.
int LogChecker::Decide() const {
  const int p1 = teamPoints_[0], p2 = teamPoints_[1];
  if (Team(bidder_) == 1) {
    if (29 - p2 < bid_) return 2;
    if (p1 >= bid_) return 1;
    return 0;
  }
  if (29 - p1 < bid_) return 1;
  if (p2 >= bid_) return 2;
  return 0;
}

bool LogChecker::Finish() {
  if (inMatch_ && !matchOver_) return Fail("the log ends in the middle of a match");
  return true;
}

}  // namespace table
