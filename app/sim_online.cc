#include "app/sim_online.h"

#include <fmt/format.h>

#include <chrono>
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
namespace {

// The simulator's own room service on a free loopback port, its clock at the time scale.
class OwnServer {
 public:
  explicit OwnServer(double timeScale) {
    server::rooms::RoomServiceOptions o;
    o.timeScale = timeScale;
    o.callsPerSecond = 1e6;  // the devices' calls come as fast as the clock runs
    server::http::ServerOptions h;
    h.maxWsMessageBytes = o.limits.TransportMessageBytes();
    http_ = std::make_unique<server::http::Server>(h);
    service_ = std::make_shared<server::rooms::RoomService>(o, http_->GetMetrics());
    http_->AddWebSocketService("/rooms", service_);
    std::string error;
    if (!http_->Start(&error)) throw std::runtime_error(error);
  }
  ~OwnServer() { http_->Stop(); }
  std::string Url() const { return fmt::format("ws://127.0.0.1:{}/rooms", http_->Port()); }

 private:
  std::unique_ptr<server::http::Server> http_;
  std::shared_ptr<server::rooms::RoomService> service_;
};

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
  std::unique_ptr<OwnServer> own;
  std::string url = options.server;
  if (url.empty()) {
    own = std::make_unique<OwnServer>(options.timeScale);
    url = own->Url();
  }
  if (!options.logDir.empty()) std::filesystem::create_directories(options.logDir);
  platform::Random drops(platform::Random::Derive(options.seed, 77));
  long long finished = 0, notices = 0, masterDrops = 0;
  const auto start = std::chrono::steady_clock::now();
  for (long long m = 0; m < options.matches; ++m) {
    online::HarnessOptions h;
    h.url = url;
    h.people = options.people;
    h.idlePeople = options.idlePeople;
    h.timeScale = options.timeScale;
    h.seed = platform::Random::Derive(options.seed, static_cast<std::uint64_t>(m));
    h.match = static_cast<int>(m);
    h.timeoutSeconds = 120;
    if (options.dropMasterAt == "random") {
      h.dropMasterAt = drops.Range(1, 300);
    } else if (!options.dropMasterAt.empty()) {
      h.dropMasterAt = std::stoi(options.dropMasterAt);
    }
    online::MatchHarness harness(h);
    if (!harness.Run()) {
      std::fprintf(stderr, "match %lld: %s\n", m, harness.Error().c_str());
      return 1;
    }
    masterDrops += harness.MasterLeft() ? 1 : 0;
    std::vector<std::string> logs;
    for (auto& d : harness.Devices()) {
      if (d->left) continue;
      logs.push_back(d->manager->EventLogText());
      notices += d->manager->NoticesApplied();
      if (!options.logDir.empty()) {
        std::ofstream(fmt::format("{}/match{:05}_device{}.jsonl", options.logDir, m, d->index))
            << d->manager->EventLogText();
      }
    }
    for (std::size_t i = 0; i < logs.size(); ++i) {
      std::string error;
      if (!Check(logs[i], &error)) {
        std::fprintf(stderr, "match %lld device log %zu: %s\n", m, i, error.c_str());
        return 1;
      }
      if (Body(logs[i]) != Body(logs[0])) {
        std::fprintf(stderr, "match %lld: the devices' logs differ\n", m);
        return 1;
      }
    }
    ++finished;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  fmt::print("online_matches: {}\n", finished);
  fmt::print("master_drops: {}\n", masterDrops);
  fmt::print("notices_applied: {}\n", notices);
  fmt::print("seconds: {:.3f}\n", seconds);
  fmt::print("matches_per_second: {:.2f}\n", seconds > 0 ? double(finished) / seconds : 0.0);
  return 0;
}

}  // namespace app
