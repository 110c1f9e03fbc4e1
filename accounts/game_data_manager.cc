#include "accounts/game_data_manager.h"

namespace accounts {

GameDataManagerMP& GameDataManagerMP::Instance() {
  static GameDataManagerMP instance;
  return instance;
}

}  // namespace accounts
