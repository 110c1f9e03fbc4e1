// The one short form of coin amounts: 10K, 10.01K, 1.50M, 2B. The division is done in 32-bit
// floating point, as every coin display of the game has always shown it.
#pragma once

#include <cstdint>
#include <string>

namespace accounts {

// `decimalSeparator` is the locale's ('.' or ',').
std::string GetChipsByFormate(std::int32_t playerChips, char decimalSeparator = '.');

}  // namespace accounts
