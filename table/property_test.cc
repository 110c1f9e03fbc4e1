// Thousands of seeded computer matches, every event log checked against the rules; and the
// checker itself catches logs that break them.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "table/log_checker.h"
#include "table/scenario.h"

namespace table {
namespace {

// An empty log gives no lines, and a blank line is kept as an empty string, which Feed accepts.
std::vector<std::string> SplitLines(const std::string& log) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < log.size()) {
    const std::size_t end = log.find('\n', start);
    out.push_back(log.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// Uses a new checker each time, so one broken log cannot affect the next. On success *error keeps
// its old value.
bool Check(const std::vector<std::string>& lines, std::string* error) {
  LogChecker c;
  for (const auto& l : lines) {
    if (!c.Feed(l)) {
      *error = c.Error() + " at: " + l;
      return false;
    }
  }
  if (!c.Finish()) {
    *error = c.Error();
    return false;
  }
  return true;
}

#if defined(__SANITIZE_ADDRESS__)
constexpr int kMatches = 400;  // the sanitizer build is some 30 times slower
#else
constexpr int kMatches = 3000;
#endif

TEST(PropertyTest, SeededComputerMatchesFollowEveryRule) {
  MatchStats stats;
  std::string log;
  // One checker runs through all the matches, so the change from one match to the next is tested
  // too.
  LogChecker checker;
  long long unfinishedTricks = 0, eightTrickRounds = 0;
  for (int m = 0; m < kMatches; ++m) {
    log.clear();
    // Each match gets a seed derived from its number, so a failure can be replayed from the number
    // in the message.
    PlayComputerMatch(platform::Random::Derive(2024, static_cast<std::uint64_t>(m)), m, stats, &log);
    int tricks = 0;
    for (const auto& line : SplitLines(log)) {
      ASSERT_TRUE(checker.Feed(line)) << "match " << m << ": " << checker.Error() << "\n" << line;
      if (line.find("\"event\":\"trick\"") != std::string::npos) {
        ++tricks;
        // Adds 1 for a trick closed with fewer than four cards, which happens when a marriage
        // settles the round.
        unfinishedTricks += nlohmann::json::parse(line)["cards"].size() < 4;
      }
      if (line.find("\"event\":\"round\"") != std::string::npos) {
        // Counts the trick lines since the last round line; cancelled deals have none and do not
        // disturb the count.
        eightTrickRounds += tricks == 8;
        tricks = 0;
      }
    }
  }
  ASSERT_TRUE(checker.Finish()) << checker.Error();
  EXPECT_EQ(checker.Matches(), kMatches);
  EXPECT_EQ(stats.matches, kMatches);
  EXPECT_EQ(stats.team1Wins + stats.team2Wins + stats.draws, kMatches);
  // The paths that matter were all exercised.
  EXPECT_GT(stats.marriages, 0);
  EXPECT_GT(stats.fourJackRedeals, 0);
  EXPECT_GT(stats.allPassRedeals, 0);
  EXPECT_GT(stats.reveals, 0);
  EXPECT_GT(unfinishedTricks, 0);
  EXPECT_GT(eightTrickRounds, 0);
  EXPECT_GT(stats.draws, 0);
  // A match ends after seven rounds at the latest.
  EXPECT_LE(stats.rounds, 7LL * kMatches);
}

TEST(PropertyTest, CheckerCatchesBrokenLogs) {
  MatchStats stats;
  std::string log;
  PlayComputerMatch(99, 0, stats, &log);
  const auto good = SplitLines(log);
  std::string error;
  // The untouched log has to pass first, or a rejected mutation would prove nothing.
  ASSERT_TRUE(Check(good, &error)) << error;

  // Searches the untouched log, so its indices fit a copy only until lines are removed from it. A
  // missing event gives good.size().
  auto firstIndex = [&](const char* event) {
    for (std::size_t i = 0; i < good.size(); ++i) {
      if (good[i].find(std::string("\"event\":\"") + event + "\"") != std::string::npos) return i;
    }
    return good.size();
  };
  using Mutation = std::function<void(std::vector<std::string>&)>;
  auto edit = [&](const char* event, const char* key, nlohmann::json value) -> Mutation {
    // Captures by value because the arguments of edit are gone by the time the mutation runs.
    return [=](std::vector<std::string>& lines) {
      const std::size_t i = firstIndex(event);
      ASSERT_LT(i, lines.size());
      auto j = nlohmann::json::parse(lines[i]);
      j[key] = value;
      lines[i] = j.dump();
    };
  };
  struct Case {
    const char* name;
    Mutation mutate;
  } cases[] = {
      {"trick winner", [&](std::vector<std::string>& l) {
         auto j = nlohmann::json::parse(l[firstIndex("trick")]);
         // Stays within 0 to 3 (3 becomes 0), so the line is still well formed and only the winner
         // is wrong.
         j["winner"] = (j["winner"].get<int>() + 1) % 4;
         l[firstIndex("trick")] = j.dump();
       }},
      {"trick points", [&](std::vector<std::string>& l) {
         auto j = nlohmann::json::parse(l[firstIndex("trick")]);
         j["points"] = j["points"].get<int>() + 1;
         l[firstIndex("trick")] = j.dump();
       }},
      {"opening bid", edit("bid", "value", 17)},
      {"bid winner", edit("bid_winner", "bid", 20)},
      {"round score", edit("round", "score", nlohmann::json::array({9, 9}))},
      {"match result", edit("match", "result", 7)},
      {"dropped play", [&](std::vector<std::string>& l) { l.erase(l.begin() + static_cast<long>(firstIndex("play"))); }},
      {"computer plays too fast", [&](std::vector<std::string>& l) {
         // The first play opens a trick, so no reveal or marriage can come between it and its
         // turn, and the line before is that turn. Half a second later is still forward in time
         // but under the 1.5 s minimum.
         const std::size_t i = firstIndex("play");
         auto j = nlohmann::json::parse(l[i]);
         auto turn = nlohmann::json::parse(l[i - 1]);
         j["t"] = turn["t"].get<double>() + 0.5;
         l[i] = j.dump();
       }},
      {"cut short", [&](std::vector<std::string>& l) { l.resize(l.size() / 2); }},
  };
  for (const Case& c : cases) {
    // Each case starts from a fresh copy, so a rejection comes from that one change.
    auto lines = good;
    c.mutate(lines);
    EXPECT_FALSE(Check(lines, &error)) << c.name;
  }
}

}  // namespace
}  // namespace table
