#include "platform/cloud/test_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace platform::cloud::testing {
using platform::testing::Connectable;
namespace {

int Spawn(const std::vector<std::string>& args, const std::string& out, const std::string& in) {
  int pid = fork();
  if (pid == 0) {
    int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(o, 1);
    dup2(o, 2);
    // Without an input file the child reads end-of-file at once instead of sharing the test's own
    // standard input.
    int i = open(in.empty() ? "/dev/null" : in.c_str(), O_RDONLY);
    dup2(i, 0);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // Reached only when execv fails. _exit skips the exit handlers and stdio buffers that fork
    // copied from the parent.
    _exit(127);
  }
  return pid;
}

}  // namespace

ServerProcess::ServerProcess(std::vector<std::string> extraArgs) : extra_(std::move(extraArgs)) {
  const char* bin = std::getenv("DORIR29_BIN");
  if (bin == nullptr) throw std::runtime_error("DORIR29_BIN is not set");
  bin_ = std::string(bin) + "/dorir29-server";
  char pattern[] = "/tmp/dorir29-server-XXXXXX";
  if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp");
  dir_ = pattern;
  port_ = FreePort();
  try {
    Start();
  } catch (...) {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
    throw;
  }
}

ServerProcess::~ServerProcess() {
  Stop();
  std::error_code ec;
  // The error_code form reports a failed removal without throwing, which a destructor must not do.
  std::filesystem::remove_all(dir_, ec);
}

std::vector<std::string> ServerProcess::Args() const {
  std::vector<std::string> args = {bin_, "--data-dir", dir_, "--hash-mem-kib", "64",
                                   "--hash-ops", "1"};
  args.insert(args.end(), extra_.begin(), extra_.end());
  return args;
}

void ServerProcess::Start() {
  // A port free when picked may be taken before the server binds it (another program's
  // outgoing connection gets it, say): a first start moves to another port, a restart, whose
  // port its clients know, waits for it.
  for (int attempt = 0;; ++attempt) {
    std::vector<std::string> args = Args();
    args.insert(args.begin() + 1, {"--port", std::to_string(port_)});
    pid_ = Spawn(args, dir_ + "/server.log", "");
    std::string ended = "no answer on port " + std::to_string(port_);
    for (int i = 0; i < 400 && !Connectable(port_); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        ended = WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                                  : "signal " + std::to_string(WTERMSIG(status));
        pid_ = -1;
        break;
      }
    }
    if (pid_ > 0 && Connectable(port_)) {
      started_ = true;
      return;
    }
    std::string log = Log();
    if (attempt < 8 && log.find("Address already in use") != std::string::npos) {
      if (started_) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      } else {
        port_ = FreePort();
      }
      continue;
    }
    throw std::runtime_error("dorir29-server did not start (" + ended + "): " + log);
  }
}

void ServerProcess::Stop() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    // Waits for the exit itself, so Restart does not start a second server while the first still
    // holds the port and data.
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
}

void ServerProcess::Restart() {
  Stop();
  Start();
}

void ServerProcess::Kill() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
}

int ServerProcess::Terminate() {
  if (pid_ <= 0) return -1;
  kill(pid_, SIGTERM);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ServerProcess::Log() const {
  std::ifstream log(dir_ + "/server.log");
  std::stringstream ss;
  ss << log.rdbuf();
  return ss.str();
}

int ServerProcess::Admin(const std::vector<std::string>& args, std::string* output,
                         const std::string& input) {
  std::vector<std::string> all = Args();
  all.push_back("admin");
  all.insert(all.end(), args.begin(), args.end());
  std::string in;
  if (!input.empty()) {
    in = dir_ + "/admin.in";
    std::ofstream(in) << input;
  }
  int pid = Spawn(all, dir_ + "/admin.out", in);
  int status = 0;
  // The child writes to a file, not a pipe, so it cannot block on unread output while this waits.
  waitpid(pid, &status, 0);
  std::ifstream out(dir_ + "/admin.out");
  std::stringstream ss;
  ss << out.rdbuf();
  *output = ss.str();
  // An exit code is passed on, 127 meaning the executable could not be run; death by a signal
  // gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace platform::cloud::testing
