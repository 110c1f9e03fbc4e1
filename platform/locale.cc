#include "platform/locale.h"

#include <langinfo.h>
#include <locale.h>

namespace platform {
namespace {

// The locale the environment names for one category, or the C locale when it names none or
// one that is not installed.
locale_t UserLocale(int mask) {
  locale_t l = newlocale(mask, "", static_cast<locale_t>(0));
  if (l == static_cast<locale_t>(0)) l = newlocale(mask, "C", static_cast<locale_t>(0));
  return l;
}

}  // namespace

char DecimalSeparator() {
  locale_t l = UserLocale(LC_NUMERIC_MASK);
  if (l == static_cast<locale_t>(0)) return '.';
  const char* radix = nl_langinfo_l(RADIXCHAR, l);
  char c = (radix != nullptr && radix[0] == ',') ? ',' : '.';
  freelocale(l);
  return c;
}

std::string ShortDate(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  char buffer[64];
  std::size_t n = 0;
  locale_t l = UserLocale(LC_TIME_MASK);
  if (l != static_cast<locale_t>(0)) {
    n = strftime_l(buffer, sizeof buffer, "%x", &local, l);
    freelocale(l);
  } else {
    n = std::strftime(buffer, sizeof buffer, "%x", &local);
  }
  return std::string(buffer, n);
}

}  // namespace platform
