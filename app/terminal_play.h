#pragma once

#include <cstdint>

namespace app {

// A person plays seat 0 against three computer players in the terminal.
int RunTerminalPlay(std::uint64_t seed);

}  // namespace app
