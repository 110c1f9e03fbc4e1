// The app's binding to the room service: connecting, the lobby, finding or creating a random
// match room of the player's entry amount, leaving (always by disconnecting), and telling the
// match protocol when a player leaves. Runs on the app's loop; the service's events arrive
// there through platform::rooms::RoomClient.
#pragma once

#include <functional>
#include <string>

#include "platform/loop.h"
#include "platform/random.h"
#include "platform/rooms/room_client.h"

namespace online {

inline constexpr const char* kGameVersion = "1.0.0";
// The room property of a random match, listed in the lobby; its value is this key followed by
// the entry amount (500 gives "Dorir29500").
inline constexpr const char* kRoomKey = "Dorir29";
inline constexpr int kMaxPlayersInRoom = 4;
inline constexpr int kMaxRoomNumber = 9999;  // random-match room names: "Dorir29" + 0..9999
// A creation refused for another reason than a taken name (the server is full, say) is
// retried after this pause rather than at once, so a device never floods the service.
inline constexpr double kCreateRetrySeconds = 1.0;

inline constexpr int kMainMenuScene = 1;
inline constexpr int kRandomMatchScene = 3;
inline constexpr int kFriendsRoomScene = 4;

// The part of the match protocol that hears of departures (the scene's NetworkManager).
class MatchProtocol {
 public:
  virtual ~MatchProtocol() = default;
  virtual void PlayerLeftRoom(int actorNumber) = 0;
};

class ConnectionManager : public platform::rooms::RoomListener {
 public:
  // The one instance of the app's run, or nullptr before the first is made.
  static ConnectionManager* Instance() { return instance_; }
  // What a scene calls: makes the instance on first use and returns the existing one after,
  // so a copy that a later scene brings along never comes to exist.
  static ConnectionManager& GetOrCreate(platform::Loop& loop, platform::rooms::RoomClient& client,
                                        platform::Random& random,
                                        platform::rooms::ClientSettings settings);

  // Direct construction is for tests, which run several devices in one process.
  ConnectionManager(platform::Loop& loop, platform::rooms::RoomClient& client,
                    platform::Random& random, platform::rooms::ClientSettings settings);
  ~ConnectionManager() override;
  ConnectionManager(const ConnectionManager&) = delete;
  ConnectionManager& operator=(const ConnectionManager&) = delete;

  std::string MyPlayerName;
  bool PlayWithFriends = false;
  platform::rooms::Properties JoinRoomCustomValue;

  // Seams to the parts that come later: the active scene's build index, the entry amount the
  // random-match screen chose, and the scene's match protocol (may be null).
  std::function<int()> ActiveScene = [] { return kMainMenuScene; };
  std::function<int()> EntryCoins = [] { return 0; };
  MatchProtocol* Protocol = nullptr;

  void ConnectToServer();
  void JoinRoom();
  void CreateRoom();
  void LeaveRoom();
  // The app went to the background (true) or came back (false).
  void OnApplicationPause(bool paused);

  platform::rooms::RoomClient& Client() { return client_; }

  // Service events.
  void OnConnectedToMaster() override;
  void OnJoinedLobby() override;
  void OnLeftLobby() override;
  void OnJoinRandomFailed(int code, const std::string& message) override;
  void OnCreateRoomFailed(int code, const std::string& message) override;
  void OnJoinedRoom() override;
  void OnPlayerLeftRoom(const platform::rooms::PlayerInfo& player) override;

 private:
  static ConnectionManager* instance_;
  platform::Loop& loop_;
  platform::rooms::RoomClient& client_;
  platform::Random& random_;
  platform::rooms::ClientSettings settings_;
  platform::TimerId createRetry_ = 0;
};

// Sits in the online scenes: when the app goes to the background or is quit, a master client
// hands its role to the next player (or drops the connection), so a paused device does not
// stall the match it was deciding.
class SwitchMasterAsap {
 public:
  SwitchMasterAsap(platform::Loop& loop, platform::rooms::RoomClient& client);
  ~SwitchMasterAsap();

  // Seams to the scene loader and the advertising service.
  std::function<void(int)> LoadScene = [](int) {};
  std::function<void()> HideBanner = [] {};

  void OnApplicationPause(bool paused);
  void OnApplicationQuit() { SwitchOrDisconnect(); }

  void SwitchOrDisconnect();
  void ResumeGame();

 private:
  platform::Loop& loop_;
  platform::rooms::RoomClient& client_;
  platform::TimerId resume_ = 0;
  bool askedKeepAlive_ = false;
};

}  // namespace online
