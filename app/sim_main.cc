// dorir29-sim: plays matches of 29 on a virtual clock.
//   --matches N --seed S [--threads T] [--log FILE]   N matches of four computer players
//   --scenario FILE                                     one scripted match, event log to stdout
//   --check FILE                                        checks an event log against the rules
//   --play                                              a person plays seat 0 in the terminal
//   --play --online [--server URL] [--coins N] [--name NAME]
//                                                       a person plays a random match online
//   --accounts-demo [--server URL]                      the accounts end to end (accounts_demo.cc)
//   --online [--server URL] [--people K] [--idle-people K] [--drop-master-at N|random]
//            [--matches M] [--seed S] [--log DIR] [--time-scale X]
//                                                       online matches of four in-process devices
#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <thread>

#include <unistd.h>

#include "app/terminal_play.h"
#ifdef DORIR29_HAVE_ONLINE_SIM
#include "app/sim_online.h"
#include "app/terminal_online.h"
#endif
#ifdef DORIR29_HAVE_ACCOUNTS_DEMO
#include "app/accounts_demo.h"
#endif
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/random.h"
#include "table/log_checker.h"
#include "table/scenario.h"

namespace {

// Workers claim chunks of 64 matches from a shared counter and play them. Each match takes its
// seed from the run seed and its own number, so its course does not depend on which thread plays
// it. Returns 0, or 2 when the log cannot be opened or closed.
int RunMatches(long long matches, std::uint64_t seed, int threads, const std::string& logPath) {
  std::FILE* logFile = nullptr;
  if (!logPath.empty()) {
    logFile = std::fopen(logPath.c_str(), "wb");
    if (logFile == nullptr) {
      std::fprintf(stderr, "cannot write %s\n", logPath.c_str());
      return 2;
    }
  }
  constexpr long long kChunk = 64;
  // Rounds up so that a partial chunk still counts: 40 matches give 103 / 64 = 1 chunk and 130
  // give 193 / 64 = 3. The last chunk is cut short by the `std::min` in the worker.
  const long long chunks = (matches + kChunk - 1) / kChunk;
  std::atomic<long long> nextChunk{0};
  std::mutex mu;
  std::condition_variable cv;
  std::map<long long, std::string> ready;  // finished chunks waiting to be written in order
  long long written = 0;
  table::MatchStats total;
  // How far ahead of the writer a chunk may start. With 2 threads it is 8, so while 5 chunks are
  // written, chunk 12 may start and chunk 13 must wait.
  const long long window = static_cast<long long>(threads) * 4;

  const auto start = std::chrono::steady_clock::now();
  auto worker = [&] {
    table::MatchStats stats;
    std::string buffer;
    for (;;) {
      const long long c = nextChunk.fetch_add(1);
      if (c >= chunks) break;
      if (logFile != nullptr) {
        // Keep the writer's backlog bounded.
        std::unique_lock<std::mutex> lock(mu);
        // The lowest unwritten chunk has c == written and so passes at once, which means that one
        // thread can go on whatever the others wait for. `written` is only touched under `mu`.
        cv.wait(lock, [&] { return c < written + window; });
      }
      buffer.clear();
      const long long end = std::min(matches, (c + 1) * kChunk);
      for (long long m = c * kChunk; m < end; ++m) {
        table::PlayComputerMatch(platform::Random::Derive(seed, static_cast<std::uint64_t>(m)),
                                 static_cast<int>(m), stats, logFile ? &buffer : nullptr);
      }
      if (logFile != nullptr) {
        std::lock_guard<std::mutex> lock(mu);
        ready.emplace(c, buffer);
        // Writes only the unbroken run that begins at `written`. If chunks 1 and 2 finish before
        // chunk 0, they stay in `ready`, and the thread that finishes chunk 0 writes all three.
        while (!ready.empty() && ready.begin()->first == written) {
          std::fwrite(ready.begin()->second.data(), 1, ready.begin()->second.size(), logFile);
          ready.erase(ready.begin());
          ++written;
        }
        // One pass may write several chunks and so open the window for several sleeping workers;
        // waking just one could leave the others asleep.
        cv.notify_all();
      }
    }
    // Each thread counts in its own `stats` and adds them once at its end, so playing a match
    // needs no lock for the totals.
    std::lock_guard<std::mutex> lock(mu);
    total.Add(stats);
  };
  std::vector<std::thread> pool;
  for (int i = 0; i < threads; ++i) pool.emplace_back(worker);
  for (auto& t : pool) t.join();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Closing writes out what is still buffered, so a full disk may show up only here.
  if (logFile != nullptr && std::fclose(logFile) != 0) {
    std::fprintf(stderr, "cannot finish writing %s\n", logPath.c_str());
    return 2;
  }
  const table::MatchStats& s = total;
  fmt::print("matches: {}\n", s.matches);
  fmt::print("rounds: {}\n", s.rounds);
  fmt::print("rounds_per_match: {:.3f}\n", s.matches ? double(s.rounds) / double(s.matches) : 0.0);
  fmt::print("bids_made: {}\n", s.bidsMade);
  fmt::print("bids_failed: {}\n", s.bidsFailed);
  fmt::print("marriages: {}\n", s.marriages);
  fmt::print("doubles: {}\n", s.doubles);
  fmt::print("redoubles: {}\n", s.redoubles);
  fmt::print("four_jack_redeals: {}\n", s.fourJackRedeals);
  fmt::print("all_pass_redeals: {}\n", s.allPassRedeals);
  fmt::print("trump_reveals: {}\n", s.reveals);
  fmt::print("card_plays: {}\n", s.plays);
  fmt::print("blue_team_wins: {}\n", s.team1Wins);
  fmt::print("red_team_wins: {}\n", s.team2Wins);
  fmt::print("draws: {}\n", s.draws);
  fmt::print("threads: {}\n", threads);
  fmt::print("seconds: {:.3f}\n", seconds);
  fmt::print("matches_per_second: {:.0f}\n", seconds > 0 ? double(s.matches) / seconds : 0.0);
  return 0;
}

// Returns 2 for a file that cannot be read or parsed, and otherwise the exit code that the run
// itself reports.
int RunScenarioFile(const std::string& path) {
  std::string text;
  if (!platform::ReadFile(path, &text)) {
    std::fprintf(stderr, "cannot read scenario %s\n", path.c_str());
    return 2;
  }
  table::Scenario scenario;
  std::string error;
  if (!table::ParseScenario(text, &scenario, &error)) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), error.c_str());
    return 2;
  }
  std::string log;
  const table::ScenarioResult r = table::RunScenario(scenario, log);
  // The log goes out before the result is looked at, so a failed run still shows whatever it
  // logged. Messages go to stderr and leave stdout to the log alone.
  std::fwrite(log.data(), 1, log.size(), stdout);
  if (r.exitCode != 0) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), r.error.c_str());
    return r.exitCode;
  }
  return 0;
}

// Returns 0 for a log that passes, 1 for one the checker rejects and 2 for a file that cannot be
// opened, so a script can tell the last two apart.
int CheckLog(const std::string& path) {
  std::ifstream in(path);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    return 2;
  }
  table::LogChecker checker;
  std::string line;
  long long n = 0;
  while (std::getline(in, line)) {
    // Counted before the line is fed, so the message names lines from 1 as editors do.
    ++n;
    if (!checker.Feed(line)) {
      std::fprintf(stderr, "%s:%lld: %s\n", path.c_str(), n, checker.Error().c_str());
      return 1;
    }
  }
  // Lines that each pass may still not add up to a complete log, so the end is checked separately.
  // This message has no line number.
  if (!checker.Finish()) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), checker.Error().c_str());
    return 1;
  }
  fmt::print("checked: {} lines, {} matches, {} rounds, {} tricks, {} plays\n", n,
             checker.Matches(), checker.Rounds(), checker.Tricks(), checker.Plays());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"dorir29-sim: plays matches of 29 on a virtual clock"};
  long long matches = 0;
  std::uint64_t seed = 1;
  int threads = 1;
  std::string logPath, scenarioPath, checkPath;
  bool play = false;
  app.add_option("--matches", matches, "matches of four computer players")->check(CLI::Range(0LL, 1LL << 40));
  app.add_option("--seed", seed, "seed of the first match");
  app.add_option("--threads", threads, "worker threads")->check(CLI::Range(1, 256));
  app.add_option("--log", logPath, "write the event log here");
  app.add_option("--scenario", scenarioPath, "play one scripted match");
  app.add_option("--check", checkPath, "check an event log against the rules");
  app.add_flag("--play", play, "play seat 0 in the terminal");
#ifdef DORIR29_HAVE_ACCOUNTS_DEMO
  app::AccountsDemoOptions accountsDemo;
  app::AddAccountsDemoOptions(app, accountsDemo);
#endif
#ifdef DORIR29_HAVE_ONLINE_SIM
  bool online = false;
  app::OnlineSimOptions onlineOptions;
  app.add_flag("--online", online, "online matches against a room service");
#ifndef DORIR29_HAVE_ACCOUNTS_DEMO
  app.add_option("--server", onlineOptions.server, "the room service, ws://HOST:PORT/rooms");
#endif
  app.add_option("--people", onlineOptions.people, "online: devices whose person acts")
      ->check(CLI::Range(0, 4));
  app.add_option("--idle-people", onlineOptions.idlePeople, "online: devices whose person never acts")
      ->check(CLI::Range(0, 4));
  app.add_option("--drop-master-at", onlineOptions.dropMasterAt,
                 "online: the master's device leaves after this many notices, or random");
  app.add_option("--parallel", onlineOptions.parallel, "online: matches played at once")
      ->check(CLI::Range(1, 256));
  CLI::Option* timeScale =
      app.add_option("--time-scale", onlineOptions.timeScale,
                     "online, tests only: game seconds per real second (the server's too)")
          ->check(CLI::Range(1.0, 5000.0));
  app::TerminalOnlineOptions terminalOnline;
  app.add_option("--coins", terminalOnline.coins, "play --online: your coins (the entry follows)")
      ->check(CLI::Range(0, 2000000000));
  app.add_option("--name", terminalOnline.name, "play --online: your name at the table");
  // Tests only: the waiting count's own scale, so a second process can still join in time.
  app.add_option("--wait-scale", terminalOnline.waitScale)->group("")->check(CLI::Range(0.0, 5000.0));
#endif
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? 0 : 2;
  }
#ifdef DORIR29_HAVE_ACCOUNTS_DEMO
  if (accountsDemo.run) return app::RunAccountsDemo(accountsDemo);
#endif
#ifdef DORIR29_HAVE_ONLINE_SIM
  if (online && play) {
    platform::SetLogLevel(platform::LogLevel::kWarn);
#ifdef DORIR29_HAVE_ACCOUNTS_DEMO
    terminalOnline.server = accountsDemo.server;
#else
    terminalOnline.server = onlineOptions.server;
#endif
    terminalOnline.timeScale = timeScale->count() > 0 ? onlineOptions.timeScale : 1.0;
    // Two terminals started in the same second draw apart.
    terminalOnline.seed = seed == 1 ? platform::Random::Derive(static_cast<std::uint64_t>(std::time(nullptr)),
                                                               static_cast<std::uint64_t>(getpid()))
                                    : seed;
    return app::RunTerminalPlayOnline(terminalOnline);
  }
  if (online) {
    platform::SetLogLevel(platform::LogLevel::kOff);
    if (onlineOptions.people + onlineOptions.idlePeople > 4) {
      std::cerr << "at most four devices\n";
      return 2;
    }
#ifdef DORIR29_HAVE_ACCOUNTS_DEMO
    onlineOptions.server = accountsDemo.server;
#endif
    onlineOptions.matches = matches > 0 ? matches : 1;
    onlineOptions.seed = seed;
    onlineOptions.logDir = logPath;
    return app::RunOnlineMatches(onlineOptions);
  }
#endif
  platform::SetLogLevel(play ? platform::LogLevel::kWarn : platform::LogLevel::kOff);
  if (play) return app::RunTerminalPlay(seed == 1 ? static_cast<std::uint64_t>(std::time(nullptr)) : seed);
  if (!scenarioPath.empty()) return RunScenarioFile(scenarioPath);
  if (!checkPath.empty()) return CheckLog(checkPath);
  if (matches > 0) return RunMatches(matches, seed, threads, logPath);
  std::cerr << app.help();
  return 2;
}
