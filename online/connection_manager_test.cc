// ConnectionManager and SwitchMasterAsap with several devices against a real room service.
#include "online/connection_manager.h"

#include <gtest/gtest.h>

#include <regex>

#include "platform/log.h"
#include "server/rooms/test_support.h"

namespace online {
namespace {

using platform::Loop;
using platform::rooms::ClientSettings;
using platform::rooms::RoomClient;
using platform::rooms::Value;
using server::rooms::testing::PumpFor;
using server::rooms::testing::PumpUntil;
using server::rooms::testing::TestServer;

// Keeps every reported actor number in order of arrival, so a test can compare the whole vector
// and thereby also catch a duplicate or an unwanted report.
class FakeProtocol : public MatchProtocol {
 public:
  void PlayerLeftRoom(int actorNumber) override { left.push_back(actorNumber); }
  std::vector<int> left;
};

// One simulated device: its own client, connection manager and pause handler.
struct Device {
  Device(Loop& loop, const TestServer& server, const std::string& name, std::uint64_t seed,
         double keepAlive = 30)
      : client(loop), random(seed), settings(MakeSettings(server, keepAlive)),
        manager(loop, client, random, settings), pause(loop, client) {
    manager.MyPlayerName = name;
    manager.ActiveScene = [this] { return scene; };
    manager.EntryCoins = [this] { return entry; };
    registration = manager.RegisterProtocol(protocol);
    pause.LoadScene = [this](int s) { loaded.push_back(s); };
    pause.HideBanner = [this] { ++bannersHidden; };
  }
  static ClientSettings MakeSettings(const TestServer& server, double keepAlive) {
    ClientSettings s;
    s.url = server.Url();
    s.pingIntervalSeconds = 0.2;
    s.backgroundKeepAliveSeconds = keepAlive;
    return s;
  }
  bool InRoom() const { return client.InRoom(); }
  std::string RoomName() const { return client.InRoom() ? client.CurrentRoom()->Name : ""; }

  RoomClient client;
  platform::Random random;
  ClientSettings settings;
  ConnectionManager manager;
  SwitchMasterAsap pause;
  FakeProtocol protocol;
  ProtocolRegistration registration;
  int scene = kRandomMatchScene;
  int entry = 500;
  std::vector<int> loaded;
  int bannersHidden = 0;
};

// The log observer is a plain function registered with a null context, so it can't reach the
// fixture by itself; this pointer leads it to the lines of the running test.
std::vector<std::string>* gLines = nullptr;
void Observe(platform::LogLevel, std::string_view line, void*) {
  if (gLines) gLines->emplace_back(line);
}

// Runs each test against its own server and one loop that all its devices share. Log lines of all
// devices land in the same vector, so a count covers the whole group unless the line carries a
// player's name.
class ConnectionTest : public ::testing::Test {
 protected:
  ConnectionTest() {
    gLines = &lines;
    platform::SetLogObserver(&Observe, nullptr);
  }
  // Devices go first, while the observer and its vector still stand, so a line logged during their
  // teardown has somewhere to go. The observer is removed before the pointer it uses is reset.
  ~ConnectionTest() override {
    devices.clear();
    platform::SetLogObserver(nullptr, nullptr);
    gLines = nullptr;
  }
  // Seeds follow the order of adding: the size is read before the push, so the first device gets
  // 1, the second 2. The returned reference stays valid when the vector grows, because the vector
  // holds pointers.
  Device& Add(const std::string& name, int entry, double keepAlive = 30) {
    devices.push_back(std::make_unique<Device>(loop, server, name,
                                               static_cast<std::uint64_t>(devices.size() + 1),
                                               keepAlive));
    devices.back()->entry = entry;
    return *devices.back();
  }
  bool Wait(const std::function<bool()>& f, double seconds = 5) {
    return PumpUntil(loop, f, seconds);
  }
  // Compares whole lines, so "3" counts only lines that are exactly that and not longer ones
  // containing the digit.
  int CountLines(const std::string& line) const {
    return static_cast<int>(std::count(lines.begin(), lines.end(), line));
  }
  // Seats devices in one random-match room, in order.
  void Gather(const std::vector<Device*>& ds) {
    // Each device is seated before the next one connects. This gives them actor numbers 1, 2, 3 in
    // the order of the list, which several tests rely on, and keeps two devices from creating a
    // room each at the same moment.
    for (auto* d : ds) {
      d->manager.ConnectToServer();
      ASSERT_TRUE(Wait([&] { return d->InRoom(); }));
    }
    // Being in the room oneself does not mean that the earlier players have heard of it yet.
    // Waiting until each client's own count equals the group's size gives the test a settled
    // start.
    ASSERT_TRUE(Wait([&] {
      for (auto* d : ds) {
        if (d->client.CurrentRoom()->PlayerCount() != static_cast<int>(ds.size())) return false;
      }
      return true;
    }));
  }

  // A suite may set these before its fixtures are made (in SetUpTestSuite).
  static server::rooms::RoomServiceOptions& SuiteOptions() {
    // One object for all suites of the process. The server member copies or reads it when a
    // fixture is made, so a change inside a test body comes too late for that test's server.
    static server::rooms::RoomServiceOptions options;
    return options;
  }

  // Declared before loop and devices so that it is destroyed after them: the clients close while
  // their server is still up.
  TestServer server{SuiteOptions()};
  Loop loop{Loop::ClockKind::kReal};
  std::vector<std::string> lines;
  std::vector<std::unique_ptr<Device>> devices;
};

// Asha finds no room and creates one for 500, Bala's 2000 matches nothing and gets a second, and
// Chand's 500 leads to Asha's. Connecting one after another makes this outcome certain.
TEST_F(ConnectionTest, EntryAmountsMeetOnlyTheirEqual) {
  auto& a = Add("Asha", 500);
  auto& b = Add("Bala", 2000);
  auto& c = Add("Chand", 500);
  for (auto* d : {&a, &b, &c}) {
    d->manager.ConnectToServer();
    ASSERT_TRUE(Wait([&] { return d->InRoom(); })) << d->manager.MyPlayerName;
  }
  EXPECT_EQ(a.RoomName(), c.RoomName());
  EXPECT_NE(a.RoomName(), b.RoomName());
  EXPECT_EQ(a.client.CurrentRoom()->CustomProperties.at("Dorir29"), Value("Dorir29500"));
  EXPECT_EQ(b.client.CurrentRoom()->CustomProperties.at("Dorir29"), Value("Dorir292000"));
  // Chand being in the room is known to his own client first; Asha's copy of the room reaches 2
  // players only once the service's event arrives, hence the wait.
  ASSERT_TRUE(Wait([&] { return a.client.CurrentRoom()->PlayerCount() == 2; }));
  EXPECT_EQ(b.client.CurrentRoom()->PlayerCount(), 1);
  // A search backwards from position 0 can match only at the start, so this checks the prefix of
  // the name.
  EXPECT_EQ(a.RoomName().rfind("Dorir29", 0), 0u);
  EXPECT_EQ(a.client.CurrentRoom()->PropertiesListedInLobby,
            std::vector<std::string>{"Dorir29"});
  EXPECT_EQ(a.client.CurrentRoom()->MaxPlayers, 4);

  for (const char* line : {"Connecting To Server", "Asha Connected Successfuly", "Joined Lobby",
                           "Asha Joined Room", "Chand Joined Room", "Bala Joined Room"}) {
    EXPECT_GE(CountLines(line), 1) << line;
  }
}

TEST_F(ConnectionTest, ACreatedRoomNameThatIsTakenIsRetriedWithAnother) {
  auto& a = Add("Asha", 500);
  // The same seed draws the same first name: a device of another amount takes it first.
  auto& b = Add("Bala", 900);
  // A twin of Asha's generator: she was added first and so has seed 1. Its first draw gives the
  // name that her first attempt will use.
  platform::Random predict(1);
  std::string first = "Dorir29" + std::to_string(predict.Range(0, kMaxRoomNumber));
  // Bala was added second with seed 2; reseeding makes his first draw equal to Asha's. His amount
  // of 900 matters too, since with 500 she would simply join his room and never try to create one.
  b.random.Seed(1);
  b.manager.ConnectToServer();
  ASSERT_TRUE(Wait([&] { return b.InRoom(); }));
  ASSERT_EQ(b.RoomName(), first);
  a.manager.ConnectToServer();
  ASSERT_TRUE(Wait([&] { return a.InRoom(); }));
  EXPECT_NE(a.RoomName(), first);
  // The twin's second draw must be the name she ended up with, which shows that one refused
  // attempt cost exactly one further draw.
  EXPECT_EQ(a.RoomName(), "Dorir29" + std::to_string(predict.Range(0, kMaxRoomNumber)));
}

// The limit is set before the first fixture builds its server and reset afterwards, because the
// options object is shared with the other suites in the process.
class FullServerTest : public ConnectionTest {
 protected:
  static void SetUpTestSuite() { SuiteOptions().maxRooms = 1; }
  static void TearDownTestSuite() { SuiteOptions() = {}; }
};

TEST_F(FullServerTest, CreationRefusedForAFullServerIsRetriedAfterAPauseNotAtOnce) {
  auto& a = Add("Asha", 500);
  auto& b = Add("Bala", 2000);
  // Asha takes the only room the server allows, so each creation by Bala is refused until she
  // leaves.
  a.manager.ConnectToServer();
  ASSERT_TRUE(Wait([&] { return a.InRoom(); }));
  server::rooms::testing::Recorder heard;
  b.client.AddListener(&heard);
  b.manager.ConnectToServer();
  // With a pause of 1.0 s, attempts fall at about 0 s and 1 s, so 1.5 s leaves room for one or two
  // refusals. A retry without a pause would produce far more.
  PumpFor(loop, 1.5);
  EXPECT_FALSE(b.InRoom());
  int refused = heard.Count("createFailed 12");
  EXPECT_GE(refused, 1);
  EXPECT_LE(refused, 2) << "retried after a pause, not in a tight loop";
  // Room again for one: the retry gets it.
  a.manager.LeaveRoom();
  EXPECT_TRUE(Wait([&] { return b.InRoom(); }, 3));
  // The recorder is a local and goes out of scope before the fixture's devices do, so the client
  // must let go of it here.
  b.client.RemoveListener(&heard);
}

TEST_F(ConnectionTest, ConnectingWhileConnectedSearchesNothing) {
  auto& a = Add("Asha", 500);
  a.manager.ConnectToServer();
  ASSERT_TRUE(Wait([&] { return a.InRoom(); }));
  std::string room = a.RoomName();
  a.manager.ConnectToServer();
  // Proving that nothing happens takes some time on the loop: a second connection or search would
  // have to show its log lines in this span.
  PumpFor(loop, 0.2);
  EXPECT_EQ(CountLines("Connecting To Server"), 1);
  EXPECT_EQ(CountLines("Joined Lobby"), 1);
  EXPECT_EQ(a.RoomName(), room);
}

TEST_F(ConnectionTest, FriendsModeStopsInTheLobby) {
  auto& a = Add("Asha", 500);
  a.manager.PlayWithFriends = true;
  a.manager.ConnectToServer();
  // The log line marks the point where a random match would start searching; the pumping after it
  // gives an unwanted join the time to show itself.
  ASSERT_TRUE(Wait([&] { return CountLines("PlayWithFriends") == 1; }));
  PumpFor(loop, 0.2);
  EXPECT_FALSE(a.InRoom());
  EXPECT_TRUE(a.client.InLobby());
}

TEST_F(ConnectionTest, ARoomJoinedOutsideAnOnlineSceneIsLeft) {
  auto& a = Add("Asha", 500);
  // The active scene is the menu by the time the room is joined, as when a player backs out while
  // the search is still running.
  a.scene = kMainMenuScene;
  a.manager.ConnectToServer();
  ASSERT_TRUE(Wait([&] { return CountLines("Left Room") == 1; }));
  ASSERT_TRUE(Wait([&] { return !a.client.IsConnected(); }));
  EXPECT_EQ(CountLines("Asha Joined Room"), 0);
  // Leaving always ends the connection; the next match connects afresh.
  a.scene = kRandomMatchScene;
  a.manager.ConnectToServer();
  ASSERT_TRUE(Wait([&] { return a.InRoom(); }));
  // The lines are kept for the whole test, so the second connection brings the count to 2.
  EXPECT_EQ(CountLines("Connecting To Server"), 2);
}

TEST_F(ConnectionTest, ALoneMasterInTheBackgroundDisconnectsAndLandsOnTheMenu) {
  auto& a = Add("Asha", 500);
  a.manager.ConnectToServer();
  ASSERT_TRUE(Wait([&] { return a.InRoom(); }));
  a.manager.OnApplicationPause(true);
  a.pause.OnApplicationPause(true);
  // Checked without pumping the loop: the disconnect has to happen inside the pause call, since a
  // suspended app may get no further turn.
  EXPECT_FALSE(a.client.IsConnected());
  EXPECT_EQ(CountLines("Pause Game"), 1);
  a.manager.OnApplicationPause(false);
  a.pause.OnApplicationPause(false);
  // Coming back only schedules the resume, so right after the call no scene has been loaded; the
  // wait below lets the timer fire.
  EXPECT_TRUE(a.loaded.empty()) << "resumes 0.1 s later";
  ASSERT_TRUE(Wait([&] { return !a.loaded.empty(); }));
  EXPECT_EQ(a.loaded, std::vector<int>{kMainMenuScene});
  EXPECT_EQ(a.bannersHidden, 1);
  EXPECT_EQ(CountLines("Resume Game"), 1);
}

TEST_F(ConnectionTest, AMasterWithOthersHandsOverToTheNextActorAndStaysConnected) {
  auto& a = Add("Asha", 500);
  auto& b = Add("Bala", 500);
  auto& c = Add("Chand", 500);
  Gather({&a, &b, &c});
  // Make the highest actor the master, so the hand-over wraps round to the lowest.
  a.client.SetMasterClient(3);
  ASSERT_TRUE(Wait([&] { return c.client.IsMasterClient(); }));
  c.pause.OnApplicationPause(true);
  // Actor 3 is the highest, so the next one wraps round to 1. Bala's view is checked as well,
  // because all clients must agree on who decides the match.
  ASSERT_TRUE(Wait([&] { return a.client.IsMasterClient() && b.client.CurrentRoom()->MasterClientId == 1; }));
  EXPECT_TRUE(c.client.IsConnected());
  c.pause.OnApplicationPause(false);
  // Longer than the 0.1 s resume delay, so a return to the menu would have shown by now.
  PumpFor(loop, 0.3);
  EXPECT_TRUE(c.loaded.empty());
  EXPECT_TRUE(c.client.InRoom());
  // It goes on receiving the match as a plain client.
  server::rooms::testing::Recorder heard;
  c.client.AddListener(&heard);
  a.client.Call("RPC_StartTurn", platform::rooms::CallTarget::kAll, {Value(1)});
  EXPECT_TRUE(Wait([&] { return heard.Has("call RPC_StartTurn 1 [1]"); }));
  c.client.RemoveListener(&heard);
  EXPECT_FALSE(c.client.IsMasterClient());
}

TEST_F(ConnectionTest, WithoutABackgroundKeepAliveEvenAMasterWithOthersDisconnects) {
  auto& a = Add("Asha", 500, /*keepAlive=*/0);
  auto& b = Add("Bala", 500);
  Gather({&a, &b});
  ASSERT_TRUE(a.client.IsMasterClient());
  a.pause.OnApplicationPause(true);
  // Same room setup as a hand-over, but with a keep-alive of 0 the device drops out at once, and
  // the service makes the remaining player the master.
  EXPECT_FALSE(a.client.IsConnected());
  ASSERT_TRUE(Wait([&] { return b.client.IsMasterClient(); }));
}

TEST_F(ConnectionTest, ANonMasterInTheBackgroundSendsNothing) {
  auto& a = Add("Asha", 500);
  auto& b = Add("Bala", 500);
  Gather({&a, &b});
  b.pause.OnApplicationPause(true);
  b.pause.OnApplicationPause(false);
  // Outlasts the resume delay, so the empty list of loaded scenes below means that none was loaded
  // and not that it is still pending.
  PumpFor(loop, 0.3);
  EXPECT_TRUE(a.client.IsMasterClient());
  EXPECT_TRUE(b.client.IsConnected());
  EXPECT_TRUE(b.loaded.empty());
}

TEST_F(ConnectionTest, ADepartureReachesTheMatchProtocolOnTheMasterOnly) {
  auto& a = Add("Asha", 500);
  auto& b = Add("Bala", 500);
  auto& c = Add("Chand", 500);
  Gather({&a, &b, &c});
  c.manager.LeaveRoom();
  ASSERT_TRUE(Wait([&] { return a.client.CurrentRoom()->PlayerCount() == 2 &&
                                b.client.CurrentRoom()->PlayerCount() == 2; }));
  // Chand was seated third and is actor 3. Only the master passes a departure on, so the match
  // handles it once although both remaining devices hear of it.
  EXPECT_EQ(a.protocol.left, std::vector<int>{3});
  EXPECT_TRUE(b.protocol.left.empty());
  EXPECT_GE(CountLines("3"), 2) << "every device logs the departed actor number";

  // The master itself leaves: the new master (actor 2) hears of it and reports it.
  a.manager.LeaveRoom();
  ASSERT_TRUE(Wait([&] { return b.client.CurrentRoom()->PlayerCount() == 1; }));
  // The vector holds 1 alone: Bala reports the departure that he heard as master and does not make
  // up for actor 3, who left before.
  EXPECT_EQ(b.protocol.left, std::vector<int>{1});
}

// ---- The nickname the service is sent ----

TEST(NickNameForServiceTest, EveryNameTheGameAllowsBecomesOneTheServiceAccepts) {
  // 22 Devanagari letters (3 bytes each) are 66 bytes: 21 whole letters fit in 64.
  std::string devanagari;
  for (int i = 0; i < 22; ++i) devanagari += "\xE0\xA4\x95";  // KA
  const struct {
    std::string name, sent;
  } cases[] = {
      {"Asha", "Asha"},
      {"", "Player"},
      {"\t\n\x7f", "Player"},
      {"As\nha\x01", "Asha"},
      {std::string(64, 'a'), std::string(64, 'a')},
      {std::string(70, 'a'), std::string(64, 'a')},
      {devanagari, devanagari.substr(0, 63)},
      {"\xE0\xA4", "Player"},  // a letter cut short
      {"Bala\xFF\x80", "Bala"},  // stray bytes
      {"Ch\xC3\xA9 Kim", "Ch\xC3\xA9 Kim"},
      {"Di\xC2\x85ya", "Diya"},          // a control character beyond ASCII
      {"Ee\xC0\xAFna", "Eena"},          // an overlong '/'
      {"Fa\xED\xA0\x80iz", "Faiz"},     // a surrogate
  };
  for (const auto& c : cases) EXPECT_EQ(NickNameForService(c.name), c.sent) << c.name;
}

TEST_F(ConnectionTest, ANameTooLongOrEmptyStillConnectsUnderItsAcceptableForm) {
  std::string devanagari;
  for (int i = 0; i < 22; ++i) devanagari += "\xE0\xA4\x95";
  auto& a = Add(devanagari, 500);
  auto& b = Add("", 500);
  ASSERT_NO_FATAL_FAILURE(Gather({&a, &b}));
  const auto* room = b.client.CurrentRoom();
  ASSERT_EQ(room->PlayerCount(), 2);
  EXPECT_EQ(room->Players[0].NickName, devanagari.substr(0, 63));
  EXPECT_EQ(room->Players[1].NickName, "Player");
}

TEST_F(ConnectionTest, ARefusedHelloEndsTheConnectionSoTheNextConnectStartsAfresh) {
  server::rooms::testing::Recorder heard;
  RoomClient client(loop);
  client.AddListener(&heard);
  client.SetNickName("bad\x01name");
  ClientSettings settings = Device::MakeSettings(server, 30);
  ASSERT_TRUE(client.Connect(settings));
  ASSERT_TRUE(Wait([&] { return heard.HasPrefix("disconnected"); }));
  EXPECT_FALSE(client.IsConnected());
  EXPECT_TRUE(heard.Has("error 6 hello"));
  EXPECT_TRUE(heard.HasPrefix("disconnected nickname must be"));
  EXPECT_FALSE(heard.Has("connected"));
  client.SetNickName("Asha");
  ASSERT_TRUE(client.Connect(settings));
  EXPECT_TRUE(Wait([&] { return client.IsConnectedAndReady(); }));
  client.RemoveListener(&heard);
}

// ---- Room names ----

TEST_F(ConnectionTest, RandomRoomNamesAreTheKeyAndANumberFromZeroTo9999) {
  const std::regex form("Dorir29(0|[1-9][0-9]{0,3})");
  for (int i = 0; i < 6; ++i) {
    auto& d = Add("Asha", 500 + i);  // each amount makes a room of its own
    d.random.Seed(100 + static_cast<std::uint64_t>(i));
    d.manager.ConnectToServer();
    ASSERT_TRUE(Wait([&] { return d.InRoom(); }));
    const std::string name = d.RoomName();
    EXPECT_TRUE(std::regex_match(name, form)) << name;
  }
}

// ---- A creation retry belongs to its connection ----

TEST_F(FullServerTest, ACreationRetryPendingWhenTheDeviceLeavesNeverActs) {
  auto& a = Add("Asha", 500);
  auto& b = Add("Bala", 2000);
  a.manager.ConnectToServer();
  ASSERT_TRUE(Wait([&] { return a.InRoom(); }));
  server::rooms::testing::Recorder heard;
  b.client.AddListener(&heard);
  b.manager.ConnectToServer();
  ASSERT_TRUE(Wait([&] { return heard.Has("createFailed 12"); }));
  // Within the pause: the player goes to the friends screen, and a room becomes free.
  b.manager.LeaveRoom();
  a.manager.LeaveRoom();
  ASSERT_TRUE(Wait([&] { return !b.client.IsConnected(); }));
  b.manager.PlayWithFriends = true;
  b.scene = kFriendsRoomScene;
  b.manager.ConnectToServer();
  ASSERT_TRUE(Wait([&] { return b.client.InLobby(); }));
  PumpFor(loop, 1.5 * kCreateRetrySeconds);
  EXPECT_FALSE(b.InRoom()) << "the old retry made " << b.RoomName();
  EXPECT_TRUE(b.client.InLobby());
  b.client.RemoveListener(&heard);
}

// ---- The friends scene ----

TEST_F(ConnectionTest, ARoomJoinedInTheFriendsSceneIsKept) {
  auto& a = Add("Asha", 500);
  a.manager.PlayWithFriends = true;
  a.scene = kFriendsRoomScene;
  a.manager.ConnectToServer();
  ASSERT_TRUE(Wait([&] { return a.client.InLobby(); }));
  a.client.CreateRoom("Friends7", platform::rooms::RoomOptions{});
  ASSERT_TRUE(Wait([&] { return CountLines("Asha Joined Room") == 1; }));
  PumpFor(loop, 0.2);
  EXPECT_TRUE(a.InRoom());
  EXPECT_EQ(a.RoomName(), "Friends7");
  EXPECT_EQ(CountLines("Left Room"), 0);
}

TEST_F(ConnectionTest, ConnectingWhileWaitingInTheLobbyDoesNothing) {
  auto& a = Add("Asha", 500);
  a.manager.PlayWithFriends = true;
  a.manager.ConnectToServer();
  ASSERT_TRUE(Wait([&] { return a.client.InLobby(); }));
  server::rooms::testing::Recorder heard;
  a.client.AddListener(&heard);
  std::vector<std::string> sent;
  a.client.SetCommandObserver([&](const std::string& op) { sent.push_back(op); });
  a.manager.PlayWithFriends = false;  // even a random-match search is not started
  a.manager.ConnectToServer();
  PumpFor(loop, 0.3);
  EXPECT_TRUE(sent.empty()) << sent.front();
  EXPECT_EQ(CountLines("Connecting To Server"), 1);
  EXPECT_FALSE(heard.HasPrefix("connected"));
  EXPECT_FALSE(a.InRoom());
  a.client.SetCommandObserver(nullptr);
  a.client.RemoveListener(&heard);
}

// ---- Hand-over and the background ----

TEST_F(ConnectionTest, AMasterHandsOverToTheNextActorWithoutWrapping) {
  auto& a = Add("Asha", 500);
  auto& b = Add("Bala", 500);
  auto& c = Add("Chand", 500);
  Gather({&a, &b, &c});
  ASSERT_TRUE(a.client.IsMasterClient());
  a.pause.OnApplicationPause(true);
  ASSERT_TRUE(Wait([&] {
    return b.client.IsMasterClient() && c.client.CurrentRoom()->MasterClientId == 2 &&
           a.client.CurrentRoom() && a.client.CurrentRoom()->MasterClientId == 2;
  }));
  EXPECT_TRUE(a.client.IsConnected());
  EXPECT_FALSE(a.client.IsMasterClient());
}

TEST_F(ConnectionTest, ANonMasterInTheBackgroundPutsNothingOnTheWire) {
  auto& a = Add("Asha", 500);
  auto& b = Add("Bala", 500);
  Gather({&a, &b});
  std::vector<std::string> sent;
  b.client.SetCommandObserver([&](const std::string& op) { sent.push_back(op); });
  b.pause.OnApplicationPause(true);
  b.pause.OnApplicationQuit();
  PumpFor(loop, 0.3);
  b.pause.OnApplicationPause(false);
  PumpFor(loop, 0.3);
  EXPECT_TRUE(sent.empty()) << sent.front();
  EXPECT_TRUE(b.client.IsConnected());
  b.client.SetCommandObserver(nullptr);
  // The same steps on the master do reach the wire.
  a.client.SetCommandObserver([&](const std::string& op) { sent.push_back(op); });
  a.pause.OnApplicationPause(true);
  EXPECT_EQ(sent, (std::vector<std::string>{"setMaster", "keepAlive"}));
  a.client.SetCommandObserver(nullptr);
}

TEST_F(ConnectionTest, APauseRightAfterAResumeCancelsThePendingResume) {
  auto& a = Add("Asha", 500);
  a.manager.ConnectToServer();
  ASSERT_TRUE(Wait([&] { return a.InRoom(); }));
  a.pause.OnApplicationPause(true);  // alone: disconnects
  ASSERT_FALSE(a.client.IsConnected());
  a.pause.OnApplicationPause(false);
  a.pause.OnApplicationPause(true);  // back in the background within the delay
  PumpFor(loop, 3 * kResumeDelaySeconds);
  EXPECT_TRUE(a.loaded.empty()) << "a resume acted while in the background";
  EXPECT_EQ(a.bannersHidden, 0);
}

TEST_F(ConnectionTest, AProtocolWhoseSceneEndedHearsOfNoDeparture) {
  auto& a = Add("Asha", 500);
  auto& b = Add("Bala", 500);
  Gather({&a, &b});
  auto scene = std::make_unique<FakeProtocol>();
  std::vector<int>* heard = &scene->left;
  {
    ProtocolRegistration sceneRegistration = a.manager.RegisterProtocol(*scene);
    EXPECT_EQ(a.manager.Protocol(), scene.get());
  }
  EXPECT_EQ(a.manager.Protocol(), nullptr);
  scene.reset();
  heard = nullptr;
  b.manager.LeaveRoom();
  ASSERT_TRUE(Wait([&] { return a.client.CurrentRoom()->PlayerCount() == 1; }));
  EXPECT_TRUE(a.protocol.left.empty());
  EXPECT_EQ(heard, nullptr);
  // A registration that ends after another took its place leaves the newer one alone.
  FakeProtocol first, second;
  ProtocolRegistration r1 = a.manager.RegisterProtocol(first);
  ProtocolRegistration r2 = a.manager.RegisterProtocol(second);
  r1.Reset();
  EXPECT_EQ(a.manager.Protocol(), &second);
}

// On a virtual clock the resume's timing is exact; nothing here needs the service.
TEST(SwitchMasterAsapTest, ResumesATenthOfASecondLaterAndHidesTheBannerBeforeTheSceneGoes) {
  Loop loop;
  RoomClient client(loop);
  std::vector<std::string> calls;
  double resumedAt = -1;
  auto pause = std::make_unique<SwitchMasterAsap>(loop, client);
  pause->HideBanner = [&] { calls.push_back("hide banner"); };
  pause->LoadScene = [&](int scene) {
    calls.push_back("load " + std::to_string(scene));
    resumedAt = loop.Now();
    pause.reset();  // the scene change destroys the object
  };
  pause->OnApplicationPause(false);
  loop.RunUntilIdle();
  EXPECT_DOUBLE_EQ(resumedAt, 0.1);
  EXPECT_EQ(calls, (std::vector<std::string>{"hide banner", "load 1"}));
  EXPECT_EQ(pause, nullptr);
}

}  // namespace
}  // namespace online
