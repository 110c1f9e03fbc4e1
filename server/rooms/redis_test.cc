// The Redis client and the shared room directory (its scripts, heartbeats and lobby list)
// against a Redis server of the test's own. Two directory objects in one process stand for two
// nodes; the tests of whole nodes are in cluster_test.cc.
#include "server/rooms/redis.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "server/rooms/cluster.h"
#include "server/rooms/test_redis.h"

namespace server::rooms {
namespace {

using nlohmann::json;
using Status = DirectoryAnswer::Status;

TEST(RedisUrl, ReadsAddressesAndRefusesBadOnesWithoutShowingThePassword) {
  struct Case {
    const char* url;
    bool ok;
    const char* host;
    int port;
    const char* user;
    const char* password;
    int db;
  };
  const Case cases[] = {
      {"redis://127.0.0.1:6380", true, "127.0.0.1", 6380, "", "", 0},
      {"redis://cache.internal", true, "cache.internal", 6379, "", "", 0},
      {"redis://:s3cret@h:1/2", true, "h", 1, "", "s3cret", 2},
      {"redis://s3cret@h", true, "h", 6379, "", "s3cret", 0},
      {"redis://game:p%40ss%3Aw@h:7000", true, "h", 7000, "game", "p@ss:w", 0},
      {"redis://[::1]:7000/3", true, "::1", 7000, "", "", 3},
      {"redis://[::1]", true, "::1", 6379, "", "", 0},
      {"http://h:6379", false, "", 0, "", "", 0},
      {"redis://", false, "", 0, "", "", 0},
      {"redis://:pw@:6379", false, "", 0, "", "", 0},
      {"redis://h:0", false, "", 0, "", "", 0},
      {"redis://h:70000", false, "", 0, "", "", 0},
      {"redis://h:", false, "", 0, "", "", 0},
      {"redis://h:63x9", false, "", 0, "", "", 0},
      {"redis://h/one", false, "", 0, "", "", 0},
      {"redis://[::1:7000", false, "", 0, "", "", 0},
      {"redis://:topsecret%zz@h", false, "", 0, "", "", 0},
      {"redis://:topsecret@h:99999", false, "", 0, "", "", 0},
  };
  for (const auto& c : cases) {
    RedisAddress a;
    std::string error;
    bool ok = ParseRedisUrl(c.url, &a, &error);
    ASSERT_EQ(ok, c.ok) << c.url << ": " << error;
    if (!ok) {
      EXPECT_FALSE(error.empty()) << c.url;
      EXPECT_EQ(error.find("topsecret"), std::string::npos) << error;
      continue;
    }
    EXPECT_EQ(a.host, c.host) << c.url;
    EXPECT_EQ(a.port, c.port) << c.url;
    EXPECT_EQ(a.user, c.user) << c.url;
    EXPECT_EQ(a.password, c.password) << c.url;
    EXPECT_EQ(a.database, c.db) << c.url;
    EXPECT_EQ(a.Describe().find("s3cret"), std::string::npos);
  }
}

TEST(RedisConnection, PipelinesAnswersInOrderAndNoticesTheServerGoing) {
  testing::TestRedis redis;
  RedisAddress address;
  std::string error;
  ASSERT_TRUE(ParseRedisUrl(redis.Url(), &address, &error));
  RedisConnection c;
  ASSERT_TRUE(c.Connect(address, 1.0, &error)) << error;
  std::vector<RedisReply> replies;
  ASSERT_TRUE(c.Run({{"SET", "a", "1"},
                     {"INCR", "a"},
                     {"GET", "a"},
                     {"HGET", "a", "f"},  // a string, not a hash
                     {"GET", "missing"},
                     {"LRANGE", "missing", "0", "-1"},
                     {"SET", "bin", std::string("x\0y", 3)},
                     {"GET", "bin"}},
                    &replies, &error))
      << error;
  ASSERT_EQ(replies.size(), 8u);
  EXPECT_EQ(replies[0].type, RedisReply::Type::kStatus);
  EXPECT_EQ(replies[1].integer, 2);
  EXPECT_EQ(replies[2].text, "2");
  EXPECT_TRUE(replies[3].IsError());
  EXPECT_EQ(replies[3].text.rfind("WRONGTYPE", 0), 0u) << replies[3].text;
  EXPECT_EQ(replies[4].type, RedisReply::Type::kNil);
  EXPECT_EQ(replies[5].type, RedisReply::Type::kArray);
  EXPECT_TRUE(replies[5].elements.empty());
  EXPECT_EQ(replies[7].text, std::string("x\0y", 3));

  // A subscription hears what another connection publishes.
  RedisConnection sub;
  ASSERT_TRUE(sub.Connect(address, 1.0, &error)) << error;
  RedisReply reply;
  ASSERT_TRUE(sub.Run({"SUBSCRIBE", "ch"}, &reply, &error)) << error;
  bool got = true;
  ASSERT_TRUE(sub.ReadPush(0.05, &reply, &got, &error));
  EXPECT_FALSE(got) << "nothing published yet";
  ASSERT_TRUE(c.Run({"PUBLISH", "ch", "hi"}, &reply, &error));
  EXPECT_EQ(reply.integer, 1);
  ASSERT_TRUE(sub.ReadPush(2.0, &reply, &got, &error)) << error;
  ASSERT_TRUE(got);
  EXPECT_EQ(reply.At(0), "message");
  EXPECT_EQ(reply.At(2), "hi");

  redis.Stop();
  EXPECT_FALSE(c.Run({"PING"}, &reply, &error));
  EXPECT_FALSE(c.Connected());
  EXPECT_FALSE(sub.ReadPush(2.0, &reply, &got, &error));
  EXPECT_FALSE(c.Connect(address, 0.5, &error));
  EXPECT_NE(error.find("cannot connect"), std::string::npos) << error;
}

TEST(RedisConnection, LogsInWithThePasswordAndSaysWhenItIsWrong) {
  testing::TestRedis redis;
  ASSERT_EQ(redis.Cli("config set requirepass hunter2").rfind("OK", 0), 0u);
  struct Case {
    std::string url;
    bool connects;
  };
  const std::string base = "127.0.0.1:" + std::to_string(redis.Port());
  const Case cases[] = {
      {"redis://:hunter2@" + base + "/1", true},
      {"redis://default:hunter2@" + base, true},
      {"redis://:wrong@" + base, false},
  };
  for (const auto& c : cases) {
    RedisAddress address;
    std::string error;
    ASSERT_TRUE(ParseRedisUrl(c.url, &address, &error));
    RedisConnection conn;
    EXPECT_EQ(conn.Connect(address, 1.0, &error), c.connects) << c.url << ": " << error;
    if (!c.connects) {
      EXPECT_NE(error.find("refused the login"), std::string::npos) << error;
      EXPECT_EQ(error.find("wrong"), std::string::npos) << "the password is not repeated";
      continue;
    }
    RedisReply reply;
    ASSERT_TRUE(conn.Run({"SET", "k", "v"}, &reply, &error));
    EXPECT_FALSE(reply.IsError()) << reply.text;
  }
  // The database was selected: the key went to database 1 only (database 0 gets the other).
  EXPECT_NE(redis.Cli("-a hunter2 --no-auth-warning -n 1 exists k").find("1"), std::string::npos);
  redis.Cli("-a hunter2 --no-auth-warning config set requirepass ''");
}

// One node's directory, with the rooms it would announce.
class Node {
 public:
  Node(const std::string& redisUrl, const std::string& url, ClusterOptions options = {}) {
    options.redisUrl = redisUrl;
    options.lobbyUpdateSeconds = 0.1;
    Cluster::Hooks hooks;
    hooks.lobbyChanged = [this] { changes_.fetch_add(1); };
    hooks.localRooms = [this] {
      std::lock_guard lock(mutex_);
      return rooms_;
    };
    cluster = std::make_unique<Cluster>(options, hooks);
    std::string error;
    EXPECT_TRUE(cluster->Start(url, &error)) << error;
  }

  bool WaitAvailable(bool up, double seconds = 5) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (cluster->Available() != up) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  DirectoryAnswer Await(const std::function<void(Cluster::Done)>& call) {
    auto promise = std::make_shared<std::promise<DirectoryAnswer>>();
    auto future = promise->get_future();
    call([promise](const DirectoryAnswer& a) { promise->set_value(a); });
    if (future.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      ADD_FAILURE() << "the directory did not answer";
      return {};
    }
    return future.get();
  }

  // Creates the room and keeps it among this node's rooms.
  DirectoryAnswer Create(DirectoryRoom room) {
    if (room.entry.empty()) {
      room.entry = json{{"name", room.name}, {"players", room.players}}.dump();
    }
    DirectoryAnswer a = Await([&](Cluster::Done d) { cluster->Create(room, std::move(d)); });
    if (a.status == Status::kOk) {
      room.age = a.age;
      std::lock_guard lock(mutex_);
      rooms_.push_back(room);
    }
    return a;
  }
  DirectoryAnswer Claim(const std::string& room, const std::string& token, bool ownOnly = false) {
    return Await([&](Cluster::Done d) { cluster->Claim(room, ownOnly, token, std::move(d)); });
  }
  // Returns once everything this node sent before has been applied (one connection, in order).
  void Sync() { Claim("~sync", "x"); }
  DirectoryAnswer ClaimRandom(std::vector<std::pair<std::string, std::string>> props,
                              const std::string& token, int maxPlayers = 0) {
    return Await(
        [&](Cluster::Done d) { cluster->ClaimRandom(props, maxPlayers, token, std::move(d)); });
  }
  // Names in this node's copy of the lobby list, oldest first.
  std::vector<std::string> Listed() {
    std::vector<std::string> names;
    auto event = cluster->RoomListEvent();
    if (!event) return names;
    json list = json::parse(*event);
    for (const auto& r : list["rooms"]) names.push_back(r["name"]);
    return names;
  }
  bool WaitListed(const std::vector<std::string>& names, double seconds = 3) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (Listed() != names) {
      if (std::chrono::steady_clock::now() > end) {
        auto event = cluster->RoomListEvent();
        ADD_FAILURE() << "listed: " << (event ? *event : std::string("(none)"));
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  std::unique_ptr<Cluster> cluster;

 private:
  std::atomic<int> changes_{0};
  std::mutex mutex_;
  std::vector<DirectoryRoom> rooms_;
};

DirectoryRoom Room(const std::string& name, int players, int maxPlayers,
                   std::vector<std::pair<std::string, std::string>> props = {},
                   bool visible = true, bool open = true) {
  DirectoryRoom r;
  r.name = name;
  r.players = players;
  r.maxPlayers = maxPlayers;
  r.props = std::move(props);
  r.visible = visible;
  r.open = open;
  return r;
}

class DirectoryTest : public ::testing::Test {
 protected:
  testing::TestRedis redis;
};

TEST_F(DirectoryTest, NamesAreOnePerClusterAndTheLobbyListsEveryNodesVisibleRooms) {
  Node a(redis.Url(), "ws://a:1/rooms");
  Node b(redis.Url(), "ws://b:2/rooms");
  ASSERT_TRUE(a.WaitAvailable(true));
  ASSERT_TRUE(b.WaitAvailable(true));
  EXPECT_NE(a.cluster->NodeId(), b.cluster->NodeId());

  DirectoryAnswer made = a.Create(Room("Dorir291", 1, 4));
  ASSERT_EQ(made.status, Status::kOk);
  EXPECT_FALSE(made.age.empty());
  EXPECT_EQ(b.Create(Room("Dorir291", 1, 4)).status, Status::kTaken);
  EXPECT_EQ(a.Create(Room("Dorir291", 1, 4)).status, Status::kTaken);
  ASSERT_EQ(b.Create(Room("Hidden", 1, 4, {}, false)).status, Status::kOk);
  ASSERT_EQ(b.Create(Room("Dorir292", 1, 4)).status, Status::kOk);

  // Oldest first, hidden rooms left out, the same on both nodes.
  EXPECT_TRUE(a.WaitListed({"Dorir291", "Dorir292"}));
  EXPECT_TRUE(b.WaitListed({"Dorir291", "Dorir292"}));

  a.cluster->End("Dorir291");
  b.cluster->End("Dorir291");  // not b's: changes nothing
  EXPECT_TRUE(b.WaitListed({"Dorir292"}));
  EXPECT_EQ(b.Create(Room("Dorir291", 1, 4)).status, Status::kOk) << "the name is free again";
}

TEST_F(DirectoryTest, SeatsCountPlayersAndHeldClaimsUntilTheyLapse) {
  ClusterOptions quick;
  quick.claimSeconds = 0.4;
  Node a(redis.Url(), "ws://a:1/rooms", quick);
  Node b(redis.Url(), "ws://b:2/rooms", quick);
  ASSERT_TRUE(a.WaitAvailable(true) && b.WaitAvailable(true));
  ASSERT_EQ(a.Create(Room("Pair", 1, 2)).status, Status::kOk);

  DirectoryAnswer held = b.Claim("Pair", "t1");
  ASSERT_EQ(held.status, Status::kOk);
  EXPECT_EQ(held.room, "Pair");
  EXPECT_EQ(held.node, a.cluster->NodeId());
  EXPECT_EQ(held.url, "ws://a:1/rooms");
  EXPECT_EQ(b.Claim("Pair", "t2").status, Status::kFull) << "one player and one held seat";
  EXPECT_EQ(a.Claim("Pair", "t1", true).status, Status::kOk) << "the holder keeps its seat";
  EXPECT_EQ(b.Claim("Pair", "t2", true).status, Status::kNone) << "not b's room";
  EXPECT_EQ(b.Claim("Nowhere", "t2").status, Status::kNone);

  // The holder takes its seat: the claim becomes a player; then someone leaves.
  DirectoryRoom seated = Room("Pair", 2, 2);
  seated.entry = "{}";
  a.cluster->Update(seated, "t1");
  a.Sync();
  EXPECT_EQ(b.Claim("Pair", "t2").status, Status::kFull);
  DirectoryRoom left = Room("Pair", 1, 2);
  left.entry = "{}";
  a.cluster->Update(left, "");
  a.Sync();
  EXPECT_EQ(b.Claim("Pair", "t2").status, Status::kOk);
  b.cluster->Release("Pair", "t2");
  EXPECT_EQ(b.Claim("Pair", "t3").status, Status::kOk) << "a given-back seat is free";

  // A seat nobody takes is free again once its time is up.
  EXPECT_EQ(b.Claim("Pair", "t4").status, Status::kFull);
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  EXPECT_EQ(b.Claim("Pair", "t4").status, Status::kOk);

  DirectoryRoom closed = Room("Pair", 1, 2, {}, true, false);
  closed.entry = "{}";
  a.cluster->Update(closed, "");
  a.Sync();
  EXPECT_EQ(b.Claim("Pair", "t9").status, Status::kClosed);
  EXPECT_EQ(b.Claim("Pair", "t4").status, Status::kOk) << "a held seat outlives the closing";
}

TEST_F(DirectoryTest, JoinRandomTakesTheOldestMatchingRoomOfAnyNodeAndKeepsTypesApart) {
  Node a(redis.Url(), "ws://a:1/rooms");
  Node b(redis.Url(), "ws://b:2/rooms");
  ASSERT_TRUE(a.WaitAvailable(true) && b.WaitAvailable(true));
  const std::pair<std::string, std::string> five{"Dorir29", "5"};
  const std::pair<std::string, std::string> fiveDouble{"Dorir29", "5.0"};
  const std::pair<std::string, std::string> other{"Dorir29", "\"Dorir29500\""};
  ASSERT_EQ(b.Create(Room("hidden", 1, 4, {five}, false)).status, Status::kOk);
  ASSERT_EQ(b.Create(Room("closed", 1, 4, {five}, true, false)).status, Status::kOk);
  ASSERT_EQ(b.Create(Room("old", 3, 4, {five, {"x", "1"}})).status, Status::kOk);
  ASSERT_EQ(a.Create(Room("double", 1, 4, {fiveDouble})).status, Status::kOk);
  ASSERT_EQ(a.Create(Room("string", 1, 4, {other})).status, Status::kOk);
  ASSERT_EQ(a.Create(Room("pair", 1, 2, {five})).status, Status::kOk);
  ASSERT_EQ(a.Create(Room("new", 1, 4, {five})).status, Status::kOk);

  struct Case {
    std::vector<std::pair<std::string, std::string>> props;
    int maxPlayers;
    const char* room;  // "" none
  };
  const Case cases[] = {
      {{five}, 0, "old"},     // its last seat: held now
      {{five}, 0, "pair"},    // "old" is full with the held seat; "double" has 5.0
      {{five}, 0, "new"},     // "pair" is full now
      {{fiveDouble}, 0, "double"},
      {{other}, 4, "string"},
      {{other}, 2, ""},
      {{five, {"x", "1"}}, 0, ""},  // "old" would match, but has no seat left
      {{{"missing", "1"}}, 0, ""},
      {{}, 2, ""},  // "pair" again: full
  };
  int n = 0;
  for (const auto& c : cases) {
    DirectoryAnswer got = a.ClaimRandom(c.props, "r" + std::to_string(n++), c.maxPlayers);
    if (*c.room == '\0') {
      EXPECT_EQ(got.status, Status::kNone) << n << " got " << got.room;
    } else {
      EXPECT_EQ(got.status, Status::kOk) << n;
      EXPECT_EQ(got.room, c.room) << n;
    }
  }
  DirectoryAnswer first = a.ClaimRandom({}, "any");
  EXPECT_EQ(first.room, "double") << "the oldest open, visible room with a seat left";
  EXPECT_EQ(first.url, "ws://a:1/rooms");
}

TEST_F(DirectoryTest, LapsedNodesLeaveWithTheirRoomsAndDroppedNodesAnnounceThemAgain) {
  ClusterOptions quick;
  quick.nodeTimeoutSeconds = 0.6;
  Node a(redis.Url(), "ws://a:1/rooms", quick);
  Node b(redis.Url(), "ws://b:2/rooms", quick);
  ASSERT_TRUE(a.WaitAvailable(true) && b.WaitAvailable(true));
  ASSERT_EQ(a.Create(Room("ra", 1, 4)).status, Status::kOk);
  ASSERT_EQ(b.Create(Room("rb", 1, 4)).status, Status::kOk);
  ASSERT_TRUE(b.WaitListed({"ra", "rb"}));

  // A node that died: listed, with a room, but its heartbeat key is gone. The next beat of a
  // live node takes it out.
  redis.Cli("sadd d29:nodes dead");
  redis.Cli("sadd d29:noderooms:dead ghost");
  redis.Cli("hset d29:room:ghost node dead url ws://dead:3/rooms max 4 open 1 visible 1 "
            "players 1 age 1 entry {}");
  redis.Cli("zadd d29:visible 1 ghost");
  redis.Cli("zadd d29:avail 1 ghost");
  EXPECT_EQ(a.Claim("ghost", "t").status, Status::kNone) << "a lapsed node's room takes nobody";
  EXPECT_EQ(a.ClaimRandom({}, "t").room, "ra");
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (redis.Cli("exists d29:room:ghost").find('0') == std::string::npos &&
         std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_NE(redis.Cli("exists d29:room:ghost").find('0'), std::string::npos);
  EXPECT_NE(redis.Cli("sismember d29:nodes dead").find('0'), std::string::npos);

  // Redis lost everything (a restart without persistence, keeping the connections): each
  // node hears at its next beat that it is unknown and announces its rooms again.
  redis.Cli("flushall");
  auto back = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (redis.Cli("zcard d29:visible").find('2') == std::string::npos &&
         std::chrono::steady_clock::now() < back) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(b.WaitListed({"ra", "rb"}, 3));
  EXPECT_EQ(b.Create(Room("ra", 1, 4)).status, Status::kTaken);
  // Its scripts flushed as well: the node loads them again.
  redis.Cli("script flush");
  EXPECT_TRUE(a.WaitAvailable(true));
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  Status taken = Status::kUnavailable;
  while (taken != Status::kTaken && std::chrono::steady_clock::now() < deadline) {
    taken = a.Create(Room("rb", 1, 4)).status;
  }
  EXPECT_EQ(taken, Status::kTaken);

  // A node that stops takes its rooms out at once.
  b.cluster->Stop();
  EXPECT_TRUE(a.WaitListed({"ra"}, 1));
  EXPECT_EQ(a.Create(Room("rb", 1, 4)).status, Status::kOk);
}

TEST_F(DirectoryTest, WithoutRedisRequestsFailAtOnceAndTheRoomsComeBackWithIt) {
  Node a(redis.Url(), "ws://a:1/rooms");
  ASSERT_TRUE(a.WaitAvailable(true));
  ASSERT_EQ(a.Create(Room("kept", 2, 4)).status, Status::kOk);
  ASSERT_TRUE(a.WaitListed({"kept"}));

  redis.Stop();
  ASSERT_TRUE(a.WaitAvailable(false, 3));
  EXPECT_EQ(a.cluster->RoomListEvent(), nullptr);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(a.Create(Room("new", 1, 4)).status, Status::kUnavailable);
  EXPECT_EQ(a.Claim("kept", "t").status, Status::kUnavailable);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2))
      << "answered without waiting for Redis";

  // It returns empty: the node announces what it holds.
  redis.Start();
  ASSERT_TRUE(a.WaitAvailable(true, 5));
  EXPECT_TRUE(a.WaitListed({"kept"}));
  EXPECT_EQ(a.Claim("kept", "t").status, Status::kOk);
  EXPECT_EQ(a.Claim("kept", "u").status, Status::kOk);
  EXPECT_EQ(a.Claim("kept", "v").status, Status::kFull) << "two players were announced";
}

}  // namespace
}  // namespace server::rooms
