// Three dorir29-server nodes and one Redis, all started by the test on loopback ports, act as
// one room service for the room client: rooms of one node joined from another (through the
// redirect, which the client follows unseen), join random across nodes, the lobby of every
// node's rooms, a node killed, and Redis going away and coming back.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <set>
#include <thread>

#include "online/connection_manager.h"
#include "platform/cloud/test_server.h"
#include "platform/random.h"
#include "server/rooms/test_redis.h"
#include "server/rooms/test_support.h"
#include "server/treedb/test_postgres.h"

namespace server::rooms {
namespace {

using platform::Loop;
using platform::cloud::testing::ServerProcess;
using platform::rooms::ClientSettings;
using platform::rooms::Properties;
using platform::rooms::RoomOptions;
using platform::rooms::Value;
using testing::PumpFor;
using testing::PumpUntil;
using testing::RawClient;
using testing::TestClient;
using testing::TestRedis;

constexpr int kNodes = 3;

class ClusterTest : public ::testing::Test {
 protected:
  // The nodes start a little apart, so that their clocks (each counts from its own start)
  // differ plainly.
  void SetUp() override {
    for (int i = 0; i < kNodes; ++i) {
      if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(250));
      nodes.push_back(std::make_unique<ServerProcess>(NodeArgs()));
    }
    for (auto& n : nodes) ASSERT_TRUE(WaitNodeListed(*n)) << n->Log();
  }
  void TearDown() override {
    clients.clear();
    // A clean stop, as every node ends: sanitizers report through the exit status.
    for (auto& n : nodes) {
      if (killed.count(n.get())) continue;
      EXPECT_EQ(n->Terminate(), 0) << n->Log();
    }
  }
  // The whole service of several nodes: one Redis, one PostgreSQL database.
  std::vector<std::string> NodeArgs() {
    if (database.empty()) database = server::treedb::testing::TestPostgres::Shared().NewDatabase();
    return {"--redis", redis.Url(), "--database", database, "--node-timeout", "1.5",
            "--max-connections-per-address", "64"};
  }
  // A node is in once the directory lists its heartbeat.
  bool WaitNodeListed(const ServerProcess& n) {
    std::string url = "ws://127.0.0.1:" + std::to_string(n.Port()) + "/rooms";
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < end) {
      std::string ids = redis.Cli("smembers d29:nodes");
      std::size_t at = 0;
      while (at < ids.size()) {
        std::size_t line = ids.find('\n', at);
        std::string id = ids.substr(at, line - at);
        if (!id.empty() && redis.Cli("get d29:node:" + id).rfind(url, 0) == 0) return true;
        at = line == std::string::npos ? ids.size() : line + 1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  std::string RoomsUrl(int node) const {
    return "ws://127.0.0.1:" + std::to_string(nodes[node]->Port()) + "/rooms";
  }
  TestClient& Connected(int node, const std::string& nick) {
    clients.push_back(std::make_unique<TestClient>(loop, nick));
    auto& c = *clients.back();
    ClientSettings s;
    s.url = RoomsUrl(node);
    s.pingIntervalSeconds = 0.2;
    EXPECT_TRUE(c.client.Connect(s));
    EXPECT_TRUE(PumpUntil(loop, [&] { return c.client.IsConnectedAndReady(); })) << nick;
    return c;
  }
  bool Wait(const std::function<bool()>& f, double seconds = 5) {
    return PumpUntil(loop, f, seconds);
  }
  static RoomOptions Listed(const std::string& entry, int maxPlayers = 4) {
    RoomOptions o;
    o.MaxPlayers = maxPlayers;
    o.CustomRoomProperties = {{"Dorir29", Value(entry)}};
    o.CustomRoomPropertiesForLobby = {"Dorir29"};
    return o;
  }
  TestClient& Create(int node, const std::string& name, const RoomOptions& o) {
    auto& c = Connected(node, name + "-owner");
    c.client.CreateRoom(name, o);
    EXPECT_TRUE(Wait([&] { return c.client.InRoom(); })) << name;
    return c;
  }
  // The node's own clock, read with a ping of a plain client.
  double ServerClock(int node) {
    RawClient raw(nodes[node]->Port());
    raw.Send(nlohmann::json{{"op", "hello"}, {"version", "1.0.0"}, {"nickname", "clock"}});
    raw.Send(nlohmann::json{{"op", "ping"}, {"t", 0}});
    auto pong = raw.ReadUntil("pong");
    return pong ? (*pong)["serverTime"].get<double>() : -1;
  }
  static std::vector<std::string> Names(const TestClient& c) {
    std::vector<std::string> names;
    for (const auto& r : c.rec.lastList) names.push_back(r.Name);
    return names;
  }

  TestRedis redis;
  std::string database;
  std::vector<std::unique_ptr<ServerProcess>> nodes;
  std::set<ServerProcess*> killed;
  Loop loop{Loop::ClockKind::kReal};
  std::vector<std::unique_ptr<TestClient>> clients;
};

TEST_F(ClusterTest, ARoomMadeOnOneNodeIsJoinedByNameFromTheOthersAsIfThereWereOneServer) {
  RoomOptions friends;
  friends.IsVisible = false;
  auto& owner = Create(0, "Friends", friends);

  auto& guest = Connected(1, "Guest");
  guest.client.JoinRoom("Friends");
  ASSERT_TRUE(Wait([&] { return guest.client.InRoom(); })) << ::testing::PrintToString(guest.rec.events);
  // The game saw one connection and one join: the switch to the room's node is not news.
  EXPECT_EQ(guest.rec.events, (std::vector<std::string>{"connected", "joined"}));
  EXPECT_TRUE(guest.client.IsConnectedAndReady());
  EXPECT_EQ(guest.client.LocalActorNumber(), 2);
  EXPECT_EQ(guest.client.CurrentRoom()->MasterClientId, 1);
  ASSERT_TRUE(Wait([&] { return owner.rec.Has("entered 2 Guest"); }));

  auto& third = Connected(2, "Third");
  third.client.JoinRoom("Friends");
  ASSERT_TRUE(Wait([&] { return third.client.InRoom(); }));
  EXPECT_EQ(third.client.CurrentRoom()->PlayerCount(), 3);

  // Calls go round the room, which lives on the first node only.
  guest.client.Call("RPC_Hello", platform::rooms::CallTarget::kAll, {Value(7)});
  ASSERT_TRUE(Wait([&] {
    return owner.rec.Has("call RPC_Hello 2 [7]") && third.rec.Has("call RPC_Hello 2 [7]") &&
           guest.rec.Has("call RPC_Hello 2 [7]");
  }));

  // Network time is the room's node's: the guest's clock moved from the second node's to the
  // first's when it followed the room there.
  PumpFor(loop, 0.3);
  double first = ServerClock(0);
  double second = ServerClock(1);
  double guestNow = guest.client.NetworkTime();
  ASSERT_GT(first, 0);
  EXPECT_GT(std::abs(first - second), 0.2) << "the nodes' clocks differ";
  EXPECT_NEAR(guestNow, first, 0.05);
  EXPECT_NEAR(third.client.NetworkTime(), owner.client.NetworkTime(), 0.02);

  // Refusals come from the node asked, in the service's usual codes.
  auto& late = Connected(2, "Late");
  late.client.JoinRoom("Nowhere");
  ASSERT_TRUE(Wait([&] { return late.rec.Has("joinFailed 21"); }));
  late.client.CreateRoom("Friends", {});
  ASSERT_TRUE(Wait([&] { return late.rec.Has("createFailed 20"); })) << "names are one per cluster";
  auto& fourth = Connected(1, "Fourth");
  fourth.client.JoinRoom("Friends");
  ASSERT_TRUE(Wait([&] { return fourth.client.InRoom(); }));
  late.client.JoinRoom("Friends");
  ASSERT_TRUE(Wait([&] { return late.rec.Has("joinFailed 22"); }));
  EXPECT_FALSE(late.client.InRoom());
  EXPECT_EQ(late.rec.Count("connected"), 1);

  RoomOptions shut;
  shut.IsOpen = false;
  Create(1, "Shut", shut);
  late.client.JoinRoom("Shut");
  ASSERT_TRUE(Wait([&] { return late.rec.Has("joinFailed 23"); }));
}

TEST_F(ClusterTest, JoinRandomFillsTheOldestMatchingRoomOfAnyNodeFirst) {
  Create(0, "Other", Listed("Dorir292000"));
  Create(1, "First", Listed("Dorir29500"));
  Create(2, "Second", Listed("Dorir29500"));
  Create(0, "Third", Listed("Dorir29500", 2));

  std::vector<std::string> joined;
  for (int i = 0; i < 5; ++i) {
    auto& c = Connected(i % kNodes, "R" + std::to_string(i));
    c.client.JoinRandomRoom({{"Dorir29", Value("Dorir29500")}});
    ASSERT_TRUE(Wait([&] { return c.client.InRoom(); })) << i;
    EXPECT_EQ(c.rec.Count("joined"), 1);
    joined.push_back(c.client.CurrentRoom()->Name);
  }
  EXPECT_EQ(joined, (std::vector<std::string>{"First", "First", "First", "Second", "Second"}));

  auto& sized = Connected(1, "Sized");
  sized.client.JoinRandomRoom({{"Dorir29", Value("Dorir29500")}}, 2);
  ASSERT_TRUE(Wait([&] { return sized.client.InRoom(); }));
  EXPECT_EQ(sized.client.CurrentRoom()->Name, "Third");

  auto& none = Connected(2, "None");
  none.client.JoinRandomRoom({{"Dorir29", Value("Dorir29100")}});
  ASSERT_TRUE(Wait([&] { return none.rec.Has("randomFailed 24"); }));
  none.client.JoinRandomRoom({{"Dorir29", Value("Dorir29500")}}, 2);
  ASSERT_TRUE(Wait([&] { return none.rec.Count("randomFailed 24") == 2; })) << "Third is full";
}

TEST_F(ClusterTest, ManyClientsOfEveryNodeRaceForTheLastSeatAndExactlyOneWins) {
  constexpr int kRacers = 15;
  for (int round = 0; round < 2; ++round) {
    std::string entry = "Dorir29race" + std::to_string(round);
    std::string name = "Last" + std::to_string(round);
    auto& owner = Create(round, name, Listed(entry));
    for (int i = 0; i < 2; ++i) {
      auto& c = Connected((round + 1 + i) % kNodes, name + "-seated" + std::to_string(i));
      c.client.JoinRoom(name);
      ASSERT_TRUE(Wait([&] { return c.client.InRoom(); }));
    }
    std::vector<TestClient*> racers;
    for (int i = 0; i < kRacers; ++i) {
      racers.push_back(&Connected(i % kNodes, name + "-racer" + std::to_string(i)));
    }
    for (auto* r : racers) r->client.JoinRandomRoom({{"Dorir29", Value(entry)}});
    ASSERT_TRUE(Wait([&] {
      int answered = 0;
      for (auto* r : racers) answered += r->client.InRoom() || r->rec.HasPrefix("randomFailed");
      return answered == kRacers;
    }));
    int won = 0;
    for (auto* r : racers) {
      won += r->client.InRoom();
      if (!r->client.InRoom()) {
        EXPECT_TRUE(r->rec.Has("randomFailed 24"));
      }
    }
    EXPECT_EQ(won, 1) << round;
    PumpFor(loop, 0.2);
    EXPECT_EQ(owner.client.CurrentRoom()->PlayerCount(), 4);
  }
}

TEST_F(ClusterTest, EachNodesLobbyListsTheVisibleRoomsOfEveryNodeAndTheirChanges) {
  auto& watcher = Connected(2, "Watcher");
  watcher.client.JoinLobby();
  ASSERT_TRUE(Wait([&] { return watcher.client.InLobby(); }));

  auto& a = Create(0, "OnA", Listed("Dorir29500"));
  Create(1, "OnB", Listed("Dorir292000"));
  RoomOptions hidden;
  hidden.IsVisible = false;
  Create(1, "Hidden", hidden);
  ASSERT_TRUE(Wait([&] { return Names(watcher) == std::vector<std::string>{"OnA", "OnB"}; }))
      << ::testing::PrintToString(Names(watcher));
  EXPECT_EQ(watcher.rec.lastList[1].CustomProperties.at("Dorir29"), Value("Dorir292000"));

  auto& joiner = Connected(2, "Joiner");
  joiner.client.JoinRoom("OnB");
  ASSERT_TRUE(Wait([&] { return watcher.rec.lastList.size() == 2 &&
                                watcher.rec.lastList[1].PlayerCount == 2; }));
  a.client.SetRoomOpenAndVisible(true, false);
  ASSERT_TRUE(Wait([&] { return Names(watcher) == std::vector<std::string>{"OnB"}; }));
  a.client.SetRoomOpenAndVisible(false, true);
  ASSERT_TRUE(Wait([&] { return Names(watcher) == std::vector<std::string>{"OnA", "OnB"} &&
                                !watcher.rec.lastList[0].IsOpen; }));
  a.client.LeaveRoom();
  ASSERT_TRUE(Wait([&] { return Names(watcher) == std::vector<std::string>{"OnB"}; }));

  // A lobby joined later starts from the whole list.
  auto& late = Connected(0, "Late");
  late.client.JoinLobby();
  ASSERT_TRUE(Wait([&] { return Names(late) == std::vector<std::string>{"OnB"}; }));
}

TEST_F(ClusterTest, AKilledNodesRoomsLeaveTheLobbyWhileTheOthersGoOnAndItRestartsClean) {
  auto& watcher = Connected(2, "Watcher");
  watcher.client.JoinLobby();
  auto& doomed = Create(0, "Doomed", Listed("Dorir29500"));
  auto& guest = Connected(1, "Guest");
  guest.client.JoinRoom("Doomed");
  ASSERT_TRUE(Wait([&] { return guest.client.InRoom(); }));
  auto& survivor = Create(1, "Survivor", Listed("Dorir29500"));
  auto& partner = Connected(0, "Partner");
  partner.client.JoinRoom("Survivor");
  ASSERT_TRUE(Wait([&] { return partner.client.InRoom(); }));
  ASSERT_TRUE(Wait([&] {
    return Names(watcher) == std::vector<std::string>{"Doomed", "Survivor"};
  }));

  nodes[0]->Kill();
  killed.insert(nodes[0].get());
  // Its players see their connection end, as with any server.
  ASSERT_TRUE(Wait([&] {
    return doomed.rec.HasPrefix("disconnected") && guest.rec.HasPrefix("disconnected");
  }));
  // Its rooms leave the directory once its heartbeat lapses (1.5 s here).
  ASSERT_TRUE(Wait([&] { return Names(watcher) == std::vector<std::string>{"Survivor"}; }, 6));
  partner.client.Call("RPC_StillHere", platform::rooms::CallTarget::kAll, {});
  ASSERT_TRUE(Wait([&] { return survivor.rec.Has("call RPC_StillHere 2 []"); }));
  auto& seeker = Connected(2, "Seeker");
  seeker.client.JoinRoom("Doomed");
  ASSERT_TRUE(Wait([&] { return seeker.rec.Has("joinFailed 21"); }));
  seeker.client.JoinRandomRoom({{"Dorir29", Value("Dorir29500")}});
  ASSERT_TRUE(Wait([&] { return seeker.client.InRoom(); }));
  EXPECT_EQ(seeker.client.CurrentRoom()->Name, "Survivor");

  // Back on its old address it starts with nothing, and serves again.
  nodes[0]->Restart();
  killed.erase(nodes[0].get());
  ASSERT_TRUE(WaitNodeListed(*nodes[0]));
  auto& fresh = Create(0, "Doomed", Listed("Dorir29500"));
  EXPECT_EQ(fresh.client.CurrentRoom()->PlayerCount(), 1);
  ASSERT_TRUE(Wait([&] {
    return Names(watcher) == std::vector<std::string>{"Survivor", "Doomed"};
  }));
}

TEST_F(ClusterTest, WithoutRedisNodesServeTheirOwnRoomsRefuseTheRestAndRecoverWhenItReturns) {
  auto& home = Create(0, "Home", Listed("Dorir29500"));
  auto& mate = Connected(0, "Mate");
  mate.client.JoinRoom("Home");
  ASSERT_TRUE(Wait([&] { return mate.client.InRoom(); }));
  auto& away = Create(1, "Away", Listed("Dorir292000"));
  auto& watcher = Connected(0, "Watcher");
  watcher.client.JoinLobby();
  ASSERT_TRUE(Wait([&] { return Names(watcher) == std::vector<std::string>{"Home", "Away"}; }));

  redis.Stop();
  auto& asker = Connected(0, "Asker");
  // Until the node notices, a create may still pass; then every cross-node request is refused.
  ASSERT_TRUE(Wait([&] {
    asker.client.JoinRoom("Away");
    PumpFor(loop, 0.1);
    return asker.rec.Has("joinFailed 25");
  }));
  asker.client.CreateRoom("New", {});
  ASSERT_TRUE(Wait([&] { return asker.rec.Has("createFailed 25"); }));
  asker.client.JoinRandomRoom({{"Dorir29", Value("Dorir292000")}});
  ASSERT_TRUE(Wait([&] { return asker.rec.Has("randomFailed 25"); }));
  EXPECT_FALSE(asker.client.InRoom());
  // The node's own rooms are served as before, joins and calls alike.
  ASSERT_TRUE(Wait([&] { return Names(watcher) == std::vector<std::string>{"Home"}; }));
  mate.client.Call("RPC_Local", platform::rooms::CallTarget::kAll, {});
  ASSERT_TRUE(Wait([&] { return home.rec.Has("call RPC_Local 2 []"); }));
  away.client.Call("RPC_Away", platform::rooms::CallTarget::kAll, {});
  ASSERT_TRUE(Wait([&] { return away.rec.Has("call RPC_Away 1 []"); }));
  asker.client.JoinRandomRoom({{"Dorir29", Value("Dorir29500")}});
  ASSERT_TRUE(Wait([&] { return asker.client.InRoom(); }));
  EXPECT_EQ(asker.client.CurrentRoom()->Name, "Home");
  PumpFor(loop, 1.0);  // several attempts to reach Redis again

  redis.Start();
  auto& back = Connected(2, "Back");
  // Refused (25) until this node has found Redis again, and not found (21) until the room's
  // node has announced its rooms again: each tries every half second.
  for (int attempt = 0; attempt < 40 && !back.client.InRoom(); ++attempt) {
    int failures = back.rec.Count("joinFailed");
    back.client.JoinRoom("Home");
    ASSERT_TRUE(Wait([&] { return back.client.InRoom() || back.rec.Count("joinFailed") > failures; }));
    if (!back.client.InRoom()) {
      EXPECT_TRUE(back.rec.events.back() == "joinFailed 25" ||
                  back.rec.events.back() == "joinFailed 21")
          << back.rec.events.back();
      PumpFor(loop, 0.2);
    }
  }
  ASSERT_TRUE(back.client.InRoom());
  EXPECT_EQ(back.client.CurrentRoom()->PlayerCount(), 4);
  // Every node's rooms are back in the lobby once each has found Redis again.
  ASSERT_TRUE(Wait([&] { return Names(watcher) == std::vector<std::string>{"Home", "Away"}; }, 8))
      << ::testing::PrintToString(Names(watcher));
  auto& maker = Connected(1, "Maker");
  maker.client.CreateRoom("New", Listed("Dorir29100"));
  ASSERT_TRUE(Wait([&] { return maker.client.InRoom(); }));
  ASSERT_TRUE(Wait([&] {
    return Names(watcher) == std::vector<std::string>{"Home", "Away", "New"};
  }, 5)) << ::testing::PrintToString(Names(watcher));

  // Each node said so once, however many times it tried.
  for (int i = 0; i < 2; ++i) {
    std::string log = nodes[i]->Log();
    auto count = [&](const std::string& s) {
      int n = 0;
      for (auto at = log.find(s); at != std::string::npos; at = log.find(s, at + 1)) ++n;
      return n;
    };
    EXPECT_EQ(count("is unreachable"), 1) << log;
    EXPECT_EQ(count("is back"), 1) << log;
  }
}

// The game's own binding to the service: devices that reach different nodes meet in one
// random-match room of their entry amount, each hearing of its room once.
TEST_F(ClusterTest, TheGamesRandomMatchFindsItsPlayersWhicheverNodeTheyReach) {
  struct Device {
    Device(Loop& loop, const std::string& url, const std::string& name, int coins, int seed)
        : client(loop), random(static_cast<std::uint64_t>(seed)),
          manager(loop, client, random, Settings(url)) {
      manager.MyPlayerName = name;
      manager.ActiveScene = [] { return online::kRandomMatchScene; };
      manager.EntryCoins = [coins] { return coins; };
      client.AddListener(&rec);
    }
    ~Device() { client.RemoveListener(&rec); }
    static ClientSettings Settings(const std::string& url) {
      ClientSettings s;
      s.url = url;
      s.pingIntervalSeconds = 0.2;
      return s;
    }
    platform::rooms::RoomClient client;
    platform::Random random;
    online::ConnectionManager manager;
    testing::Recorder rec;
  };
  std::vector<std::unique_ptr<Device>> devices;
  const int nodeOf[] = {0, 1, 2, 1, 2};
  const int coins[] = {500, 500, 500, 2000, 500};
  for (int i = 0; i < 5; ++i) {
    devices.push_back(std::make_unique<Device>(loop, RoomsUrl(nodeOf[i]), "P" + std::to_string(i),
                                               coins[i], 100 + i));
    devices.back()->manager.ConnectToServer();
    ASSERT_TRUE(Wait([&] { return devices.back()->client.InRoom(); })) << i;
  }
  const std::string room = devices[0]->client.CurrentRoom()->Name;
  EXPECT_EQ(room.rfind("Dorir29", 0), 0u) << room;
  for (int i : {1, 2, 4}) {
    EXPECT_EQ(devices[i]->client.CurrentRoom()->Name, room) << i;
    const auto& events = devices[i]->rec.events;
    EXPECT_EQ(std::count(events.begin(), events.end(), "joined"), 1) << i;
    EXPECT_EQ(std::count(events.begin(), events.end(), "joinedLobby"), 1) << i;
    EXPECT_EQ(std::count(events.begin(), events.end(), "connected"), 1) << i;
    EXPECT_FALSE(devices[i]->rec.HasPrefix("disconnected")) << i;
  }
  EXPECT_NE(devices[3]->client.CurrentRoom()->Name, room) << "another entry amount, another room";
  ASSERT_TRUE(Wait([&] { return devices[0]->client.CurrentRoom()->PlayerCount() == 4; }));
  EXPECT_EQ(devices[4]->client.LocalActorNumber(), 4);
}

}  // namespace
}  // namespace server::rooms
