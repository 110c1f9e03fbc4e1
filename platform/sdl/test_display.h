// Tests of windows run on a private X server (Xvfb) of their own, started on a free display
// and stopped with the test process, so they never touch a person's screen and run side by
// side with other tests.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace platform::sdl::testing {

class TestDisplay {
 public:
  // Starts the server (once per process) and points DISPLAY at it; false when it cannot.
  static bool Ensure(std::string* error = nullptr) {
    static TestDisplay display;
    if (!display.ok_ && error != nullptr) *error = display.error_;
    return display.ok_;
  }

 private:
  TestDisplay() {
    int fds[2];
    if (pipe(fds) != 0) {
      error_ = "pipe failed";
      return;
    }
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      const int devnull = open("/dev/null", O_WRONLY);
      if (devnull >= 0) {
        dup2(devnull, 1);
        dup2(devnull, 2);
      }
      const std::string fd = std::to_string(fds[1]);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1920x1080x24", "-nolisten",
             "tcp", "-noreset", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    if (pid_ < 0) {
      close(fds[0]);
      error_ = "fork failed";
      return;
    }
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (number.empty()) {
      error_ = "Xvfb did not start (is the xvfb package installed?)";
      return;
    }
    setenv("DISPLAY", (":" + number).c_str(), 1);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    // The software GL rasterizes on the calling thread: with a pool of its own per window,
    // a test that ends while the pool is still starting can hang in its teardown (seen on a
    // loaded host), and the leak checker's stop of the world must stop every one of them.
    setenv("LP_NUM_THREADS", "0", 0);
    ok_ = true;
  }
  ~TestDisplay() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  pid_t pid_ = -1;
  bool ok_ = false;
  std::string error_;
};

}  // namespace platform::sdl::testing
