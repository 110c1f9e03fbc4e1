#include "accounts/coins.h"

#include <fmt/format.h>

namespace accounts {
namespace {

// Shown as amount / unit with the suffix; two decimals unless the rest is small enough that
// they would read .00 or .01 anyway.
struct Step {
  std::int32_t unit;
  std::int32_t plainRest;  // a rest up to this shows no decimals
  char suffix;
};
constexpr Step kSteps[] = {
    {1'000'000'000, 10'000'000, 'B'},
    {1'000'000, 10'000, 'M'},
    {1'000, 10, 'K'},
};
constexpr std::int32_t kSmallest = 10'000;  // below this the amount is shown as it is

}  // namespace

std::string GetChipsByFormate(std::int32_t playerChips, char decimalSeparator) {
  if (playerChips < kSmallest) return std::to_string(playerChips);
  for (const Step& step : kSteps) {
    if (playerChips < step.unit && step.suffix != 'K') continue;
    const float quotient = static_cast<float>(playerChips) / static_cast<float>(step.unit);
    const bool plain = playerChips % step.unit <= step.plainRest;
    std::string text = plain ? fmt::format("{:.0f}", quotient) : fmt::format("{:.2f}", quotient);
    if (!plain && decimalSeparator != '.') {
      std::size_t dot = text.find('.');
      if (dot != std::string::npos) text[dot] = decimalSeparator;
    }
    return text + step.suffix;
  }
  return std::to_string(playerChips);
}

}  // namespace accounts
