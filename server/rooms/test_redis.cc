#include "server/rooms/test_redis.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "platform/test_ports.h"

namespace server::rooms::testing {
namespace {

std::string Capture(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buf[512];
  while (fgets(buf, sizeof buf, pipe)) out += buf;
  pclose(pipe);
  return out;
}

}  // namespace

TestRedis::TestRedis() {
  char pattern[] = "/tmp/dorir29-redis-XXXXXX";
  if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp");
  dir_ = pattern;
  port_ = platform::testing::FreePort();
  Start();
}

TestRedis::~TestRedis() {
  Stop();
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

void TestRedis::Start() {
  if (running_) return;
  // A restart keeps its port, which the nodes know; only the first start may pick another.
  const bool first = !started_;
  started_ = true;
  for (int attempt = 0; attempt < (first ? 4 : 20); ++attempt) {
    if (attempt > 0) {
      if (first) {
        port_ = platform::testing::FreePort();
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    }
    std::string start = "redis-server --port " + std::to_string(port_) +
                        " --bind 127.0.0.1 --daemonize yes --dir " + dir_ + " --pidfile " + dir_ +
                        "/redis.pid --logfile " + dir_ + "/redis.log --save '' --appendonly no" +
                        " >/dev/null 2>&1";
    if (std::system(start.c_str()) != 0) continue;
    for (int i = 0; i < 300; ++i) {
      if (Cli("ping").rfind("PONG", 0) == 0) {
        running_ = true;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  throw std::runtime_error("test Redis did not start; see " + dir_ + "/redis.log");
}

void TestRedis::Stop() {
  if (!running_) return;
  Cli("shutdown nosave");
  // Gone once nothing answers any more; one that will not go (a test changed its password,
  // say) is ended by its process id.
  for (int i = 0; i < 300 && platform::testing::Connectable(port_); ++i) {
    if (i == 100) {
      std::ifstream pidFile(dir_ + "/redis.pid");
      int pid = 0;
      if (pidFile >> pid && pid > 0) kill(pid, SIGKILL);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  running_ = false;
}

std::string TestRedis::Cli(const std::string& args) const {
  return Capture("redis-cli -h 127.0.0.1 -p " + std::to_string(port_) + " " + args + " 2>&1");
}

}  // namespace server::rooms::testing
