// The app's binding to the room service: connecting, the lobby, finding or creating a random
// match room of the player's entry amount, leaving (always by disconnecting), and telling the
// match protocol when a player leaves. Runs on the app's loop; the service's events arrive
// there through platform::rooms::RoomClient.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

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
// Back in the foreground, the device looks at its connection this much later.
inline constexpr double kResumeDelaySeconds = 0.1;

inline constexpr int kMainMenuScene = 1;
inline constexpr int kRandomMatchScene = 3;
inline constexpr int kFriendsRoomScene = 4;

// The part of the match protocol that hears of departures (the scene's NetworkManager).
class MatchProtocol {
 public:
  virtual ~MatchProtocol() = default;
  virtual void PlayerLeftRoom(int actorNumber) = 0;
};

// Keeps a scene's match protocol registered for as long as it lives; the scene holds it, so
// the registration ends with the scene and no departure reaches a protocol that is gone.
class ProtocolRegistration {
 public:
  ProtocolRegistration() = default;
  ~ProtocolRegistration() { Reset(); }
  ProtocolRegistration(ProtocolRegistration&& other) noexcept
      : slot_(std::move(other.slot_)), protocol_(other.protocol_) {
    other.protocol_ = nullptr;
  }
  ProtocolRegistration& operator=(ProtocolRegistration&& other) noexcept {
    if (this != &other) {
      Reset();
      slot_ = std::move(other.slot_);
      protocol_ = other.protocol_;
      other.protocol_ = nullptr;
    }
    return *this;
  }
  ProtocolRegistration(const ProtocolRegistration&) = delete;
  ProtocolRegistration& operator=(const ProtocolRegistration&) = delete;
  // Unregisters now, unless another protocol has been registered since.
  void Reset();

 private:
  friend class ConnectionManager;
  std::weak_ptr<MatchProtocol*> slot_;
  MatchProtocol* protocol_ = nullptr;
};

// The service accepts nicknames of 1 to 64 bytes of UTF-8 without control characters (C0, DEL
// and C1).
inline constexpr std::size_t kMaxNickNameBytes = 64;
inline constexpr const char* kFallbackNickName = "Player";
// The display name as the service accepts it: control characters and broken, overlong or
// surrogate UTF-8 removed, cut to the limit on a character boundary, and the fallback for a
// name left empty.
std::string NickNameForService(std::string_view name);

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

  // Seams to the parts that come later: the active scene's build index and the entry amount
  // the random-match screen chose.
  std::function<int()> ActiveScene = [] { return kMainMenuScene; };
  std::function<int()> EntryCoins = [] { return 0; };

  // The scene's match protocol, told of departures while the returned registration lives.
  [[nodiscard]] ProtocolRegistration RegisterProtocol(MatchProtocol& protocol);
  MatchProtocol* Protocol() const { return *protocol_; }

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
  void OnDisconnected(const std::string& reason) override;
  void OnError(int code, const std::string& message, const std::string& op) override;

 private:
  void CancelCreateRetry();

  static ConnectionManager* instance_;
  platform::Loop& loop_;
  platform::rooms::RoomClient& client_;
  platform::Random& random_;
  platform::rooms::ClientSettings settings_;
  std::shared_ptr<MatchProtocol*> protocol_ = std::make_shared<MatchProtocol*>(nullptr);
  platform::TimerId createRetry_ = 0;
  // Counts connections, so a retry made for one never acts on the next.
  std::uint64_t connection_ = 0;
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
