// The user's locale for numbers and dates (LC_NUMERIC, LC_TIME, LANG), read from the
// environment without changing the process's own C locale.
#pragma once

#include <ctime>
#include <string>

namespace platform {

// The decimal separator of the user's locale: '.' or ','.
char DecimalSeparator();
// The local date in the locale's short form (12/31/2025, 31.12.2025, ...).
std::string ShortDate(std::time_t when);
inline std::string ShortDateToday() { return ShortDate(std::time(nullptr)); }

}  // namespace platform
