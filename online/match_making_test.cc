// The random-match screen alone, on a virtual clock: the entry amount and the house cut, the
// waiting count and its text, the master's check and what it starts, the views.
#include "online/match_making.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

#include "online/match_economy.h"
#include "platform/headless_views.h"
#include "platform/hindi.h"
#include "platform/log.h"

namespace online {
namespace {

// Frames of a 64th of a second: every sum is exact, so each step of the count is 65 frames.
constexpr double kFrame = 1.0 / 64.0;
constexpr double kStep = 65 * kFrame;

// Frames for `seconds` of the virtual clock.
void RunFor(platform::Loop& loop, double seconds) {
  const int frames = static_cast<int>(std::lround(seconds / kFrame));
  for (int k = 1; k <= frames; ++k) loop.Invoke(k * kFrame, [] {});
  loop.RunUntilIdle(loop.Now() + seconds);
}

struct FakeService : MatchService {
  void ConnectToServer() override { ++connects; }
  void JoinRoom() override { ++joins; }
  bool IsConnected() const override { return connected; }
  bool InRoom() const override { return inRoom; }
  bool IsMasterClient() const override { return master; }
  int PlayerCount() const override { return players; }
  bool connected = true, inRoom = true, master = true;
  int players = 1;
  int connects = 0, joins = 0;
};

struct Seating {
  std::string kind;
  float waitTime;
  double at;
};

struct FakeSeater : MatchSeater {
  explicit FakeSeater(platform::Loop& l) : loop(l) {}
  void SetPlayers() override { calls.push_back({"people", screen->WaitTime, loop.Now()}); }
  void SetPlayersAndBots() override {
    calls.push_back({"people and bots", screen->WaitTime, loop.Now()});
  }
  platform::Loop& loop;
  MatchMaking* screen = nullptr;
  std::vector<Seating> calls;
};

std::vector<std::string>* gLines = nullptr;
void Observe(platform::LogLevel, std::string_view line, void*) {
  if (gLines) gLines->emplace_back(line);
}

class MatchMakingTest : public ::testing::Test {
 protected:
  MatchMakingTest() {
    gLines = &lines;
    platform::SetLogObserver(&Observe, nullptr);
    data.UserData.Coins = 5000;
    data.gameSettings.RakePercentage = 10;
    screen.hooks.LoadScene = [this](int s) { events.push_back("load " + std::to_string(s)); };
    screen.hooks.ShowBanner = [this] { events.push_back("show banner"); };
    screen.hooks.HideBanner = [this] { events.push_back("hide banner"); };
    seater.screen = &screen;
  }
  ~MatchMakingTest() override {
    platform::SetLogObserver(nullptr, nullptr);
    gLines = nullptr;
  }
  std::string Text() const { return views.Get(screen.TxtEstimatedWaitTime).text; }
  int Count(const std::string& line) const {
    return static_cast<int>(std::count(lines.begin(), lines.end(), line));
  }

  platform::Loop loop;
  platform::HeadlessViews views;
  FakeService service;
  FakeSeater seater{loop};
  accounts::GameDataManagerMP data;
  platform::Random random{7};
  MatchMaking screen{loop, views, service, seater, data, random};
  std::vector<std::string> events;
  std::vector<std::string> lines;
};

TEST(EntryAmountTest, TheLargestAmountBelowAQuarterOfTheCoins) {
  const struct {
    int coins, entry;
  } cases[] = {
      {-100, 500},    {0, 500},         {499, 500},       {500, 500},
      {2003, 500},    {2004, 500},      {8000, 500},      {8004, 2000},
      {20000, 2000},  {20004, 5000},    {40004, 10000},   {100004, 25000},
      {4000000, 250000}, {4000004, 1000000}, {40000000, 1000000},
      {40000004, 10000000}, {std::numeric_limits<int>::max(), 10000000},
  };
  for (const auto& c : cases) EXPECT_EQ(ChooseEntryCoins(c.coins), c.entry) << c.coins;
}

TEST(EntryAmountTest, WinsAndDrawsPayLessTheHouseCutTruncatedInSinglePrecision) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const struct {
    float rake;
    int entry, win, draw;
  } cases[] = {
      {10, 2000, 3600, 1800},
      {10, 500, 900, 450},
      {0, 500, 1000, 500},
      {12.5f, 500, 875, 438},   // a cut of 62.5 is 62
      {33.3f, 500, 667, 334},   // 333.0 and 166.5
      {0.7f, 500, 994, 497},    // single precision: 6.9999995 and 3.4999998
      {0.9f, 5000, 9911, 4956}, // 89.99999 and 44.999996
      {5, 10000000, 19000000, 9500000},
      // Settings typed by hand: held to 0 to 100.
      {-5, 500, 1000, 500},
      {150, 500, 0, 0},
      {nan, 500, 1000, 500},
  };
  for (const auto& c : cases) {
    table::GameData base;
    base.WinXP = 40;
    base.LoseXP = 10;
    const table::GameData g = RandomMatchFigures(c.entry, c.rake, base);
    EXPECT_EQ(g.EntryCoin, c.entry);
    EXPECT_EQ(g.WinCoin, c.win) << c.rake << " " << c.entry;
    EXPECT_EQ(g.DrawCoin, c.draw) << c.rake << " " << c.entry;
    EXPECT_EQ(g.WinXP, 40);
    EXPECT_EQ(g.LoseXP, 10);
  }
}

TEST(EntryAmountTest, TheEstimatedWaitCountsWholeSecondsAndStopsAtZero) {
  const struct {
    int ewt;
    float wait;
    int left;
  } cases[] = {{25, 0, 25}, {25, 0.99f, 24}, {25, 1.0f, 24}, {25, 1.02f, 23}, {18, 17.5f, 0},
               {18, 18, 0}, {18, 30, 0},     {25, 24.999f, 0}};
  for (const auto& c : cases) EXPECT_EQ(EstimatedWaitSeconds(c.ewt, c.wait), c.left) << c.wait;
  EXPECT_EQ(EstimatedWaitText(25, 3.5f, 0), "Estimated Wait Time : 21");
  EXPECT_EQ(EstimatedWaitText(25, 3.5f, 1), "AnumanIt p[tI=a smy 21");
  EXPECT_EQ(EstimatedWaitText(20, 40, 2), "AnumanIt p[tI=a smy 0");
  // What a Hindi screen draws.
  EXPECT_EQ(platform::HindiToUnicode(EstimatedWaitText(25, 3.5f, 1)),
            "\u0905\u0928\u0941\u092e\u093e\u0928\u0940\u0924 "
            "\u092a\u094d\u0930\u0924\u0940\u0915\u094d\u0937\u093e "
            "\u0938\u092e\u092f 21");
  EXPECT_EQ(platform::FirstUnconvertedLetter(EstimatedWaitText(25, 0, 1)), "");
}

TEST_F(MatchMakingTest, OpeningChoosesTheEntryConnectsAndShowsTheBanner) {
  data.UserData.Coins = 8004;
  data.GameData.WinXP = 50;
  screen.Start();
  EXPECT_EQ(screen.GetEntryCoinAmount(), 2000);
  EXPECT_EQ(data.GameData.EntryCoin, 2000);
  EXPECT_EQ(data.GameData.WinCoin, 3600);
  EXPECT_EQ(data.GameData.DrawCoin, 1800);
  EXPECT_EQ(data.GameData.WinXP, 50);
  EXPECT_EQ(service.connects, 1);
  EXPECT_EQ(events, std::vector<std::string>{"show banner"});
  EXPECT_TRUE(views.Visible(screen.PanelMatchMaking));
  EXPECT_FALSE(views.Visible(screen.TxtEstimatedWaitTime));
  EXPECT_TRUE(screen.Waiting());
  screen.JoinRoom();
  EXPECT_EQ(service.joins, 1);
}

TEST_F(MatchMakingTest, TooFewCoinsGoBackToTheMenuWithoutConnecting) {
  for (int coins : {499, 0, -20}) {
    events.clear();
    data.UserData.Coins = coins;
    screen.Start();
    EXPECT_EQ(events, (std::vector<std::string>{"hide banner", "load 1"})) << coins;
    EXPECT_EQ(service.connects, 0);
    EXPECT_FALSE(screen.Waiting());
    EXPECT_EQ(screen.GetEntryCoinAmount(), 500);
  }
  RunFor(loop, 40);
  EXPECT_TRUE(seater.calls.empty());
}

TEST_F(MatchMakingTest, TheTextCountsDownOnceASecondInTheChosenLanguageAndStaysAtZero) {
  service.master = false;
  screen.Start();
  std::vector<std::string> shown;
  for (int frame = 0; frame < 40 * 64; ++frame) {
    RunFor(loop, kFrame);
    if (views.Visible(screen.TxtEstimatedWaitTime) && (shown.empty() || shown.back() != Text())) {
      shown.push_back(Text());
    }
  }
  std::vector<std::string> expected;
  for (int s = 23; s >= 0; --s) expected.push_back("Estimated Wait Time : " + std::to_string(s));
  EXPECT_EQ(shown, expected);
  EXPECT_EQ(views.Get(screen.TxtEstimatedWaitTime).font, platform::Font::kEnglish);
  EXPECT_GT(screen.WaitTime, 39.0f);
  EXPECT_LT(screen.TimeCounter, 1.0f);
  EXPECT_TRUE(seater.calls.empty()) << "only the master seats";

  screen.LanguageIndex = 1;
  RunFor(loop, 1.1);
  EXPECT_EQ(Text(), "AnumanIt p[tI=a smy 0");
  EXPECT_EQ(views.Get(screen.TxtEstimatedWaitTime).font, platform::Font::kHindi);
}

TEST_F(MatchMakingTest, AloneTheMasterFillsWithComputersAtTheFirstStepPastTheWait) {
  screen.Start();
  RunFor(loop, 40);
  ASSERT_EQ(seater.calls.size(), 1u);
  EXPECT_EQ(seater.calls[0].kind, "people and bots");
  // The check runs before the step is added: 25 steps make 25.39 s, past 25; 24 are not.
  EXPECT_EQ(seater.calls[0].waitTime, static_cast<float>(25 * kStep));
  EXPECT_DOUBLE_EQ(seater.calls[0].at, 26 * kStep);
  EXPECT_FALSE(screen.RunTimer);
  EXPECT_FALSE(screen.Waiting());
  EXPECT_EQ(Count("All Players Are Ready"), 0);
  const float stopped = screen.WaitTime;
  RunFor(loop, 5);
  EXPECT_EQ(screen.WaitTime, stopped) << "the per-frame work is off";
}

TEST_F(MatchMakingTest, TheCreatorsShorterWaitDecides) {
  std::set<int> seen;
  for (std::uint64_t seed = 1; seed <= 300; ++seed) {
    random.Seed(seed);
    screen.OnCreatedRoom();
    seen.insert(screen.EWT);
  }
  EXPECT_EQ(seen, (std::set<int>{15, 16, 17, 18, 19, 20, 21, 22, 23, 24}));
  random.Seed(3);
  screen.OnCreatedRoom();
  const int ewt = screen.EWT;
  screen.Start();
  RunFor(loop, 30);
  ASSERT_EQ(seater.calls.size(), 1u);
  EXPECT_GT(seater.calls[0].waitTime, static_cast<float>(ewt));
  EXPECT_LE(seater.calls[0].waitTime, static_cast<float>(ewt) + 1.1f);
}

TEST_F(MatchMakingTest, FourInTheRoomStartAtTheNextStepWithoutComputers) {
  const struct {
    double fullAt;  // seconds after opening when the fourth player arrives
    double seatedBy;
  } cases[] = {{3.5, 5.1}, {0, 1.1}};
  for (const auto& c : cases) {
    MatchMaking fresh(loop, views, service, seater, data, random);
    seater.screen = &fresh;
    seater.calls.clear();
    lines.clear();
    service.players = 2;
    const double opened = loop.Now();
    fresh.Start();
    RunFor(loop, c.fullAt);
    service.players = 4;
    RunFor(loop, 40);
    ASSERT_EQ(seater.calls.size(), 1u) << c.fullAt;
    EXPECT_EQ(seater.calls[0].kind, "people");
    EXPECT_LE(seater.calls[0].at - opened, c.seatedBy);
    EXPECT_EQ(Count("All Players Are Ready"), 1);
    EXPECT_FALSE(fresh.Waiting());
  }
}

TEST_F(MatchMakingTest, TheRoomFillingInTheStepTheWaitEndsStartsWithTheFourPeople) {
  service.players = 3;
  screen.Start();
  // Up to the step that takes the count past the wait: 25 steps, 25.39 s.
  RunFor(loop, 25 * kStep);
  ASSERT_GT(screen.WaitTime, 25.0f);
  ASSERT_TRUE(seater.calls.empty());
  service.players = 4;
  RunFor(loop, 5);
  ASSERT_EQ(seater.calls.size(), 1u);
  EXPECT_EQ(seater.calls[0].kind, "people");
  EXPECT_GT(seater.calls[0].waitTime, 25.0f) << "the wait had run out in that step";
  EXPECT_EQ(Count("All Players Are Ready"), 1);
}

TEST_F(MatchMakingTest, NoCountWithoutARoomAndANewMasterGoesOnFromItsOwnCount) {
  service.inRoom = false;
  service.master = false;
  screen.Start();
  RunFor(loop, 10);
  EXPECT_EQ(screen.WaitTime, 0.0f);
  EXPECT_FALSE(views.Visible(screen.TxtEstimatedWaitTime));
  service.inRoom = true;
  RunFor(loop, 20);
  EXPECT_TRUE(seater.calls.empty());
  service.master = true;  // the master left; this device decides now
  RunFor(loop, 10);
  ASSERT_EQ(seater.calls.size(), 1u);
  EXPECT_EQ(seater.calls[0].kind, "people and bots");
  EXPECT_DOUBLE_EQ(seater.calls[0].at, 10 + 26 * kStep);
}

TEST_F(MatchMakingTest, SeatingStartedEndsTheWaitSoALaterMasterNeverSeatsAgain) {
  service.master = false;
  screen.Start();
  RunFor(loop, 5);
  screen.OnSeatingStarted();
  EXPECT_FALSE(views.Visible(screen.PanelMatchMaking));
  EXPECT_FALSE(screen.Waiting());
  service.master = true;
  RunFor(loop, 40);
  EXPECT_TRUE(seater.calls.empty());
}

TEST_F(MatchMakingTest, ATimeScaleShortensTheWaitForTests) {
  screen.TimeScale = 10;
  screen.Start();
  RunFor(loop, 3);
  ASSERT_EQ(seater.calls.size(), 1u);
  // Each frame counts ten times its length: a step is 7 frames and 1.09 s; 23 make 25.2 s.
  EXPECT_NEAR(seater.calls[0].at, 24 * 7 * kFrame, 1e-9);
}

TEST_F(MatchMakingTest, TheScreenLeavesNoViewsOrFramesBehind) {
  const std::size_t before = views.LiveViews();
  {
    MatchMaking other(loop, views, service, seater, data, random);
    seater.screen = &other;
    other.Start();
    EXPECT_EQ(views.LiveViews(), before + 2);
  }
  EXPECT_EQ(views.LiveViews(), before);
  seater.screen = &screen;
  RunFor(loop, 40);  // a frame left registered would reach the screen that is gone
  EXPECT_TRUE(seater.calls.empty());
  EXPECT_EQ(views.CallsOnDestroyed(), 0);
}

TEST(MatchEconomyTest, TheDefaultOnlyWritesWhatWouldHappen) {
  table::GameData g = RandomMatchFigures(500, 10, {});
  EXPECT_EQ(ChargeLine(g), "Entry fee 500 to be charged");
  EXPECT_EQ(SettlementLine(1, true, g), "Team 1 won: 900 to be paid");
  EXPECT_EQ(SettlementLine(2, false, g), "Team 2 won: nothing to be paid");
  EXPECT_EQ(SettlementLine(0, false, g), "Draw: 450 to be paid back");
  EXPECT_EQ(SettlementLine(7, true, g), "Draw: 450 to be paid back");
  accounts::GameDetails record;
  record.MatchTime = "1/2/27";
  record.EntryAmount = 500;
  record.Players = {"Asha", "Bot-Diya", "Bala", "Bot-Kabir"};
  EXPECT_EQ(GameRecordLine(record), "Game record of 1/2/27, entry 500: Asha Bot-Diya Bala Bot-Kabir");

  std::vector<std::string> lines;
  gLines = &lines;
  platform::SetLogObserver(&Observe, nullptr);
  LoggingMatchEconomy economy;
  MatchEconomy& e = economy;
  e.ChargeEntryFee(g);
  e.WriteGameRecord(record);
  e.SettleWinningTeam(2, true, g, /*isMaster=*/true);
  e.SettleWinningTeam(1, false, g, /*isMaster=*/false);
  platform::SetLogObserver(nullptr, nullptr);
  gLines = nullptr;
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "Entry fee 500 to be charged",
                       "Game record of 1/2/27, entry 500: Asha Bot-Diya Bala Bot-Kabir",
                       "Winner team 2 to be recorded", "Team 2 won: 900 to be paid",
                       "Team 1 won: nothing to be paid"}));
}

}  // namespace
}  // namespace online
