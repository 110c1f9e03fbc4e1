// Runs the real dorir29-server ($DORIR29_BIN/dorir29-server) on a free loopback port for a
// test, and stops it.
#pragma once

#include "platform/test_ports.h"

#include <string>
#include <vector>

namespace platform::cloud::testing {

class ServerProcess {
 public:
  // extraArgs go after the port, data directory and cheap-hashing options.
  explicit ServerProcess(std::vector<std::string> extraArgs = {});
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;
  int Port() const { return port_; }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  const std::string& DataDir() const { return dir_; }
  // Stops the server and starts it again on the same port and data.
  void Restart();
  // Ends the server at once, as a crash would (SIGKILL); Restart() brings it back.
  void Kill();
  // Stops it with SIGTERM and returns its exit status (-1 if it did not exit by itself).
  int Terminate();
  // What the server has written to standard output and error so far.
  std::string Log() const;
  // Stops it until the next Restart.
  void Stop();
  // Runs `dorir29-server admin ...` on the same data; returns its exit code and output.
  int Admin(const std::vector<std::string>& args, std::string* output,
            const std::string& input = "");

 private:
  void Start();
  std::vector<std::string> Args() const;
  std::string bin_;
  std::string dir_;
  std::vector<std::string> extra_;
  int port_ = 0;
  int pid_ = -1;
  bool started_ = false;  // once: its port is known to clients from then on
};

using platform::testing::FreePort;

}  // namespace platform::cloud::testing
