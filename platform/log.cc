/*
 * Filters diagnostic lines by level and passes them to standard error, an optional file and an
 * optional observer. Two levels are at work: gSinkLevel decides what is printed, while gLevel is
 * the gate callers test first, and it drops to kDebug while an observer is set. Both setters
 * recompute gLevel, so either may be called first. Write then checks gSinkLevel again for the
 * sinks and hands the line to the observer regardless.
 */
#include "platform/log.h"

#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

namespace platform {
namespace detail {
namespace {
// DORIR29_LOG=debug|info|warn|error|off sets the starting level (tests keep their output short).
LogLevel StartLevel() {
  // Matching is exact and case-sensitive; unset, "info" or an unknown value all give kInfo.
  const char* v = std::getenv("DORIR29_LOG");
  if (v == nullptr) return LogLevel::kInfo;
  const std::string s(v);
  if (s == "debug") return LogLevel::kDebug;
  if (s == "warn") return LogLevel::kWarn;
  if (s == "error") return LogLevel::kError;
  if (s == "off") return LogLevel::kOff;
  return LogLevel::kInfo;
}
}  // namespace
// Must be defined before gSinkLevel, which copies it at start-up in order of definition.
LogLevel gLevel = StartLevel();
}  // namespace detail

namespace {
// What the sink prints; gLevel is the lower of it and what an observer wants.
LogLevel gSinkLevel = detail::gLevel;
}  // namespace

namespace {

std::mutex gMutex;
LogObserver gObserver = nullptr;
void* gObserverUser = nullptr;

std::shared_ptr<spdlog::logger>& Logger() {
  static std::shared_ptr<spdlog::logger> logger = [] {
    auto l = std::make_shared<spdlog::logger>("dorir29",
                                              std::make_shared<spdlog::sinks::stderr_sink_mt>());
    l->set_pattern("%H:%M:%S.%e %^%l%$ %v");
    // Lets everything through, because Write has already filtered by gSinkLevel.
    l->set_level(spdlog::level::trace);
    return l;
  }();
  return logger;
}

spdlog::level::level_enum ToSpd(LogLevel level) {
  switch (level) {
    case LogLevel::kDebug: return spdlog::level::debug;
    case LogLevel::kInfo: return spdlog::level::info;
    case LogLevel::kWarn: return spdlog::level::warn;
    case LogLevel::kError: return spdlog::level::err;
    case LogLevel::kOff: return spdlog::level::off;
  }
  return spdlog::level::info;
}

}  // namespace

void SetLogLevel(LogLevel level) {
  gSinkLevel = level;
  detail::gLevel = gObserver != nullptr ? LogLevel::kDebug : level;
}
LogLevel GetLogLevel() { return gSinkLevel; }

void SetLogFile(std::string_view path) {
  std::lock_guard<std::mutex> lock(gMutex);
  // Sink 0 is standard error and stays; a second one is the previous file.
  auto& sinks = Logger()->sinks();
  while (sinks.size() > 1) sinks.pop_back();
  if (!path.empty()) {
    sinks.push_back(std::make_shared<spdlog::sinks::basic_file_sink_mt>(std::string(path)));
  }
}

void SetLogObserver(LogObserver observer, void* user) {
  {
    std::lock_guard<std::mutex> lock(gMutex);
    gObserver = observer;
    gObserverUser = user;
  }
  // An observer sees every line, whatever the sink prints.
  detail::gLevel = observer != nullptr ? LogLevel::kDebug : gSinkLevel;
}

namespace detail {
void Write(LogLevel level, std::string_view line) {
  // The "{}" keeps braces in the line from being read as a format.
  if (level >= gSinkLevel) Logger()->log(ToSpd(level), "{}", line);
  LogObserver obs;
  void* user;
  {
    // Copied under the lock but called outside it, so an observer may log or replace itself
    // without deadlock.
    std::lock_guard<std::mutex> lock(gMutex);
    obs = gObserver;
    user = gObserverUser;
  }
  if (obs != nullptr) obs(level, line, user);
}
}  // namespace detail

}  // namespace platform
