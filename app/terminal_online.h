// dorir29-sim --play --online: a person plays a random match in the terminal against the room
// service, with other terminals' people and computer players at the same table.
#pragma once

#include <cstdint>
#include <string>

namespace app {

struct TerminalOnlineOptions {
  std::string server;  // ws://HOST:PORT/rooms; empty starts one in this process
  int coins = 10000;
  std::string name = "Player";
  std::uint64_t seed = 1;
  double timeScale = 1;  // tests only: the match's clock (the service's must be the same)
  double waitScale = 0;  // tests only: the waiting count's; 0 follows timeScale
};

int RunTerminalPlayOnline(const TerminalOnlineOptions& options);

}  // namespace app
