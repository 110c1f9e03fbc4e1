#include "app/terminal_text.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>

namespace app::terminal {
namespace {

const char* kSuitNames[] = {"Spades", "Hearts", "Clubs", "Diamonds"};
const char* kSeatNames[] = {"You", "Right", "Partner", "Left"};

const char* TeamName(int team) { return team == 1 ? "Blue" : "Red"; }

}  // namespace

std::string TrumpName(int t) { return t < 0 || t > 3 ? "No trump" : kSuitNames[t]; }

std::string Pretty(const table::CardDetail& c) {
  static const char* suits[] = {"♠", "♥", "♣", "♦"};
  const std::string n = table::CardName(c);
  const std::string rank = n[0] == 'T' ? "10" : std::string(1, n[0]);
  return rank + suits[c.CardType];
}

std::string HandText(const table::Hand& h) {
  std::string out;
  for (const auto* c : h) out += Pretty(*c) + " ";
  return out;
}

table::Hand SortedHand(const table::Hand& hand) {
  table::Hand sorted = hand;
  std::sort(sorted.begin(), sorted.end(), [](const table::CardDetail* a, const table::CardDetail* b) {
    return a->CardIndex < b->CardIndex;
  });
  return sorted;
}

// ---- Narration ----

std::string Narrator::Who(int seat) const {
  const int me = src_.mySeat();
  const int view = me < 0 ? seat : ((seat - me) % 4 + 4) % 4;
  const std::string name = src_.seatName ? src_.seatName(seat) : std::string();
  if (view == 0 || name.empty()) return kSeatNames[view];
  return fmt::format("{} ({})", kSeatNames[view], name);
}

void Narrator::OnDealer(int seat) {
  fmt::print("\n— {} deal{}.\n", Who(seat), You(seat) ? "" : "s");
}

void Narrator::OnDeal(int stage, const std::array<table::Hand, 4>&) {
  if (src_.mySeat() < 0) return;  // a table that was seated without this person
  // Called as the cards arrive, before the hand is laid out in order.
  fmt::print("{} cards dealt. Your hand: {}\n", stage == 1 ? "First four" : "Four more",
             HandText(SortedHand(src_.myHand())));
}

void Narrator::OnFourJacks(int seat) {
  fmt::print("{} got all four jacks: the cards are dealt again.\n", Who(seat));
}

void Narrator::OnAllPassed() { fmt::print("Everybody passed: new deal.\n"); }

void Narrator::OnBid(int seat, int v) {
  fmt::print("{} bid{} {}.\n", Who(seat), You(seat) ? "" : "s", v);
}

void Narrator::OnPass(int seat) { fmt::print("{} pass{}.\n", Who(seat), You(seat) ? "" : "es"); }

void Narrator::OnBidWinner(int seat, int bid, int team) {
  fmt::print("{} won the bid at {} ({} Team).\n", Who(seat), bid, TeamName(team));
}

void Narrator::OnTrumpChoice(int seat, int choice) {
  if (You(seat)) {
    fmt::print("You chose {}.\n", choice == 5   ? "the seventh card"
                                  : choice == 4 ? "no trump"
                                                : kSuitNames[choice]);
  } else {
    fmt::print("{} chose a trump in secret.\n", Who(seat));
  }
}

void Narrator::OnDouble(int seat) { fmt::print("{} doubled.\n", Who(seat)); }
void Narrator::OnRedouble(int seat) { fmt::print("{} redoubled.\n", Who(seat)); }

void Narrator::OnReveal(int seat) {
  fmt::print("{} asked for the trump: it is {}.\n", Who(seat),
             TrumpName(src_.currentRound().TrumpType));
}

void Narrator::OnPlay(int seat, const table::CardDetail& c) {
  fmt::print("  {:<8} play{} {}\n", Who(seat), You(seat) ? "" : "s", Pretty(c));
}

void Narrator::OnMarriage(int seat, int team, int bid) {
  fmt::print("Marriage! {} ({} Team) holds king and queen of trumps: the bid is now {}.\n",
             Who(seat), TeamName(team), bid);
}

void Narrator::OnTrick(const table::Trick& trick) {
  const table::Round& r = src_.currentRound();
  fmt::print("  → {} take{} the trick for {} point{}.   Blue {} · Red {}   (bid {} by {} Team)\n",
             Who(trick.WinnerIndex), You(trick.WinnerIndex) ? "" : "s", trick.Points,
             trick.Points == 1 ? "" : "s", r.Team1TotalPoints, r.Team2TotalPoints, r.HighestBid,
             TeamName(r.BiddingTeam));
}

void Narrator::OnRound(const table::Round& r, int mult, const table::Score& s,
                       std::string_view text) {
  fmt::print("\n*** {} ({} / {}, ×{}).  Game points: Blue {} · Red {}\n", text,
             r.BiddingTeam == 1 ? r.Team1TotalPoints : r.Team2TotalPoints, r.HighestBid, mult,
             s.Team1Score, s.Team2Score);
}

void Narrator::OnMatch(int, std::string_view text, const table::Score& s) {
  fmt::print("\n===== {} =====  Final score: Blue {} · Red {}\n", text, s.Team1Score, s.Team2Score);
}

void Narrator::OnSingleHand(int seat) {
  fmt::print("{} play{} a single hand: the partner sits out, and every trick must be won.\n",
             Who(seat), You(seat) ? "" : "s");
}

void Narrator::OnSingleHandLost(int seat, int) {
  fmt::print("{} lost the single hand.\n", Who(seat));
}

void Narrator::OnAutoTurn(int seat) {
  // The table plays for computer seats all the time; only the person's own seat is news.
  if (You(seat)) fmt::print("Time is up: the table plays a card for you.\n");
}

// ---- Questions ----

std::string BidQuestion(int offer) {
  if (offer > 0) return fmt::format("Your turn to bid: [b] bid {}  [p] pass\n", offer);
  return "Only a pass is left: [p] pass\n";
}

std::string TrumpQuestion() {
  return "Choose the trump: [0] Spades [1] Hearts [2] Clubs [3] Diamonds [4] no trump "
         "[5] the suit of your seventh card\n";
}

std::string DoubleQuestion() { return "Double the contract? [d] double  [p] pass\n"; }
std::string RedoubleQuestion() { return "Redouble? [r] redouble  [p] pass\n"; }

std::string ShowTrumpQuestion() {
  return "You cannot follow suit. [s] show the trump  [k] skip and play any card\n";
}

std::string CardQuestion(const CardOffer& offer) {
  std::string out = "Your turn. Trick so far:";
  if (offer.trick != nullptr) {
    for (const auto* c : offer.trick->List_Cards) out += " " + Pretty(*c);
  }
  if (offer.trick == nullptr || offer.trick->List_Cards.empty()) out += " (you lead)";
  out += "\n";
  for (std::size_t i = 0; i < offer.hand.size(); ++i) {
    const bool ok = !offer.usable || offer.usable(*offer.hand[i]);
    out += fmt::format("  [{}] {}{}", i + 1, Pretty(*offer.hand[i]), ok ? "" : "(x)");
  }
  if (offer.peek) out += "   [t] peek at the trump";
  if (offer.singleHand) out += "   [h] play a single hand";
  out += "\n";
  return out;
}

std::string Question(table::QuestionKind kind, int offeredBid, const CardOffer& card) {
  switch (kind) {
    case table::QuestionKind::kBid: return BidQuestion(offeredBid);
    case table::QuestionKind::kTrump: return TrumpQuestion();
    case table::QuestionKind::kDouble: return DoubleQuestion();
    case table::QuestionKind::kRedouble: return RedoubleQuestion();
    case table::QuestionKind::kShowTrump: return ShowTrumpQuestion();
    case table::QuestionKind::kCard: return CardQuestion(card);
  }
  return {};
}

// ---- Answers ----

Answer ReadAnswer(table::QuestionKind kind, std::string_view line, const AnswerContext& ctx) {
  using table::QuestionKind;
  while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.remove_suffix(1);
  while (!line.empty() && std::isspace(static_cast<unsigned char>(line.front()))) line.remove_prefix(1);
  if (line.empty()) return {Choice::kEmpty, 0};
  const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(line[0])));
  // The first letter answers, so "bid" or "pass" typed out do too.
  const auto pick = [&](char yes, Choice a, char no, Choice b) -> Answer {
    if (c == yes) return {a, 0};
    if (c == no) return {b, 0};
    return {};
  };
  switch (kind) {
    case QuestionKind::kBid:
      if (ctx.offer <= 0) return pick('p', Choice::kPass, 'p', Choice::kPass);
      return pick('b', Choice::kBid, 'p', Choice::kPass);
    case QuestionKind::kTrump:
      if (c >= '0' && c <= '5') return {Choice::kTrump, c - '0'};
      return {};
    case QuestionKind::kDouble: return pick('d', Choice::kDouble, 'p', Choice::kPassDouble);
    case QuestionKind::kRedouble: return pick('r', Choice::kRedouble, 'p', Choice::kPassDouble);
    case QuestionKind::kShowTrump: return pick('s', Choice::kShowTrump, 'k', Choice::kSkip);
    case QuestionKind::kCard: {
      if (c == 't' && ctx.peek) return {Choice::kPeek, 0};
      if (c == 'h' && ctx.singleHand) return {Choice::kSingleHand, 0};
      int n = 0;
      const auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), n);
      if (ec != std::errc() || n < 1 || n > ctx.handCount) return {};
      return {Choice::kCard, n - 1};
    }
  }
  return {};
}

}  // namespace app::terminal
