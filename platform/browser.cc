#include "platform/browser.h"

#include <spawn.h>
#include <sys/wait.h>

#include <thread>

#include "platform/log.h"

extern char** environ;

namespace platform {

bool OpenUrl(const std::string& url) {
  if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0) {
    LogWarn("not opening an address that is not http or https");
    return false;
  }
  for (char c : url) {
    if (static_cast<unsigned char>(c) <= ' ') {
      LogWarn("not opening an address with spaces or control characters");
      return false;
    }
  }
  std::string program = "xdg-open";
  char* argv[] = {program.data(), const_cast<char*>(url.c_str()), nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ) != 0) {
    LogWarn("cannot start xdg-open to open the browser");
    return false;
  }
  // xdg-open returns once the browser is on its way; reap it so no zombie is left.
  std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
  return true;
}

}  // namespace platform
