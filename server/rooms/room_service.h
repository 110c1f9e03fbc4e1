// The room service at WebSocket "/rooms": lobby, rooms of up to four players with actor
// numbers and a master client, room and player properties, remote calls stamped with their
// sender, and the network clock. State is in memory; a room ends when its last player leaves.
//
// Each room runs its commands through its own serial queue (a strand), so everything in one
// room happens in one order, whichever I/O thread received it. The directory of rooms and the
// lobby are shared under one mutex, held briefly.
//
// With a Redis address (options.cluster) the node is one of several that act as one service:
// names, seats and the lobby go through the shared directory (cluster.h), and a player who
// asks for a room of another node is told where it is (the "redirect" event). Without one,
// none of that code runs.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "server/http/metrics.h"
#include "server/http/websocket.h"
#include "server/rooms/cluster.h"
#include "server/rooms/protocol.h"

namespace CLI {
class App;
}

namespace server::rooms {

struct RoomServiceOptions {
  std::string gameVersion = "1.0.0";
  Limits limits;
  double callsPerSecond = 50;          // per connection, with bursts of as many
  int maxRooms = 10000;
  int maxConnectionsPerAddress = 32;
  int maxMalformed = 5;                // malformed frames before the connection is closed
  double idleTimeoutSeconds = 10;      // silent connections are dropped after this
  double maxKeepAliveSeconds = 60;     // the most a client in the background may ask for
  double lobbyUpdateSeconds = 0.5;     // how often changed room lists reach the lobby
  ClusterOptions cluster;              // a Redis address makes this node one of several
  // Tests and simulations only: the network clock runs this many times faster than real time,
  // so a match's waits pass quickly on every device alike. Limits and timeouts stay real.
  double timeScale = 1;
};

void AddCommandLineOptions(CLI::App& app, RoomServiceOptions& options);

class Room;
class Peer;

class RoomService : public http::WsService,
                    public std::enable_shared_from_this<RoomService> {
 public:
  RoomService(RoomServiceOptions options, http::Metrics& metrics);
  ~RoomService() override;

  std::shared_ptr<http::WsPeer> Open(std::shared_ptr<http::WsConnection> connection) override;
  void Shutdown() override;
  bool BatchAsJsonArray() const override { return true; }

  // Seconds on the server's monotonic clock: the network time of every room.
  double Now() const;
  // The network time that rooms share: Now() times the time scale.
  double NetworkNow() const { return Now() * options_.timeScale; }
  const RoomServiceOptions& Options() const { return options_; }
  std::size_t RoomCount() const;

  // With options.cluster.redisUrl: joins the other nodes, announcing this node at nodeUrl.
  // Until then (and while Redis is away) new rooms are refused. False for a bad address.
  bool StartCluster(const std::string& nodeUrl, std::string* error);
  // Null when this node serves alone.
  const Cluster* GetCluster() const { return cluster_.get(); }

 private:
  friend class Room;
  friend class Peer;

  struct Counters {
    http::Gauge* connections;
    http::Gauge* rooms;
    http::Counter* callsRelayed;
    http::Counter* messagesOut;
    http::Counter* errors;
    http::Counter* dropped;
    http::Histogram* relayLatency;
    http::Counter* redirects = nullptr;  // several nodes only
    http::Gauge* directoryUp = nullptr;
  };

  void Handle(const std::shared_ptr<Peer>& peer, Command& cmd, double received);
  void CreateRoom(const std::shared_ptr<Peer>& peer, Command& cmd, double received);
  void JoinRoom(const std::shared_ptr<Peer>& peer, const std::string& name);
  void JoinRandom(const std::shared_ptr<Peer>& peer, Command& cmd);
  // Called with dirMutex_ held: the oldest local room that a join random may fill, reserved.
  std::shared_ptr<Room> ReserveLocalRandom(const Command& cmd);
  void Closed(const std::shared_ptr<Peer>& peer);

  // ---- Several nodes ----
  // A command that came while the peer's create or join waits for the directory: kept, and
  // handled in order once the answer is in.
  void Defer(const std::shared_ptr<Peer>& peer, Command& cmd, double received);
  void ResumeDeferred(const std::shared_ptr<Peer>& peer);
  void DirectoryCreate(const std::shared_ptr<Peer>& peer, const std::shared_ptr<Room>& room);
  void Created(const std::shared_ptr<Peer>& peer, const std::shared_ptr<Room>& room,
               const DirectoryAnswer& answer);
  void DirectoryJoin(const std::shared_ptr<Peer>& peer, Command& cmd);
  void Claimed(const std::shared_ptr<Peer>& peer, const Command& cmd, const std::string& token,
               const DirectoryAnswer& answer);
  // Seats the peer in a room of this node; false when there is no such room.
  bool SeatHere(const std::shared_ptr<Peer>& peer, const std::string& name, const char* op,
                const std::string& token);
  void ReleaseClaim(const std::shared_ptr<Peer>& peer);
  // The directory's view of a room (with this many players, -1: as seated); dirMutex_ held.
  DirectoryRoom DirectoryView(const Room& room, int players = -1) const;
  std::vector<DirectoryRoom> ListedRooms();
  // Called from a room's queue; removes the room from the directory if it is still there.
  void RoomEnded(Room* room);
  void LobbyChanged() { lobbyDirty_.store(true, std::memory_order_relaxed); }
  void LobbyLoop();
  std::shared_ptr<const std::string> RoomListEvent();

  RoomServiceOptions options_;
  Counters counters_;
  std::chrono::steady_clock::time_point start_;

  mutable std::mutex dirMutex_;  // guards everything below up to the lobby thread
  std::unordered_map<std::string, std::shared_ptr<Room>> byName_;
  std::map<std::uint64_t, std::shared_ptr<Room>> byAge_;  // oldest first, for join random
  std::uint64_t nextRoomSeq_ = 1;
  std::unordered_set<std::shared_ptr<Peer>> lobby_;
  std::unordered_set<std::shared_ptr<Peer>> peers_;
  std::unordered_map<std::string, int> perAddress_;
  bool shuttingDown_ = false;

  std::unique_ptr<Cluster> cluster_;

  std::atomic<bool> lobbyDirty_{false};
  std::mutex lobbyThreadMutex_;
  std::condition_variable lobbyWake_;
  bool stopLobby_ = false;
  std::thread lobbyThread_;
};

}  // namespace server::rooms
