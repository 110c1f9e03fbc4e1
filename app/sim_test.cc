// dorir29-sim as a person or a script runs it.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

struct SimRun {
  int exitCode;
  std::string out, err;
};

// Files of one test; tests of this binary run side by side.
std::string Scratch(const std::string& name) {
  return ::testing::TempDir() + "/dorir29_" +
         ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_" + name;
}

SimRun Sim(const std::string& args) {
  const char* bin = std::getenv("DORIR29_BIN");
  const std::string out = Scratch("out.txt"), err = Scratch("err.txt");
  const std::string cmd = std::string(bin ? bin : "build/bin") + "/dorir29-sim " + args + " >" +
                          out + " 2>" + err + " </dev/null";
  const int status = std::system(cmd.c_str());
  auto slurp = [](const std::string& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  };
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(out), slurp(err)};
}

std::string WriteFile(const std::string& name, const std::string& text) {
  const std::string path = Scratch(name);
  std::ofstream(path) << text;
  return path;
}

TEST(SimTest, MatchesPrintASummaryEndingWithTheRate) {
  const std::string log = Scratch("sim.log");
  const SimRun r = Sim("--matches 40 --seed 3 --threads 2 --log " + log);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("matches: 40\n"), std::string::npos);
  for (const char* key : {"rounds: ", "bids_made: ", "bids_failed: ", "marriages: ", "doubles: ",
                          "redoubles: ", "four_jack_redeals: ", "all_pass_redeals: ",
                          "rounds_per_match: ", "blue_team_wins: ", "red_team_wins: ", "draws: "}) {
    EXPECT_NE(r.out.find(key), std::string::npos) << key;
  }
  const std::size_t last = r.out.rfind('\n', r.out.size() - 2);
  EXPECT_EQ(r.out.compare(last + 1, 20, "matches_per_second: "), 0);
  // The log holds the matches in order and passes the rule check.
  std::ifstream in(log);
  std::string first;
  std::getline(in, first);
  EXPECT_EQ(first.rfind("{\"event\":\"match_start\",\"match\":0,", 0), 0u);
  const SimRun check = Sim("--check " + log);
  EXPECT_EQ(check.exitCode, 0) << check.err;
  EXPECT_NE(check.out.find("40 matches"), std::string::npos);
  // The same seed gives the same log, whatever the thread count.
  const std::string log1 = Scratch("sim1.log");
  ASSERT_EQ(Sim("--matches 40 --seed 3 --threads 1 --log " + log1).exitCode, 0);
  std::ifstream a(log), b(log1);
  std::stringstream sa, sb;
  sa << a.rdbuf();
  sb << b.rdbuf();
  EXPECT_EQ(sa.str(), sb.str());
}

TEST(SimTest, BadScenarioGetsOneLineAndExitCode2) {
  struct Case {
    const char* text;
    const char* says;
  } cases[] = {
      {"not json", "scenario is not valid JSON"},
      {R"({"seats":["bot","bot","bot","robot"]})", "seat 3 must be"},
      {R"({"seats":["script","bot","bot","bot"],"script":[{"trump":1}]})",
       "does not answer the bid question asked of seat"},
  };
  for (const Case& c : cases) {
    const SimRun r = Sim("--scenario " + WriteFile("bad.json", c.text));
    EXPECT_EQ(r.exitCode, 2) << c.text;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
  EXPECT_EQ(Sim("--scenario /no/such/file.json").exitCode, 2);
}

TEST(SimTest, ScenarioWritesItsLogAndCheckSpotsATamperedOne) {
  const SimRun r = Sim("--scenario " + WriteFile("ok.json", R"({"seed":9,"rounds":1})"));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("\"reason\":\"rounds\""), std::string::npos);
  std::string tampered = r.out;
  const std::size_t at = tampered.find("\"event\":\"trick\"");
  ASSERT_NE(at, std::string::npos);
  const std::size_t w = tampered.find("\"points\":", at);
  tampered.replace(w, 9, "\"points\":1");
  const SimRun check = Sim("--check " + WriteFile("tampered.log", tampered));
  EXPECT_EQ(check.exitCode, 1);
  EXPECT_NE(check.err.find("trick"), std::string::npos) << check.err;
}

// Online matches against the simulator's own room service, the master's device leaving at a
// random notice: every remaining device's log is written and passes the check on its own.
TEST(SimTest, OnlineMatchesWithTheMasterLeaving) {
  const std::string dir = Scratch("online");
  std::filesystem::remove_all(dir);
  const SimRun r = Sim("--online --people 3 --matches 2 --seed 5 "
                       "--drop-master-at random --time-scale 1000 --log " + dir);
  if (r.exitCode == 2 && r.err.find("--online") != std::string::npos) {
    GTEST_SKIP() << "built without the room service";
  }
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("online_matches: 2\n"), std::string::npos) << r.out;
  int logs = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    ++logs;
    const SimRun check = Sim("--check " + entry.path().string());
    EXPECT_EQ(check.exitCode, 0) << entry.path() << ": " << check.err;
    std::ifstream in(entry.path());
    std::string first;
    std::getline(in, first);
    EXPECT_NE(first.find("\"online\":true"), std::string::npos) << first;
  }
  // Three devices a match, less the master's device where it left.
  EXPECT_GE(logs, 4);
  EXPECT_LE(logs, 6);
}

TEST(SimTest, OnlineScenarioLogPassesTheCheckAndItsSingleDeviceReadingFails) {
  // Four computer seats under the online rules: seat 0 deals first and doubled rounds keep
  // their multiplier; the same log without "online" is held to the single-device rules.
  const SimRun r = Sim("--scenario " + WriteFile("online.json", R"({"online":true,"local":2,"seed":3})"));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("\"online\":true,\"local\":2}"), std::string::npos);
  const SimRun check = Sim("--check " + WriteFile("online.log", r.out));
  EXPECT_EQ(check.exitCode, 0) << check.err;
  std::string moved = r.out;
  const std::size_t dealer = moved.find("\"event\":\"dealer\",\"seat\":0");
  ASSERT_NE(dealer, std::string::npos);
  moved.replace(dealer, 25, "\"event\":\"dealer\",\"seat\":1");
  const SimRun bad = Sim("--check " + WriteFile("moved.log", moved));
  EXPECT_EQ(bad.exitCode, 1);
  EXPECT_NE(bad.err.find("first dealer of an online match must be seat 0"), std::string::npos)
      << bad.err;
}

}  // namespace
