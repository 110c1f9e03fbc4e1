// A Redis server of a test's own on a free loopback port, in a temporary directory, keeping
// nothing on disk. It can be stopped and started again on the same port, as an outage.
#pragma once

#include <string>

namespace server::rooms::testing {

class TestRedis {
 public:
  // Starts at once; throws when it cannot.
  TestRedis();
  ~TestRedis();
  TestRedis(const TestRedis&) = delete;
  TestRedis& operator=(const TestRedis&) = delete;

  int Port() const { return port_; }
  std::string Url() const { return "redis://127.0.0.1:" + std::to_string(port_); }
  // Shuts the server down without saving (its data is gone), and starts it again.
  void Stop();
  void Start();
  bool Running() const { return running_; }
  // Runs redis-cli against it and returns what it printed.
  std::string Cli(const std::string& args) const;

 private:
  std::string dir_;
  int port_ = 0;
  bool running_ = false;
  bool started_ = false;
};

}  // namespace server::rooms::testing
