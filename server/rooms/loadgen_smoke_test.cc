// A short, small run of dorir29-loadgen against a real dorir29-server process.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/test_ports.h"
#include "server/rooms/test_redis.h"

namespace {

// Probes the port with a bare TCP connect on loopback and closes it at once. True means only that
// something accepts connections there; no request is sent.
bool Healthy(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

// Runs the command through the shell and collects its standard output. The status is the raw wait
// status from pclose, to be unpacked with WEXITSTATUS. If popen fails it is left untouched, so the
// caller presets a value that cannot pass for success.
std::string RunCommand(const std::string& command, int* status) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buf[512];
  while (fgets(buf, sizeof buf, pipe)) out += buf;
  *status = pclose(pipe);
  return out;
}

TEST(LoadgenSmoke, FortyClientsForThreeSecondsWithoutErrors) {
  const char* bin = std::getenv("DORIR29_BIN");
  ASSERT_NE(bin, nullptr);
  int port = platform::testing::FreePort();
  std::string dataDir = testing::TempDir() + "loadgen-smoke-" + std::to_string(getpid());
  std::string server = std::string(bin) + "/dorir29-server";
  std::string portText = std::to_string(port);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    execl(server.c_str(), server.c_str(), "--port", portText.c_str(), "--threads", "2",
          "--data-dir", dataDir.c_str(), "--max-connections-per-address", "100",
          static_cast<char*>(nullptr));
    // Reached only when execl fails. _exit ends the child without running the exit handlers it
    // inherited from the test process.
    _exit(127);
  }
  bool up = false;
  // Up to 100 tries 50 ms apart give the server about five seconds to start listening.
  for (int i = 0; i < 100 && !up; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    up = Healthy(port);
  }
  ASSERT_TRUE(up) << "server did not start";

  int status = -1;
  std::string out = RunCommand(std::string(bin) + "/dorir29-loadgen --url ws://127.0.0.1:" + portText +
                            " --clients 40 --calls-per-second 5 --duration 3 --threads 2 --timeline 2>&1",
                        &status);
  EXPECT_EQ(WEXITSTATUS(status), 0) << out;
  EXPECT_NE(out.find("clients connected:        40 of 40"), std::string::npos) << out;
  // The spacing is part of the match, so realigning the report breaks these checks. Forty clients
  // in 10 rooms makes four per room.
  EXPECT_NE(out.find("rooms:                    10\n"), std::string::npos) << out;
  EXPECT_NE(out.find("errors:                   0 "), std::string::npos) << out;
  EXPECT_NE(out.find("p99"), std::string::npos) << out;
  // Each timeline line is a slice that saw an echo over 1 ms: time, calls, p99, max.
  auto timeline = out.find("timeline (");
  ASSERT_NE(timeline, std::string::npos) << out;
  // Starts after the heading's newline. Every later line must parse as four numbers, so the
  // timeline has to stay last in the output.
  std::istringstream lines(out.substr(out.find('\n', timeline) + 1));
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    double at = 0, p99 = 0, max = 0;
    long calls = 0;
    ASSERT_TRUE(fields >> at >> calls >> p99 >> max) << line;
    EXPECT_GT(calls, 0) << line;
    EXPECT_LE(p99, max) << line;
    EXPECT_GE(max, 1.0) << line;
  }

  // Graceful shutdown on SIGTERM.
  kill(pid, SIGTERM);
  int serverStatus = 0;
  waitpid(pid, &serverStatus, 0);
  // False if the signal itself killed the server, so SIGTERM must be handled and end in a normal
  // exit with code 0.
  EXPECT_TRUE(WIFEXITED(serverStatus)) << serverStatus;
  EXPECT_EQ(WEXITSTATUS(serverStatus), 0);
  std::string rm = "rm -rf '" + dataDir + "'";
  (void)std::system(rm.c_str());
}

// Two nodes and one Redis: clients spread over both, players sent on to their room's node,
// joins timed while the load runs.
TEST(LoadgenSmoke, TwoNodesSendPlayersOnToTheirRoomsNodeWithoutErrors) {
  const char* bin = std::getenv("DORIR29_BIN");
  ASSERT_NE(bin, nullptr);
  server::rooms::testing::TestRedis redis;
  std::string server = std::string(bin) + "/dorir29-server";
  std::vector<int> ports;
  std::vector<pid_t> pids;
  std::vector<std::string> dirs;
  for (int i = 0; i < 2; ++i) {
    ports.push_back(platform::testing::FreePort());
    dirs.push_back(testing::TempDir() + "loadgen-nodes-" + std::to_string(getpid()) + "-" +
                   std::to_string(i));
    std::string port = std::to_string(ports.back());
    std::string url = redis.Url();
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      execl(server.c_str(), server.c_str(), "--port", port.c_str(), "--threads", "2",
            "--data-dir", dirs.back().c_str(), "--max-connections-per-address", "100",
            "--redis", url.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    pids.push_back(pid);
  }
  for (int port : ports) {
    bool up = false;
    for (int i = 0; i < 100 && !up; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      up = Healthy(port);
    }
    ASSERT_TRUE(up) << "server did not start";
  }
  // Both in the directory before the first room is made.
  for (int i = 0; i < 100 && redis.Cli("scard d29:nodes").find('2') == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }

  int status = -1;
  std::string out = RunCommand(std::string(bin) + "/dorir29-loadgen --url ws://127.0.0.1:" +
                                   std::to_string(ports[0]) + " --url ws://127.0.0.1:" +
                                   std::to_string(ports[1]) +
                                   " --clients 40 --calls-per-second 5 --duration 2 --threads 2"
                                   " --join-probes 10 2>&1",
                               &status);
  EXPECT_EQ(WEXITSTATUS(status), 0) << out;
  EXPECT_NE(out.find("clients connected:        40 of 40"), std::string::npos) << out;
  EXPECT_NE(out.find("rooms:                    10\n"), std::string::npos) << out;
  EXPECT_NE(out.find("rooms by node:            5, 5\n"), std::string::npos) << out;
  // Of each room's three joiners two start on the other node.
  auto setup = out.find("setup joins ms:");
  ASSERT_NE(setup, std::string::npos) << out;
  std::string direct = out.substr(setup, out.find('\n', setup) - setup);
  auto on = out.find("sent on", setup);
  ASSERT_NE(on, std::string::npos) << out;
  std::string sentOn = out.substr(on, out.find('\n', on) - on);
  EXPECT_NE(direct.find("(10)"), std::string::npos) << direct;
  EXPECT_NE(sentOn.find("(20)"), std::string::npos) << sentOn;
  EXPECT_NE(out.find("errors:                   0 "), std::string::npos) << out;
  EXPECT_NE(out.find("joins under load ms:"), std::string::npos) << out;

  for (pid_t pid : pids) {
    kill(pid, SIGTERM);
    int serverStatus = 0;
    waitpid(pid, &serverStatus, 0);
    EXPECT_TRUE(WIFEXITED(serverStatus) && WEXITSTATUS(serverStatus) == 0) << serverStatus;
  }
  for (const auto& d : dirs) (void)std::system(("rm -rf '" + d + "'").c_str());
}

}  // namespace
