/*
 * Runs a Python aiosmtpd process as a child on a free loopback port and reads the mail it prints
 * from a file in a temporary directory. The constructor returns only once the port accepts
 * connections, so a test can send right away. Received rereads the whole file on each call, and
 * WaitFor polls it until the wanted text shows up. The destructor ends and reaps the child before
 * it removes the directory.
 */
#include "server/signin/test_smtp.h"

#include <arpa/inet.h>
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

#include "platform/test_ports.h"
#include "server/treedb/test_postgres.h"

namespace server::signin::testing {

SmtpSink::SmtpSink() {
  char pattern[] = "/tmp/dorir29-smtp-XXXXXX";
  if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp");
  dir_ = pattern;
  port_ = treedb::testing::FreePort();
  std::string out = dir_ + "/mail.txt";
  pid_ = fork();
  if (pid_ == 0) {
    // Standard output stays redirected across execl, so what the child prints lands in the file;
    // -u keeps Python from holding it back in a buffer.
    FILE* f = std::freopen(out.c_str(), "w", stdout);
    (void)f;
    std::string listen = "127.0.0.1:" + std::to_string(port_);
    execl("/usr/bin/python3", "python3", "-u", "-m", "aiosmtpd", "-n", "-c",
          "aiosmtpd.handlers.Debugging", "-l", listen.c_str(), static_cast<char*>(nullptr));
    // Reached only when execl fails; _exit skips the parent's exit handlers and copied stdio
    // buffers.
    _exit(127);
  }
  // At most 200 pauses of 25 ms, about 5 seconds.
  for (int i = 0; i < 200 && !platform::testing::Connectable(port_); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  if (!platform::testing::Connectable(port_)) throw std::runtime_error("the SMTP sink did not start");
}

SmtpSink::~SmtpSink() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

std::string SmtpSink::Received() const {
  std::ifstream in(dir_ + "/mail.txt");
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string SmtpSink::WaitFor(const std::string& prefix, double seconds) const {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    std::string text = Received();
    // The last match wins, so an earlier mail with the same prefix does not hide a newer one.
    std::size_t at = text.rfind(prefix);
    if (at != std::string::npos) {
      // Quotes end the match as well as blanks and line ends.
      std::size_t stop = text.find_first_of(" \r\n'\"", at);
      return text.substr(at, stop == std::string::npos ? std::string::npos : stop - at);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // On timeout the result is empty, not an exception.
  return {};
}

}  // namespace server::signin::testing
