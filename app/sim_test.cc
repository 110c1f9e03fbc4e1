// dorir29-sim as a person or a script runs it.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/test_ports.h"

namespace {

// `exitCode` is -1 when the process did not end by a normal exit.
struct SimRun {
  int exitCode;
  std::string out, err;
};

// Files of one test; tests of this binary run side by side.
std::string Scratch(const std::string& name) {
  std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  std::replace(test.begin(), test.end(), '/', '_');  // a parameterised test's name
  return ::testing::TempDir() + "/dorir29_" + test + "_" + name;
}

// Runs the program through the shell and waits for it. Calls within one test share the same two
// output files, which works because each result is read into memory before the next call
// overwrites them.
SimRun Sim(const std::string& args) {
  const char* bin = std::getenv("DORIR29_BIN");
  const std::string out = Scratch("out.txt"), err = Scratch("err.txt");
  // Empty standard input makes a run that wants to read end at once instead of hanging the test.
  const std::string cmd = std::string(bin ? bin : "build/bin") + "/dorir29-sim " + args + " >" +
                          out + " 2>" + err + " </dev/null";
  const int status = std::system(cmd.c_str());
  auto slurp = [](const std::string& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  };
  // WEXITSTATUS has a meaning only after a normal exit. The -1 for other endings matches none of
  // the codes the tests expect.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(out), slurp(err)};
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string Bin() {
  const char* bin = std::getenv("DORIR29_BIN");
  return bin ? bin : "build/bin";
}

// A child process run through the shell (for its redirections), killed if still running when
// this goes.
class Child {
 public:
  explicit Child(const std::string& command) {
    pid_ = fork();
    if (pid_ == 0) {
      const std::string line = "exec " + command;  // signals reach the program itself
      execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~Child() {
    if (pid_ > 0 && status_ < 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  void Signal(int sig) { kill(pid_, sig); }
  // The exit code, or -1 when it did not end in time.
  int Wait(double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (status_ < 0 && std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return status_;
  }

 private:
  pid_t pid_ = -1;
  int status_ = -1;
};

bool WaitFor(const std::function<bool()>& done, double seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The line that begins with `prefix`, or empty.
std::string LineOf(const std::string& text, const std::string& prefix) {
  const std::size_t at = text.find(prefix);
  if (at == std::string::npos) return {};
  return text.substr(at, text.find('\n', at) - at);
}

std::string WriteFile(const std::string& name, const std::string& text) {
  const std::string path = Scratch(name);
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before another process reads it.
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
  // The output ends in a newline at size - 1. Searching back from size - 2 skips it and finds the
  // one before the last line.
  const std::size_t last = r.out.rfind('\n', r.out.size() - 2);
  // 20 is the length of the expected text, so this compares just the start of the last line and
  // leaves the rate itself open.
  EXPECT_EQ(r.out.compare(last + 1, 20, "matches_per_second: "), 0);
  // The log holds the matches in order and passes the rule check.
  std::ifstream in(log);
  std::string first;
  std::getline(in, first);
  // With a start position of 0, `rfind` can match only at the very beginning, so this is a prefix
  // test.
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

// The cases fail at different depths: text that is no JSON, a seat of an unknown kind, and a
// script that answers with a trump where a bid is asked for.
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
    // Counting newlines holds the message to one line, so a second report of the same error would
    // fail the test.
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
  // The 9 replaced characters are the key with its colon, so the added 1 lands in front of the old
  // number: 3 points become 13.
  tampered.replace(w, 9, "\"points\":1");
  const SimRun check = Sim("--check " + WriteFile("tampered.log", tampered));
  // 1 means the log was read and rejected; a file that could not be opened would give 2.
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

// Two terminals at one table: the first waits with the estimated wait on screen, the second
// joins its room, computer players fill the other two seats when the wait ends, and both play
// the same match to the same end. The first person answers from a script (bad lines among
// them, each asked again); the second's input is empty, so the timers play for it. The room
// service is a dorir29-server of the test's, or the one the first terminal starts when given
// none, whose address it prints for the second.
class TwoTerminals : public ::testing::TestWithParam<bool> {};

TEST_P(TwoTerminals, PlayOneOnlineMatch) {
  const bool embedded = GetParam();
  const std::string server = Bin() + "/dorir29-server";
  if (!embedded && !std::filesystem::exists(server)) GTEST_SKIP() << "built without the server";
  std::unique_ptr<Child> service;
  std::string url;
  if (!embedded) {
    const int port = platform::testing::FreePort();
    url = "ws://127.0.0.1:" + std::to_string(port) + "/rooms";
    const std::string data = Scratch("server-data");
    std::filesystem::remove_all(data);
    // The server's clock at the same scale as the terminals', and calls as fast as it runs.
    service = std::make_unique<Child>(server + " --port " + std::to_string(port) +
                                      " --threads 1 --data-dir " + data +
                                      " --time-scale 1000 --max-calls-per-second 100000 >" +
                                      Scratch("server.txt") + " 2>&1");
    ASSERT_TRUE(WaitFor([&] { return platform::testing::Connectable(port); }, 10)) << Slurp(Scratch("server.txt"));
  }

  std::string answers;
  for (int i = 0; i < 3000; ++i) {
    static const char* cycle[] = {"p", "1", "2", "3", "4", "5", "6", "7", "8", "k", "0", "x", "h"};
    answers += std::string(cycle[i % 13]) + "\n";
  }
  const std::string script = WriteFile("answers.txt", answers);
  // The wait counts at a tenth of the match's speed: 1.5 to 2.4 s for the second to join in.
  const std::string common = Bin() + "/dorir29-sim --play --online --time-scale 1000 "
                             "--wait-scale 10 --coins 9000 ";
  const std::string outA = Scratch("a.txt"), outB = Scratch("b.txt");
  // A run before this one left its output: the wait below must see this run's.
  std::filesystem::remove(outA);
  std::filesystem::remove(outB);
  Child a(common + (embedded ? "" : "--server " + url + " ") + "--name Asha <" + script + " >" +
          outA + " 2>" + Scratch("a-err.txt"));
  ASSERT_TRUE(WaitFor([&] {
    return Slurp(outA).find("Estimated Wait Time : ") != std::string::npos;
  }, 10)) << Slurp(outA) << Slurp(Scratch("a-err.txt"));
  if (embedded) {
    const std::string join = "A second terminal joins with: dorir29-sim --play --online --server ";
    const std::string line = LineOf(Slurp(outA), join);
    ASSERT_FALSE(line.empty()) << Slurp(outA);
    url = line.substr(join.size());
    EXPECT_EQ(LineOf(Slurp(outA), "Room service started at "), "Room service started at " + url);
  }
  Child b(common + "--server " + url + " --name Bala </dev/null >" + outB + " 2>" +
          Scratch("b-err.txt"));
  ASSERT_EQ(a.Wait(60), 0) << Slurp(Scratch("a-err.txt")) << Slurp(outA).substr(0, 4000);
  ASSERT_EQ(b.Wait(60), 0) << Slurp(Scratch("b-err.txt"));
  if (service) {
    service->Signal(SIGTERM);
    EXPECT_EQ(service->Wait(10), 0);
  }
  const std::string textA = Slurp(outA), textB = Slurp(outB);

  // 9000 coins: the entry is 2000, a quarter being 2250.
  EXPECT_NE(textA.find("Entry 2000 coins"), std::string::npos) << textA.substr(0, 400);
  EXPECT_NE(textA.find("Entry fee 2000 to be charged."), std::string::npos);
  // One table: each sees the other as a person, and two computers.
  const std::string tableA = LineOf(textA, "The table is set."), tableB = LineOf(textB, "The table is set.");
  EXPECT_NE(tableA.find("You (Asha)"), std::string::npos) << tableA;
  EXPECT_NE(tableA.find("(Bala), a person"), std::string::npos) << tableA;
  EXPECT_EQ(Count(tableA, "a computer"), 2u) << tableA;
  EXPECT_NE(tableB.find("(Asha), a person"), std::string::npos) << tableB;
  EXPECT_EQ(Count(tableB, "a computer"), 2u) << tableB;
  // The same match to the same end.
  const std::string endA = LineOf(textA, "====="), endB = LineOf(textB, "=====");
  ASSERT_FALSE(endA.empty()) << textA.substr(textA.size() > 2000 ? textA.size() - 2000 : 0);
  EXPECT_EQ(endA, endB);
  EXPECT_EQ(Count(textA, "====="), 2u);
  EXPECT_EQ(Count(textA, " won: ") + Count(textA, "Draw: "), 1u) << "one settlement";
  EXPECT_EQ(Count(textB, " won: ") + Count(textB, "Draw: "), 1u) << "one settlement";
  // The script's bad lines were refused and the question put again; its good ones played.
  EXPECT_GT(Count(textA, "Please choose one of the options.\nYour turn"), 0u);
  EXPECT_GT(Count(textA, "  You      play "), Count(textA, "Time is up: the table plays"));
  // Nobody answered for the second: every card of its seat was the table's.
  EXPECT_NE(textB.find("(Input ended: the table plays for you from now on.)"), std::string::npos);
  EXPECT_GT(Count(textB, "  You      play "), 0u);
  EXPECT_EQ(Count(textB, "  You      play "), Count(textB, "Time is up: the table plays a card for you."));
  EXPECT_EQ(Count(textB, "Your turn to bid") + Count(textB, "Only a pass is left"),
            Count(textB, "Time is up: the table passed for you."));
}

INSTANTIATE_TEST_SUITE_P(Terminals, TwoTerminals, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) {
                           return i.param ? "TheFirstOnesService" : "AServer";
                         });

}  // namespace
