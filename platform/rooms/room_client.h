// The client of the room service. Network work happens on the client's own I/O thread; every
// event is posted into the app's platform::Loop and delivered to the listeners there, so the
// room state below is read and changed on the loop's thread only. NetworkTime() and Flush()
// may be called from any thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/loop.h"
#include "platform/rooms/value.h"

namespace platform::rooms {

struct PlayerInfo {
  int ActorNumber = 0;
  std::string NickName;
  Properties CustomProperties;
  bool IsLocal = false;
};

struct RoomOptions {
  bool IsVisible = true;
  bool IsOpen = true;
  int MaxPlayers = 4;
  Properties CustomRoomProperties;
  std::vector<std::string> CustomRoomPropertiesForLobby;
};

struct RoomInfo {
  std::string Name;
  bool IsVisible = true;
  bool IsOpen = true;
  int MaxPlayers = 4;
  Properties CustomProperties;
  std::vector<std::string> PropertiesListedInLobby;
  int MasterClientId = 0;
  std::vector<PlayerInfo> Players;  // in join order
  int PlayerCount() const { return static_cast<int>(Players.size()); }
  const PlayerInfo* Find(int actorNumber) const;
};

// A room as the lobby lists it: only its lobby-visible properties.
struct LobbyRoom {
  std::string Name;
  int PlayerCount = 0;
  int MaxPlayers = 0;
  bool IsOpen = true;
  Properties CustomProperties;
};

enum class CallTarget { kMasterClient, kAll };

// Error codes the service reports (see docs/protocol.md).
namespace codes {
inline constexpr int kMalformed = 1;
inline constexpr int kTooLarge = 2;
inline constexpr int kRateLimited = 3;
inline constexpr int kBadVersion = 5;
inline constexpr int kBadName = 6;
inline constexpr int kNotInRoom = 7;
inline constexpr int kNotMaster = 9;
inline constexpr int kTooManyProperties = 10;
inline constexpr int kTooManyConnections = 13;
inline constexpr int kRoomNameTaken = 20;
inline constexpr int kRoomNotFound = 21;
inline constexpr int kRoomFull = 22;
inline constexpr int kRoomClosed = 23;
inline constexpr int kNoMatchFound = 24;
inline constexpr int kShuttingDown = 30;
// Not from the service: the connection could not be made or was lost.
inline constexpr int kConnectFailed = -1;
}  // namespace codes

// Every method has an empty default; override what you need. Called on the loop's thread.
class RoomListener {
 public:
  virtual ~RoomListener() = default;
  virtual void OnConnectedToMaster() {}
  virtual void OnDisconnected(const std::string& /*reason*/) {}
  virtual void OnJoinedLobby() {}
  virtual void OnLeftLobby() {}
  virtual void OnRoomListUpdate(const std::vector<LobbyRoom>& /*rooms*/) {}
  virtual void OnCreatedRoom() {}
  virtual void OnJoinedRoom() {}
  virtual void OnLeftRoom() {}
  virtual void OnCreateRoomFailed(int /*code*/, const std::string& /*message*/) {}
  virtual void OnJoinRoomFailed(int /*code*/, const std::string& /*message*/) {}
  virtual void OnJoinRandomFailed(int /*code*/, const std::string& /*message*/) {}
  virtual void OnPlayerEnteredRoom(const PlayerInfo& /*player*/) {}
  virtual void OnPlayerLeftRoom(const PlayerInfo& /*player*/) {}
  virtual void OnMasterClientSwitched(const PlayerInfo& /*newMaster*/) {}
  virtual void OnRoomPropertiesUpdate(const Properties& /*changed*/) {}
  virtual void OnPlayerPropertiesUpdate(const PlayerInfo& /*player*/, const Properties& /*changed*/) {}
  virtual void OnCall(const std::string& /*method*/, int /*senderActor*/,
                      const std::vector<Value>& /*args*/) {}
  // Any other error the service reports (rate limits, refused property writes, ...).
  virtual void OnError(int /*code*/, const std::string& /*message*/, const std::string& /*op*/) {}
};

struct ClientSettings {
  std::string url = "ws://127.0.0.1:8029/rooms";  // ws:// or wss://
  std::string caFile;             // wss: trusted certificates; empty uses the system's
  double pingIntervalSeconds = 1.0;
  double backgroundKeepAliveSeconds = 30.0;  // asked for while the app is in the background
  double connectTimeoutSeconds = 5.0;
};

class RoomClient {
 public:
  explicit RoomClient(Loop& loop);
  ~RoomClient();
  RoomClient(const RoomClient&) = delete;
  RoomClient& operator=(const RoomClient&) = delete;

  void AddListener(RoomListener* listener);
  void RemoveListener(RoomListener* listener);

  void SetNickName(std::string nickname);
  const std::string& NickName() const;
  void SetGameVersion(std::string version);

  // Starts connecting; false (and nothing done) unless disconnected.
  bool Connect(const ClientSettings& settings);
  // True from Connect() until the connection is gone. A hello the service refuses (a bad
  // nickname, another game version) ends the connection: OnError, then OnDisconnected.
  bool IsConnected() const;
  // True once the service has accepted the hello.
  bool IsConnectedAndReady() const;
  void Disconnect();

  void JoinLobby();
  void LeaveLobby();
  bool InLobby() const;
  void JoinRandomRoom(const Properties& expected, int maxPlayers = 0);
  void CreateRoom(const std::string& name, const RoomOptions& options);
  void JoinRoom(const std::string& name);
  void LeaveRoom();

  bool InRoom() const;
  const RoomInfo* CurrentRoom() const;
  const PlayerInfo* LocalPlayer() const;
  int LocalActorNumber() const;
  bool IsMasterClient() const;
  // The following actor number in the room, wrapping round; nullptr outside a room.
  const PlayerInfo* NextPlayer(int actorNumber) const;

  // Master only (the service refuses others). Null values remove keys.
  bool SetMasterClient(int actorNumber);
  bool SetRoomProperties(const Properties& changes);
  bool SetRoomOpenAndVisible(bool open, bool visible);
  bool SetPlayerProperties(const Properties& changes);
  // False when not in a room or a value cannot be sent.
  bool Call(const std::string& method, CallTarget target, const std::vector<Value>& args);

  // Seconds on the service's clock, estimated from the round trips with the smallest delay.
  // Thread-safe. Zero before the first answer.
  double NetworkTime() const;
  double RoundTripSeconds() const;
  // Inside OnCall: the network time at which the service relayed the call; -1 elsewhere, and
  // from a service that does not stamp its calls.
  double CallServerTime() const;

  // Blocks until everything sent so far is written to the socket (or the timeout). Thread-safe.
  bool Flush(double timeoutSeconds = 1.0);

  // The keep-alive the service grants while the app is in the background: the asked time,
  // capped by the service. Zero before the hello is accepted.
  double KeepAliveGranted() const;
  // Tells the service the app is (or is no longer) in the background.
  void SetInBackground(bool background);

  // Tests: hears the op of every command the app sends (pings, sent by the I/O thread, are
  // not commands of the app). Called on the loop's thread.
  void SetCommandObserver(std::function<void(const std::string& op)> observer);

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace platform::rooms
