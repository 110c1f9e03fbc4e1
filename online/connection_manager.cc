#include "online/connection_manager.h"

#include <algorithm>

#include "platform/log.h"

namespace online {

using platform::rooms::Value;

ConnectionManager* ConnectionManager::instance_ = nullptr;

std::string NickNameForService(std::string_view name) {
  static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  std::string out;
  out.reserve(std::min(name.size(), kMaxNickNameBytes));
  for (std::size_t i = 0; i < name.size();) {
    const auto c = static_cast<unsigned char>(name[i]);
    const std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3
                                     : (c >> 3) == 0x1e ? 4 : 0;
    bool whole = len != 0 && i + len <= name.size();
    char32_t code = len == 1 ? c : c & (0x7f >> len);
    for (std::size_t k = 1; whole && k < len; ++k) {
      const auto next = static_cast<unsigned char>(name[i + k]);
      whole = (next >> 6) == 0x2;
      code = (code << 6) | (next & 0x3f);
    }
    // Broken, overlong or surrogate forms: drop the byte and read on from the next one.
    if (!whole || code < kLeast[len] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) {
      ++i;
      continue;
    }
    const bool control = code < 0x20 || (code >= 0x7f && code <= 0x9f);
    if (!control) {
      if (out.size() + len > kMaxNickNameBytes) break;  // never half a character
      out.append(name.substr(i, len));
    }
    i += len;
  }
  return out.empty() ? std::string(kFallbackNickName) : out;
}

void ProtocolRegistration::Reset() {
  if (auto slot = slot_.lock(); slot && *slot == protocol_) *slot = nullptr;
  slot_.reset();
  protocol_ = nullptr;
}

ProtocolRegistration ConnectionManager::RegisterProtocol(MatchProtocol& protocol) {
  *protocol_ = &protocol;
  ProtocolRegistration r;
  r.slot_ = protocol_;
  r.protocol_ = &protocol;
  return r;
}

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
  CancelCreateRetry();
  client_.RemoveListener(this);
  if (instance_ == this) instance_ = nullptr;
}

void ConnectionManager::CancelCreateRetry() {
  if (createRetry_) loop_.Cancel(createRetry_);
  createRetry_ = 0;
}

void ConnectionManager::ConnectToServer() {
  if (client_.IsConnected()) return;
  platform::Log("Connecting To Server");
  CancelCreateRetry();
  ++connection_;
  client_.SetNickName(NickNameForService(MyPlayerName));
  client_.SetGameVersion(kGameVersion);
  client_.Connect(settings_);
}

void ConnectionManager::OnDisconnected(const std::string&) { CancelCreateRetry(); }

void ConnectionManager::OnError(int code, const std::string& message, const std::string& op) {
  // The client has closed the connection already; the next ConnectToServer starts afresh.
  if (op == "hello") {
    platform::LogWarn("The room service refused the connection (" + std::to_string(code) + " " +
                      message + ")");
  }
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
  if (code == platform::rooms::codes::kRoomNameTaken) {
    CreateRoom();
    return;
  }
  platform::LogWarn("CreateRoom failed (" + std::to_string(code) + " " + message +
                    "); trying again shortly");
  CancelCreateRetry();
  const std::uint64_t connection = connection_;
  createRetry_ = loop_.Invoke(kCreateRetrySeconds, [this, connection] {
    createRetry_ = 0;
    if (connection == connection_ && client_.IsConnectedAndReady() && !client_.InRoom()) {
      CreateRoom();
    }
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
  CancelCreateRetry();
  if (!client_.IsConnected()) return;
  platform::Log("Left Room");
  client_.Disconnect();
}

void ConnectionManager::OnPlayerLeftRoom(const platform::rooms::PlayerInfo& player) {
  platform::Log(std::to_string(player.ActorNumber));
  if (client_.IsMasterClient() && *protocol_) (*protocol_)->PlayerLeftRoom(player.ActorNumber);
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
    // A resume still pending must not act while the app is in the background again.
    if (resume_) loop_.Cancel(resume_);
    resume_ = 0;
    SwitchOrDisconnect();
    return;
  }
  if (resume_) loop_.Cancel(resume_);
  resume_ = loop_.Invoke(kResumeDelaySeconds, [this] {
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
  if (!client_.IsConnected()) {
    // Loading the scene may destroy this object: nothing of it is touched after.
    HideBanner();
    LoadScene(kMainMenuScene);
    return;
  }
  if (askedKeepAlive_) {
    askedKeepAlive_ = false;
    client_.SetInBackground(false);
  }
}

}  // namespace online
