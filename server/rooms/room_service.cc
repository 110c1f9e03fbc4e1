#include "server/rooms/room_service.h"

#include <CLI/CLI.hpp>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <deque>
#include <functional>

namespace server::rooms {

using nlohmann::json;

namespace {

// Serialises once into an immutable string that many connections can share. Invalid UTF-8 is
// replaced instead of making dump throw, and non-ASCII text is left unescaped.
std::shared_ptr<const std::string> Shared(const json& j) {
  return std::make_shared<const std::string>(j.dump(-1, ' ', false, json::error_handler_t::replace));
}

// Commands a peer may send while its create or join waits for the shared directory.
constexpr std::size_t kMaxDeferred = 64;

// The exact text of a typed value, as the shared directory compares it: 5 and 5.0 stay
// apart; -0.0 is 0.0, as it compares here.
void ZeroSign(json& v) {
  if (v.is_number_float() && v.get<double>() == 0.0) {
    v = 0.0;
  } else if (v.is_array() || v.is_object()) {
    for (auto& item : v) ZeroSign(item);
  }
}
std::string ValueText(json v) {
  ZeroSign(v);
  return v.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Runs the tasks of one room one after another. Whoever pushes onto an idle queue drains it,
// on whatever thread that is, so a room needs no thread of its own and no lock is held while a
// task runs.
class SerialQueue {
 public:
  // Runs the task at once when the queue is idle, without storing it (most calls find their
  // room idle), else queues it behind the running ones.
  template <typename F>
  void Run(F&& task) {
    {
      std::lock_guard lock(mutex_);
      // This also covers a task that calls Run on its own queue: the new task waits its turn
      // instead of running nested inside the current one.
      if (running_) {
        tasks_.emplace_back(std::forward<F>(task));
        return;
      }
      running_ = true;
    }
    task();
    Drain();
  }
  // True when the queue was idle: the caller must then call Drain(), holding no lock.
  bool Push(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
    // Whoever set running_ is still bound to call Drain, and that loop will reach this task.
    if (running_) return false;
    running_ = true;
    return true;
  }
  // The caller must keep the queue's owner alive until this returns: a finished task drops its
  // captured references before the loop locks mutex_ again.
  void Drain() {
    for (;;) {
      std::function<void()> task;
      {
        std::lock_guard lock(mutex_);
        // The emptiness check and the clearing of running_ share one lock. If they were apart, a
        // push in between would see running_ still true, leave its task to this loop, and the task
        // would be stranded.
        if (tasks_.empty()) {
          running_ = false;
          return;
        }
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
    }
  }

 private:
  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  bool running_ = false;
};

}  // namespace

class Peer : public http::WsPeer, public std::enable_shared_from_this<Peer> {
 public:
  Peer(RoomService& service, std::shared_ptr<http::WsConnection> connection)
      : service_(service), connection_(std::move(connection)),
        tokens_(service.options_.callsPerSecond), lastRefill_(service.Now()) {}

  void OnMessage(std::string_view text) override;
  void OnClose() override { service_.Closed(shared_from_this()); }

  void Send(std::shared_ptr<const std::string> message) {
    connection_->Send(std::move(message));
    service_.counters_.messagesOut->Add();
  }
  void SendError(ErrorCode code, std::string_view message, std::string_view op) {
    service_.counters_.errors->Add();
    Send(std::make_shared<const std::string>(ErrorEvent(code, message, op)));
  }
  void CloseConnection(std::string reason) { connection_->Close(std::move(reason)); }
  void SetIdleTimeout(double seconds) { connection_->SetIdleTimeout(seconds); }
  void PrefetchConnection() const { __builtin_prefetch(connection_.get()); }
  void Post(std::function<void()> task) { connection_->Post(std::move(task)); }
  void ShareThreadWith(const Peer& other) { connection_->ShareThreadWith(*other.connection_); }
  const std::string& Address() const { return connection_->RemoteAddress(); }

  // Returns a copy of the pointer, so the room stays alive for the caller even if a room task
  // clears room_ meanwhile.
  std::shared_ptr<Room> GetRoom() {
    std::lock_guard lock(mutex_);
    return room_;
  }
  void SetRoom(std::shared_ptr<Room> room) {
    std::lock_guard lock(mutex_);
    room_ = std::move(room);
  }
  // Clears the room only if it is still this one (a later create or join may have replaced it).
  void ClearRoomIf(const Room* room) {
    std::lock_guard lock(mutex_);
    if (room_.get() == room) room_.reset();
  }
  // Moving the pointer out leaves room_ empty, so when a leave command and a closing connection
  // both ask, one of them gets the room and Leave is posted once.
  std::shared_ptr<Room> TakeRoom() {
    std::lock_guard lock(mutex_);
    return std::move(room_);
  }

  std::string nickname;  // set once by hello, before any room command

  // Several nodes; touched on the connection's thread only.
  bool closed = false;
  bool directoryPending = false;  // a create or join waits for the directory's answer
  struct Directory {
    std::vector<std::pair<Command, double>> deferred;
    std::string claimRoom, claimToken;  // a seat on another node, held for this player
  };
  // Made at the first create or join that asks the directory: nothing for a node alone.
  Directory& Dir() {
    if (!directory_) directory_ = std::make_unique<Directory>();
    return *directory_;
  }
  bool HasDir() const { return directory_ != nullptr; }

 private:
  // Token bucket holding at most one second's worth of calls. At a rate of 10, an empty bucket has
  // 2.5 tokens after 0.25 seconds; a call takes one and leaves 1.5. After a long pause the cap
  // allows a burst of 10, not more.
  bool TakeToken(double now) {
    double rate = service_.options_.callsPerSecond;
    tokens_ = std::min(rate, tokens_ + (now - lastRefill_) * rate);
    lastRefill_ = now;
    if (tokens_ < 1.0) return false;
    tokens_ -= 1.0;
    return true;
  }

  RoomService& service_;
  std::shared_ptr<http::WsConnection> connection_;
  // Touched on the connection's strand only.
  bool hello_ = false;
  int malformed_ = 0;
  double tokens_;
  double lastRefill_;
  std::mutex mutex_;
  std::shared_ptr<Room> room_;  // where room commands go
  std::unique_ptr<Directory> directory_;  // the connection's thread only
};

class Room : public std::enable_shared_from_this<Room> {
 public:
  Room(RoomService& service, std::string roomName, std::uint64_t roomSeq)
      : name(std::move(roomName)), seq(roomSeq), service_(service) {}

  // Runs the task in the room's order. Never call with the directory mutex held.
  template <typename F>
  void Post(F&& task) {
    // The task may run right here, and tasks such as Join and Leave lock the directory mutex
    // themselves.
    queue_.Run(std::forward<F>(task));
  }
  // For callers holding the directory mutex: queue now, drain after unlocking.
  [[nodiscard]] bool Queue(std::function<void()> task) { return queue_.Push(std::move(task)); }
  void Drain() { queue_.Drain(); }

  // Writes both the queue's state and the directory's copies directly. That works only because
  // CreateRoom calls it under dirMutex_ before the room is in the directory or has a task. Null
  // properties are dropped first: {"a":1,"b":null} is stored as {"a":1}.
  void Setup(const Command& cmd) {
    visible_ = cmd.visible;
    open_ = cmd.open;
    maxPlayers_ = cmd.maxPlayers;
    props_ = cmd.props;
    RemoveNulls(props_);
    lobbyProps_ = cmd.lobbyProps;
    dVisible = visible_;
    dOpen = open_;
    dMax = maxPlayers_;
    dProps = props_;
    dLobbyProps = lobbyProps_;
  }

  // ---- Room tasks: run in the room's queue only. ----

  // `op` is the command the player sent; `token` the directory's seat it fills, if any.
  void Join(const std::shared_ptr<Peer>& peer, bool creator, bool reserved,
            const std::string& token = {}, const char* op = "joinRoom") {
    if (awaitingDirectory) {
      waiting_.push_back(Waiting{peer, reserved, token, op});
      return;
    }
    if (reserved) {
      std::lock_guard lock(service_.dirMutex_);
      --dReserved;
    }
    auto refuse = [&](ErrorCode code, const char* message) {
      peer->SendError(code, message, creator ? "createRoom" : op);
      peer->ClearRoomIf(this);
      if (!token.empty() && service_.cluster_) service_.cluster_->Release(name, token);
      if (members_.empty()) End();
    };
    if (ended_) return refuse(ErrorCode::kRoomNotFound, "no room of that name");
    if (!creator && !open_) return refuse(ErrorCode::kRoomClosed, "the room is closed");
    if (!creator && static_cast<int>(members_.size()) >= maxPlayers_) {
      return refuse(ErrorCode::kRoomFull, "the room is full");
    }
    Member m{peer, nextActor_++, peer->nickname, json::object()};
    // A room's traffic stays on one I/O thread when its players' connections live there.
    if (!members_.empty()) peer->ShareThreadWith(*members_.front().peer);
    members_.push_back(m);
    if (master_ == 0) master_ = m.actor;
    {
      std::lock_guard lock(service_.dirMutex_);
      dCount = static_cast<int>(members_.size());
      service_.lobby_.erase(peer);
      // The directory counted the creator already.
      if (service_.cluster_ && !creator) {
        service_.cluster_->Update(service_.DirectoryView(*this), token);
      }
    }
    if (visible_) service_.LobbyChanged();
    json joined = {{"ev", "joined"}, {"actor", m.actor}, {"created", creator},
                   {"room", Snapshot()}};
    peer->Send(Shared(joined));
    json entered = {{"ev", "playerEntered"}, {"player", PlayerJson(m)}};
    SendOthers(Shared(entered), peer.get());
  }

  void Leave(const std::shared_ptr<Peer>& peer, bool dropped) {
    auto it = std::find_if(members_.begin(), members_.end(),
                           [&](const Member& m) { return m.peer == peer; });
    if (it == members_.end()) return;
    int actor = it->actor;
    members_.erase(it);
    if (!dropped) peer->Send(Shared(json{{"ev", "left"}}));
    if (members_.empty()) {
      End();
      return;
    }
    if (master_ == actor) {
      master_ = std::min_element(members_.begin(), members_.end(),
                                 [](const Member& a, const Member& b) { return a.actor < b.actor; })
                    ->actor;
    }
    {
      std::lock_guard lock(service_.dirMutex_);
      dCount = static_cast<int>(members_.size());
      if (service_.cluster_) service_.cluster_->Update(service_.DirectoryView(*this), {});
    }
    if (visible_) service_.LobbyChanged();
    SendAll(Shared(json{{"ev", "playerLeft"}, {"actor", actor}, {"master", master_}}));
  }

  void SetMaster(const std::shared_ptr<Peer>& peer, int actor) {
    // Having a room in the peer does not prove membership: it is set when the join is queued, and
    // that join may have been refused since.
    Member* me = Find(peer);
    if (!me) return peer->SendError(ErrorCode::kNotInRoom, "not in a room", "setMaster");
    if (me->actor != master_) {
      return peer->SendError(ErrorCode::kNotMaster, "only the master client may do this",
                             "setMaster");
    }
    if (!FindActor(actor)) {
      return peer->SendError(ErrorCode::kBadActor, "no such player in the room", "setMaster");
    }
    master_ = actor;
    SendAll(Shared(json{{"ev", "masterChanged"}, {"actor", actor}, {"by", me->actor}}));
  }

  void SetRoomProps(const std::shared_ptr<Peer>& peer, const Command& cmd) {
    Member* me = Find(peer);
    if (!me) return peer->SendError(ErrorCode::kNotInRoom, "not in a room", "setRoomProps");
    if (me->actor != master_) {
      return peer->SendError(ErrorCode::kNotMaster, "only the master client may do this",
                             "setRoomProps");
    }
    json merged = props_;
    Merge(merged, cmd.props);
    if (merged.size() > service_.options_.limits.maxProperties) {
      return peer->SendError(ErrorCode::kTooManyProperties, "too many room properties",
                             "setRoomProps");
    }
    props_ = std::move(merged);
    bool wasVisible = visible_;
    if (cmd.hasOpen) open_ = cmd.open;
    if (cmd.hasVisible) visible_ = cmd.visible;
    {
      std::lock_guard lock(service_.dirMutex_);
      dProps = props_;
      dOpen = open_;
      dVisible = visible_;
      if (service_.cluster_) service_.cluster_->Update(service_.DirectoryView(*this), {});
    }
    if (wasVisible || visible_) service_.LobbyChanged();
    json ev = {{"ev", "roomProps"}, {"props", cmd.props}, {"open", open_},
               {"visible", visible_}, {"by", me->actor}};
    SendAll(Shared(ev));
  }

  // Changes the sender's own properties, so unlike the room's they need no master role. As there,
  // a copy is merged and checked before it replaces the old set.
  void SetPlayerProps(const std::shared_ptr<Peer>& peer, const Command& cmd) {
    Member* me = Find(peer);
    if (!me) return peer->SendError(ErrorCode::kNotInRoom, "not in a room", "setPlayerProps");
    json merged = me->props;
    Merge(merged, cmd.props);
    if (merged.size() > service_.options_.limits.maxProperties) {
      return peer->SendError(ErrorCode::kTooManyProperties, "too many player properties",
                             "setPlayerProps");
    }
    me->props = std::move(merged);
    SendAll(Shared(json{{"ev", "playerProps"}, {"actor", me->actor}, {"props", cmd.props}}));
  }

  void Call(const std::shared_ptr<Peer>& peer, const Command& cmd, double received) {
    Member* me = Find(peer);
    if (!me) return peer->SendError(ErrorCode::kNotInRoom, "not in a room", "call");
    // The sender is the one the server knows; anything the client claimed was never read.
    std::string text;
    std::string args = cmd.args.dump(-1, ' ', false, json::error_handler_t::replace);
    text.reserve(args.size() + cmd.method.size() + 48);
    text += R"({"ev":"call","method":")";
    text += cmd.method;  // a validated key: no characters that need escaping
    text += R"(","sender":)";
    text += std::to_string(me->actor);
    text += R"(,"args":)";
    text += args;
    // The network time the call went out at, so every device stamps it alike.
    text += R"(,"serverTime":)";
    text += fmt::format("{}", service_.NetworkNow());
    text += '}';
    auto message = std::make_shared<const std::string>(std::move(text));
    if (cmd.target == Target::kAll) {
      SendAll(message);
    } else if (Member* master = FindActor(master_)) {
      master->peer->Send(message);
    }
    service_.counters_.callsRelayed->Add();
    service_.counters_.relayLatency->Observe(service_.Now() - received);
  }

  // Several nodes: the directory answered this room's creation. Without a creator (refused,
  // or the creator left meanwhile) the room ends, and the joins that waited for it fail.
  void DirectoryAnswered(const std::shared_ptr<Peer>& creator) {
    awaitingDirectory = false;
    std::vector<Waiting> waiting;
    waiting.swap(waiting_);
    if (creator) {
      Join(creator, true, true);
      for (auto& w : waiting) Join(w.peer, false, w.reserved, w.token, w.op);
      return;
    }
    for (auto& w : waiting) {
      w.peer->SendError(ErrorCode::kRoomNotFound, "no room of that name", w.op);
      w.peer->ClearRoomIf(this);
      if (!w.token.empty()) service_.cluster_->Release(name, w.token);
    }
    End();
  }

  const std::string name;
  const std::uint64_t seq;
  // The directory's view, under the service's directory mutex.
  bool dVisible = true, dOpen = true, dListed = true;
  int dCount = 0, dReserved = 0, dMax = 4;
  json dProps = json::object();
  std::vector<std::string> dLobbyProps;
  std::string dAge;  // several nodes: the shared directory's creation stamp, once it has one
  // Several nodes: set before the room is shared, then touched in the queue only; joins wait
  // until the directory has answered the creation.
  bool awaitingDirectory = false;

 private:
  struct Member {
    std::shared_ptr<Peer> peer;
    int actor;
    std::string nickname;
    json props;
  };
  struct Waiting {
    std::shared_ptr<Peer> peer;
    bool reserved;
    std::string token;
    const char* op;
  };

  static void RemoveNulls(json& props) {
    for (auto it = props.begin(); it != props.end();) {
      if (it->is_null()) {
        // erase returns the next element, so the iterator advances by itself only when an entry is
        // kept.
        it = props.erase(it);
      } else {
        ++it;
      }
    }
  }
  // A null value removes the key.
  static void Merge(json& into, const json& changes) {
    for (auto it = changes.begin(); it != changes.end(); ++it) {
      if (it->is_null()) {
        into.erase(it.key());
      } else {
        into[it.key()] = it.value();
      }
    }
  }

  // The pointer is good only until members_ changes, since adding or erasing a member can move the
  // others.
  Member* Find(const std::shared_ptr<Peer>& peer) {
    for (auto& m : members_) {
      if (m.peer == peer) return &m;
    }
    return nullptr;
  }
  Member* FindActor(int actor) {
    for (auto& m : members_) {
      if (m.actor == actor) return &m;
    }
    return nullptr;
  }
  static json PlayerJson(const Member& m) {
    return {{"actor", m.actor}, {"nickname", m.nickname}, {"props", m.props}};
  }
  json Snapshot() const {
    json players = json::array();
    for (const auto& m : members_) players.push_back(PlayerJson(m));
    return {{"name", name},       {"visible", visible_},      {"open", open_},
            {"maxPlayers", maxPlayers_}, {"props", props_},   {"lobbyProps", lobbyProps_},
            {"master", master_},  {"players", players}};
  }
  void SendAll(const std::shared_ptr<const std::string>& message) {
    // The recipients' connections lie apart in memory: fetch them all before the first send.
    for (auto& m : members_) m.peer->PrefetchConnection();
    for (auto& m : members_) m.peer->Send(message);
  }
  void SendOthers(const std::shared_ptr<const std::string>& message, const Peer* except) {
    for (auto& m : members_) {
      if (m.peer.get() != except) m.peer->Send(message);
    }
  }
  // Runs its body once and is final, since nothing sets ended_ back. RoomEnded locks dirMutex_, so
  // it must not be held here.
  void End() {
    if (ended_) return;
    ended_ = true;
    service_.RoomEnded(this);
  }

  RoomService& service_;
  SerialQueue queue_;
  // Touched in the queue only.
  bool visible_ = true, open_ = true;
  int maxPlayers_ = 4;
  json props_ = json::object();
  std::vector<std::string> lobbyProps_;
  std::vector<Member> members_;
  std::vector<Waiting> waiting_;  // joins that came before the directory answered
  int nextActor_ = 1;
  int master_ = 0;
  bool ended_ = false;
};

void Peer::OnMessage(std::string_view text) {
  double received = service_.Now();
  const auto& options = service_.options_;
  Command cmd;
  ParseError error;
  if (!ParseCommand(text, options.limits, &cmd, &error)) {
    SendError(error.code, error.message, error.op);
    if (error.code == ErrorCode::kMalformed || error.code == ErrorCode::kTooLarge) {
      if (++malformed_ >= options.maxMalformed) {
        service_.counters_.dropped->Add();
        CloseConnection("too many malformed messages");
      }
    }
    return;
  }
  if (!hello_) {
    if (cmd.op != Op::kHello) {
      return SendError(ErrorCode::kHelloFirst, "send hello first", OpName(cmd.op));
    }
    if (cmd.version != options.gameVersion) {
      SendError(ErrorCode::kBadVersion,
                "game version " + cmd.version + " is not served here; this server serves " +
                    options.gameVersion,
                "hello");
      CloseConnection("wrong game version");
      return;
    }
    hello_ = true;
    nickname = cmd.nickname;
    json welcome = {{"ev", "welcome"},
                    {"serverTime", service_.NetworkNow()},
                    {"timeScale", options.timeScale},
                    {"idleTimeout", options.idleTimeoutSeconds},
                    {"maxKeepAlive", options.maxKeepAliveSeconds},
                    {"maxMessageBytes", options.limits.maxMessageBytes},
                    {"callsPerSecond", options.callsPerSecond}};
    Send(Shared(welcome));
    return;
  }
  switch (cmd.op) {
    case Op::kHello:
      return SendError(ErrorCode::kMalformed, "hello was sent already", "hello");
    case Op::kCall:
    case Op::kSetRoomProps:
    case Op::kSetPlayerProps:
      if (!TakeToken(received)) {
        return SendError(ErrorCode::kRateLimited,
                         "more than " + fmt::format("{}", options.callsPerSecond) +
                             " calls per second",
                         OpName(cmd.op));
      }
      break;
    default:
      break;
  }
  service_.Handle(shared_from_this(), cmd, received);
}

void AddCommandLineOptions(CLI::App& app, RoomServiceOptions& o) {
  app.add_option("--game-version", o.gameVersion, "the only game version the rooms accept")
      ->capture_default_str();
  app.add_option("--max-message-bytes", o.limits.maxMessageBytes, "largest room message")
      ->capture_default_str();
  app.add_option("--max-calls-per-second", o.callsPerSecond,
                 "remote calls and property writes per second per connection")
      ->capture_default_str();
  app.add_option("--time-scale", o.timeScale,
                 "tests only: how many times faster than real time the network clock runs")
      ->check(CLI::Range(0.001, 10000.0))
      ->capture_default_str();
  app.add_option("--max-rooms", o.maxRooms, "rooms the server may hold")->capture_default_str();
  app.add_option("--max-connections-per-address", o.maxConnectionsPerAddress,
                 "room connections from one IP address")
      ->capture_default_str();
  app.add_option("--max-properties", o.limits.maxProperties, "properties per room and player")
      ->capture_default_str();
  app.add_option("--idle-timeout", o.idleTimeoutSeconds,
                 "seconds after which a silent room connection is dropped")
      ->capture_default_str();
  app.add_option("--max-keep-alive", o.maxKeepAliveSeconds,
                 "longest keep-alive in seconds a client in the background may ask for")
      ->capture_default_str();
  AddClusterCommandLineOptions(app, o.cluster);
}

RoomService::RoomService(RoomServiceOptions options, http::Metrics& metrics)
    : options_(std::move(options)), start_(std::chrono::steady_clock::now()) {
  counters_.connections = &metrics.AddGauge("dorir29_rooms_connections",
                                            "Connections to the room service.");
  counters_.rooms = &metrics.AddGauge("dorir29_rooms_rooms", "Rooms open now.");
  counters_.callsRelayed = &metrics.AddCounter("dorir29_rooms_calls_relayed_total",
                                               "Remote calls relayed.");
  counters_.messagesOut = &metrics.AddCounter("dorir29_rooms_messages_sent_total",
                                              "Messages sent to room clients.");
  counters_.errors = &metrics.AddCounter("dorir29_rooms_errors_total",
                                         "Error events sent to room clients.");
  counters_.dropped = &metrics.AddCounter("dorir29_rooms_connections_dropped_total",
                                          "Connections closed for misbehaving.");
  counters_.relayLatency = &metrics.AddHistogram(
      "dorir29_rooms_relay_latency_seconds",
      "From receiving a call to handing it to every recipient's connection.",
      {0.00001, 0.00005, 0.0001, 0.0005, 0.001, 0.005, 0.01, 0.05, 0.1});
  if (!options_.cluster.redisUrl.empty()) {
    counters_.redirects = &metrics.AddCounter(
        "dorir29_rooms_redirects_total", "Players sent on to the node that holds their room.");
    counters_.directoryUp = &metrics.AddGauge(
        "dorir29_rooms_directory_up", "1 while the room directory shared through Redis answers.");
    ClusterOptions cluster = options_.cluster;
    cluster.lobbyUpdateSeconds = options_.lobbyUpdateSeconds;
    Cluster::Hooks hooks;
    hooks.lobbyChanged = [this] {
      counters_.directoryUp->Set(cluster_ && cluster_->Available() ? 1 : 0);
      LobbyChanged();
    };
    hooks.localRooms = [this] { return ListedRooms(); };
    cluster_ = std::make_unique<Cluster>(std::move(cluster), std::move(hooks));
  }
  lobbyThread_ = std::thread([this] { LobbyLoop(); });
}

RoomService::~RoomService() {
  if (cluster_) cluster_->Stop();
  {
    std::lock_guard lock(lobbyThreadMutex_);
    stopLobby_ = true;
  }
  lobbyWake_.notify_all();
  lobbyThread_.join();
}

// Seconds since the service was constructed, on a clock that does not go backwards. The serverTime
// sent to clients is this value, not a time of day.
double RoomService::Now() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

std::size_t RoomService::RoomCount() const {
  std::lock_guard lock(dirMutex_);
  return byName_.size();
}

bool RoomService::StartCluster(const std::string& nodeUrl, std::string* error) {
  if (!cluster_) {
    *error = "no Redis address was given";
    return false;
  }
  return cluster_->Start(nodeUrl, error);
}

// Admits a connection and returns its peer, or sends an error, closes the connection and returns
// null. Admission adds to peers_ and perAddress_, which Closed undoes.
std::shared_ptr<http::WsPeer> RoomService::Open(std::shared_ptr<http::WsConnection> connection) {
  std::unique_lock lock(dirMutex_);
  if (shuttingDown_) {
    lock.unlock();
    connection->Send(std::make_shared<const std::string>(
        ErrorEvent(ErrorCode::kShuttingDown, "the server is shutting down", "")));
    connection->Close("server shutting down");
    return nullptr;
  }
  int& count = perAddress_[connection->RemoteAddress()];
  if (count >= options_.maxConnectionsPerAddress) {
    // The lookup above creates an entry of 0 for a new address. With a limit of 0 the refusal
    // would leave it behind, so it is removed.
    if (count == 0) perAddress_.erase(connection->RemoteAddress());
    lock.unlock();
    counters_.errors->Add();
    connection->Send(std::make_shared<const std::string>(ErrorEvent(
        ErrorCode::kTooManyConnections,
        "more than " + std::to_string(options_.maxConnectionsPerAddress) +
            " connections from one address",
        "")));
    connection->Close("too many connections from one address");
    return nullptr;
  }
  ++count;
  auto peer = std::make_shared<Peer>(*this, connection);
  peers_.insert(peer);
  lock.unlock();
  counters_.connections->Add(1);
  connection->SetIdleTimeout(options_.idleTimeoutSeconds);
  return peer;
}

void RoomService::Closed(const std::shared_ptr<Peer>& peer) {
  peer->closed = true;
  {
    std::lock_guard lock(dirMutex_);
    if (peers_.erase(peer) == 0) return;
    lobby_.erase(peer);
    auto it = perAddress_.find(peer->Address());
    if (it != perAddress_.end() && --it->second <= 0) perAddress_.erase(it);
  }
  counters_.connections->Add(-1);
  if (auto room = peer->TakeRoom()) {
    room->Post([room, peer] { room->Leave(peer, true); });
  }
}

void RoomService::Shutdown() {
  // Other nodes stop sending players here before the connections close.
  if (cluster_) cluster_->Stop();
  std::vector<std::shared_ptr<Peer>> all;
  {
    std::lock_guard lock(dirMutex_);
    shuttingDown_ = true;
    all.assign(peers_.begin(), peers_.end());
  }
  auto message = std::make_shared<const std::string>(
      json{{"ev", "shutdown"}, {"message", "the server is shutting down"}}.dump());
  for (auto& p : all) p->Send(message);
}

void RoomService::Handle(const std::shared_ptr<Peer>& peer, Command& cmd, double received) {
  switch (cmd.op) {
    case Op::kHello:
      return;
    case Op::kPing:
      peer->Send(Shared(json{{"ev", "pong"}, {"t", cmd.clientTime}, {"serverTime", NetworkNow()}}));
      return;
    case Op::kKeepAlive: {
      double granted = cmd.seconds <= options_.idleTimeoutSeconds
                           ? options_.idleTimeoutSeconds
                           : std::min(cmd.seconds, options_.maxKeepAliveSeconds);
      peer->SetIdleTimeout(granted);
      peer->Send(Shared(json{{"ev", "keepAlive"}, {"granted", granted}}));
      return;
    }
    case Op::kJoinLobby: {
      if (peer->directoryPending) return Defer(peer, cmd, received);
      {
        std::lock_guard lock(dirMutex_);
        lobby_.insert(peer);
      }
      peer->Send(Shared(json{{"ev", "joinedLobby"}}));
      peer->Send(RoomListEvent());
      return;
    }
    case Op::kLeaveLobby: {
      if (peer->directoryPending) return Defer(peer, cmd, received);
      {
        std::lock_guard lock(dirMutex_);
        lobby_.erase(peer);
      }
      peer->Send(Shared(json{{"ev", "leftLobby"}}));
      return;
    }
    case Op::kCreateRoom:
      if (peer->directoryPending) return Defer(peer, cmd, received);
      return CreateRoom(peer, cmd, received);
    case Op::kJoinRoom:
      if (peer->directoryPending) return Defer(peer, cmd, received);
      if (cluster_) return DirectoryJoin(peer, cmd);
      return JoinRoom(peer, cmd.name);
    case Op::kJoinRandom:
      if (peer->directoryPending) return Defer(peer, cmd, received);
      if (cluster_) return DirectoryJoin(peer, cmd);
      return JoinRandom(peer, cmd);
    case Op::kLeaveRoom: {
      if (peer->directoryPending) return Defer(peer, cmd, received);
      auto room = peer->TakeRoom();
      if (!room) return peer->SendError(ErrorCode::kNotInRoom, "not in a room", "leaveRoom");
      room->Post([room, peer] { room->Leave(peer, false); });
      return;
    }
    default:
      break;
  }
  auto room = peer->GetRoom();
  if (!room) {
    if (peer->directoryPending) return Defer(peer, cmd, received);
    return peer->SendError(ErrorCode::kNotInRoom, "not in a room", OpName(cmd.op));
  }
  switch (cmd.op) {
    case Op::kSetMaster:
      room->Post([room, peer, actor = cmd.actor] { room->SetMaster(peer, actor); });
      break;
    case Op::kSetRoomProps:
      room->Post([room, peer, cmd = std::move(cmd)] { room->SetRoomProps(peer, cmd); });
      break;
    case Op::kSetPlayerProps:
      room->Post([room, peer, cmd = std::move(cmd)] { room->SetPlayerProps(peer, cmd); });
      break;
    case Op::kCall:
      room->Post([room, peer, cmd = std::move(cmd), received] { room->Call(peer, cmd, received); });
      break;
    default:
      break;
  }
}

void RoomService::CreateRoom(const std::shared_ptr<Peer>& peer, Command& cmd, double) {
  if (peer->GetRoom()) {
    return peer->SendError(ErrorCode::kAlreadyInRoom, "already in a room", "createRoom");
  }
  std::shared_ptr<Room> room;
  bool drain = false;
  {
    std::lock_guard lock(dirMutex_);
    if (byName_.count(cmd.name)) {
      peer->SendError(ErrorCode::kRoomNameTaken, "a room of that name exists", "createRoom");
      return;
    }
    if (static_cast<int>(byName_.size()) >= options_.maxRooms) {
      peer->SendError(ErrorCode::kTooManyRooms, "the server holds as many rooms as it may",
                      "createRoom");
      return;
    }
    if (cluster_ && !cluster_->Available()) {
      peer->SendError(ErrorCode::kDirectoryUnavailable,
                      "the room directory cannot be reached; try again shortly", "createRoom");
      return;
    }
    room = std::make_shared<Room>(*this, cmd.name, nextRoomSeq_++);
    room->Setup(cmd);
    room->dReserved = 1;  // the creator
    byName_[room->name] = room;
    byAge_[room->seq] = room;
    if (cluster_) {
      // Unlisted, and joined by nobody, until the name is known to be free on every node.
      room->dListed = false;
      room->awaitingDirectory = true;
      DirectoryCreate(peer, room);
    } else {
      peer->SetRoom(room);
      // Queued under the lock so that any join found through the directory comes after it.
      drain = room->Queue([room, peer] { room->Join(peer, true, true); });
    }
  }
  counters_.rooms->Add(1);
  if (cluster_) return;
  if (room->dVisible) LobbyChanged();
  if (drain) room->Drain();
}

// Checks only that the name exists. Whether the room is open and has a seat is left to Join, which
// sees the real state.
void RoomService::JoinRoom(const std::shared_ptr<Peer>& peer, const std::string& name) {
  if (peer->GetRoom()) {
    return peer->SendError(ErrorCode::kAlreadyInRoom, "already in a room", "joinRoom");
  }
  std::shared_ptr<Room> room;
  bool drain = false;
  {
    std::lock_guard lock(dirMutex_);
    auto it = byName_.find(name);
    if (it == byName_.end()) {
      peer->SendError(ErrorCode::kRoomNotFound, "no room of that name", "joinRoom");
      return;
    }
    room = it->second;
    // Set before the join is queued: another thread may already be draining this room, and a
    // refusal must find the pointer in place to clear it.
    peer->SetRoom(room);
    drain = room->Queue([room, peer] { room->Join(peer, false, false); });
  }
  if (drain) room->Drain();
}

void RoomService::JoinRandom(const std::shared_ptr<Peer>& peer, Command& cmd) {
  if (peer->GetRoom()) {
    return peer->SendError(ErrorCode::kAlreadyInRoom, "already in a room", "joinRandom");
  }
  std::shared_ptr<Room> room;
  bool drain = false;
  {
    std::lock_guard lock(dirMutex_);
    room = ReserveLocalRandom(cmd);
    if (room) {
      peer->SetRoom(room);
      drain = room->Queue([room, peer] { room->Join(peer, false, true, {}, "joinRandom"); });
    }
  }
  if (!room) {
    // With several nodes this search covers only this node's rooms (the directory is away).
    if (cluster_) {
      return peer->SendError(ErrorCode::kDirectoryUnavailable,
                             "no open room matches here, and the room directory cannot be "
                             "reached; try again shortly",
                             "joinRandom");
    }
    return peer->SendError(ErrorCode::kNoMatchFound, "no open room matches", "joinRandom");
  }
  if (drain) room->Drain();
}

std::shared_ptr<Room> RoomService::ReserveLocalRandom(const Command& cmd) {
  for (auto& [seq, candidate] : byAge_) {
    Room& r = *candidate;
    if (!r.dListed || !r.dVisible || !r.dOpen || r.dCount + r.dReserved >= r.dMax) continue;
    if (cmd.maxPlayers != 0 && r.dMax != cmd.maxPlayers) continue;
    bool match = true;
    for (auto it = cmd.props.begin(); it != cmd.props.end() && match; ++it) {
      auto have = r.dProps.find(it.key());
      // Equal as typed values: the integer 5 and the double 5.0 are different values.
      match = have != r.dProps.end() && have->type() == it->type() && *have == *it;
    }
    if (!match) continue;
    ++r.dReserved;
    return candidate;
  }
  return nullptr;
}

void RoomService::RoomEnded(Room* room) {
  bool wasVisible = false;
  {
    std::lock_guard lock(dirMutex_);
    auto it = byName_.find(room->name);
    if (it == byName_.end() || it->second.get() != room) return;
    wasVisible = room->dVisible;
    room->dListed = false;
    byAge_.erase(room->seq);
    byName_.erase(it);
    if (cluster_) cluster_->End(room->name);
  }
  counters_.rooms->Add(-1);
  if (wasVisible) LobbyChanged();
}

std::shared_ptr<const std::string> RoomService::RoomListEvent() {
  // Several nodes: every node's rooms, as the directory lists them (while it can be reached).
  if (cluster_) {
    if (auto event = cluster_->RoomListEvent()) return event;
  }
  json rooms = json::array();
  {
    std::lock_guard lock(dirMutex_);
    for (auto& [seq, r] : byAge_) {
      if (!r->dVisible || !r->dListed) continue;
      json props = json::object();
      for (const auto& key : r->dLobbyProps) {
        if (auto it = r->dProps.find(key); it != r->dProps.end()) props[key] = *it;
      }
      rooms.push_back({{"name", r->name},
                       {"players", r->dCount},
                       {"maxPlayers", r->dMax},
                       {"open", r->dOpen},
                       {"props", std::move(props)}});
    }
  }
  return Shared(json{{"ev", "roomList"}, {"rooms", std::move(rooms)}});
}

void RoomService::LobbyLoop() {
  std::unique_lock lock(lobbyThreadMutex_);
  std::shared_ptr<const std::string> last;  // the directory's list, sent already
  while (!stopLobby_) {
    lobbyWake_.wait_for(lock, std::chrono::duration<double>(options_.lobbyUpdateSeconds));
    if (stopLobby_) break;
    if (!lobbyDirty_.exchange(false)) continue;
    std::vector<std::shared_ptr<Peer>> listeners;
    {
      std::lock_guard dirLock(dirMutex_);
      listeners.assign(lobby_.begin(), lobby_.end());
    }
    if (listeners.empty()) continue;
    auto message = RoomListEvent();
    if (message == last) continue;
    if (cluster_) last = message;
    for (auto& p : listeners) p->Send(message);
  }
}

// ---- Several nodes ----
// Directory answers come on the directory's thread; each is handed to the asking peer's
// connection thread, where its commands run, so a peer's commands keep their order and
// nothing else of the service waits for Redis.

void RoomService::Defer(const std::shared_ptr<Peer>& peer, Command& cmd, double received) {
  auto& deferred = peer->Dir().deferred;
  if (deferred.size() >= kMaxDeferred) {
    return peer->SendError(ErrorCode::kRateLimited, "too many commands while a join is under way",
                           OpName(cmd.op));
  }
  deferred.emplace_back(std::move(cmd), received);
}

void RoomService::ResumeDeferred(const std::shared_ptr<Peer>& peer) {
  if (!peer->HasDir()) return;
  auto& deferred = peer->Dir().deferred;
  while (!peer->directoryPending && !deferred.empty()) {
    auto [cmd, received] = std::move(deferred.front());
    deferred.erase(deferred.begin());
    Handle(peer, cmd, received);
  }
}

DirectoryRoom RoomService::DirectoryView(const Room& r, int players) const {
  DirectoryRoom d;
  d.name = r.name;
  d.maxPlayers = r.dMax;
  d.players = players >= 0 ? players : r.dCount;
  d.open = r.dOpen;
  d.visible = r.dVisible;
  json listed = json::object();
  for (const auto& key : r.dLobbyProps) {
    if (auto it = r.dProps.find(key); it != r.dProps.end()) listed[key] = *it;
  }
  d.entry = json{{"name", r.name},
                 {"players", d.players},
                 {"maxPlayers", r.dMax},
                 {"open", r.dOpen},
                 {"props", std::move(listed)}}
                .dump(-1, ' ', false, json::error_handler_t::replace);
  for (auto it = r.dProps.begin(); it != r.dProps.end(); ++it) {
    d.props.emplace_back(it.key(), ValueText(it.value()));
  }
  d.age = r.dAge;
  return d;
}

std::vector<DirectoryRoom> RoomService::ListedRooms() {
  // Room by room, so that the rooms and joins of a busy node wait for one view at a time. A
  // change made meanwhile sends its own update, which the directory applies after these.
  std::vector<std::shared_ptr<Room>> rooms;
  {
    std::lock_guard lock(dirMutex_);
    rooms.reserve(byAge_.size());
    for (auto& [seq, room] : byAge_) rooms.push_back(room);
  }
  std::vector<DirectoryRoom> out;
  out.reserve(rooms.size());
  for (const auto& room : rooms) {
    std::lock_guard lock(dirMutex_);
    // A room whose creation the directory has not answered yet is left to that answer; one
    // that ended meanwhile is unlisted already.
    if (room->dListed && !room->dAge.empty()) out.push_back(DirectoryView(*room));
  }
  return out;
}

void RoomService::DirectoryCreate(const std::shared_ptr<Peer>& peer,
                                  const std::shared_ptr<Room>& room) {
  // Called with dirMutex_ held, so a local join that finds the room asks the directory after
  // this (one connection, in order).
  peer->directoryPending = true;
  auto self = shared_from_this();
  cluster_->Create(DirectoryView(*room, 1), [self, peer, room](const DirectoryAnswer& answer) {
    peer->Post([self, peer, room, answer] { self->Created(peer, room, answer); });
  });
}

void RoomService::Created(const std::shared_ptr<Peer>& peer, const std::shared_ptr<Room>& room,
                          const DirectoryAnswer& answer) {
  peer->directoryPending = false;
  bool ok = answer.status == DirectoryAnswer::Status::kOk;
  if (ok && !peer->closed) {
    {
      std::lock_guard lock(dirMutex_);
      room->dListed = true;
      room->dAge = answer.age;
      peer->SetRoom(room);
    }
    room->Post([room, peer] { room->DirectoryAnswered(peer); });
  } else {
    if (answer.status == DirectoryAnswer::Status::kTaken) {
      peer->SendError(ErrorCode::kRoomNameTaken, "a room of that name exists", "createRoom");
    } else if (!ok) {
      peer->SendError(ErrorCode::kDirectoryUnavailable,
                      "the room directory cannot be reached; try again shortly", "createRoom");
    }
    room->Post([room] { room->DirectoryAnswered(nullptr); });
  }
  ResumeDeferred(peer);
}

void RoomService::DirectoryJoin(const std::shared_ptr<Peer>& peer, Command& cmd) {
  const char* op = cmd.op == Op::kJoinRandom ? "joinRandom" : "joinRoom";
  if (peer->GetRoom()) return peer->SendError(ErrorCode::kAlreadyInRoom, "already in a room", op);
  // A seat this player was sent elsewhere for, and did not take, is given back.
  ReleaseClaim(peer);
  std::string token = cmd.claim.empty() ? cluster_->NewToken() : cmd.claim;
  peer->directoryPending = true;
  auto self = shared_from_this();
  auto done = [self, peer, cmd, token](const DirectoryAnswer& answer) {
    peer->Post([self, peer, cmd, token, answer] { self->Claimed(peer, cmd, token, answer); });
  };
  if (cmd.op == Op::kJoinRandom) {
    std::vector<std::pair<std::string, std::string>> want;
    for (auto it = cmd.props.begin(); it != cmd.props.end(); ++it) {
      want.emplace_back(it.key(), ValueText(it.value()));
    }
    cluster_->ClaimRandom(want, cmd.maxPlayers, token, std::move(done));
    return;
  }
  std::lock_guard lock(dirMutex_);
  // A room of this node is asked for as this node's: a name another node took while Redis
  // was away does not send the player there.
  bool here = byName_.count(cmd.name) > 0;
  cluster_->Claim(cmd.name, here, token, std::move(done));
}

void RoomService::Claimed(const std::shared_ptr<Peer>& peer, const Command& cmd,
                          const std::string& token, const DirectoryAnswer& answer) {
  peer->directoryPending = false;
  const bool random = cmd.op == Op::kJoinRandom;
  const char* op = random ? "joinRandom" : "joinRoom";
  using Status = DirectoryAnswer::Status;
  if (peer->closed) {
    if (answer.status == Status::kOk) cluster_->Release(answer.room, token);
    return;
  }
  switch (answer.status) {
    case Status::kOk:
      if (answer.node == cluster_->NodeId()) {
        if (!SeatHere(peer, answer.room, op, token)) {
          cluster_->Release(answer.room, token);
          if (random) {
            peer->SendError(ErrorCode::kNoMatchFound, "no open room matches", op);
          } else {
            peer->SendError(ErrorCode::kRoomNotFound, "no room of that name", op);
          }
        }
      } else {
        peer->Dir().claimRoom = answer.room;
        peer->Dir().claimToken = token;
        counters_.redirects->Add();
        peer->Send(Shared(json{{"ev", "redirect"},
                               {"op", op},
                               {"name", answer.room},
                               {"url", answer.url},
                               {"claim", token}}));
      }
      break;
    case Status::kUnavailable: {
      // The rooms this node holds are still served.
      if (random) {
        Command local = cmd;
        JoinRandom(peer, local);
      } else if (!SeatHere(peer, cmd.name, op, {})) {
        peer->SendError(ErrorCode::kDirectoryUnavailable,
                        "the room directory cannot be reached; try again shortly", op);
      }
      break;
    }
    case Status::kNone:
      if (random) {
        peer->SendError(ErrorCode::kNoMatchFound, "no open room matches", op);
      } else if (!SeatHere(peer, cmd.name, op, {})) {  // one the directory does not list
        peer->SendError(ErrorCode::kRoomNotFound, "no room of that name", op);
      }
      break;
    case Status::kClosed:
      peer->SendError(ErrorCode::kRoomClosed, "the room is closed", op);
      break;
    case Status::kFull:
      peer->SendError(ErrorCode::kRoomFull, "the room is full", op);
      break;
    case Status::kTaken:
      break;
  }
  ResumeDeferred(peer);
}

bool RoomService::SeatHere(const std::shared_ptr<Peer>& peer, const std::string& name,
                           const char* op, const std::string& token) {
  std::shared_ptr<Room> room;
  bool drain = false;
  {
    std::lock_guard lock(dirMutex_);
    auto it = byName_.find(name);
    if (it == byName_.end()) return false;
    room = it->second;
    peer->SetRoom(room);
    drain = room->Queue([room, peer, token, op] { room->Join(peer, false, false, token, op); });
  }
  if (drain) room->Drain();
  return true;
}

void RoomService::ReleaseClaim(const std::shared_ptr<Peer>& peer) {
  if (!peer->HasDir() || peer->Dir().claimToken.empty()) return;
  auto& d = peer->Dir();
  cluster_->Release(d.claimRoom, d.claimToken);
  d.claimRoom.clear();
  d.claimToken.clear();
}

}  // namespace server::rooms
