// The one logger. Diagnostic lines of the game go through here as they stand; callers on hot
// paths check LogEnabled() before building a line, so a silent run builds no strings.
#pragma once

#include <string_view>

namespace platform {

enum class LogLevel { kDebug, kInfo, kWarn, kError, kOff };

// Lines below the level are dropped. The default is kInfo to standard error.
void SetLogLevel(LogLevel level);
LogLevel GetLogLevel();
// Also writes every line to this file (appending); empty closes it.
void SetLogFile(std::string_view path);

namespace detail {
extern LogLevel gLevel;
void Write(LogLevel level, std::string_view line);
}  // namespace detail

inline bool LogEnabled(LogLevel level = LogLevel::kInfo) { return level >= detail::gLevel; }
inline void Log(std::string_view line) {
  if (LogEnabled(LogLevel::kInfo)) detail::Write(LogLevel::kInfo, line);
}
inline void LogDebug(std::string_view line) {
  if (LogEnabled(LogLevel::kDebug)) detail::Write(LogLevel::kDebug, line);
}
inline void LogWarn(std::string_view line) {
  if (LogEnabled(LogLevel::kWarn)) detail::Write(LogLevel::kWarn, line);
}
inline void LogError(std::string_view line) {
  if (LogEnabled(LogLevel::kError)) detail::Write(LogLevel::kError, line);
}

// Test hook: every line written also goes to this observer (nullptr removes it).
using LogObserver = void (*)(LogLevel, std::string_view, void* user);
void SetLogObserver(LogObserver observer, void* user);

}  // namespace platform
