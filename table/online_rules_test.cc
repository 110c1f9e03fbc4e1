// The online variant of the table's rules, played through the seats' buttons and taps: the
// single hand, the online bonus rules, seat 0 as first dealer. Each log is also read by the
// checker, and tampered copies must fail it for the right reason.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>

#include "platform/log.h"
#include "table/event_log.h"
#include "table/log_checker.h"
#include "table/scenario.h"
#include "table/table.h"
#include "table/table_test_util.h"

namespace table {
namespace {

using AK = Table::ActionKind;
using Json = nlohmann::json;
using testing::AllScripted;
using testing::DeckFor;
using testing::TableHarness;

// Seat 0 holds every spade; seat 1 the points of hearts and clubs, seat 3 none.
std::array<int, 32> AllSpadesDeck() {
  return DeckFor({{"JS", "9S", "AS", "TS"}, {"JH", "9H", "JC", "9C"}, {"JD", "9D", "AD", "TD"},
                  {"KH", "QH", "8H", "7H"}},
                 {{"KS", "QS", "8S", "7S"}, {"AH", "TH", "AC", "TC"}, {"KD", "QD", "8D", "7D"},
                  {"KC", "QC", "8C", "7C"}});
}

// Seat 0 holds every spade, but the opponents hold only 7 points: 15 in all, short of 16.
std::array<int, 32> ShortDeck() {
  return DeckFor({{"JS", "9S", "AS", "TS"}, {"KH", "QH", "8H", "7H"}, {"JC", "9C", "AC", "TC"},
                  {"KD", "QD", "8D", "7D"}},
                 {{"KS", "QS", "8S", "7S"}, {"KC", "QC", "8C", "7C"}, {"JD", "9D", "AD", "TD"},
                  {"JH", "9H", "AH", "TH"}});
}

// Seat 0 wins a spade trick and then loses a heart to seat 1's jack.
std::array<int, 32> LosingDeck() {
  return DeckFor({{"JS", "9S", "AS", "TS"}, {"JH", "9H", "AH", "TH"}, {"JC", "9C", "AC", "TC"},
                  {"JD", "9D", "AD", "TD"}},
                 {{"7H", "8D", "KD", "QD"}, {"KC", "QC", "8C", "7C"}, {"KS", "QS", "8S", "7S"},
                  {"KH", "QH", "8H", "7D"}});
}

struct Step {
  AK kind;
  int seat;
  const char* card = nullptr;  // for kCard
  int value = 0;               // the trump choice
};

// Seat 0 deals, opens at 16 and keeps it; names spades; `doubled`: seat 1 doubles and the
// bidders pass, else both opponents pass.
std::vector<Step> Contract(bool doubled) {
  std::vector<Step> s = {{AK::kBid, 0}, {AK::kPass, 1}, {AK::kPass, 2}, {AK::kPass, 3},
                         {AK::kTrump, 0, nullptr, 0}};
  if (doubled) {
    s.insert(s.end(), {{AK::kDouble, 1}, {AK::kPassDouble, 0}, {AK::kPassDouble, 2}});
  } else {
    s.insert(s.end(), {{AK::kPassDouble, 1}, {AK::kPassDouble, 3}});
  }
  return s;
}

// Tricks of three: seat 0 leads, then seats 1 and 3.
void AddTricks(std::vector<Step>& s, std::initializer_list<std::array<const char*, 3>> tricks) {
  for (const auto& t : tricks) {
    s.push_back({AK::kCard, 0, t[0]});
    s.push_back({AK::kCard, 1, t[1]});
    s.push_back({AK::kCard, 3, t[2]});
  }
}

// Tricks of four led by seat 0 in a round with spades trump and none revealed: the others hold
// no spade, so each is asked for the trump first and skips.
void AddPlainTricks(std::vector<Step>& s, std::initializer_list<std::array<const char*, 4>> tricks) {
  for (const auto& t : tricks) {
    s.push_back({AK::kCard, 0, t[0]});
    for (int seat = 1; seat < 4; ++seat) {
      s.push_back({AK::kSkip, seat});
      s.push_back({AK::kCard, seat, t[static_cast<std::size_t>(seat)]});
    }
  }
}

class CaptureLog {
 public:
  CaptureLog() { platform::SetLogObserver(&CaptureLog::Observe, this); }
  ~CaptureLog() { platform::SetLogObserver(nullptr, nullptr); }
  int Count(std::string_view line) const {
    return static_cast<int>(std::count(lines_.begin(), lines_.end(), std::string(line)));
  }

 private:
  static void Observe(platform::LogLevel, std::string_view line, void* self) {
    static_cast<CaptureLog*>(self)->lines_.emplace_back(line);
  }
  std::vector<std::string> lines_;
};

TableSetup OnlineSetup(std::array<int, 32> deck) {
  TableSetup setup = AllScripted(2, {deck});  // the online rules deal from seat 0 all the same
  setup.rules = TableRules::Online();
  return setup;
}

// Plays the steps in order, each once its seat is asked, then lets the round end.
void Play(TableHarness& h, const std::vector<Step>& steps) {
  for (const Step& s : steps) {
    ASSERT_TRUE(h.RunUntilAsked()) << "seat " << s.seat << " was never asked";
    const int value = s.kind == AK::kCard ? CardIndexFromName(s.card) : s.value;
    ASSERT_EQ(h.Do(s.kind, value, s.seat), Table::Outcome::kDone)
        << "seat " << s.seat << (s.card ? std::string(" ") + s.card : std::string());
  }
  h.RunFor(3.5);  // the round is scored 3 s after its last trick
}

// The whole log of one online device: its start line, then the table's events.
std::string OnlineLog(const TableHarness& h, int local = 0) {
  platform::Loop loop;
  std::string start;
  EventLog(loop, start).OnlineMatchStart(0, 1, {true, true, true, true}, local);
  return start + h.Log();
}

std::vector<std::string> SplitLines(const std::string& log) {
  std::vector<std::string> out;
  for (std::size_t start = 0; start < log.size();) {
    const std::size_t end = log.find('\n', start);
    out.push_back(log.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// "" when the checker accepts every line, else its error.
std::string CheckError(const std::string& log) {
  LogChecker checker;
  for (const std::string& line : SplitLines(log)) {
    if (!checker.Feed(line)) return checker.Error();
  }
  return "";
}

std::vector<Json> EventsOf(const std::string& log, const std::string& kind) {
  std::vector<Json> out;
  for (const std::string& line : SplitLines(log)) {
    Json j = Json::parse(line);
    if (j["event"] == kind) out.push_back(j);
  }
  return out;
}

TEST(SingleHandTest, WonEarlyWithThreeCardTricksAndThePartnerSkipped) {
  CaptureLog logged;
  TableSetup setup = OnlineSetup(AllSpadesDeck());
  setup.userAvatar = 7;
  TableHarness h(setup);
  h.Load();
  std::vector<Step> steps = Contract(false);
  ASSERT_NO_FATAL_FAILURE(Play(h, steps));
  ASSERT_TRUE(h.RunUntilAsked());
  ASSERT_EQ(h.Asked().seat, 0);
  EXPECT_TRUE(h.T().SingleHandOffered(0));
  EXPECT_TRUE(h.Views().Visible("BtnSingleHand"));
  EXPECT_FALSE(h.T().SingleHandOffered(1));
  EXPECT_EQ(h.Do(AK::kSingleHand, 0, 1), Table::Outcome::kNotAsked);  // not the bidder's seat
  const double declaredAt = h.Loop().Now();
  ASSERT_EQ(h.Do(AK::kSingleHand, 0, 0), Table::Outcome::kDone);
  EXPECT_EQ(logged.Count("Single Hand Round"), 1);
  EXPECT_TRUE(h.T().gamePlay.IsSingleHandRound);
  EXPECT_EQ(h.T().gamePlay.CurrentRound.TrumpType, kNoTrump);
  EXPECT_TRUE(h.T().gamePlay.IsTrumpSeen);
  EXPECT_TRUE(h.Views().Visible("PanelSingleHand"));
  EXPECT_EQ(h.Views().Get("ImgSingleHandAvatar").picture, "avatar_7");  // the declarer's
  EXPECT_FALSE(h.Views().Visible("BtnSingleHand"));
  EXPECT_TRUE(h.T().OpenQuestions().empty());  // the button ended the turn
  steps.clear();
  AddTricks(steps, {{"JS", "JH", "KH"}, {"9S", "9H", "QH"}, {"AS", "JC", "8H"}, {"TS", "9C", "7H"}});
  ASSERT_NO_FATAL_FAILURE(Play(h, steps));

  const std::string log = OnlineLog(h);
  const auto turns = EventsOf(log, "turn");
  const auto declared = EventsOf(log, "single_hand");
  ASSERT_EQ(declared.size(), 1u);
  EXPECT_EQ(declared[0]["seat"], 0);
  // The declarer's turn comes back 3 s after the declaration; seat 2 never has one.
  bool after = false;
  for (const Json& t : turns) {
    EXPECT_NE(t["seat"], 2);
    if (!after && t["t"].get<double>() > declaredAt) {
      after = true;
      EXPECT_EQ(t["seat"], 0);
      EXPECT_DOUBLE_EQ(t["t"].get<double>(), declaredAt + 3.0);
    }
  }
  const auto tricks = EventsOf(log, "trick");
  ASSERT_EQ(tricks.size(), 4u);
  for (const Json& t : tricks) {
    EXPECT_EQ(t["cards"].size(), 3u);
    EXPECT_EQ(t["winner"], 0);
  }
  const auto rounds = EventsOf(log, "round");
  ASSERT_EQ(rounds.size(), 1u);
  EXPECT_EQ(rounds[0]["points"], Json::parse("[17,0]"));
  EXPECT_EQ(rounds[0]["winner_team"], 1);
  EXPECT_EQ(rounds[0]["multiplier"], 3);
  EXPECT_EQ(rounds[0]["score"], Json::parse("[3,0]"));
  EXPECT_EQ(h.Views().Get("TxtRoundTotalPoints").text, "17 / 16");
  EXPECT_EQ(CheckError(log), "");

  // Three game points end the match.
  h.RunFor(5.5);
  EXPECT_TRUE(h.T().MatchOver());
  const auto match = h.Events("match");
  ASSERT_EQ(match.size(), 1u);
  EXPECT_EQ(match[0]["result"], 1);
  EXPECT_EQ(CheckError(OnlineLog(h)), "");
}

struct ScoringCase {
  const char* name;
  std::array<int, 32> (*deck)();
  bool doubled;
  std::vector<std::array<const char*, 3>> tricks;
  Json points, score;
  int winnerTeam;
  int lostWith;  // the saved points of a lost single hand, or -1
  const char* totalText;
};

class SingleHandScoringTest : public ::testing::TestWithParam<ScoringCase> {};

TEST_P(SingleHandScoringTest, ScoresThreeWhateverTheDoubling) {
  const ScoringCase& c = GetParam();
  TableHarness h(OnlineSetup(c.deck()));
  h.Load();
  std::vector<Step> steps = Contract(c.doubled);
  steps.push_back({AK::kSingleHand, 0});
  for (const auto& t : c.tricks) {
    steps.push_back({AK::kCard, 0, t[0]});
    steps.push_back({AK::kCard, 1, t[1]});
    steps.push_back({AK::kCard, 3, t[2]});
  }
  ASSERT_NO_FATAL_FAILURE(Play(h, steps));
  const std::string log = OnlineLog(h, 3);
  const auto rounds = EventsOf(log, "round");
  ASSERT_EQ(rounds.size(), 1u);
  EXPECT_EQ(rounds[0]["multiplier"], 3);
  EXPECT_EQ(rounds[0]["points"], c.points);
  EXPECT_EQ(rounds[0]["score"], c.score);
  EXPECT_EQ(rounds[0]["winner_team"], c.winnerTeam);
  EXPECT_EQ(EventsOf(log, "trick").size(), c.tricks.size());
  const auto lost = EventsOf(log, "single_hand_lost");
  if (c.lostWith < 0) {
    EXPECT_TRUE(lost.empty());
  } else {
    ASSERT_EQ(lost.size(), 1u);
    EXPECT_EQ(lost[0]["seat"], 0);
    EXPECT_EQ(lost[0]["points"], c.lostWith);
    EXPECT_EQ(h.T().gamePlay.singleHandTeamScore, c.lostWith);
  }
  EXPECT_EQ(CheckError(log), "");
  // The next round (which a match at -3 never reaches) starts without the single hand.
  h.T().gamePlay.StartNextRound();
  EXPECT_FALSE(h.T().gamePlay.IsSingleHandRound);
  EXPECT_EQ(h.T().gamePlay.singleHandTeamScore, 0);
  EXPECT_FALSE(h.Views().Visible("PanelSingleHand"));
  EXPECT_EQ(h.Views().Get("TxtRoundTotalPoints").text, c.totalText);
  EXPECT_FALSE(h.Views().Visible("BtnLastHand"));  // kept off through a single hand
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SingleHandScoringTest,
    ::testing::Values(
        ScoringCase{"DoubledThenSingleHandWon", AllSpadesDeck, true,
                    {{"JS", "JH", "KH"}, {"9S", "9H", "QH"}, {"AS", "JC", "8H"}, {"TS", "9C", "7H"}},
                    Json::parse("[17,0]"), Json::parse("[3,0]"), 1, -1, "17 / 16"},
        // Every trick won, 15 points of 16: lost by 3 (and the match with it).
        ScoringCase{"EveryTrickButShortOfTheBid", ShortDeck, false,
                    {{"JS", "KH", "KD"}, {"9S", "QH", "QD"}, {"AS", "8H", "8D"}, {"TS", "7H", "7D"},
                     {"KS", "KC", "JH"}, {"QS", "QC", "9H"}, {"8S", "8C", "AH"}, {"7S", "7C", "TH"}},
                    Json::parse("[15,0]"), Json::parse("[-3,0]"), 0, -1, "15 / 16"},
        // A trick of 3 points won, then the second lost: the round is lost with those 3 shown.
        ScoringCase{"LostOnTheSecondTrick", LosingDeck, false,
                    {{"JS", "KC", "KH"}, {"7H", "JH", "QH"}},
                    Json::parse("[-1,3]"), Json::parse("[-3,0]"), 0, 3, "3 / 16"},
        ScoringCase{"DoubledAndLostOnTheSecondTrick", LosingDeck, true,
                    {{"JS", "KC", "KH"}, {"7H", "JH", "QH"}},
                    Json::parse("[-1,3]"), Json::parse("[-3,0]"), 0, 3, "3 / 16"}),
    [](const ::testing::TestParamInfo<ScoringCase>& i) { return std::string(i.param.name); });

TEST(SingleHandTest, OfferedOnlyToTheBidderBeforeItsFirstCard) {
  // The single-device rules never offer it.
  {
    TableSetup plain = AllScripted(0, {AllSpadesDeck()});
    TableHarness h(plain);
    h.Load();
    ASSERT_NO_FATAL_FAILURE(Play(h, Contract(false)));
    ASSERT_TRUE(h.RunUntilAsked());
    EXPECT_FALSE(h.T().SingleHandOffered(0));
    EXPECT_EQ(h.Do(AK::kSingleHand, 0, 0), Table::Outcome::kNotAsked);
    EXPECT_EQ(h.Views().Find("BtnSingleHand"), platform::kNoView);
  }
  TableHarness h(OnlineSetup(AllSpadesDeck()));
  h.Load();
  std::vector<Step> steps = Contract(false);
  AddPlainTricks(steps, {{"JS", "JH", "JD", "KH"}});
  ASSERT_NO_FATAL_FAILURE(Play(h, steps));
  ASSERT_TRUE(h.RunUntilAsked());
  ASSERT_EQ(h.Asked().seat, 0);  // it leads the second trick, but a trick is complete
  EXPECT_FALSE(h.T().SingleHandOffered(0));
  EXPECT_FALSE(h.Views().Visible("BtnSingleHand"));
  EXPECT_EQ(h.Do(AK::kSingleHand, 0, 0), Table::Outcome::kNotAsked);
  EXPECT_FALSE(h.T().gamePlay.IsSingleHandRound);
  EXPECT_EQ(h.Events("single_hand").size(), 0u);
}

TEST(OnlineRulesTest, SeatZeroDealsFirstAndAnUndoubledRoundGetsTheBonus) {
  TableHarness h(OnlineSetup(AllSpadesDeck()));
  h.Load();
  const auto dealers = h.Events("dealer");
  ASSERT_EQ(dealers.size(), 1u);
  EXPECT_EQ(dealers[0]["seat"], 0);  // the set-up asked for seat 2
  // Plain tricks: seat 0 takes the first four (6 + 4 + 4 + 3 with seat 2's discards) and the
  // round is decided for it with every trick its own: doubled to 2 online as on one device.
  std::vector<Step> tricks;
  AddPlainTricks(tricks, {{"JS", "JH", "7D", "KH"}, {"9S", "9H", "8D", "QH"}, {"AS", "JC", "QD", "8H"},
                          {"TS", "9C", "KD", "7H"}});
  std::vector<Step> steps = Contract(false);
  steps.insert(steps.end(), tricks.begin(), tricks.end());
  ASSERT_NO_FATAL_FAILURE(Play(h, steps));
  auto rounds = h.Events("round");
  ASSERT_EQ(rounds.size(), 1u);
  EXPECT_EQ(rounds[0]["multiplier"], 2);
  EXPECT_EQ(rounds[0]["score"], Json::parse("[2,0]"));
  EXPECT_EQ(CheckError(OnlineLog(h)), "");

  // The same round doubled: 2 online (on one device the bonus would make it 4).
  for (bool online : {true, false}) {
    TableSetup setup = online ? OnlineSetup(AllSpadesDeck()) : AllScripted(0, {AllSpadesDeck()});
    TableHarness d(setup);
    d.Load();
    std::vector<Step> doubled = Contract(true);
    doubled.insert(doubled.end(), tricks.begin(), tricks.end());
    ASSERT_NO_FATAL_FAILURE(Play(d, doubled));
    rounds = d.Events("round");
    ASSERT_EQ(rounds.size(), 1u);
    EXPECT_EQ(rounds[0]["multiplier"], online ? 2 : 4) << online;
  }
}


TEST(OnlineRulesTest, AComputerSeatsRevealLeavesItsWholeHand) {
  // Seat 1, a computer without spades, asks for the trump (hearts) when seat 0 leads the jack of
  // spades. On one device it must then play a heart; online the master, which plays for it,
  // leaves it every card.
  for (bool online : {false, true}) {
    TableSetup setup = online ? OnlineSetup(AllSpadesDeck()) : AllScripted(0, {AllSpadesDeck()});
    setup.realPlayers = {true, false, true, true};
    TableHarness h(setup);
    h.Load();
    // Seat 1 (10 points) challenges while the bid is 20 or less; seat 0 holds each time.
    std::vector<Step> steps(6, Step{AK::kBid, 0});
    steps.insert(steps.end(), {{AK::kPass, 2}, {AK::kPass, 3}, {AK::kTrump, 0, nullptr, kHearts},
                               {AK::kPassDouble, 3}, {AK::kCard, 0, "JS"}});
    for (const Step& s : steps) {
      ASSERT_TRUE(h.RunUntilAsked());
      const int value = s.kind == AK::kCard ? CardIndexFromName(s.card) : s.value;
      ASSERT_EQ(h.Do(s.kind, value, s.seat), Table::Outcome::kDone) << s.seat;
    }
    for (int i = 0; i < 100 && h.Events("reveal").empty(); ++i) h.Loop().Advance();
    ASSERT_EQ(h.Events("reveal").size(), 1u);
    EXPECT_EQ(h.Events("reveal")[0]["seat"], 1);
    const PlayerDetail& seat1 = h.T().Seat(1);
    EXPECT_EQ(seat1.List_UsableCard.Count(), online ? 8 : 4) << online;
    if (!online) {
      for (CardRef c : seat1.List_UsableCard) EXPECT_EQ(c->CardType, kHearts);
    }
    h.RunFor(1.5);  // the retry plays
    EXPECT_EQ(h.Events("play").size(), 2u);
    if (online) {
      EXPECT_EQ(CheckError(OnlineLog(h)), "");
    }
  }
}

// ---- The checker on online logs ----

namespace fixtures {

std::string Run(std::array<int, 32> deck, const std::vector<Step>& steps, bool online = true) {
  TableHarness h(online ? OnlineSetup(deck) : AllScripted(0, {deck}));
  h.Load();
  Play(h, steps);
  h.RunFor(6);
  return OnlineLog(h);
}

std::string Won() {
  std::vector<Step> s = Contract(false);
  s.push_back({AK::kSingleHand, 0});
  AddTricks(s, {{"JS", "JH", "KH"}, {"9S", "9H", "QH"}, {"AS", "JC", "8H"}, {"TS", "9C", "7H"}});
  return Run(AllSpadesDeck(), s);
}

std::string Lost() {
  std::vector<Step> s = Contract(true);
  s.push_back({AK::kSingleHand, 0});
  AddTricks(s, {{"JS", "KC", "KH"}, {"7H", "JH", "QH"}});
  return Run(LosingDeck(), s);
}

// A plain round that seat 0 takes trick by trick to 17 points, doubled or not.
std::string Plain(bool doubled) {
  std::vector<Step> s = Contract(doubled);
  AddPlainTricks(s, {{"JS", "JH", "7D", "KH"}, {"9S", "9H", "8D", "QH"}, {"AS", "JC", "QD", "8H"},
                     {"TS", "9C", "KD", "7H"}});
  return Run(AllSpadesDeck(), s);
}

// The bidder takes its seventh card's suit; the log stops at its first turn.
std::string Seventh() {
  std::vector<Step> s = Contract(false);
  s[4].value = 5;
  return Run(LosingDeck(), s);
}

// Hearts trump: seat 1 cannot follow the lead of spades, asks for the trump and plays a heart.
std::string HeartsRevealed() {
  std::vector<Step> s = Contract(false);
  s[4].value = 1;
  s.insert(s.end(), {{AK::kCard, 0, "JS"}, {AK::kShowTrump, 1}, {AK::kCard, 1, "JH"},
                     {AK::kCard, 2, "7D"}, {AK::kCard, 3, "KH"}});
  return Run(AllSpadesDeck(), s);
}

}  // namespace fixtures

// A copy of the log with the n-th line of `event` changed by `edit` (or dropped when it returns
// null), or with a line inserted after it.
std::string Edit(const std::string& log, const std::string& event, int n,
                 const std::function<Json(Json)>& edit) {
  std::string out;
  int seen = 0;
  for (const std::string& line : SplitLines(log)) {
    Json j = Json::parse(line);
    if (j["event"] == event && seen++ == n) {
      j = edit(j);
      if (!j.is_null()) out += j.dump() + "\n";
      continue;
    }
    out += line + "\n";
  }
  EXPECT_GT(seen, n) << "no " << event << " line " << n;
  return out;
}

// `inserted` (a line without its time) goes in after the n-th line of `event`, at its time.
std::string InsertAfter(const std::string& log, const std::string& event, int n,
                        const std::string& inserted) {
  std::string out;
  int seen = 0;
  for (const std::string& line : SplitLines(log)) {
    out += line + "\n";
    const Json j = Json::parse(line);
    if (j["event"] == event && seen++ == n) {
      Json added = Json::parse(inserted);
      added["t"] = j["t"];
      out += added.dump() + "\n";
    }
  }
  return out;
}

// The log up to and including the n-th line of `event`.
std::string Upto(const std::string& log, const std::string& event, int n) {
  std::string out;
  int seen = 0;
  for (const std::string& line : SplitLines(log)) {
    out += line + "\n";
    if (Json::parse(line)["event"] == event && seen++ == n) break;
  }
  return out;
}

// The n-th line of `event` and every later one happen `seconds` later.
std::string Delay(const std::string& log, const std::string& event, int n, double seconds) {
  std::string out;
  int seen = 0;
  bool late = false;
  for (const std::string& line : SplitLines(log)) {
    Json j = Json::parse(line);
    late = late || (j["event"] == event && seen++ == n);
    if (late && j.contains("t")) j["t"] = j["t"].get<double>() + seconds;
    out += j.dump() + "\n";
  }
  return out;
}

auto Set(const char* key, Json value) {
  return [key, value](Json j) {
    j[key] = value;
    return j;
  };
}
Json Drop(Json) { return nullptr; }
Json NotOnline(Json j) {
  j.erase("online");
  j.erase("local");
  return j;
}

TEST(OnlineLogCheckTest, EachRuleAcceptsItsLogAndCatchesATamperedCopy) {
  const std::string won = fixtures::Won(), lost = fixtures::Lost(), plain = fixtures::Plain(false),
                    doubled = fixtures::Plain(true), seventh = fixtures::Seventh(),
                    hearts = fixtures::HeartsRevealed();
  for (const std::string* log : {&won, &lost, &plain, &doubled, &seventh, &hearts}) {
    EXPECT_EQ(CheckError(*log), "") << *log;
  }
  ASSERT_EQ(EventsOf(doubled, "round").at(0)["multiplier"], 2);
  // Seat 0's second stage is 7H 8D KD QD: its seventh card is the king of diamonds.
  ASSERT_EQ(EventsOf(seventh, "trump_suit").at(0)["suit"], kDiamonds);
  // How much later than the bidder's own choice the trump would come 29.5 and 30 s after the bid.
  const double chosenAfter = EventsOf(seventh, "trump").at(0)["t"].get<double>() -
                             EventsOf(seventh, "bid_winner").at(0)["t"].get<double>();

  struct Case {
    const char* what;
    std::string log;
    const char* error;  // "" when the copy still passes
  } cases[] = {
      {"the first dealer is not seat 0", Edit(won, "dealer", 0, Set("seat", 1)),
       "the first dealer of an online match must be seat 0"},
      {"a local seat out of range", Edit(won, "match_start", 0, Set("local", 4)),
       "\"local\" must name a seat of an online match"},
      {"a single hand read as a single-device log", Edit(won, "match_start", 0, NotOnline),
       "a single hand outside an online match"},
      {"a single hand by a seat not the bidder", Edit(won, "single_hand", 0, Set("seat", 1)),
       "a single hand declared by a seat that may not"},
      {"a single hand after the first trick", InsertAfter(plain, "trick", 0,
                                                          R"({"event":"single_hand","seat":0})"),
       "a single hand declared by a seat that may not"},
      {"the partner plays in a single hand",
       Edit(won, "turn", 3, [](Json j) {
         j["seat"] = 2;
         return j;
       }),
       "turn for the wrong seat"},
      {"a single hand scored by its doubling",
       Edit(Edit(lost, "round", 0, Set("multiplier", 2)), "round", 0, Set("score", {-2, 0})),
       "the round was scored wrongly"},
      {"a single hand won scored as usual", Edit(won, "round", 0, Set("multiplier", 2)),
       "the round was scored wrongly"},
      {"a lost single hand saving other points", Edit(lost, "single_hand_lost", 0, Set("points", 0)),
       "the lost single hand saved the wrong points"},
      {"a lost single hand not announced", Edit(lost, "single_hand_lost", 0, Drop),
       "a round scored before it ended"},
      {"a single hand lost that was won", InsertAfter(won, "trick", 0,
                                                      R"({"event":"single_hand_lost","seat":0,"points":6})"),
       "a single hand lost that was not"},
      {"the lost single hand's team keeps its points",
       Edit(lost, "round", 0, Set("points", {3, 3})), "the round was scored wrongly"},
      {"a doubled round given the bonus online",
       Edit(Edit(doubled, "round", 0, Set("multiplier", 4)), "round", 0, Set("score", {4, 0})),
       "the round was scored wrongly"},
      {"the online doubled round read by single-device rules", Edit(doubled, "match_start", 0, NotOnline),
       "the round was scored wrongly"},
      {"an undoubled round without its bonus",
       Edit(Edit(plain, "round", 0, Set("multiplier", 1)), "round", 0, Set("score", {1, 0})),
       "the round was scored wrongly"},
      {"the seventh card's suit not from the dealt seventh card",
       Edit(seventh, "trump_suit", 0, Set("suit", kHearts)), "the trump suit does not follow the choice"},
      {"the seventh card chosen by the bidder at 29 s",
       Delay(seventh, "trump", 0, 29.5 - chosenAfter), ""},
      {"the seventh card chosen by the timer", Delay(seventh, "trump", 0, 30 - chosenAfter),
       "the timer chose the seventh card"},
      {"a computer bidder's seventh card made late by its master",
       Edit(Delay(seventh, "trump", 0, 30 - chosenAfter), "match_start", 0,
            [](Json j) {
              j["seats"][0] = "bot";
              return j;
            }),
       ""},
      {"an automatic move for the seat on turn",
       InsertAfter(plain, "turn", 1, R"({"event":"auto","seat":1})"), ""},
      {"an automatic move for another seat",
       InsertAfter(plain, "turn", 1, R"({"event":"auto","seat":2})"),
       "an automatic move for a seat not on turn"},
      {"an automatic move on one device",
       Edit(InsertAfter(plain, "turn", 1, R"({"event":"auto","seat":1})"), "match_start", 0,
            NotOnline),
       "an automatic move outside an online match"},
      // Seat 1 plays the jack of clubs, not a heart, after the reveal (the log ends there).
      {"a person's own reveal narrows its hand to trumps",
       Edit(Upto(hearts, "play", 1), "play", 1, Set("card", "JC")), "illegal play of JC"},
      {"a seat the master plays for keeps its whole hand after the reveal",
       InsertAfter(Edit(Upto(hearts, "play", 1), "play", 1, Set("card", "JC")), "turn", 1,
                   R"({"event":"auto","seat":1})"),
       ""},
      {"a person's skip is not in an online log", Edit(Edit(plain, "skip", 0, Drop), "skip", 0, Drop),
       ""},
      {"a person's skip missing from a single-device log",
       Edit(Edit(plain, "skip", 0, Drop), "match_start", 0, NotOnline),
       "a person played without answering the show-trump question"},
      // Nobody answers the double: the master ends the doubling after 30 s and deals.
      {"the doubling's time runs out",
       Delay(Edit(Edit(plain, "pass_double", 0, Drop), "pass_double", 0, Drop), "deal", 1, 30), ""},
      {"a second deal while the doubling is still timed",
       Delay(Edit(Edit(plain, "pass_double", 0, Drop), "pass_double", 0, Drop), "deal", 1, 29.5),
       "a second deal before doubling ended"},
      {"the redouble's time runs out, counted from the double",
       Delay(Delay(Edit(Edit(doubled, "pass_double", 0, Drop), "pass_double", 0, Drop), "double", 0, 10),
             "deal", 1, 30),
       ""},
      {"a second deal 30 s after the trump but not after the double",
       Delay(Delay(Edit(Edit(doubled, "pass_double", 0, Drop), "pass_double", 0, Drop), "double", 0, 10),
             "deal", 1, 20),
       "a second deal before doubling ended"},
      {"the doubling's time on one device",
       Edit(Delay(Edit(Edit(plain, "pass_double", 0, Drop), "pass_double", 0, Drop), "deal", 1, 30),
            "match_start", 0, NotOnline),
       "a second deal before doubling ended"},
      {"a master change", InsertAfter(won, "deal", 0, R"({"event":"master","actor":3})"), ""},
      {"a master change after the match's end", InsertAfter(won, "match", 0, R"({"event":"master","actor":-2})"),
       ""},
      {"a play after the match's end", InsertAfter(won, "match", 0, R"({"event":"play","seat":0,"card":"7S"})"),
       "play after the match ended"},
      {"a master change on one device",
       Edit(InsertAfter(won, "deal", 0, R"({"event":"master","actor":3})"), "match_start", 0, NotOnline),
       "a master change outside an online match"},
      {"a master change naming nobody", InsertAfter(won, "deal", 0, R"({"event":"master"})"),
       "a master change without its actor"},
      {"a hand listed out of order",
       Edit(won, "turn", 2, [](Json j) {
         std::reverse(j["hand"].begin(), j["hand"].end());
         return j;
       }),
       "the hand at the turn is not the hand dealt less the cards played, in order"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CheckError(c.log), c.error) << c.what;
  }
}

TEST(OnlineLogCheckTest, DevicesLogsDifferOnlyInTheirLocalSeat) {
  const std::string base = fixtures::Lost();
  const std::string other = Edit(base, "match_start", 0, Set("local", 2));
  struct Case {
    const char* what;
    std::string b;
    const char* differs;  // the start of the answer, "" for none
  } cases[] = {
      {"the same log", base, ""},
      {"another device's", other, ""},
      {"a play missing", Edit(other, "play", 2, Drop), "line "},
      {"a trick's points", Edit(other, "trick", 0, Set("points", 9)), "line "},
      {"an extra line at the end", other + R"({"t":99,"event":"end","reason":"script"})" + "\n", "line "},
      {"another match", Edit(other, "match_start", 0, Set("match", 4)), "line 1: "},
  };
  for (const Case& c : cases) {
    const std::string d = DeviceLogsDiffer(base, c.b);
    EXPECT_EQ(d.substr(0, std::string(c.differs).size()), c.differs) << c.what << ": " << d;
    EXPECT_EQ(d.empty(), std::string(c.differs).empty()) << c.what;
  }
  // The line number is that of the first difference.
  const std::size_t firstTrick = base.find("\"event\":\"trick\"");
  const long long line = std::count(base.begin(), base.begin() + static_cast<long>(firstTrick), '\n') + 1;
  EXPECT_EQ(DeviceLogsDiffer(base, Edit(other, "trick", 0, Set("points", 9))).rfind("line " + std::to_string(line) + ": ", 0), 0u);
}

TEST(OnlineLogCheckTest, ScenarioPlaysTheOnlineRulesAndItsLogPasses) {
  std::string deck;
  for (int idx : LosingDeck()) deck += std::string(deck.empty() ? "" : ",") + "\"" + CardName(MakeCard(idx)) + "\"";
  Scenario s;
  std::string error;
  ASSERT_TRUE(ParseScenario(R"({"online":true,"local":2,"decks":[[)" + deck +
                                R"(]],"seats":["script","script","script","script"],"script":[
      {"bid":true},{"pass":true},{"pass":true},{"pass":true},{"trump":1},{"passDouble":true},
      {"passDouble":true},{"singleHand":true},{"card":"JS"},{"card":"KC"},{"card":"KH"},
      {"card":"7H"},{"card":"JH"},{"card":"QH"}]})",
                            &s, &error))
      << error;
  std::string log;
  const ScenarioResult r = RunScenario(s, log);
  EXPECT_EQ(r.exitCode, 0) << r.error;
  EXPECT_EQ(r.reason, "match");
  const Json start = Json::parse(SplitLines(log).front());
  EXPECT_EQ(start["online"], true);
  EXPECT_EQ(start["local"], 2);
  ASSERT_EQ(EventsOf(log, "single_hand_lost").size(), 1u);
  EXPECT_EQ(EventsOf(log, "round").at(0)["score"], Json::parse("[-3,0]"));
  EXPECT_EQ(CheckError(log), "");
  struct Bad {
    const char* text;
    const char* error;
  } bad[] = {
      {R"({"online":1})", "\"online\" must be true or false"},
      {R"({"local":1})", "\"local\" must be a seat from 0 to 3 of an online match"},
      {R"({"online":true,"dealer":2})", "the first dealer of an online match is seat 0"},
      {R"({"seats":["script","bot","bot","bot"],"script":[{"singleHand":false}]})",
       "script entry 0: \"singleHand\" must be true"},
  };
  for (const Bad& b : bad) {
    EXPECT_FALSE(ParseScenario(b.text, &s, &error)) << b.text;
    EXPECT_EQ(error, b.error) << b.text;
  }
}

}  // namespace
}  // namespace table
