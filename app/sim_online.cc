#include "app/sim_online.h"

#include <fmt/format.h>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <mutex>
#include <thread>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

#include "online/match_harness.h"
#include "platform/random.h"
#include "server/http/server.h"
#include "server/rooms/room_service.h"
#include "table/log_checker.h"

namespace app {

struct EmbeddedRoomService::Parts {
  std::unique_ptr<server::http::Server> http;
  std::shared_ptr<server::rooms::RoomService> service;
};

EmbeddedRoomService::EmbeddedRoomService(double timeScale) : parts_(std::make_unique<Parts>()) {
  server::rooms::RoomServiceOptions o;
  o.timeScale = timeScale;
  o.callsPerSecond = 1e6;  // the devices' calls come as fast as the clock runs
  o.maxConnectionsPerAddress = 4 * 256;  // every device of every match at once is on loopback
  server::http::ServerOptions h;
  h.maxWsMessageBytes = o.limits.TransportMessageBytes();
  parts_->http = std::make_unique<server::http::Server>(h);
  parts_->service = std::make_shared<server::rooms::RoomService>(o, parts_->http->GetMetrics());
  parts_->http->AddWebSocketService("/rooms", parts_->service);
  std::string error;
  if (!parts_->http->Start(&error)) throw std::runtime_error(error);
}

EmbeddedRoomService::~EmbeddedRoomService() { parts_->http->Stop(); }

std::string EmbeddedRoomService::Url() const {
  return fmt::format("ws://127.0.0.1:{}/rooms", parts_->http->Port());
}

namespace {

bool Check(const std::string& log, std::string* error) {
  table::LogChecker checker;
  std::size_t start = 0;
  int line = 0;
  while (start < log.size()) {
    const std::size_t end = log.find('\n', start);
    ++line;
    if (!checker.Feed(std::string_view(log).substr(start, end - start))) {
      *error = fmt::format("line {}: {}", line, checker.Error());
      return false;
    }
    start = end + 1;
  }
  if (!checker.Finish()) {
    *error = checker.Error();
    return false;
  }
  return true;
}

std::string Body(const std::string& log) { return log.substr(log.find('\n') + 1); }

}  // namespace

int RunOnlineMatches(const OnlineSimOptions& options) {
  std::unique_ptr<EmbeddedRoomService> own;
  std::string url = options.server;
  if (url.empty()) {
    own = std::make_unique<EmbeddedRoomService>(options.timeScale);
    url = own->Url();
  }
  if (!options.logDir.empty()) std::filesystem::create_directories(options.logDir);
  // The master's departure of each match, drawn up front so a seed gives the same list however
  // many matches run at once.
  platform::Random drops(platform::Random::Derive(options.seed, 77));
  std::vector<int> dropAt(static_cast<std::size_t>(options.matches), -1);
  for (int& d : dropAt) {
    if (options.dropMasterAt == "random") {
      d = drops.Range(1, 300);
    } else if (!options.dropMasterAt.empty()) {
      d = std::stoi(options.dropMasterAt);
    }
  }
  std::mutex mu;
  std::atomic<long long> next{0};
  long long finished = 0, notices = 0, masterDrops = 0;
  double deviceCpu = 0, handling = 0;
  std::vector<double> latencies;
  std::string failure;
  const auto start = std::chrono::steady_clock::now();
  const auto worker = [&] {
    for (;;) {
      const long long m = next.fetch_add(1);
      if (m >= options.matches) break;
      {
        std::lock_guard lock(mu);
        if (!failure.empty()) break;
      }
      timespec c0{}, c1{};
      clock_gettime(CLOCK_THREAD_CPUTIME_ID, &c0);
      online::HarnessOptions h;
      h.url = url;
      h.people = options.people;
      h.idlePeople = options.idlePeople;
      h.timeScale = options.timeScale;
      h.seed = platform::Random::Derive(options.seed, static_cast<std::uint64_t>(m));
      h.match = static_cast<int>(m);
      h.timeoutSeconds = 120;
      h.dropMasterAt = dropAt[static_cast<std::size_t>(m)];
      online::MatchHarness harness(h);
      std::string error;
      if (!harness.Run()) error = harness.Error();
      std::vector<std::string> logs;
      long long applied = 0;
      double handlingTotal = 0;
      std::vector<double> lat;
      for (auto& d : harness.Devices()) {
        if (d->left) continue;
        logs.push_back(d->manager->EventLogText());
        applied += d->manager->NoticesApplied();
        handlingTotal += d->manager->HandlingSeconds();
        const auto& l = d->manager->RequestLatencies();
        lat.insert(lat.end(), l.begin(), l.end());
        if (!options.logDir.empty()) {
          std::ofstream(fmt::format("{}/match{:05}_device{}.jsonl", options.logDir, m, d->index))
              << d->manager->EventLogText();
        }
      }
      for (std::size_t i = 0; i < logs.size() && error.empty(); ++i) {
        std::string why;
        if (!Check(logs[i], &why)) error = fmt::format("device log {}: {}", i, why);
        if (error.empty() && Body(logs[i]) != Body(logs[0])) error = "the devices' logs differ";
      }
      clock_gettime(CLOCK_THREAD_CPUTIME_ID, &c1);
      std::lock_guard lock(mu);
      if (!error.empty()) {
        if (failure.empty()) failure = fmt::format("match {}: {}", m, error);
        break;
      }
      ++finished;
      notices += applied;
      handling += handlingTotal;
      masterDrops += harness.MasterLeft() ? 1 : 0;
      latencies.insert(latencies.end(), lat.begin(), lat.end());
      deviceCpu += static_cast<double>(c1.tv_sec - c0.tv_sec) + 1e-9 * static_cast<double>(c1.tv_nsec - c0.tv_nsec);
    }
  };
  std::vector<std::thread> pool;
  for (int i = 0; i < std::max(1, options.parallel); ++i) pool.emplace_back(worker);
  for (auto& t : pool) t.join();
  if (!failure.empty()) {
    std::fprintf(stderr, "%s\n", failure.c_str());
    return 1;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::sort(latencies.begin(), latencies.end());
  const auto quantile = [&](double q) {
    return latencies.empty() ? 0.0
                             : latencies[static_cast<std::size_t>(q * static_cast<double>(latencies.size() - 1))];
  };
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     1e-6 * static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
  fmt::print("online_matches: {}\n", finished);
  fmt::print("parallel: {}\n", std::max(1, options.parallel));
  fmt::print("master_drops: {}\n", masterDrops);
  fmt::print("notices_applied: {}\n", notices);
  fmt::print("notices_applied_per_second: {:.0f}\n", seconds > 0 ? double(notices) / seconds : 0.0);
  fmt::print("request_to_notice_p50_ms: {:.3f}\n", 1e3 * quantile(0.50));
  fmt::print("request_to_notice_p99_ms: {:.3f}\n", 1e3 * quantile(0.99));
  fmt::print("requests_timed: {}\n", latencies.size());
  // The devices' threads poll their loops, so this is an upper bound of the work per notice.
  fmt::print("device_cpu_us_per_notice: {:.1f}\n", notices ? 1e6 * deviceCpu / double(notices) : 0.0);
  // What a device itself spends on a call that reaches it: decoding, applying, answering.
  fmt::print("device_handling_us_per_notice: {:.2f}\n", notices ? 1e6 * handling / double(notices) : 0.0);
  fmt::print("process_cpu_seconds: {:.2f}\n", cpu);
  fmt::print("max_rss_kb: {}\n", usage.ru_maxrss);
  fmt::print("seconds: {:.3f}\n", seconds);
  fmt::print("matches_per_second: {:.2f}\n", seconds > 0 ? double(finished) / seconds : 0.0);
  return 0;
}

}  // namespace app
