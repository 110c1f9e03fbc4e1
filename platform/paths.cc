/*
 * Composes per-user folder paths from the environment, and reads or replaces whole files. The
 * folder functions create nothing; missing parents are made when a file is first written. The
 * temporary's name carries the process id, so writes to the same path within one process must not
 * overlap.
 */
#include "platform/paths.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace platform {
namespace {

std::filesystem::path Base(const char* xdgVar, const char* fallback) {
  const char* xdg = std::getenv(xdgVar);
  // A relative, empty or unset XDG value is ignored in favour of the home folder.
  if (xdg != nullptr && xdg[0] == '/') return std::filesystem::path(xdg) / "dorir29";
  const char* home = std::getenv("HOME");
  std::filesystem::path h = (home != nullptr && home[0] != '\0') ? home : "/tmp";
  return h / fallback / "dorir29";
}

}  // namespace

std::filesystem::path ConfigDir() { return Base("XDG_CONFIG_HOME", ".config"); }
std::filesystem::path DataDir() { return Base("XDG_DATA_HOME", ".local/share"); }

bool WriteFileAtomically(const std::filesystem::path& path, std::string_view content,
                         std::string* error) {
  std::error_code ec;
  // The error code is not examined: if the folder is missing, the open below fails and reports it.
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
  std::filesystem::path tmp = path;
  tmp += ".tmp." + std::to_string(::getpid());
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (error) *error = "cannot create " + tmp.string() + ": " + std::strerror(errno);
    return false;
  }
  std::size_t done = 0;
  // write may take fewer bytes than offered: after 4096 of 10000, the next call offers the
  // remaining 5904.
  while (done < content.size()) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (error) *error = "cannot write " + tmp.string() + ": " + std::strerror(errno);
      ::close(fd);
      ::unlink(tmp.c_str());
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    if (error) *error = "cannot flush " + tmp.string() + ": " + std::strerror(errno);
    ::unlink(tmp.c_str());
    return false;
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    if (error) *error = "cannot replace " + path.string() + ": " + std::strerror(errno);
    ::unlink(tmp.c_str());
    return false;
  }
  // Make the rename itself durable.
  if (path.has_parent_path()) {
    // Best effort: the new content is already in place, so a failure here does not turn the result
    // into false.
    const int dir = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
      ::fsync(dir);
      ::close(dir);
    }
  }
  return true;
}

bool ReadFile(const std::filesystem::path& path, std::string* content) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  *content = ss.str();
  return !in.bad();
}

}  // namespace platform
