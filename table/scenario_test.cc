#include "table/scenario.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "table/log_checker.h"

namespace table {
namespace {

// Needs a newline after each event, the last one included, because the loop moves on by end + 1.
// An empty log gives an empty vector, and a line that is not JSON makes parse throw, which fails
// the calling test.
std::vector<nlohmann::json> Lines(const std::string& log) {
  std::vector<nlohmann::json> out;
  std::size_t start = 0;
  while (start < log.size()) {
    const std::size_t end = log.find('\n', start);
    out.push_back(nlohmann::json::parse(log.substr(start, end - start)));
    start = end + 1;
  }
  return out;
}

TEST(ScenarioTest, BadInputNamesTheProblem) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"{not json", "scenario is not valid JSON"},
      {"[1,2]", "scenario must be a JSON object"},
      {R"({"seats":["bot","bot","human","bot"]})", "seat 2 must be \"bot\" or \"script\", not human"},
      {R"({"seats":["bot","bot"]})", "\"seats\" must list four seats"},
      {R"({"decks":[["JS"]]})", "deck 0 must list 32 cards"},
      {R"({"dealer":4})", "\"dealer\" must be a seat from 0 to 3"},
      {R"({"seats":["script","bot","bot","bot"],"script":[{"card":"1S"}]})",
       "script entry 0: unknown card name \"1S\""},
      {R"({"seats":["script","bot","bot","bot"],"script":[{"bid":true,"pass":true}]})",
       "script entry 0 must hold exactly one decision"},
      {R"({"seats":["script","bot","bot","bot"],"script":[{"trump":7}]})",
       "script entry 0: \"trump\" must be a whole number from 0 to 5"},
      {R"({"seats":["script","bot","bot","bot"],"script":[{"bid":true,"seat":1}]})",
       "script entry 0 names seat 1, which is not scripted"},
      {R"({"rounds":0})", "\"rounds\" must be a whole number of at least 1"},
      {R"({"script":[{"screenshot":""}]})", "script entry 0: \"screenshot\" must name the picture"},
      {R"({"script":[{"screenshot":"../up"}]})",
       "script entry 0: screenshot name \"../up\" may hold only letters, digits, '-' and '_'"},
      {R"({"script":[{"screenshot":"a","after":"lunch"}]})",
       "script entry 0: \"after\" must be one of deal, bid_winner, trick, round, match"},
      {R"({"script":[{"screenshot":"a","delay":-1}]})", "script entry 0: \"delay\" must be 0 to 60 seconds"},
      {R"({"seats":["script","bot","bot","bot"],"script":[{"screenshot":"a","pass":true}]})",
       "script entry 0: a screenshot entry holds no decision (\"pass\")"},
  };
  for (const Case& c : cases) {
    Scenario s;
    std::string error;
    EXPECT_FALSE(ParseScenario(c.text, &s, &error)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
  // A deck with a card twice.
  std::string deck = R"({"decks":[[)";
  for (int i = 0; i < 32; ++i) deck += std::string(i ? "," : "") + "\"" + (i == 31 ? "JS" : CardName(MakeCard(i))) + "\"";
  deck += "]]}";
  Scenario s;
  std::string error;
  EXPECT_FALSE(ParseScenario(deck, &s, &error));
  EXPECT_EQ(error, "deck 0: card JS appears twice");
}

// A card given while a bid is asked for is a mistake in the script, unlike a card the rules
// forbid, which is logged as refused and lets the run go on.
TEST(ScenarioTest, WrongKindOfDecisionStopsThePlayWithExitCode2) {
  Scenario s;
  std::string error;
  ASSERT_TRUE(ParseScenario(
      R"({"dealer":0,"seats":["script","bot","bot","bot"],"script":[{"card":"JS"}]})", &s, &error));
  std::string log;
  const ScenarioResult r = RunScenario(s, log);
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.error, "script entry 0 {\"card\":\"JS\"} does not answer the bid question asked of seat 0");
}

// The single pass answers seat 0 once. When the script has nothing left for a scripted seat the
// run stops with code 0, and the log is still closed with an end event.
TEST(ScenarioTest, ScriptRunningOutEndsTheRunCleanly) {
  Scenario s;
  std::string error;
  ASSERT_TRUE(ParseScenario(
      R"({"seed":7,"dealer":0,"seats":["script","bot","bot","bot"],"script":[{"pass":true}]})", &s,
      &error));
  std::string log;
  const ScenarioResult r = RunScenario(s, log);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.reason, "script");
  const auto lines = Lines(log);
  EXPECT_EQ(lines.front()["event"], "match_start");
  EXPECT_EQ(lines.front()["seats"], nlohmann::json::parse(R"(["script","bot","bot","bot"])"));
  EXPECT_EQ(lines.back()["event"], "end");
  EXPECT_EQ(lines.back()["reason"], "script");
}

TEST(ScenarioTest, ScreenshotEntriesMarkMomentsAndChangeNothingElse) {
  const std::string plain =
      R"({"seed":7,"dealer":0,"seats":["script","bot","bot","bot"],"script":[{"pass":true}]})";
  const std::string marked =
      R"({"seed":7,"dealer":0,"seats":["script","bot","bot","bot"],"script":[)"
      R"({"screenshot":"auction"},{"pass":true},{"screenshot":"end","after":"round","delay":2.5}]})";
  Scenario a, b;
  std::string error;
  ASSERT_TRUE(ParseScenario(plain, &a, &error)) << error;
  ASSERT_TRUE(ParseScenario(marked, &b, &error)) << error;
  ASSERT_EQ(b.script.size(), 1u);
  ASSERT_EQ(b.screenshots.size(), 2u);
  EXPECT_EQ(b.screenshots[0].name, "auction");
  EXPECT_EQ(b.screenshots[0].before, 0u);
  EXPECT_EQ(b.screenshots[0].after, "");
  EXPECT_EQ(b.screenshots[1].name, "end");
  EXPECT_EQ(b.screenshots[1].before, 1u);
  EXPECT_EQ(b.screenshots[1].after, "round");
  EXPECT_EQ(b.screenshots[1].delay, 2.5);
  std::string logA, logB;
  RunScenario(a, logA);
  RunScenario(b, logB);
  EXPECT_EQ(logA, logB);
}

// With no seats given, all four are computer players, so the seed alone decides the match.
// Comparing whole logs catches a random draw or a clock reading that does not come from the
// scenario.
TEST(ScenarioTest, RoundsLimitAndSameSeedSameLog) {
  Scenario s;
  std::string error;
  ASSERT_TRUE(ParseScenario(R"({"seed":42,"rounds":2})", &s, &error));
  std::string a, b;
  EXPECT_EQ(RunScenario(s, a).reason, "rounds");
  RunScenario(s, b);
  EXPECT_EQ(a, b);
  int rounds = 0;
  for (const auto& j : Lines(a)) rounds += j["event"] == "round";
  EXPECT_EQ(rounds, 2);
  EXPECT_EQ(Lines(a).back()["reason"], "rounds");
}

TEST(ScenarioTest, ScriptedCardThatMayNotBePlayedIsRefusedAndTheNextEntryAsked) {
  // Seat 0 deals, bids and leads; seat 1 (scripted) holds spades and must follow.
  std::string deck = R"(["JS","9S","AS","TS","KS","QS","8S","7S","7H","8H","QH","KH","7D","8D","QD","KD",)"
                     R"("JC","9C","AC","TC","JH","9H","AH","TH","KC","QC","8C","7C","JD","9D","AD","TD"])";
  Scenario s;
  std::string error;
  ASSERT_TRUE(ParseScenario(R"({"dealer":0,"decks":[)" + deck +
                                R"(],"seats":["script","script","bot","bot"],"script":[
      {"bid":true},{"pass":true},{"trump":2},{"seat":1,"passDouble":true},
      {"card":"JS"},{"card":"JH"},{"card":"KS"},{"card":"AS"}]})",
                            &s, &error))
      << error;
  std::string log;
  const ScenarioResult r = RunScenario(s, log);
  EXPECT_EQ(r.exitCode, 0) << r.error;
  EXPECT_EQ(r.reason, "script");
  std::vector<nlohmann::json> refused, plays;
  for (const auto& j : Lines(log)) {
    if (j["event"] == "refused") refused.push_back(j);
    if (j["event"] == "play") plays.push_back(j);
  }
  // ASSERT rather than EXPECT, since refused[0] is read next. The refusal uses up the JH entry but
  // leaves the question open, so KS answers the same turn.
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0]["card"], "JH");  // seat 1 holds spades: hearts may not be played
  EXPECT_EQ(refused[0]["seat"], 1);
  // Only a lower bound, because the computer seats' cards are logged as plays too.
  ASSERT_GE(plays.size(), 2u);
  EXPECT_EQ(plays[0]["card"], "JS");
  EXPECT_EQ(plays[1]["card"], "KS");
  // The checker gets the raw lines in order, and the loop stops at the first one it rejects so
  // that Error() belongs to that line.
  LogChecker checker;
  for (std::size_t start = 0; start < log.size();) {
    const std::size_t end = log.find('\n', start);
    ASSERT_TRUE(checker.Feed(std::string_view(log).substr(start, end - start))) << checker.Error();
    start = end + 1;
  }
}

}  // namespace
}  // namespace table
