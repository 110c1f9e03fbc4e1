// The holder of the signed-in user for the whole run of the app: the one copy of the user
// record that the app changes, the current online match's figures and the remote settings.
#pragma once

#include <string>
#include <vector>

#include "accounts/records.h"
#include "table/records.h"

namespace accounts {

class GameDataManagerMP {
 public:
  // The one instance of the run: made on first use, so a copy a later scene brings along
  // never comes to exist.
  static GameDataManagerMP& Instance();

  User UserData;
  table::GameData GameData;  // the current online match's figures; never stored
  GameSettings gameSettings;
  // The avatar pictures, supplied with the interface; any player's UserDP indexes it.
  std::vector<std::string> List_ImgAvatars;
};

}  // namespace accounts
