// The room service with real clients over loopback.
#include "server/rooms/room_service.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <boost/asio/connect.hpp>
#include <boost/beast/http.hpp>

#include "platform/test_ports.h"
#include "server/rooms/test_support.h"

namespace server::rooms {
namespace {

using nlohmann::json;
using platform::Loop;
using platform::rooms::CallTarget;
using platform::rooms::ClientSettings;
using platform::rooms::Properties;
using platform::rooms::RoomOptions;
using platform::rooms::Value;
using testing::PumpFor;
using testing::PumpUntil;
using testing::RawClient;
using testing::TestClient;
using testing::TestServer;

// The 0.2 s ping is a third of the 0.6 s idle timeout that one test sets, so a regular client
// stays connected there, and about five pings fit into the clock test's one second.
ClientSettings Settings(const TestServer& s) {
  ClientSettings c;
  c.url = s.Url();
  c.pingIntervalSeconds = 0.2;
  return c;
}

// The clients run on the test's own loop, so an answer is seen only after pumping it. Tests
// therefore wait for a recorded line or a client state after a request, and check the rest once
// that wait has succeeded.
class RoomsTest : public ::testing::Test {
 protected:
  // Has to run before Connected, Room or Settings, which dereference the server. It is left to
  // each test rather than to SetUp so that the options can differ.
  void Start(RoomServiceOptions o = {}) { server = std::make_unique<TestServer>(o); }

  TestClient& NewClient(const std::string& nick) {
    // Held by pointer, so the references handed out stay valid when the vector grows.
    clients.push_back(std::make_unique<TestClient>(loop, nick));
    return *clients.back();
  }
  TestClient& Connected(const std::string& nick) {
    auto& c = NewClient(nick);
    // EXPECT rather than ASSERT, because ASSERT can't be used in a function that returns a value.
    // On failure the helper carries on and the test is marked as failed.
    EXPECT_TRUE(c.client.Connect(Settings(*server)));
    EXPECT_TRUE(PumpUntil(loop, [&] { return c.client.IsConnectedAndReady(); })) << nick;
    return c;
  }
  // A creates the room, the others join it by name, in order.
  std::vector<TestClient*> Room(const std::string& name, int players, RoomOptions options = {}) {
    std::vector<TestClient*> out;
    for (int i = 0; i < players; ++i) {
      // The nicknames follow from the room name: Room("Actors", 3) makes Actors-p1, Actors-p2 and
      // Actors-p3, which tests look for in the "entered" lines.
      auto& c = Connected(name + "-p" + std::to_string(i + 1));
      if (i == 0) {
        c.client.CreateRoom(name, options);
      } else {
        c.client.JoinRoom(name);
      }
      // Waiting here before the next client connects fixes the join order, so out[i] is actor i +
      // 1 and out[0] is the master.
      EXPECT_TRUE(PumpUntil(loop, [&] { return c.client.InRoom(); })) << i;
      out.push_back(&c);
    }
    // Everyone has heard of everyone.
    EXPECT_TRUE(PumpUntil(loop, [&] {
      for (auto* c : out) {
        // InRoom covers a client's own join. The news of a later player may still be on its way to
        // the earlier ones, so the player counts are compared too.
        if (c->client.CurrentRoom()->PlayerCount() != players) return false;
      }
      return true;
    }));
    return out;
  }
  bool Wait(const std::function<bool()>& f, double seconds = 5) {
    return PumpUntil(loop, f, seconds);
  }

  std::unique_ptr<TestServer> server;
  Loop loop{Loop::ClockKind::kReal};
  // Declared after the loop, so the clients are destroyed before the loop they were built on, and
  // before the server.
  std::vector<std::unique_ptr<TestClient>> clients;
};

TEST_F(RoomsTest, HelloWithOtherGameVersionIsRefusedAndClosed) {
  Start();
  auto& old = NewClient("Old");
  old.client.SetGameVersion("0.9.0");
  ASSERT_TRUE(old.client.Connect(Settings(*server)));
  ASSERT_TRUE(Wait([&] { return !old.client.IsConnected(); }));
  // The client closes a refused hello itself; the report of the close comes a moment later.
  ASSERT_TRUE(Wait([&] { return old.rec.HasPrefix("disconnected"); }));
  EXPECT_TRUE(old.rec.Has("error 5 hello"));
  EXPECT_FALSE(old.rec.Has("connected"));
  EXPECT_TRUE(old.rec.HasPrefix("disconnected game version 0.9.0 is not served here"));

  auto& ok = Connected("New");
  EXPECT_TRUE(ok.rec.Has("connected"));
  EXPECT_FALSE(ok.client.Connect(Settings(*server))) << "second connect while connected";
}

TEST_F(RoomsTest, LobbyListsVisibleRoomsWithLobbyPropertiesOnly) {
  Start();
  auto& watcher = Connected("Watcher");
  watcher.client.JoinLobby();
  // A list arrives on entering the lobby even though there are no rooms yet. Waiting for it
  // separates that first list from the later updates.
  ASSERT_TRUE(Wait([&] { return watcher.client.InLobby() && watcher.rec.HasPrefix("roomList"); }));

  RoomOptions shown;
  // Secret is set on the room but not named for the lobby, so finding exactly one property below
  // shows that it was held back.
  shown.CustomRoomProperties = {{"Dorir29", Value("Dorir29500")}, {"Secret", Value(7)}};
  shown.CustomRoomPropertiesForLobby = {"Dorir29"};
  Room("Shown", 1, shown);
  RoomOptions hidden;
  hidden.IsVisible = false;
  Room("Hidden", 1, hidden);
  // Changed lists go out at intervals, half a second by default, so the new room doesn't show up
  // at once.
  ASSERT_TRUE(Wait([&] { return watcher.rec.lastList.size() == 1; }));
  const auto& r = watcher.rec.lastList[0];
  EXPECT_EQ(r.Name, "Shown");
  EXPECT_EQ(r.PlayerCount, 1);
  // The options leave MaxPlayers alone, so this is the default. The random join test relies on the
  // same value.
  EXPECT_EQ(r.MaxPlayers, 4);
  ASSERT_EQ(r.CustomProperties.size(), 1u);
  EXPECT_EQ(r.CustomProperties.at("Dorir29"), Value("Dorir29500"));

  watcher.client.LeaveLobby();
  ASSERT_TRUE(Wait([&] { return watcher.rec.Has("leftLobby"); }));
  EXPECT_FALSE(watcher.client.InLobby());
}

TEST_F(RoomsTest, CreateAndJoinByNameFailWithCodes) {
  Start();
  RoomOptions two;
  two.MaxPlayers = 2;
  // Two players in a room for two: the name is taken and the room is full, which gives the 20 and
  // the 22 below.
  auto room = Room("Pair", 2, two);

  auto& taken = Connected("Taken");
  taken.client.CreateRoom("Pair", {});
  // Each failure is awaited before the next request, so a code belongs to one request: 20 for a
  // name in use, 21 for an unknown room, 22 for a full one, 23 for a closed one.
  ASSERT_TRUE(Wait([&] { return taken.rec.Has("createFailed 20"); }));
  taken.client.JoinRoom("Nowhere");
  ASSERT_TRUE(Wait([&] { return taken.rec.Has("joinFailed 21"); }));
  taken.client.JoinRoom("Pair");
  ASSERT_TRUE(Wait([&] { return taken.rec.Has("joinFailed 22"); }));
  EXPECT_FALSE(taken.client.InRoom());

  RoomOptions closed;
  closed.IsOpen = false;
  Room("Shut", 1, closed);
  taken.client.JoinRoom("Shut");
  ASSERT_TRUE(Wait([&] { return taken.rec.Has("joinFailed 23"); }));

  // After every failure the client may still create its own room.
  taken.client.CreateRoom("Mine", {});
  // The same connection has been refused four times by now, so this also shows that a refusal
  // leaves no half-joined state behind.
  ASSERT_TRUE(Wait([&] { return taken.client.InRoom(); }));
  EXPECT_TRUE(taken.rec.Has("created"));
  EXPECT_TRUE(taken.client.IsMasterClient());
}

TEST_F(RoomsTest, JoinRandomMatchesEveryPropertyAndFillsTheOldestRoomFirst) {
  Start();
  auto makeRoom = [&](const std::string& name, Value entry) {
    RoomOptions o;
    o.CustomRoomProperties = {{"Dorir29", entry}};
    o.CustomRoomPropertiesForLobby = {"Dorir29"};
    return Room(name, 1, o);
  };
  // The creation order matters, since the oldest matching room is filled first. Room2000 is older
  // than New500 but must be passed over because its value differs.
  makeRoom("Old500", Value("Dorir29500"));
  makeRoom("Room2000", Value("Dorir292000"));
  makeRoom("New500", Value("Dorir29500"));
  makeRoom("TypedInt", Value(5));

  std::vector<std::string> joinedRooms;
  for (int i = 0; i < 4; ++i) {
    auto& c = Connected("R" + std::to_string(i));
    c.client.JoinRandomRoom({{"Dorir29", Value("Dorir29500")}});
    // The next client starts after this one is inside, otherwise two joins could overtake each
    // other and the expected sequence would not be fixed.
    ASSERT_TRUE(Wait([&] { return c.client.InRoom(); }));
    joinedRooms.push_back(c.client.CurrentRoom()->Name);
  }
  // Old500 holds its creator and has three free seats of four, so the first three joiners fill it.
  // The fourth finds it full and goes to New500.
  EXPECT_EQ(joinedRooms, (std::vector<std::string>{"Old500", "Old500", "Old500", "New500"}));

  auto& none = Connected("None");
  none.client.JoinRandomRoom({{"Dorir29", Value("Dorir29100")}});
  ASSERT_TRUE(Wait([&] { return none.rec.Has("randomFailed 24"); }));
  // 5.0 is not the integer 5.
  none.client.JoinRandomRoom({{"Dorir29", Value(5.0)}});
  // The first failure left the same line in the record, so the test waits for the second one by
  // count. Has would be true straight away.
  ASSERT_TRUE(Wait([&] { return none.rec.Count("randomFailed 24") == 2; }));
  none.client.JoinRandomRoom({{"Dorir29", Value(5)}});
  ASSERT_TRUE(Wait([&] { return none.client.InRoom(); }));
  EXPECT_EQ(none.client.CurrentRoom()->Name, "TypedInt");
}

TEST_F(RoomsTest, ActorsInJoinOrderMasterElectionAndHandOver) {
  Start();
  auto room = Room("Actors", 3);
  auto &a = *room[0], &b = *room[1], &c = *room[2];
  EXPECT_EQ(a.client.LocalActorNumber(), 1);
  EXPECT_EQ(b.client.LocalActorNumber(), 2);
  EXPECT_EQ(c.client.LocalActorNumber(), 3);
  EXPECT_TRUE(a.client.IsMasterClient());
  // Actor 1 hears of both later players and actor 2 of the third; a player gets the earlier ones
  // from the room's player list instead.
  EXPECT_TRUE(a.rec.Has("entered 2 Actors-p2"));
  EXPECT_TRUE(b.rec.Has("entered 3 Actors-p3"));
  std::vector<int> order;
  for (const auto& p : c.client.CurrentRoom()->Players) order.push_back(p.ActorNumber);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));

  // A leaver's number is never given again.
  c.client.LeaveRoom();
  // The leave must have reached the room before the next client joins, or the check for a reused
  // number would prove nothing.
  ASSERT_TRUE(Wait([&] { return c.rec.Has("left") && a.rec.Has("playerLeft 3"); }));
  auto& d = NewClient("D");
  d.client.Connect(Settings(*server));
  ASSERT_TRUE(Wait([&] { return d.client.IsConnectedAndReady(); }));
  d.client.JoinRoom("Actors");
  ASSERT_TRUE(Wait([&] { return d.client.InRoom(); }));
  EXPECT_EQ(d.client.LocalActorNumber(), 4);
  // The room now holds 1, 2 and 4. After 4 comes 1 again, and after 2 comes 4, since the gap left
  // by 3 is skipped.
  EXPECT_EQ(d.client.NextPlayer(4)->ActorNumber, 1) << "wraps from the highest to the lowest";
  EXPECT_EQ(d.client.NextPlayer(2)->ActorNumber, 4);

  // Only the master hands the role over.
  b.client.SetMasterClient(4);
  // Code 9 is the answer to a player who is not the master; the property test gets it for room
  // properties as well.
  ASSERT_TRUE(Wait([&] { return b.rec.Has("error 9 setMaster"); }));
  a.client.SetMasterClient(4);
  ASSERT_TRUE(Wait([&] {
    return a.rec.Has("master 4") && b.rec.Has("master 4") && d.client.IsMasterClient();
  }));
  EXPECT_FALSE(a.client.IsMasterClient());

  // The master drops: the lowest remaining actor takes over, and hears it before the leave.
  d.client.Disconnect();
  ASSERT_TRUE(Wait([&] { return a.rec.Has("playerLeft 4") && b.rec.Has("playerLeft 4"); }));
  EXPECT_TRUE(a.client.IsMasterClient());
  auto tail = a.rec.events;
  ASSERT_GE(tail.size(), 2u);
  // The order is part of the contract: a listener handling the leave can already rely on the new
  // master. With 1 and 2 remaining, 1 is elected.
  EXPECT_EQ(tail[tail.size() - 2], "master 1");
  EXPECT_EQ(tail.back(), "playerLeft 4");
}

TEST_F(RoomsTest, PropertiesAreWrittenOnlyByTheirOwners) {
  RoomServiceOptions o;
  // The limit counts what the room would hold after the change, not the size of one request; the
  // steps below depend on it being 3.
  o.limits.maxProperties = 3;
  Start(o);
  auto room = Room("Props", 2);
  auto &master = *room[0], &other = *room[1];

  other.client.SetRoomProperties({{"Timer", Value(1.0)}});
  ASSERT_TRUE(Wait([&] { return other.rec.Has("error 9 setRoomProps"); }));
  other.client.SetRoomOpenAndVisible(false, false);
  // Opening and hiding the room is reported under the same operation as the properties, so the
  // second refusal repeats the first line and is counted.
  ASSERT_TRUE(Wait([&] { return other.rec.Count("error 9 setRoomProps") == 2; }));
  EXPECT_TRUE(master.client.CurrentRoom()->IsOpen);

  master.client.SetRoomProperties({{"Timer", Value(12.5)}});
  master.client.SetRoomOpenAndVisible(false, false);
  // The open flag was sent after Timer, and changes arrive in order, so once the flag is seen
  // Timer must be there too.
  ASSERT_TRUE(Wait([&] { return !other.client.CurrentRoom()->IsOpen; }));
  EXPECT_TRUE(other.rec.Has("roomProps Timer=12.5"));
  EXPECT_FALSE(other.client.CurrentRoom()->IsVisible);
  EXPECT_EQ(other.client.CurrentRoom()->CustomProperties.at("Timer"), Value(12.5));

  other.client.SetPlayerProperties({{"SeatIndex", Value(2)}, {"ActorNumber", Value(2)}});
  // The prefix is enough to know that player 2 changed; the value itself is checked in the
  // master's copy of that player.
  ASSERT_TRUE(Wait([&] { return master.rec.HasPrefix("playerProps 2"); }));
  EXPECT_EQ(master.client.CurrentRoom()->Find(2)->CustomProperties.at("SeatIndex"), Value(2));

  // Timer is already stored, so three more keys would make four against a limit of three. The
  // request is refused with code 10.
  master.client.SetRoomProperties({{"A", Value(1)}, {"B", Value(2)}, {"C", Value(3)}});
  ASSERT_TRUE(Wait([&] { return master.rec.Has("error 10 setRoomProps"); }));
  // A null removes the key, which makes room for another.
  master.client.SetRoomProperties({{"Timer", Value()}, {"A", Value(1)}});
  // The removal is announced as a change to null, while the stored map loses the key. The line
  // lists keys in sorted order, so A comes before Timer although it was passed second.
  ASSERT_TRUE(Wait([&] { return other.rec.Has("roomProps A=1 Timer=null"); }));
  EXPECT_EQ(other.client.CurrentRoom()->CustomProperties.count("Timer"), 0u);
}

TEST_F(RoomsTest, CallsFromConcurrentSendersReachEveryoneInOneOrder) {
  Start();
  auto room = Room("Order", 4);
  // Must stay within the call allowance of a connection, by default 50 in a burst. With more, some
  // calls would be refused and the wait below would time out.
  constexpr int kEach = 40;
  for (int i = 0; i < kEach; ++i) {
    for (auto* c : room) {
      // The sender passes its own actor number as the first argument, so the server's stamp can be
      // compared with it later.
      c->client.Call("RPC_Seq", CallTarget::kAll, {Value(c->client.LocalActorNumber()), Value(i)});
    }
  }
  ASSERT_TRUE(Wait([&] {
    for (auto* c : room) {
      // kAll includes the sender itself, so every client records 4 * 40 = 160 lines.
      if (c->rec.Count("call RPC_Seq") != 4 * kEach) return false;
    }
    return true;
  }));
  auto first = room[0]->rec.Starting("call RPC_Seq");
  // The senders may interleave in whatever way, but the sequence seen by the first client must be
  // the one seen by the others, line by line.
  for (auto* c : room) EXPECT_EQ(c->rec.Starting("call RPC_Seq"), first);
  // Each sender's own calls keep their order, and the stamp is the real sender.
  std::map<int, int> next;
  for (const auto& line : first) {
    int sender = 0, claimed = 0, seq = 0;
    // A line such as "call RPC_Seq 3 [3,17]" gives sender 3, claimed 3 and sequence 17.
    ASSERT_EQ(std::sscanf(line.c_str(), "call RPC_Seq %d [%d,%d]", &sender, &claimed, &seq), 3);
    EXPECT_EQ(sender, claimed);
    // A missing map entry starts at zero, so each sender is expected to count 0, 1, 2 and so on
    // without gaps.
    EXPECT_EQ(seq, next[sender]++);
  }
}

TEST_F(RoomsTest, CallsToTheMasterReachOnlyTheMaster) {
  Start();
  auto room = Room("ToMaster", 3);
  room[2]->client.Call("RPC_Request", CallTarget::kMasterClient, {Value(7)});
  // A marker sent to everyone after the request. Calls from one sender keep their order, so a
  // client that has the marker and no request was never sent the request.
  room[2]->client.Call("RPC_Done", CallTarget::kAll, {});
  ASSERT_TRUE(Wait([&] {
    for (auto* c : room) {
      if (!c->rec.HasPrefix("call RPC_Done")) return false;
    }
    return true;
  }));
  EXPECT_TRUE(room[0]->rec.Has("call RPC_Request 3 [7]"));
  EXPECT_FALSE(room[1]->rec.HasPrefix("call RPC_Request"));
  // The sender is not the master here, so it gets no copy of its own call either.
  EXPECT_FALSE(room[2]->rec.HasPrefix("call RPC_Request"));
}

// Observes, at the moment a call arrives, which room property value the client already holds.
class TimerAtCall : public platform::rooms::RoomListener {
 public:
  explicit TimerAtCall(platform::rooms::RoomClient& c) : client(c) {}
  void OnCall(const std::string& method, int, const std::vector<Value>& args) override {
    if (method != "RPC_StartTurn") return;
    auto& props = client.CurrentRoom()->CustomProperties;
    auto it = props.find("Timer");
    // A missing key counts as false, just like an old value, so both kinds of wrong order show up
    // in the result.
    seen.push_back(it != props.end() && it->second == args[0]);
  }
  platform::rooms::RoomClient& client;
  std::vector<bool> seen;
};

TEST_F(RoomsTest, PropertyChangeArrivesBeforeALaterCall) {
  Start();
  auto room = Room("Timer", 4);
  std::vector<std::unique_ptr<TimerAtCall>> watchers;
  for (auto* c : room) {
    watchers.push_back(std::make_unique<TimerAtCall>(c->client));
    // The client keeps a plain pointer, so the watcher must be removed before it is destroyed; the
    // last loop of the test does that.
    c->client.AddListener(watchers.back().get());
  }
  for (int i = 0; i < 20; ++i) {
    // A new value in every round, so a client still holding the previous one is noticed. A
    // constant would match from the second round on.
    double t = 100.0 + i;
    room[0]->client.SetRoomProperties({{"Timer", Value(t)}});
    room[0]->client.Call("RPC_StartTurn", CallTarget::kAll, {Value(t)});
  }
  ASSERT_TRUE(Wait([&] {
    for (auto& w : watchers) {
      if (w->seen.size() != 20) return false;
    }
    return true;
  }));
  for (std::size_t i = 0; i < watchers.size(); ++i) {
    EXPECT_EQ(std::count(watchers[i]->seen.begin(), watchers[i]->seen.end(), true), 20) << i;
    room[i]->client.RemoveListener(watchers[i].get());
  }
}

TEST_F(RoomsTest, ValuesKeepTheirKinds) {
  Start();
  auto room = Room("Kinds", 2);
  // Pairs that are easily mixed up in JSON: 2 and 2.0, an empty int array and an empty general
  // array, quotes and non-ASCII bytes inside a string, and the largest 32-bit int.
  std::vector<Value> args = {Value(2),
                             Value(2.0),
                             Value(-0.125),
                             Value(true),
                             Value(false),
                             Value("text \"quoted\" \xe0\xa4\x95"),
                             Value(std::vector<int>{3, -1, 2147483647}),
                             Value(std::vector<int>{}),
                             Value::Array({Value(1), Value("a"), Value(1.5), Value::Array({})}),
                             Value()};
  room[0]->client.Call("RPC_Kinds", CallTarget::kAll, args);
  ASSERT_TRUE(Wait([&] { return room[1]->rec.HasPrefix("call RPC_Kinds"); }));
  const auto& got = room[1]->rec.lastArgs;
  ASSERT_EQ(got.size(), args.size());
  for (std::size_t i = 0; i < args.size(); ++i) EXPECT_EQ(got[i], args[i]) << i;
  EXPECT_EQ(got[1].GetKind(), Value::Kind::kDouble);
  EXPECT_EQ(got[0].GetKind(), Value::Kind::kInt);
  // Index 7 is the empty vector of ints, and the last element of index 8 is an empty general
  // array. Both are empty, yet each must come back as its own kind.
  EXPECT_EQ(got[7].GetKind(), Value::Kind::kIntArray);
  EXPECT_EQ(got[8].AsArray()[3].GetKind(), Value::Kind::kArray);
  // A value that cannot be written is refused on the client.
  EXPECT_FALSE(room[0]->client.Call("RPC_Bad", CallTarget::kAll, {Value(std::nan(""))}));
}

TEST_F(RoomsTest, TheSenderIsStampedByTheServerAndCannotBeForged) {
  Start();
  auto room = Room("Forge", 1);
  RawClient raw(server->Port());
  raw.Send(json{{"op", "hello"}, {"version", "1.0.0"}, {"nickname", "Mallory"}});
  ASSERT_TRUE(raw.ReadUntil("welcome"));
  raw.Send(json{{"op", "joinRoom"}, {"name", "Forge"}});
  auto joined = raw.ReadUntil("joined");
  ASSERT_TRUE(joined);
  EXPECT_EQ((*joined)["actor"], 2);
  raw.Send(json{{"op", "call"}, {"method", "RPC_UseThisCard"}, {"target", "all"},
                {"sender", 1}, {"actor", 1}, {"args", {0, 5}}});
  ASSERT_TRUE(Wait([&] { return room[0]->rec.HasPrefix("call RPC_UseThisCard"); }));
  EXPECT_TRUE(room[0]->rec.Has("call RPC_UseThisCard 2 [0,5]"));
  auto echoed = raw.ReadUntil("call");
  ASSERT_TRUE(echoed);
  EXPECT_EQ((*echoed)["sender"], 2);
  // Nor can another player's properties be written: a named actor is ignored and the write
  // goes to the sender's own.
  raw.Send(json{{"op", "setPlayerProps"}, {"actor", 1}, {"props", {{"SeatIndex", 0}}}});
  auto written = raw.Read();
  ASSERT_TRUE(written);
  EXPECT_EQ((*written)["ev"], "playerProps") << *written;
  EXPECT_EQ((*written)["actor"], 2);
  ASSERT_TRUE(Wait([&] { return room[0]->rec.HasPrefix("playerProps"); }));
  EXPECT_TRUE(room[0]->rec.Has("playerProps 2 SeatIndex=0"));
  EXPECT_EQ(room[0]->client.CurrentRoom()->Find(1)->CustomProperties.count("SeatIndex"), 0u);
}

TEST_F(RoomsTest, MalformedFramesGetErrorsThenTheConnectionIsClosedAndOtherRoomsCarryOn) {
  RoomServiceOptions o;
  o.maxMalformed = 3;
  o.limits.maxMessageBytes = 1024;
  Start(o);
  auto quiet = Room("Quiet", 2);
  RawClient raw(server->Port());
  raw.Send(std::string("{\"op\":"));
  auto e1 = raw.ReadUntil("error");
  ASSERT_TRUE(e1);
  EXPECT_EQ((*e1)["code"], 1);
  raw.Send(json{{"op", "ping"}});
  auto e2 = raw.ReadUntil("error");  // hello first
  ASSERT_TRUE(e2);
  EXPECT_EQ((*e2)["code"], 4);
  EXPECT_EQ(e2->value("op", ""), "ping") << "the error names the command it answers";
  raw.Send(std::string(2000, '['));  // oversized
  auto e3 = raw.ReadUntil("error");
  ASSERT_TRUE(e3);
  EXPECT_EQ((*e3)["code"], 2);
  raw.Send(std::string("\x01\x02garbage"));
  raw.ReadUntil("error");
  EXPECT_FALSE(raw.ReadUntil("never"));
  EXPECT_TRUE(raw.Closed());
  EXPECT_EQ(raw.CloseReason(), "too many malformed messages");

  quiet[0]->client.Call("RPC_StillHere", CallTarget::kAll, {});
  ASSERT_TRUE(Wait([&] { return quiet[1]->rec.HasPrefix("call RPC_StillHere 1"); }));
  EXPECT_FALSE(quiet[1]->rec.HasPrefix("error"));
}

TEST_F(RoomsTest, CallsWithoutAMethodNameCountAsMalformed) {
  RoomServiceOptions o;
  o.maxMalformed = 2;
  Start(o);
  Room("Calls", 1);
  RawClient raw(server->Port());
  raw.Send(json{{"op", "hello"}, {"version", "1.0.0"}, {"nickname", "Nameless"}});
  raw.Send(json{{"op", "joinRoom"}, {"name", "Calls"}});
  ASSERT_TRUE(raw.ReadUntil("joined"));
  raw.Send(json{{"op", "call"}, {"args", json::array()}});
  auto missing = raw.ReadUntil("error");
  ASSERT_TRUE(missing);
  EXPECT_EQ((*missing)["code"], 1);
  EXPECT_EQ((*missing)["op"], "call");
  raw.Send(json{{"op", "call"}, {"method", 7}, {"args", json::array()}});
  auto mistyped = raw.ReadUntil("error");
  ASSERT_TRUE(mistyped);
  EXPECT_EQ((*mistyped)["code"], 1);
  EXPECT_FALSE(raw.ReadUntil("never"));
  EXPECT_TRUE(raw.Closed());
  EXPECT_EQ(raw.CloseReason(), "too many malformed messages");
}

TEST_F(RoomsTest, FramesOverFourTimesTheLimitCloseTheConnection) {
  RoomServiceOptions o;
  o.limits.maxMessageBytes = 1024;
  Start(o);
  struct Case {
    std::size_t bytes;
    bool closes;  // else answered with error 2 and the connection stays
  };
  const Case cases[] = {{1025, false}, {4096, false}, {4097, true}, {9000, true}};
  for (const Case& c : cases) {
    RawClient raw(server->Port());
    raw.Send(json{{"op", "hello"}, {"version", "1.0.0"}, {"nickname", "Big"}});
    ASSERT_TRUE(raw.ReadUntil("welcome"));
    std::string frame = R"({"op":"ping","t":1})";
    frame.resize(c.bytes, ' ');
    raw.Send(frame);
    if (c.closes) {
      EXPECT_FALSE(raw.ReadUntil("never")) << c.bytes;
      EXPECT_EQ(raw.CloseCode(), 1009) << c.bytes;
      continue;
    }
    auto error = raw.ReadUntil("error");
    ASSERT_TRUE(error) << c.bytes;
    EXPECT_EQ((*error)["code"], 2) << c.bytes;
    raw.Send(json{{"op", "ping"}, {"t", 2}});
    auto pong = raw.ReadUntil("pong");
    ASSERT_TRUE(pong) << c.bytes;
    EXPECT_EQ((*pong)["t"], 2);
  }
}

TEST_F(RoomsTest, AnAbruptDisconnectIsALeave) {
  Start();
  auto room = Room("Abrupt", 1);
  RawClient raw(server->Port());
  raw.Send(json{{"op", "hello"}, {"version", "1.0.0"}, {"nickname", "Gone"}});
  // Sent without waiting for the welcome; frames of one connection are handled in the order they
  // were sent.
  raw.Send(json{{"op", "joinRoom"}, {"name", "Abrupt"}});
  ASSERT_TRUE(raw.ReadUntil("joined"));
  ASSERT_TRUE(Wait([&] { return room[0]->rec.Has("entered 2 Gone"); }));
  raw.Abort();
  ASSERT_TRUE(Wait([&] { return room[0]->rec.Has("playerLeft 2"); }));
  EXPECT_EQ(room[0]->client.CurrentRoom()->PlayerCount(), 1);
}

TEST_F(RoomsTest, ASilentConnectionIsDroppedAndKeepAliveIsCapped) {
  RoomServiceOptions o;
  // Longer than the regular client's ping interval of 0.2 s and much shorter than the 5 s wait, so
  // the silent client is dropped in time while the other stays.
  o.idleTimeoutSeconds = 0.6;
  o.maxKeepAliveSeconds = 2;
  Start(o);
  auto room = Room("Idle", 1);
  {
    RawClient raw(server->Port());
    raw.Send(json{{"op", "hello"}, {"version", "1.0.0"}, {"nickname", "Sleepy"}});
    raw.Send(json{{"op", "joinRoom"}, {"name", "Idle"}});
    // It reads nothing more, so it never answers the server's pings.
    ASSERT_TRUE(Wait([&] { return room[0]->rec.Has("entered 2 Sleepy"); }));
    ASSERT_TRUE(Wait([&] { return room[0]->rec.Has("playerLeft 2"); }, 5));
  }
  RawClient asks(server->Port());
  asks.Send(json{{"op", "hello"}, {"version", "1.0.0"}, {"nickname", "Away"}});
  asks.Send(json{{"op", "keepAlive"}, {"seconds", 30}});
  auto granted = asks.ReadUntil("keepAlive");
  ASSERT_TRUE(granted);
  // 30 seconds were asked for and the maximum is 2, so the request is cut down rather than
  // refused.
  EXPECT_EQ((*granted)["granted"], 2.0);
  // The well-behaved client stays: its pings keep the connection alive.
  EXPECT_TRUE(room[0]->client.IsConnectedAndReady());
  EXPECT_EQ(room[0]->client.KeepAliveGranted(), 2.0);
}

TEST_F(RoomsTest, LimitsAnswerWithClearErrors) {
  RoomServiceOptions o;
  o.callsPerSecond = 5;
  o.maxRooms = 2;
  o.maxConnectionsPerAddress = 4;
  // "Limit-p1" is exactly 8 bytes, so the room name used below can't get longer without its
  // players being refused.
  o.limits.maxNicknameBytes = 8;
  Start(o);
  auto room = Room("Limit", 2);  // two connections
  // Calls per second: a burst of 5 passes, the rest are refused.
  for (int i = 0; i < 8; ++i) room[0]->client.Call("RPC_Burst", CallTarget::kAll, {Value(i)});
  // Eight calls against an allowance of five leave three refused. They are sent in one go, since a
  // new call is earned every 0.2 s.
  ASSERT_TRUE(Wait([&] { return room[0]->rec.Count("error 3 call") == 3; }));
  ASSERT_TRUE(Wait([&] { return room[1]->rec.Count("call RPC_Burst") == 5; }));

  auto& third = Connected("Third");
  third.client.CreateRoom("Second", {});
  ASSERT_TRUE(Wait([&] { return third.client.InRoom(); }));

  auto& fourth = Connected("Fourth");
  fourth.client.CreateRoom("TooMany", {});
  // Limit and Second use up both rooms, and the fourth client takes the last connection, which the
  // fifth one runs into.
  ASSERT_TRUE(Wait([&] { return fourth.rec.Has("createFailed 12"); }));
  fourth.client.CreateRoom(std::string(65, 'x'), {});
  // The server is still full, so getting 6 instead of 12 shows that the name is checked before the
  // number of rooms.
  ASSERT_TRUE(Wait([&] { return fourth.rec.Has("createFailed 6"); }));

  auto& fifth = NewClient("Fifth");
  fifth.client.Connect(Settings(*server));
  ASSERT_TRUE(Wait([&] { return !fifth.client.IsConnected(); }));
  // The line ends in a space because the operation is empty: the connection is refused before it
  // has sent a command.
  EXPECT_TRUE(fifth.rec.Has("error 13 "));

  fourth.client.Disconnect();
  ASSERT_TRUE(Wait([&] { return !fourth.client.IsConnected(); }));
  // IsConnected is the client's view. The server needs a moment to notice the close and free the
  // place for the next connection.
  PumpFor(loop, 0.1);
  auto& longName = NewClient("Nickname too long");
  longName.client.Connect(Settings(*server));
  ASSERT_TRUE(Wait([&] { return longName.rec.Has("error 6 hello"); }));
}

TEST_F(RoomsTest, NetworkTimeIsSharedWithinAFewMilliseconds) {
  Start();
  auto room = Room("Clock", 3);
  PumpFor(loop, 1.0);  // a few ping rounds
  for (auto* c : room) {
    double mine = c->client.NetworkTime();
    // The local name hides the fixture's server, hence the explicit this. Client and server share
    // a process, so both clocks can be read back to back.
    double server = this->server->Service().Now();
    EXPECT_NEAR(mine, server, 0.005);
    EXPECT_LT(c->client.RoundTripSeconds(), 0.05);
  }
  EXPECT_NEAR(room[0]->client.NetworkTime(), room[2]->client.NetworkTime(), 0.005);
}

TEST_F(RoomsTest, FlushWritesEverythingBeforeReturning) {
  Start();
  auto room = Room("Flush", 2);
  for (int i = 0; i < 20; ++i) room[0]->client.Call("RPC_F", CallTarget::kAll, {Value(i)});
  room[0]->client.SetMasterClient(2);
  // The loop isn't pumped between the calls and the second Flush, so what the other player
  // receives must have been written by Flush itself.
  EXPECT_TRUE(room[0]->client.Flush(1.0));
  room[0]->client.Disconnect();
  EXPECT_TRUE(room[0]->client.Flush(1.0));
  ASSERT_TRUE(Wait([&] { return room[1]->rec.Has("playerLeft 1"); }));
  EXPECT_EQ(room[1]->rec.Count("call RPC_F"), 20);
  EXPECT_TRUE(room[1]->rec.Has("master 2"));
}

TEST_F(RoomsTest, ShutdownTellsThePlayers) {
  Start();
  auto room = Room("Bye", 2);
  server->Stop();
  ASSERT_TRUE(Wait([&] {
    return !room[0]->client.IsConnected() && !room[1]->client.IsConnected();
  }));
  EXPECT_TRUE(room[0]->rec.Has("disconnected the server is shutting down"));
  EXPECT_TRUE(room[1]->rec.Has("disconnected the server is shutting down"));
}

TEST_F(RoomsTest, MetricsCountRoomsCallsAndErrors) {
  Start();
  auto room = Room("Metrics", 2);
  room[0]->client.Call("RPC_M", CallTarget::kAll, {});
  room[1]->client.SetRoomProperties({{"x", Value(1)}});  // not the master: an error
  ASSERT_TRUE(Wait([&] { return room[1]->rec.HasPrefix("error 9"); }));
  ASSERT_TRUE(Wait([&] { return room[1]->rec.HasPrefix("call RPC_M"); }));
  std::string text = server->Http().GetMetrics().Render();
  // The line break is part of the search, so a value such as 10 does not pass for 1.
  EXPECT_NE(text.find("dorir29_rooms_rooms 1\n"), std::string::npos) << text;
  EXPECT_NE(text.find("dorir29_rooms_connections 2\n"), std::string::npos);
  // One call counts once, though it went to two players; the same holds for the latency samples
  // below.
  EXPECT_NE(text.find("dorir29_rooms_calls_relayed_total 1\n"), std::string::npos);
  EXPECT_NE(text.find("dorir29_rooms_errors_total 1\n"), std::string::npos);
  EXPECT_NE(text.find("dorir29_rooms_relay_latency_seconds_count 1\n"), std::string::npos);
  for (auto* c : room) c->client.Disconnect();
  ASSERT_TRUE(Wait([&] { return server->Service().RoomCount() == 0; }));
}

// A node of several that sends every join elsewhere, as each case says: the client's side of
// redirects that go wrong.
class RedirectingService : public http::WsService {
 public:
  // What to answer a join with; `claimed` tells a join that came with a claim.
  std::function<json(const json& join)> answer;
  std::atomic<int> joins{0};
  std::atomic<int> claimed{0};

  std::shared_ptr<http::WsPeer> Open(std::shared_ptr<http::WsConnection> c) override {
    return std::make_shared<Node>(*this, std::move(c));
  }

 private:
  struct Node : http::WsPeer {
    Node(RedirectingService& s, std::shared_ptr<http::WsConnection> c)
        : service(s), connection(std::move(c)) {}
    void Send(const json& j) { connection->Send(std::make_shared<const std::string>(j.dump())); }
    void OnMessage(std::string_view text) override {
      json j = json::parse(text, nullptr, false);
      std::string op = j.is_object() ? j.value("op", "") : "";
      if (op == "hello") {
        Send({{"ev", "welcome"}, {"serverTime", 1000.0}, {"idleTimeout", 10.0},
              {"maxKeepAlive", 60.0}});
      } else if (op == "ping") {
        Send({{"ev", "pong"}, {"t", j["t"]}, {"serverTime", 1000.0}});
      } else if (op == "joinLobby") {
        Send({{"ev", "joinedLobby"}});
      } else if (op == "joinRoom" || op == "joinRandom") {
        ++service.joins;
        if (j.contains("claim")) ++service.claimed;
        Send(service.answer(j));
      }
    }
    void OnClose() override {}
    RedirectingService& service;
    std::shared_ptr<http::WsConnection> connection;
  };
};

TEST(RoomClientRedirects, ThatGoWrongAreTheJoinsFailureAndLeaveTheGameWhereItWas) {
  auto service = std::make_shared<RedirectingService>();
  http::Server server(http::ServerOptions{});
  server.AddWebSocketService("/rooms", service);
  ASSERT_TRUE(server.Start());
  const std::string self = "ws://127.0.0.1:" + std::to_string(server.Port()) + "/rooms";
  const std::string nowhere =
      "ws://127.0.0.1:" + std::to_string(platform::testing::FreePort()) + "/rooms";
  auto redirect = [](const std::string& url) {
    return json{{"ev", "redirect"}, {"op", "joinRoom"}, {"name", "R"}, {"url", url},
                {"claim", "c0ffee"}};
  };
  struct Case {
    const char* what;
    std::function<json(const json&)> answer;
    bool random;
    int joins;  // the service heard this many
    std::vector<std::string> events;
    bool connected;
  };
  const Case cases[] = {
      {"a redirect to itself, again and again", [&](const json&) { return redirect(self); }, false,
       4, {"connected", "joinFailed -1"}, true},
      {"a bad address", [&](const json&) { return redirect("http://127.0.0.1:1/rooms"); }, false,
       1, {"connected", "joinFailed -1"}, true},
      {"a node that cannot be reached", [&](const json&) { return redirect(nowhere); }, false, 1,
       {"connected", "joinFailed -1", "disconnected"}, false},
      {"refused at the room's node, from the lobby",
       [&](const json& join) {
         if (!join.contains("claim")) {
           json r = redirect(self);
           r["op"] = "joinRandom";
           return r;
         }
         return json{{"ev", "error"}, {"code", 22}, {"message", "the room is full"},
                     {"op", "joinRoom"}};
       },
       true, 2, {"connected", "joinedLobby", "randomFailed 22"}, true},
  };
  for (const auto& c : cases) {
    service->answer = c.answer;
    service->joins = 0;
    service->claimed = 0;
    Loop loop{Loop::ClockKind::kReal};
    TestClient t(loop, "Walker");
    ClientSettings settings;
    settings.url = self;
    ASSERT_TRUE(t.client.Connect(settings));
    ASSERT_TRUE(PumpUntil(loop, [&] { return t.client.IsConnectedAndReady(); })) << c.what;
    if (c.random) {
      t.client.JoinLobby();
      ASSERT_TRUE(PumpUntil(loop, [&] { return t.client.InLobby(); })) << c.what;
      t.client.JoinRandomRoom({{"Dorir29", Value("Dorir29500")}});
    } else {
      t.client.JoinRoom("R");
    }
    ASSERT_TRUE(PumpUntil(loop, [&] { return t.rec.events.size() >= c.events.size(); })) << c.what;
    PumpFor(loop, 0.3);  // nothing more comes
    std::vector<std::string> got;
    for (const auto& e : t.rec.events) got.push_back(e.rfind("disconnected", 0) == 0 ? "disconnected" : e);
    EXPECT_EQ(got, c.events) << c.what;
    EXPECT_EQ(service->joins.load(), c.joins) << c.what;
    EXPECT_EQ(t.client.IsConnectedAndReady(), c.connected) << c.what;
    EXPECT_FALSE(t.client.InRoom()) << c.what;
    if (c.random) {
      EXPECT_TRUE(t.client.InLobby()) << "back in the lobby, unannounced";
      EXPECT_EQ(service->claimed.load(), 1) << "the held seat was asked for";
    }
  }
}

TEST(RoomClientRedirects, NeverFromAnEncryptedConnectionToAPlainOne) {
  auto dir = std::filesystem::temp_directory_path() /
             ("dorir29-redirect-tls-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::string cert = (dir / "cert.pem").string(), key = (dir / "key.pem").string();
  // The client checks the name it connected to, here an address: the certificate names it.
  ASSERT_EQ(std::system(("openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
                         "-addext subjectAltName=IP:127.0.0.1 -keyout " + key + " -out " + cert +
                         " >/dev/null 2>&1")
                            .c_str()),
            0);
  auto service = std::make_shared<RedirectingService>();
  http::Server plain(http::ServerOptions{});
  plain.AddWebSocketService("/rooms", service);
  ASSERT_TRUE(plain.Start());
  http::ServerOptions tls;
  tls.tlsCertFile = cert;
  tls.tlsKeyFile = key;
  http::Server secure(tls);
  secure.AddWebSocketService("/rooms", service);
  ASSERT_TRUE(secure.Start());
  service->answer = [&](const json&) {
    return json{{"ev", "redirect"}, {"op", "joinRoom"}, {"name", "R"},
                {"url", "ws://127.0.0.1:" + std::to_string(plain.Port()) + "/rooms"},
                {"claim", "c0ffee"}};
  };

  Loop loop{Loop::ClockKind::kReal};
  TestClient t(loop, "Careful");
  ClientSettings settings;
  settings.url = "wss://127.0.0.1:" + std::to_string(secure.Port()) + "/rooms";
  settings.caFile = cert;
  ASSERT_TRUE(t.client.Connect(settings));
  ASSERT_TRUE(PumpUntil(loop, [&] { return t.client.IsConnectedAndReady(); }))
      << ::testing::PrintToString(t.rec.events);
  t.client.JoinRoom("R");
  ASSERT_TRUE(PumpUntil(loop, [&] { return t.rec.Has("joinFailed -1"); }));
  PumpFor(loop, 0.2);
  EXPECT_EQ(service->joins.load(), 1);
  EXPECT_TRUE(t.client.IsConnectedAndReady()) << "still on the encrypted connection";
  EXPECT_EQ(t.rec.events, (std::vector<std::string>{"connected", "joinFailed -1"}));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace server::rooms
