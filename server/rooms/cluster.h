// The room directory that several dorir29-server nodes share through Redis: which node holds
// each room (with its players, open and visible flags, matchable and lobby-listed properties
// and creation time), each node's heartbeat, seats claimed for players on their way to a
// room's node, and the lobby's change signal (pub/sub).
//
// Each room still lives on one node, in its own serial queue; the directory only tells where.
// All Redis work runs on two threads of this class's own (commands, and the subscription), so
// a room or an I/O thread never waits for Redis: requests are queued, and their completions
// run on the directory's thread, which hands them on. When Redis is unreachable every request
// fails at once, the node serves the rooms it holds, and when Redis returns the node announces
// its rooms again.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "server/rooms/redis.h"

namespace CLI {
class App;
}

namespace server::rooms {

struct ClusterOptions {
  std::string redisUrl;  // empty: this node serves alone and none of this runs
  // How clients reach this node's room service (ws://HOST:PORT/rooms); sent in redirects.
  // Empty: made from the listening address.
  std::string nodeUrl;
  double nodeTimeoutSeconds = 3;  // a node whose heartbeat is older is gone; beats at a third
  double claimSeconds = 5;        // how long a seat is held for a player on the way
  double redisTimeoutSeconds = 1; // a Redis answer slower than this counts as Redis lost
  double lobbyUpdateSeconds = 0.5;
};

void AddClusterCommandLineOptions(CLI::App& app, ClusterOptions& options);

// One room as the directory holds it; built by the room's node from its own view.
struct DirectoryRoom {
  std::string name;
  int maxPlayers = 4;
  int players = 0;
  bool open = true;
  bool visible = true;
  std::string entry;  // the room's item in the lobby's "roomList", as JSON text
  // Every room property as its exact JSON text, so that a search compares typed values.
  std::vector<std::pair<std::string, std::string>> props;
  std::string age;  // the directory's creation stamp (empty until it has one)
};

struct DirectoryAnswer {
  enum class Status {
    kOk,           // created, or a seat is held: room, node, url
    kNone,         // no such room (or none matched)
    kClosed,
    kFull,
    kTaken,        // create: the name is in use on some node
    kUnavailable,  // Redis could not be asked
  };
  Status status = Status::kUnavailable;
  std::string room;
  std::string node;
  std::string url;
  std::string age;  // create
};

class Cluster {
 public:
  using Done = std::function<void(const DirectoryAnswer&)>;
  struct Hooks {
    // The lobby's list of rooms changed, or the directory came or went. Any thread.
    std::function<void()> lobbyChanged;
    // The rooms this node serves now, for announcing them again; called on the directory's
    // thread with no lock of the directory held.
    std::function<std::vector<DirectoryRoom>()> localRooms;
  };

  Cluster(ClusterOptions options, Hooks hooks);
  ~Cluster();
  Cluster(const Cluster&) = delete;
  Cluster& operator=(const Cluster&) = delete;

  // Starts the threads; false with the reason for a bad Redis address. Redis itself being
  // down is no error: the node serves alone until it can be reached.
  bool Start(std::string nodeUrl, std::string* error);
  // Takes this node's rooms out of the directory (bounded by the Redis timeout) and stops.
  void Stop();

  bool Available() const { return available_.load(std::memory_order_acquire); }
  const std::string& NodeId() const { return nodeId_; }
  const std::string& NodeUrl() const { return nodeUrl_; }
  const std::string& RedisDescription() const { return redisDescription_; }
  // An unguessable token for a claimed seat.
  std::string NewToken();

  // Requests, answered in order of submission; `done` runs on the directory's thread (or at
  // once on the caller's, after Stop). Requests and updates from one thread keep their order.
  void Create(const DirectoryRoom& room, Done done);
  // Holds a seat in the named room: on this node only (ownOnly), or wherever it is. A token
  // that holds a seat already keeps it (and its time starts again).
  void Claim(const std::string& room, bool ownOnly, const std::string& token, Done done);
  // Holds a seat in the oldest open, visible room of any node whose properties include these
  // (JSON texts) and, when maxPlayers > 0, of that size.
  void ClaimRandom(const std::vector<std::pair<std::string, std::string>>& props, int maxPlayers,
                   const std::string& token, Done done);
  // Fire and forget, by this node for its own rooms. `seated` names the claim the change used.
  void Update(const DirectoryRoom& room, const std::string& seated);
  void Release(const std::string& room, const std::string& token);
  void End(const std::string& room);

  // The lobby's "roomList" event over the visible rooms of every node; nullptr while the
  // directory is unavailable.
  std::shared_ptr<const std::string> RoomListEvent() const;

 private:
  enum Script : int;
  struct Request {
    Script script;
    std::vector<std::string> args;
    std::function<void(const RedisReply*)> done;  // nullptr reply: not answered
  };

  void Submit(Script script, std::vector<std::string> args,
              std::function<void(const RedisReply*)> done);
  void Main();
  void SubscriberMain();
  bool ConnectAndAnnounce(std::string* error);
  bool Announce(std::string* error);
  void Lost(const std::string& why);
  void FailQueued();
  void WantRoomList();
  void SetRoomList(const RedisReply& reply);
  RedisCommand Eval(Script script, const std::vector<std::string>& args) const;

  ClusterOptions options_;
  Hooks hooks_;
  RedisAddress address_;
  std::string redisDescription_;
  std::string nodeId_;
  std::string nodeUrl_;

  RedisConnection conn_;  // the directory thread's
  std::vector<std::string> shas_;
  std::atomic<bool> available_{false};
  bool lostLogged_ = false;   // the directory thread's
  bool announced_ = false;    // once, at the first connection

  mutable std::mutex mutex_;  // guards what follows up to the threads
  std::condition_variable wake_;
  std::deque<Request> queue_;
  bool started_ = false;
  bool stopping_ = false;
  bool stopped_ = false;
  bool listWanted_ = true;
  std::shared_ptr<const std::string> roomList_;

  std::atomic<bool> stopSubscriber_{false};
  std::thread thread_;
  std::thread subscriber_;
};

}  // namespace server::rooms
