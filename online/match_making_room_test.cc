// The random-match screen and the seating against a real room service: devices of one entry
// amount meet, four start at once, fewer are filled with computer players when the wait ends,
// the profiles of every seat cross the wire, and too few coins never connect.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "online/match_making.h"
#include "platform/headless_views.h"
#include "platform/log.h"
#include "server/rooms/test_support.h"

namespace online {
namespace {

using platform::Loop;
using platform::rooms::CallTarget;
using platform::rooms::ClientSettings;
using platform::rooms::Value;
using server::rooms::testing::PumpFor;
using server::rooms::testing::PumpUntil;
using server::rooms::testing::TestServer;

struct Call {
  std::string method;
  int sender;
  std::vector<Value> args;
};

// One device of the random-match scene. Its listener does what the scene's match protocol
// does with the seating calls: the screen's wait ends on the first seat, the device publishes
// its own profile on the seat that names it, and the master the computers' profiles once the
// seats are complete.
struct Device : platform::rooms::RoomListener {
  Device(Loop& loop, const TestServer& server, const std::string& name, int coins,
         std::uint64_t seed)
      : client(loop), random(seed), connection(loop, client, random, Settings(server)),
        service(connection), seating(client, random, BotNames()),
        screen(loop, views, service, seating, data, random) {
    connection.MyPlayerName = name;
    connection.ActiveScene = [] { return kRandomMatchScene; };
    data.UserData.UserName = name;
    data.UserData.Coins = coins;
    data.UserData.UserExp = 1234;
    data.UserData.GamesPlayed = 7;
    data.UserData.GamesWon = 3;
    data.UserData.LastFiveGame = {1, 0, -1, -1, -1};
    data.gameSettings.RakePercentage = 10;
    service.Attach(screen);
    screen.hooks.LoadScene = [this](int s) { loaded.push_back(s); };
    screen.hooks.HideBanner = [this] { ++bannersHidden; };
    client.AddListener(this);
  }
  ~Device() override { client.RemoveListener(this); }

  static ClientSettings Settings(const TestServer& server) {
    ClientSettings s;
    s.url = server.Url();
    s.pingIntervalSeconds = 0.2;
    return s;
  }
  static std::vector<std::string> BotNames() {
    return {kDefaultBotNames.begin(), kDefaultBotNames.end()};
  }

  void OnCall(const std::string& method, int sender, const std::vector<Value>& args) override {
    calls.push_back({method, sender, args});
    if (method == kAddPlayerInListCall && args.size() == 2) {
      screen.OnSeatingStarted();
      seats.push_back({args[0].AsInt(), args[1].AsString()});
      if (args[0].AsInt() == client.LocalActorNumber()) {
        const int mine = static_cast<int>(seats.size()) - 1;
        client.Call(kSetMyUserDataCall, CallTarget::kAll,
                    {ProfileToValue(ProfileOf(mine, data.UserData))});
      }
    } else if (method == kSetPlayerDetailsCall && client.IsMasterClient()) {
      for (int s = 0; s < static_cast<int>(seats.size()); ++s) {
        const auto& seat = seats[static_cast<std::size_t>(s)];
        if (!seat.IsComputer()) continue;
        client.Call(kSetMyUserDataCall, CallTarget::kAll,
                    {ProfileToValue(MakeBotProfile(s, seat.name, 8, random))});
      }
    } else if (method == kSetMyUserDataCall && args.size() == 1) {
      if (auto p = ProfileFromValue(args[0])) profiles.push_back({*p, sender});
    }
  }

  int Count(const std::string& method) const {
    return static_cast<int>(std::count_if(calls.begin(), calls.end(),
                                          [&](const Call& c) { return c.method == method; }));
  }
  bool SeatingDone() const {
    return Count(kSetPlayerDetailsCall) == 1 && profiles.size() == 4;
  }
  std::string RoomName() const { return client.InRoom() ? client.CurrentRoom()->Name : ""; }

  platform::rooms::RoomClient client;
  platform::Random random;
  ConnectionManager connection;
  RoomMatchService service;
  RoomSeating seating;
  platform::HeadlessViews views;
  accounts::GameDataManagerMP data;
  MatchMaking screen;
  std::vector<Call> calls;
  std::vector<SeatEntry> seats;
  std::vector<std::pair<SeatProfile, int>> profiles;  // with the sender's actor
  std::vector<int> loaded;
  int bannersHidden = 0;
};

std::vector<std::string>* gLines = nullptr;
void Observe(platform::LogLevel, std::string_view line, void*) {
  if (gLines) gLines->emplace_back(line);
}

class MatchMakingRoomTest : public ::testing::Test {
 protected:
  MatchMakingRoomTest() {
    gLines = &lines;
    platform::SetLogObserver(&Observe, nullptr);
  }
  ~MatchMakingRoomTest() override {
    devices.clear();
    platform::SetLogObserver(nullptr, nullptr);
    gLines = nullptr;
  }
  Device& Add(const std::string& name, int coins) {
    devices.push_back(std::make_unique<Device>(loop, server, name, coins, devices.size() + 11));
    return *devices.back();
  }
  bool Wait(const std::function<bool()>& f, double seconds = 8) {
    return PumpUntil(loop, f, seconds);
  }
  // Opens the screen on each device in turn, each in the room before the next opens, with the
  // count held still until all are in.
  void Gather(const std::vector<Device*>& ds) {
    for (auto* d : ds) {
      d->screen.TimeScale = 0;
      d->screen.Start();
      ASSERT_TRUE(Wait([&] { return d->client.InRoom(); })) << d->connection.MyPlayerName;
    }
    ASSERT_TRUE(Wait([&] {
      return std::all_of(ds.begin(), ds.end(), [&](Device* d) {
        return d->client.CurrentRoom()->PlayerCount() == static_cast<int>(ds.size());
      });
    }));
  }
  int CountLines(const std::string& line) const {
    return static_cast<int>(std::count(lines.begin(), lines.end(), line));
  }
  // Every device heard the same seats and holds one valid profile per seat, each from the
  // device entitled to send it.
  void ExpectSeated(const std::vector<Device*>& ds, const std::vector<SeatEntry>& expectedPeople,
                    int computers) {
    ASSERT_TRUE(Wait([&] {
      return std::all_of(ds.begin(), ds.end(), [](Device* d) { return d->SeatingDone(); });
    }));
    PumpFor(loop, 0.2);  // nothing more arrives
    const int master = ds.front()->client.CurrentRoom()->MasterClientId;
    const auto& seats = ds.front()->seats;
    ASSERT_EQ(seats.size(), 4u);
    EXPECT_EQ(std::vector<SeatEntry>(seats.begin(), seats.begin() + 4 - computers), expectedPeople);
    std::set<std::string> names;
    for (int s = 4 - computers; s < 4; ++s) {
      const auto& bot = seats[static_cast<std::size_t>(s)];
      EXPECT_EQ(bot.actorNumber, -(4 - computers) - (s - (4 - computers)));
      EXPECT_TRUE(std::count(kDefaultBotNames.begin(), kDefaultBotNames.end(), bot.name)) << bot.name;
      names.insert(bot.name);
    }
    EXPECT_EQ(static_cast<int>(names.size()), computers) << "no computer name twice";
    for (auto* d : ds) {
      EXPECT_EQ(d->seats, seats);
      EXPECT_EQ(d->Count(kAddPlayerInListCall), 4);
      EXPECT_EQ(d->Count(kSetPlayerDetailsCall), 1);
      for (const auto& c : d->calls) {
        if (c.method != kSetMyUserDataCall) {
          EXPECT_EQ(c.sender, master) << c.method;
        }
      }
      EXPECT_FALSE(d->views.Visible(d->screen.PanelMatchMaking));
      EXPECT_FALSE(d->screen.Waiting());
      ASSERT_EQ(d->profiles.size(), 4u);
      std::set<int> seen;
      for (const auto& [p, sender] : d->profiles) {
        const auto& seat = seats[static_cast<std::size_t>(p.seat)];
        seen.insert(p.seat);
        EXPECT_EQ(p.name, seat.name);
        if (seat.IsComputer()) {
          EXPECT_EQ(sender, master);
          EXPECT_GE(p.experience, 600);
          EXPECT_LE(p.experience, 4999);
          EXPECT_GE(p.gamesPlayed, 40);
          EXPECT_LE(p.gamesWon, 39);
        } else {
          EXPECT_EQ(sender, seat.actorNumber) << "a person's profile comes from its device";
          EXPECT_EQ(p.experience, 1234);
          EXPECT_EQ(p.lastFive, (std::array<int, 5>{1, 0, -1, -1, -1}));
        }
      }
      EXPECT_EQ(seen, (std::set<int>{0, 1, 2, 3}));
    }
  }

  TestServer server;
  Loop loop{Loop::ClockKind::kReal};
  std::vector<std::string> lines;
  std::vector<std::unique_ptr<Device>> devices;
};

TEST_F(MatchMakingRoomTest, FourOfOneAmountMeetAndStartTogetherWithoutComputers) {
  auto& a = Add("Asha", 5000);
  auto& b = Add("Bala", 6000);
  auto& c = Add("Chand", 2004);
  auto& d = Add("Dev", 7999);  // all four enter for 500
  ASSERT_NO_FATAL_FAILURE(Gather({&a, &b, &c, &d}));
  for (auto* x : {&a, &b, &c, &d}) {
    EXPECT_EQ(x->RoomName(), a.RoomName());
    EXPECT_EQ(x->client.CurrentRoom()->CustomProperties.at("Dorir29"), Value("Dorir29500"));
    EXPECT_EQ(x->data.GameData.EntryCoin, 500);
    EXPECT_EQ(x->data.GameData.WinCoin, 900);
    x->screen.TimeScale = 1;
  }
  // The creator waits 15 to 24 seconds, the others 25: four in the room start at the next
  // step, long before either.
  EXPECT_GE(a.screen.EWT, 15);
  EXPECT_LE(a.screen.EWT, 24);
  EXPECT_EQ(b.screen.EWT, 25);
  ASSERT_NO_FATAL_FAILURE(ExpectSeated(
      {&a, &b, &c, &d}, {{1, "Asha"}, {2, "Bala"}, {3, "Chand"}, {4, "Dev"}}, 0));
  EXPECT_LT(a.screen.WaitTime, 3.0f);
  EXPECT_EQ(CountLines("All Players Are Ready"), 1);
  EXPECT_FALSE(a.client.CurrentRoom()->IsOpen);
  EXPECT_FALSE(a.client.CurrentRoom()->IsVisible);
}

TEST_F(MatchMakingRoomTest, TwoPeopleGetAComputerPartnerEachWhenTheWaitEnds) {
  auto& a = Add("Asha", 5000);
  auto& b = Add("Bala", 3000);
  ASSERT_NO_FATAL_FAILURE(Gather({&a, &b}));
  ASSERT_EQ(a.RoomName(), b.RoomName());
  EXPECT_EQ(b.views.Get(b.screen.TxtEstimatedWaitTime).active, false);
  a.screen.TimeScale = 25;
  b.screen.TimeScale = 25;
  // The non-master's text counts on; only the master seats.
  ASSERT_TRUE(Wait([&] { return !b.views.Get(b.screen.TxtEstimatedWaitTime).text.empty(); }));
  EXPECT_EQ(b.views.Get(b.screen.TxtEstimatedWaitTime).text.rfind("Estimated Wait Time : ", 0),
            0u);
  ASSERT_NO_FATAL_FAILURE(ExpectSeated({&a, &b}, {{1, "Asha"}, {2, "Bala"}}, 2));
  EXPECT_GT(a.screen.WaitTime, static_cast<float>(a.screen.EWT));
  EXPECT_EQ(CountLines("All Players Are Ready"), 0);

  // The seated room is closed: a third player of the amount waits in a room of his own.
  auto& c = Add("Chand", 5000);
  c.screen.Start();
  ASSERT_TRUE(Wait([&] { return c.client.InRoom(); }));
  EXPECT_NE(c.RoomName(), a.RoomName());
  EXPECT_EQ(c.client.CurrentRoom()->PlayerCount(), 1);
  EXPECT_EQ(a.client.CurrentRoom()->PlayerCount(), 2);
}

TEST_F(MatchMakingRoomTest, AloneTheMasterIsJoinedByThreeComputers) {
  auto& a = Add("Asha", 5000);
  a.screen.TimeScale = 25;
  a.screen.Start();
  ASSERT_NO_FATAL_FAILURE(ExpectSeated({&a}, {{1, "Asha"}}, 3));
  EXPECT_EQ(a.seats[1].actorNumber, -1);
  EXPECT_EQ(a.seats[3].actorNumber, -3);
}

TEST_F(MatchMakingRoomTest, AmountsOfDifferentCoinsNeverMeetAndTooFewCoinsNeverConnect) {
  auto& a = Add("Asha", 5000);   // 500
  auto& b = Add("Bala", 8004);   // 2000
  auto& c = Add("Chand", 499);   // back to the menu
  a.screen.Start();
  ASSERT_TRUE(Wait([&] { return a.client.InRoom(); }));
  b.screen.Start();
  ASSERT_TRUE(Wait([&] { return b.client.InRoom(); }));
  EXPECT_NE(a.RoomName(), b.RoomName());
  EXPECT_EQ(b.client.CurrentRoom()->CustomProperties.at("Dorir29"), Value("Dorir292000"));
  EXPECT_EQ(b.data.GameData.WinCoin, 3600);
  EXPECT_EQ(b.data.GameData.DrawCoin, 1800);
  c.screen.Start();
  PumpFor(loop, 0.3);
  EXPECT_EQ(c.loaded, std::vector<int>{kMainMenuScene});
  EXPECT_EQ(c.bannersHidden, 1);
  EXPECT_FALSE(c.client.IsConnected());
  EXPECT_EQ(CountLines("Connecting To Server"), 2);
  EXPECT_EQ(a.client.CurrentRoom()->PlayerCount(), 1);
  EXPECT_EQ(b.client.CurrentRoom()->PlayerCount(), 1);
}

TEST_F(MatchMakingRoomTest, AMasterTakingOverBeforeAnySeatIsAnnouncedSeatsFromItsOwnCount) {
  auto& a = Add("Asha", 5000);
  auto& b = Add("Bala", 5000);
  auto& c = Add("Chand", 5000);
  ASSERT_NO_FATAL_FAILURE(Gather({&a, &b, &c}));
  a.connection.LeaveRoom();  // the creator goes before the wait is over
  ASSERT_TRUE(Wait([&] { return b.client.IsMasterClient(); }));
  b.screen.TimeScale = 25;
  c.screen.TimeScale = 25;
  ASSERT_NO_FATAL_FAILURE(ExpectSeated({&b, &c}, {{2, "Bala"}, {3, "Chand"}}, 2));
  EXPECT_EQ(b.screen.EWT, 25) << "the new master's own estimate";
  EXPECT_TRUE(a.calls.empty());
}

// Each device on a loop of its own, so the test decides what the master has heard: a join the
// service took before the closing, but that the master has not heard of yet when it seats.
TEST_F(MatchMakingRoomTest, AJoinThatCrossesTheClosingIsSeatedNotLeftOut) {
  Loop loopA{Loop::ClockKind::kReal}, loopB{Loop::ClockKind::kReal};
  Device a(loopA, server, "Asha", 5000, 21);
  Device b(loopB, server, "Bala", 5000, 22);
  auto both = [&](const std::function<bool()>& done, double seconds = 8) {
    return PumpUntil(loopA, [&] {
      loopB.Tick();
      return done();
    }, seconds);
  };
  a.connection.ConnectToServer();
  ASSERT_TRUE(both([&] { return a.client.InRoom(); }));
  b.connection.ConnectToServer();
  ASSERT_TRUE(PumpUntil(loopB, [&] { return b.client.InRoom(); }));
  ASSERT_EQ(b.RoomName(), a.RoomName());
  ASSERT_EQ(a.client.CurrentRoom()->PlayerCount(), 1) << "the master has not heard yet";
  a.seating.SetPlayersAndBots();
  ASSERT_TRUE(both([&] { return a.SeatingDone() && b.SeatingDone(); }));
  const std::vector<SeatEntry> people = {{1, "Asha"}, {2, "Bala"}};
  EXPECT_EQ(std::vector<SeatEntry>(a.seats.begin(), a.seats.begin() + 2), people);
  EXPECT_EQ(a.seats, b.seats);
  EXPECT_EQ(a.seating.Seats(), a.seats);
  EXPECT_EQ(SeatIndexOf(b.seats, b.client.LocalActorNumber()), 1);
}

// Asked again while the close is on its way (a new master's screen, a harness that asks every
// tick), the seater closes once and seats once, with computers once any ask wanted them.
TEST_F(MatchMakingRoomTest, AskingAgainBeforeTheCloseIsConfirmedSeatsOnce) {
  auto& a = Add("Asha", 5000);
  auto& b = Add("Bala", 5000);
  ASSERT_NO_FATAL_FAILURE(Gather({&a, &b}));
  a.seating.SetPlayers();
  a.seating.SetPlayersAndBots();
  a.seating.SetPlayers();
  ASSERT_NO_FATAL_FAILURE(ExpectSeated({&a, &b}, {{1, "Asha"}, {2, "Bala"}}, 2));
  a.seating.SetPlayersAndBots();  // seated already: nothing more goes out
  PumpFor(loop, 0.2);
  EXPECT_EQ(a.Count(kAddPlayerInListCall), 4);
}

TEST_F(MatchMakingRoomTest, ARoomClosedAlreadyIsSeatedAtOnceAndANonMasterSeatsNothing) {
  auto& a = Add("Asha", 5000);
  auto& b = Add("Bala", 5000);
  ASSERT_NO_FATAL_FAILURE(Gather({&a, &b}));
  b.seating.SetPlayersAndBots();  // not the master: nothing goes out
  a.client.SetRoomOpenAndVisible(false, false);
  ASSERT_TRUE(Wait([&] { return !b.client.CurrentRoom()->IsOpen && !a.client.CurrentRoom()->IsOpen; }));
  PumpFor(loop, 0.2);
  EXPECT_TRUE(a.calls.empty());
  a.seating.SetPlayers();
  ASSERT_TRUE(Wait([&] { return a.Count(kSetPlayerDetailsCall) == 1 && b.Count(kSetPlayerDetailsCall) == 1; }));
  EXPECT_EQ(a.seats, (std::vector<SeatEntry>{{1, "Asha"}, {2, "Bala"}}));
  EXPECT_EQ(b.seats, a.seats);
}

}  // namespace
}  // namespace online
