/*
 * Connects to the room service and brings the player into a room, and hands on the master role
 * when the app goes to the background. Each step of connecting is started by the callback of the
 * one before: connected, lobby, random join, and a new room if that join fails. With friends the
 * chain stops in the lobby. Both classes start timers that capture `this`, so their destructors
 * cancel whatever is pending.
 */
#include "online/connection_manager.h"

#include "platform/log.h"

namespace online {

using platform::rooms::Value;

ConnectionManager* ConnectionManager::instance_ = nullptr;

ConnectionManager& ConnectionManager::GetOrCreate(platform::Loop& loop,
                                                  platform::rooms::RoomClient& client,
                                                  platform::Random& random,
                                                  platform::rooms::ClientSettings settings) {
  // Only the first call uses its arguments. Later calls return the existing object, whatever they
  // pass.
  if (!instance_) {
    // Lives for the whole run of the app.
    instance_ = new ConnectionManager(loop, client, random, std::move(settings));
  }
  return *instance_;
}

ConnectionManager::ConnectionManager(platform::Loop& loop, platform::rooms::RoomClient& client,
                                     platform::Random& random,
                                     platform::rooms::ClientSettings settings)
    : loop_(loop), client_(client), random_(random), settings_(std::move(settings)) {
  JoinRoomCustomValue[kRoomKey] = Value(std::string(kRoomKey));
  client_.AddListener(this);
}

ConnectionManager::~ConnectionManager() {
  if (createRetry_) loop_.Cancel(createRetry_);
  client_.RemoveListener(this);
  // Lets a later `GetOrCreate` build a new object instead of returning a dangling pointer.
  if (instance_ == this) instance_ = nullptr;
}

void ConnectionManager::ConnectToServer() {
  if (client_.IsConnected()) return;
  platform::Log("Connecting To Server");
  client_.SetNickName(MyPlayerName);
  client_.SetGameVersion(kGameVersion);
  client_.Connect(settings_);
}

void ConnectionManager::OnConnectedToMaster() {
  platform::Log(MyPlayerName + " Connected Successfuly");
  client_.JoinLobby();
}

void ConnectionManager::OnJoinedLobby() {
  platform::Log("Joined Lobby");
  if (PlayWithFriends) {
    platform::Log("PlayWithFriends");
    return;
  }
  JoinRoom();
}

void ConnectionManager::OnLeftLobby() { platform::Log("Left Lobby"); }

void ConnectionManager::JoinRoom() {
  // The entry coins are part of the value, so a stake of 500 asks for the key followed by 500 and
  // differs from every other stake. `CreateRoom` reuses this map, so a new room carries what the
  // next player with the same stake asks for.
  JoinRoomCustomValue[kRoomKey] = Value(std::string(kRoomKey) + std::to_string(EntryCoins()));
  client_.JoinRandomRoom(JoinRoomCustomValue, 0);
}

void ConnectionManager::OnJoinRandomFailed(int, const std::string&) { CreateRoom(); }

void ConnectionManager::CreateRoom() {
  platform::rooms::RoomOptions options;
  options.IsVisible = true;
  options.IsOpen = true;
  options.MaxPlayers = kMaxPlayersInRoom;
  options.CustomRoomProperties = JoinRoomCustomValue;
  options.CustomRoomPropertiesForLobby = {kRoomKey};
  // The number is random and may already be in use; `OnCreateRoomFailed` then draws another.
  std::string name = std::string(kRoomKey) + std::to_string(random_.Range(0, kMaxRoomNumber));
  client_.CreateRoom(name, options);
}

void ConnectionManager::OnCreateRoomFailed(int code, const std::string& message) {
  // A taken name is cured by a new number, so this retries at once. Other failures wait, so as not
  // to flood the service.
  if (code == platform::rooms::codes::kRoomNameTaken) {
    CreateRoom();
    return;
  }
  platform::LogWarn("CreateRoom failed (" + std::to_string(code) + " " + message +
                    "); trying again shortly");
  // Keeps at most one retry pending when failures follow each other.
  if (createRetry_) loop_.Cancel(createRetry_);
  createRetry_ = loop_.Invoke(kCreateRetrySeconds, [this] {
    createRetry_ = 0;
    // During the wait the connection may have dropped or a room may have been joined, and in both
    // cases the retry is given up.
    if (client_.IsConnectedAndReady() && !client_.InRoom()) CreateRoom();
  });
}

void ConnectionManager::OnJoinedRoom() {
  int scene = ActiveScene();
  // The player may have moved to another scene while the join was under way, and should not hold a
  // seat there.
  if (scene != kRandomMatchScene && scene != kFriendsRoomScene) {
    LeaveRoom();
    return;
  }
  platform::Log(MyPlayerName + " Joined Room");
}

void ConnectionManager::LeaveRoom() {
  if (!client_.IsConnected()) return;
  platform::Log("Left Room");
  // Ends the whole connection, not just the stay in the room, so another match has to begin with
  // `ConnectToServer`.
  client_.Disconnect();
}

void ConnectionManager::OnPlayerLeftRoom(const platform::rooms::PlayerInfo& player) {
  platform::Log(std::to_string(player.ActorNumber));
  // Every client in the room may hear of the departure, but only the master passes it on, so it is
  // handled once.
  if (client_.IsMasterClient() && Protocol) Protocol->PlayerLeftRoom(player.ActorNumber);
}

void ConnectionManager::OnApplicationPause(bool paused) {
  platform::Log(paused ? "Pause Game" : "Resume Game");
}

SwitchMasterAsap::SwitchMasterAsap(platform::Loop& loop, platform::rooms::RoomClient& client)
    : loop_(loop), client_(client) {}

SwitchMasterAsap::~SwitchMasterAsap() {
  if (resume_) loop_.Cancel(resume_);
}

void SwitchMasterAsap::OnApplicationPause(bool paused) {
  if (paused) {
    SwitchOrDisconnect();
    return;
  }
  // Replaces a resume still waiting, so quick switches back to the app lead to one `ResumeGame`.
  if (resume_) loop_.Cancel(resume_);
  resume_ = loop_.Invoke(0.1, [this] {
    resume_ = 0;
    ResumeGame();
  });
}

void SwitchMasterAsap::SwitchOrDisconnect() {
  // A player who is not master has no role to hand over and simply stays connected.
  if (!client_.IsMasterClient()) return;
  const auto* room = client_.CurrentRoom();
  const auto* next = client_.NextPlayer(client_.LocalActorNumber());
  // Staying needs someone to take over and a keep-alive granted by the service. A master who is
  // alone, or has no such grant, disconnects instead.
  if (room && room->PlayerCount() > 1 && client_.KeepAliveGranted() > 0 && next) {
    client_.SetMasterClient(next->ActorNumber);
    // Staying connected in the background: ask for the longer keep-alive the service grants.
    client_.SetInBackground(true);
    // Remembered so that `ResumeGame` ends background mode only if it was asked for, and only
    // once.
    askedKeepAlive_ = true;
  } else {
    client_.Disconnect();
  }
  // Out before the operating system suspends the app.
  client_.Flush();
}

void SwitchMasterAsap::ResumeGame() {
  // The connection did not survive the pause, so there is no match to return to.
  if (!client_.IsConnected()) {
    LoadScene(kMainMenuScene);
    HideBanner();
    return;
  }
  if (askedKeepAlive_) {
    askedKeepAlive_ = false;
    client_.SetInBackground(false);
  }
}

}  // namespace online
