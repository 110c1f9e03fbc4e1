#include "server/rooms/cluster.h"

#include <CLI/CLI.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <pthread.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <random>

namespace server::rooms {

using nlohmann::json;

namespace {

using Clock = std::chrono::steady_clock;

Clock::duration Seconds(double s) {
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
}

std::string RandomHex(int bytes) {
  static thread_local std::random_device device;
  std::string out;
  out.reserve(static_cast<std::size_t>(bytes) * 2);
  for (int i = 0; i < bytes; i += 4) {
    std::uint32_t word = device();
    for (int b = 0; b < 4 && i + b < bytes; ++b) {
      out += fmt::format("{:02x}", (word >> (8 * b)) & 0xff);
    }
  }
  return out;
}

// Keys, all under "d29:":
//   nodes               set of node ids
//   node:ID             the node's URL; expires unless its heartbeat renews it
//   noderooms:ID        set of the node's room names
//   room:NAME           hash: node url max open visible players age entry
//   props:NAME          hash: property key -> exact JSON text of the value
//   claims:NAME         sorted set: seat tokens by the millisecond they lapse
//   visible             sorted set: visible rooms by age (the lobby, oldest first)
//   avail               sorted set: visible, open, not full rooms by age (join random)
//   lobby               the pub/sub channel of changes to visible rooms
// Ages are the directory's clock as text (seconds and microseconds), so that they survive
// Lua's 14-digit numbers untouched.
constexpr const char* kPrelude = R"LUA(
local P = 'd29:'
local function now_ms()
  local t = redis.call('TIME')
  return tonumber(t[1]) * 1000 + math.floor(tonumber(t[2]) / 1000)
end
local function set_avail(name)
  local f = redis.call('HMGET', P .. 'room:' .. name, 'visible', 'open', 'players', 'max', 'age')
  if f[1] == '1' and f[2] == '1' and tonumber(f[3]) < tonumber(f[4]) then
    redis.call('ZADD', P .. 'avail', f[5], name)
  else
    redis.call('ZREM', P .. 'avail', name)
  end
end
local function drop_room(name)
  local key = P .. 'room:' .. name
  local f = redis.call('HMGET', key, 'node', 'visible')
  redis.call('DEL', key, P .. 'props:' .. name, P .. 'claims:' .. name)
  redis.call('ZREM', P .. 'visible', name)
  redis.call('ZREM', P .. 'avail', name)
  if f[1] then redis.call('SREM', P .. 'noderooms:' .. f[1], name) end
  return f[2] == '1'
end
local function reap(id)
  local shown = false
  for _, name in ipairs(redis.call('SMEMBERS', P .. 'noderooms:' .. id)) do
    if redis.call('HGET', P .. 'room:' .. name, 'node') == id and drop_room(name) then
      shown = true
    end
  end
  redis.call('DEL', P .. 'noderooms:' .. id, P .. 'node:' .. id)
  redis.call('SREM', P .. 'nodes', id)
  return shown
end
local function write_room(id, url, room, age)
  local key = P .. 'room:' .. room.n
  redis.call('HSET', key, 'node', id, 'url', url, 'max', room.m, 'open', room.o,
             'visible', room.v, 'players', room.p, 'age', age, 'entry', room.e)
  local props = P .. 'props:' .. room.n
  redis.call('DEL', props)
  for k, v in pairs(room.k) do redis.call('HSET', props, k, v) end
  redis.call('SADD', P .. 'noderooms:' .. id, room.n)
  if room.v == 1 then
    redis.call('ZADD', P .. 'visible', age, room.n)
  else
    redis.call('ZREM', P .. 'visible', room.n)
  end
  set_avail(room.n)
end
local function changed() redis.call('PUBLISH', P .. 'lobby', '1') end
)LUA";

// ARGV: node id, url, heartbeat ms, then one JSON object per room the node holds. Forgets
// what the directory held of this node (and of an earlier run at the same URL), then puts its
// rooms back; names another node took meanwhile are reported and left to it.
constexpr const char* kSyncScript = R"LUA(
local id, url = ARGV[1], ARGV[2]
local shown = reap(id)
local replaced = 0
for _, other in ipairs(redis.call('SMEMBERS', P .. 'nodes')) do
  if redis.call('GET', P .. 'node:' .. other) == url then
    if reap(other) then shown = true end
    replaced = replaced + 1
  end
end
redis.call('SADD', P .. 'nodes', id)
redis.call('SET', P .. 'node:' .. id, url, 'PX', ARGV[3])
local conflicts = {}
for i = 4, #ARGV do
  local room = cjson.decode(ARGV[i])
  if redis.call('EXISTS', P .. 'room:' .. room.n) == 1 then
    table.insert(conflicts, room.n)
  elseif room.a ~= '' then
    write_room(id, url, room, room.a)
    if room.v == 1 then shown = true end
  end
end
if shown then changed() end
return {replaced, conflicts}
)LUA";

// ARGV: node id, url, heartbeat ms. 0 when this node was dropped (it must announce itself
// again). Every beat also takes the rooms of lapsed nodes out.
constexpr const char* kHeartbeatScript = R"LUA(
local id = ARGV[1]
if redis.call('SISMEMBER', P .. 'nodes', id) == 0 then return 0 end
redis.call('SET', P .. 'node:' .. id, ARGV[2], 'PX', ARGV[3])
local shown = false
for _, other in ipairs(redis.call('SMEMBERS', P .. 'nodes')) do
  if redis.call('EXISTS', P .. 'node:' .. other) == 0 and reap(other) then shown = true end
end
if shown then changed() end
return 1
)LUA";

// ARGV: node id, room JSON. {'ok', age}, {'taken'} or {'gone'} (this node is not listed).
constexpr const char* kCreateScript = R"LUA(
local id, room = ARGV[1], cjson.decode(ARGV[2])
local url = redis.call('GET', P .. 'node:' .. id)
if not url or redis.call('SISMEMBER', P .. 'nodes', id) == 0 then return {'gone'} end
if redis.call('EXISTS', P .. 'room:' .. room.n) == 1 then return {'taken'} end
local t = redis.call('TIME')
local age = t[1] .. string.format('%06d', tonumber(t[2]))
write_room(id, url, room, age)
if room.v == 1 then changed() end
return {'ok', age}
)LUA";

// ARGV: room, owning node or '', token, claim ms.
constexpr const char* kClaimScript = R"LUA(
local name, owner, token, ttl = ARGV[1], ARGV[2], ARGV[3], tonumber(ARGV[4])
local f = redis.call('HMGET', P .. 'room:' .. name, 'node', 'url', 'open', 'players', 'max')
if not f[1] or (owner ~= '' and f[1] ~= owner) then return {'none'} end
if redis.call('EXISTS', P .. 'node:' .. f[1]) == 0 then return {'none'} end
local claims = P .. 'claims:' .. name
local now = now_ms()
redis.call('ZREMRANGEBYSCORE', claims, '-inf', now)
if redis.call('ZSCORE', claims, token) then
  redis.call('ZADD', claims, now + ttl, token)
  return {'ok', name, f[1], f[2]}
end
if f[3] ~= '1' then return {'closed'} end
if tonumber(f[4]) + redis.call('ZCARD', claims) >= tonumber(f[5]) then return {'full'} end
redis.call('ZADD', claims, now + ttl, token)
return {'ok', name, f[1], f[2]}
)LUA";

// ARGV: token, claim ms, max players ('0' any), JSON object of key -> exact value text.
constexpr const char* kClaimRandomScript = R"LUA(
local token, ttl, maxp, want = ARGV[1], tonumber(ARGV[2]), ARGV[3], cjson.decode(ARGV[4])
local now = now_ms()
local alive = {}
for _, name in ipairs(redis.call('ZRANGE', P .. 'avail', 0, -1)) do
  local f = redis.call('HMGET', P .. 'room:' .. name, 'node', 'url', 'players', 'max')
  if f[1] and (maxp == '0' or f[4] == maxp) then
    if alive[f[1]] == nil then alive[f[1]] = redis.call('EXISTS', P .. 'node:' .. f[1]) == 1 end
    local match = alive[f[1]]
    if match then
      for k, v in pairs(want) do
        if redis.call('HGET', P .. 'props:' .. name, k) ~= v then
          match = false
          break
        end
      end
    end
    if match then
      local claims = P .. 'claims:' .. name
      redis.call('ZREMRANGEBYSCORE', claims, '-inf', now)
      if tonumber(f[3]) + redis.call('ZCARD', claims) < tonumber(f[4]) then
        redis.call('ZADD', claims, now + ttl, token)
        return {'ok', name, f[1], f[2]}
      end
    end
  end
end
return {'none'}
)LUA";

// ARGV: node id, room JSON, the token of the seat the change filled ('' none).
constexpr const char* kUpdateScript = R"LUA(
local id, room, token = ARGV[1], cjson.decode(ARGV[2]), ARGV[3]
local f = redis.call('HMGET', P .. 'room:' .. room.n, 'node', 'visible', 'url', 'age', 'entry')
if f[1] ~= id then return 0 end
if token ~= '' then redis.call('ZREM', P .. 'claims:' .. room.n, token) end
write_room(id, f[3], room, f[4])
-- The lobbies hear only of what they show: most property writes of a match change nothing
-- there.
if (f[2] == '1' or room.v == 1) and (f[2] ~= tostring(room.v) or f[5] ~= room.e) then
  changed()
end
return 1
)LUA";

// ARGV: room, token.
constexpr const char* kReleaseScript = R"LUA(
return redis.call('ZREM', P .. 'claims:' .. ARGV[1], ARGV[2])
)LUA";

// ARGV: node id, room.
constexpr const char* kEndScript = R"LUA(
if redis.call('HGET', P .. 'room:' .. ARGV[2], 'node') ~= ARGV[1] then return 0 end
if drop_room(ARGV[2]) then changed() end
return 1
)LUA";

// The lobby items of visible rooms of live nodes, oldest first.
constexpr const char* kListScript = R"LUA(
local out = {}
local alive = {}
for _, name in ipairs(redis.call('ZRANGE', P .. 'visible', 0, -1)) do
  local f = redis.call('HMGET', P .. 'room:' .. name, 'node', 'entry')
  if f[1] and f[2] then
    if alive[f[1]] == nil then alive[f[1]] = redis.call('EXISTS', P .. 'node:' .. f[1]) == 1 end
    if alive[f[1]] then table.insert(out, f[2]) end
  end
end
return out
)LUA";

// ARGV: node id.
constexpr const char* kDeregisterScript = R"LUA(
if reap(ARGV[1]) then changed() end
return 1
)LUA";

}  // namespace

enum Cluster::Script : int {
  kSync,
  kHeartbeat,
  kCreate,
  kClaim,
  kClaimRandom,
  kUpdate,
  kRelease,
  kEnd,
  kList,
  kDeregister,
  kScriptCount
};

namespace {

struct ScriptSource {
  const char* name;
  const char* body;
};
constexpr ScriptSource kScripts[] = {
    {"sync", kSyncScript},       {"heartbeat", kHeartbeatScript},
    {"create", kCreateScript},   {"claim", kClaimScript},
    {"claimRandom", kClaimRandomScript}, {"update", kUpdateScript},
    {"release", kReleaseScript}, {"end", kEndScript},
    {"list", kListScript},       {"deregister", kDeregisterScript},
};

DirectoryAnswer SeatAnswer(const RedisReply* reply) {
  DirectoryAnswer a;
  if (reply == nullptr || reply->type != RedisReply::Type::kArray) return a;
  const std::string& status = reply->At(0);
  if (status == "ok") {
    a.status = DirectoryAnswer::Status::kOk;
    a.room = reply->At(1);
    a.node = reply->At(2);
    a.url = reply->At(3);
  } else if (status == "none") {
    a.status = DirectoryAnswer::Status::kNone;
  } else if (status == "closed") {
    a.status = DirectoryAnswer::Status::kClosed;
  } else if (status == "full") {
    a.status = DirectoryAnswer::Status::kFull;
  }
  return a;
}

std::string RoomJson(const DirectoryRoom& room) {
  json props = json::object();
  for (const auto& [k, v] : room.props) props[k] = v;
  json j = {{"n", room.name},  {"m", room.maxPlayers},     {"o", room.open ? 1 : 0},
            {"v", room.visible ? 1 : 0}, {"p", room.players}, {"e", room.entry},
            {"k", std::move(props)}, {"a", room.age}};
  return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

void AddClusterCommandLineOptions(CLI::App& app, ClusterOptions& o) {
  app.add_option("--redis", o.redisUrl,
                 "redis://[[user]:password@]host[:port][/db] of the room directory shared by "
                 "several nodes; empty: this node serves alone")
      ->envname("DORIR29_REDIS");
  app.add_option("--node-url", o.nodeUrl,
                 "ws://HOST:PORT/rooms (or wss://) by which clients reach this node; sent to "
                 "clients that other nodes redirect here (default: the listening address)");
  app.add_option("--node-timeout", o.nodeTimeoutSeconds,
                 "seconds without a heartbeat after which a node and its rooms leave the "
                 "directory")
      ->capture_default_str()
      ->check(CLI::Range(0.3, 600.0));
  app.add_option("--claim-seconds", o.claimSeconds,
                 "seconds a seat is held for a player redirected to another node")
      ->capture_default_str()
      ->check(CLI::Range(0.1, 600.0));
}

Cluster::Cluster(ClusterOptions options, Hooks hooks)
    : options_(std::move(options)), hooks_(std::move(hooks)) {}

Cluster::~Cluster() { Stop(); }

bool Cluster::Start(std::string nodeUrl, std::string* error) {
  if (!ParseRedisUrl(options_.redisUrl, &address_, error)) return false;
  redisDescription_ = address_.Describe();
  nodeUrl_ = std::move(nodeUrl);
  nodeId_ = RandomHex(8);
  {
    std::lock_guard lock(mutex_);
    started_ = true;
  }
  thread_ = std::thread([this] { Main(); });
  subscriber_ = std::thread([this] { SubscriberMain(); });
  return true;
}

void Cluster::Stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopped_ || !started_) {
      stopped_ = true;
      return;
    }
    stopping_ = true;
  }
  wake_.notify_all();
  stopSubscriber_ = true;
  if (thread_.joinable()) thread_.join();
  if (subscriber_.joinable()) subscriber_.join();
  std::lock_guard lock(mutex_);
  stopped_ = true;
}

std::string Cluster::NewToken() { return RandomHex(16); }

void Cluster::Submit(Script script, std::vector<std::string> args,
                     std::function<void(const RedisReply*)> done) {
  {
    std::lock_guard lock(mutex_);
    if (started_ && !stopping_) {
      queue_.push_back(Request{script, std::move(args), std::move(done)});
      // Only an empty queue needs the thread woken; it takes everything queued at once.
      if (queue_.size() == 1) wake_.notify_one();
      return;
    }
  }
  if (done) done(nullptr);
}

void Cluster::Create(const DirectoryRoom& room, Done done) {
  Submit(kCreate, {nodeId_, RoomJson(room)}, [done = std::move(done)](const RedisReply* reply) {
    DirectoryAnswer a;
    if (reply && reply->type == RedisReply::Type::kArray) {
      if (reply->At(0) == "ok") {
        a.status = DirectoryAnswer::Status::kOk;
        a.age = reply->At(1);
      } else if (reply->At(0) == "taken") {
        a.status = DirectoryAnswer::Status::kTaken;
      }
    }
    done(a);
  });
}

void Cluster::Claim(const std::string& room, bool ownOnly, const std::string& token, Done done) {
  Submit(kClaim,
         {room, ownOnly ? nodeId_ : std::string(), token,
          std::to_string(static_cast<long long>(options_.claimSeconds * 1000))},
         [done = std::move(done)](const RedisReply* reply) { done(SeatAnswer(reply)); });
}

void Cluster::ClaimRandom(const std::vector<std::pair<std::string, std::string>>& props,
                          int maxPlayers, const std::string& token, Done done) {
  json want = json::object();
  for (const auto& [k, v] : props) want[k] = v;
  Submit(kClaimRandom,
         {token, std::to_string(static_cast<long long>(options_.claimSeconds * 1000)),
          std::to_string(maxPlayers), want.dump(-1, ' ', false, json::error_handler_t::replace)},
         [done = std::move(done)](const RedisReply* reply) { done(SeatAnswer(reply)); });
}

void Cluster::Update(const DirectoryRoom& room, const std::string& seated) {
  Submit(kUpdate, {nodeId_, RoomJson(room), seated}, nullptr);
}

void Cluster::Release(const std::string& room, const std::string& token) {
  Submit(kRelease, {room, token}, nullptr);
}

void Cluster::End(const std::string& room) { Submit(kEnd, {nodeId_, room}, nullptr); }

std::shared_ptr<const std::string> Cluster::RoomListEvent() const {
  if (!Available()) return nullptr;
  std::lock_guard lock(mutex_);
  return roomList_;
}

RedisCommand Cluster::Eval(Script script, const std::vector<std::string>& args) const {
  RedisCommand c;
  c.reserve(args.size() + 3);
  c.push_back("EVALSHA");
  c.push_back(shas_[script]);
  c.push_back("0");
  c.insert(c.end(), args.begin(), args.end());
  return c;
}

bool Cluster::ConnectAndAnnounce(std::string* error) {
  if (!conn_.Connect(address_, options_.redisTimeoutSeconds, error)) return false;
  std::vector<RedisCommand> load;
  for (const auto& s : kScripts) load.push_back({"SCRIPT", "LOAD", std::string(kPrelude) + s.body});
  std::vector<RedisReply> replies;
  if (!conn_.Run(load, &replies, error)) return false;
  shas_.clear();
  for (std::size_t i = 0; i < replies.size(); ++i) {
    if (replies[i].type != RedisReply::Type::kString) {
      *error = fmt::format("cannot load the {} script: {}", kScripts[i].name, replies[i].text);
      conn_.Close();
      return false;
    }
    shas_.push_back(replies[i].text);
  }
  return Announce(error);
}

bool Cluster::Announce(std::string* error) {
  std::vector<DirectoryRoom> rooms = hooks_.localRooms ? hooks_.localRooms() : std::vector<DirectoryRoom>{};
  std::vector<std::string> args = {
      nodeId_, nodeUrl_,
      std::to_string(static_cast<long long>(options_.nodeTimeoutSeconds * 1000))};
  args.reserve(rooms.size() + 3);
  for (const auto& r : rooms) args.push_back(RoomJson(r));
  RedisReply reply;
  if (!conn_.Run(Eval(kSync, args), &reply, error)) return false;
  if (reply.type != RedisReply::Type::kArray || reply.elements.size() != 2) {
    *error = "announcing this node failed: " + reply.text;
    conn_.Close();
    return false;
  }
  long long replaced = reply.elements[0].integer;
  if (replaced > 0 && announced_) {
    spdlog::warn("room directory: another node announced this node's address {} as well; "
                 "each node needs an address of its own",
                 nodeUrl_);
  }
  for (const auto& conflict : reply.elements[1].elements) {
    spdlog::warn("room directory: room {} was made on another node while Redis was away; this "
                 "node keeps serving its own, unlisted",
                 conflict.text);
  }
  bool wasLost = lostLogged_;
  lostLogged_ = false;
  available_.store(true, std::memory_order_release);
  if (!announced_) {
    announced_ = true;
    spdlog::info("room directory: node {} at {} joined through Redis at {}", nodeId_, nodeUrl_,
                 redisDescription_);
  } else if (wasLost) {
    spdlog::info("room directory: Redis at {} is back; {} rooms of this node announced again",
                 redisDescription_, rooms.size());
  }
  WantRoomList();
  if (hooks_.lobbyChanged) hooks_.lobbyChanged();
  return true;
}

void Cluster::Lost(const std::string& why) {
  conn_.Close();
  bool was = available_.exchange(false, std::memory_order_acq_rel);
  if (!lostLogged_) {
    lostLogged_ = true;
    spdlog::error("room directory: Redis at {} is unreachable ({}); this node serves only the "
                  "rooms it holds until it returns",
                  redisDescription_, why);
  }
  FailQueued();
  if (was && hooks_.lobbyChanged) hooks_.lobbyChanged();
}

void Cluster::FailQueued() {
  std::deque<Request> failed;
  {
    std::lock_guard lock(mutex_);
    failed.swap(queue_);
  }
  for (auto& r : failed) {
    if (r.done) r.done(nullptr);
  }
}

void Cluster::WantRoomList() {
  {
    std::lock_guard lock(mutex_);
    listWanted_ = true;
  }
  wake_.notify_one();
}

void Cluster::SetRoomList(const RedisReply& reply) {
  std::string text = R"({"ev":"roomList","rooms":[)";
  bool first = true;
  for (const auto& item : reply.elements) {
    // Written by our nodes; anything else in Redis is not passed on to clients.
    json entry = json::parse(item.text, nullptr, false);
    if (entry.is_discarded() || !entry.is_object()) continue;
    if (!first) text += ',';
    first = false;
    text += item.text;
  }
  text += "]}";
  auto event = std::make_shared<const std::string>(std::move(text));
  std::shared_ptr<const std::string> previous;
  {
    std::lock_guard lock(mutex_);
    previous = roomList_;
  }
  // Compared outside the lock, which a joining lobby client's thread takes.
  if (previous && *previous == *event) return;
  {
    std::lock_guard lock(mutex_);
    roomList_ = std::move(event);
  }
  if (hooks_.lobbyChanged) hooks_.lobbyChanged();
}

void Cluster::Main() {
  pthread_setname_np(pthread_self(), "rooms-directory");
  const auto beat = Seconds(options_.nodeTimeoutSeconds / 3);
  const auto listSpacing = Seconds(options_.lobbyUpdateSeconds / 2);
  const auto retry = Seconds(std::min(0.5, options_.nodeTimeoutSeconds / 3));
  auto nextBeat = Clock::now();
  auto nextList = Clock::now();
  for (;;) {
    if (!conn_.Connected()) {
      std::string error;
      if (!ConnectAndAnnounce(&error)) {
        Lost(error);
        std::unique_lock lock(mutex_);
        auto until = Clock::now() + retry;
        while (!stopping_ && Clock::now() < until) {
          wake_.wait_until(lock, until);
          if (!queue_.empty()) {
            lock.unlock();
            FailQueued();
            lock.lock();
          }
        }
        if (stopping_) break;
        continue;
      }
      nextBeat = Clock::now() + beat;
    }

    std::deque<Request> batch;
    bool doBeat = false;
    bool doList = false;
    {
      std::unique_lock lock(mutex_);
      for (;;) {
        auto now = Clock::now();
        if (stopping_ || !queue_.empty() || now >= nextBeat || (listWanted_ && now >= nextList)) {
          break;
        }
        wake_.wait_until(lock, listWanted_ ? std::min(nextBeat, nextList) : nextBeat);
      }
      if (stopping_) break;
      batch.swap(queue_);
      auto now = Clock::now();
      doBeat = now >= nextBeat;
      if (listWanted_ && now >= nextList) {
        doList = true;
        listWanted_ = false;
      }
    }

    std::vector<RedisCommand> commands;
    commands.reserve(batch.size() + 2);
    for (const auto& r : batch) commands.push_back(Eval(r.script, r.args));
    const std::string ttl = std::to_string(static_cast<long long>(options_.nodeTimeoutSeconds * 1000));
    if (doBeat) commands.push_back(Eval(kHeartbeat, {nodeId_, nodeUrl_, ttl}));
    if (doList) commands.push_back(Eval(kList, {}));
    std::vector<RedisReply> replies;
    std::string error;
    if (!conn_.Run(commands, &replies, &error)) {
      for (auto& r : batch) {
        if (r.done) r.done(nullptr);
      }
      if (doList) WantRoomList();
      Lost(error);
      continue;
    }
    bool again = false;   // this node was dropped from the directory: announce it again
    bool reload = false;  // the scripts are gone (Redis flushed them): connect afresh
    for (std::size_t i = 0; i < batch.size(); ++i) {
      const RedisReply& reply = replies[i];
      if (reply.IsError()) {
        if (reply.text.rfind("NOSCRIPT", 0) == 0) {
          reload = true;
        } else {
          spdlog::error("room directory: the {} script failed: {}", kScripts[batch[i].script].name,
                        reply.text);
        }
      } else if (batch[i].script == kCreate && reply.At(0) == "gone") {
        again = true;
      }
      if (batch[i].done) batch[i].done(reply.IsError() ? nullptr : &reply);
    }
    std::size_t next = batch.size();
    if (doBeat) {
      const RedisReply& reply = replies[next++];
      if (reply.IsError()) {
        reload = reload || reply.text.rfind("NOSCRIPT", 0) == 0;
      } else if (reply.integer == 0) {
        again = true;
      }
      nextBeat = Clock::now() + beat;
    }
    if (doList) {
      const RedisReply& reply = replies[next++];
      nextList = Clock::now() + listSpacing;
      if (reply.type == RedisReply::Type::kArray) {
        SetRoomList(reply);
      } else {
        reload = reload || reply.text.rfind("NOSCRIPT", 0) == 0;
        WantRoomList();
      }
    }
    if (reload) {
      Lost("its scripts were flushed");
    } else if (again && !Announce(&error)) {
      Lost(error);
    }
  }

  // Leaving: the other nodes stop sending players here at once rather than after the timeout.
  if (conn_.Connected() && Available()) {
    RedisReply reply;
    std::string error;
    conn_.Run(Eval(kDeregister, {nodeId_}), &reply, &error);
  }
  available_ = false;
  conn_.Close();
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;  // later requests fail at once
    stopping_ = true;
  }
  FailQueued();
}

void Cluster::SubscriberMain() {
  pthread_setname_np(pthread_self(), "rooms-dir-sub");
  RedisConnection sub;
  while (!stopSubscriber_) {
    if (!sub.Connected()) {
      std::string error;
      RedisReply reply;
      if (!sub.Connect(address_, options_.redisTimeoutSeconds, &error) ||
          !sub.Run(RedisCommand{"SUBSCRIBE", "d29:lobby"}, &reply, &error) || reply.IsError()) {
        sub.Close();
        // The directory thread reports the outage; this one only waits to try again.
        for (int i = 0; i < 10 && !stopSubscriber_; ++i) {
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        continue;
      }
      // Changes made while this was away were never heard.
      WantRoomList();
    }
    RedisReply message;
    bool got = false;
    std::string error;
    if (!sub.ReadPush(0.25, &message, &got, &error)) continue;
    if (got && message.At(0) == "message") WantRoomList();
  }
}

}  // namespace server::rooms
