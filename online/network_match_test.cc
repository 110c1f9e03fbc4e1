// Whole online matches: several devices in this process, each with its own loop, connection and
// table, against a real room service on loopback with its clock sped up. Every device's log of a
// match must be the same and pass the rules' checker.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <set>

#include "online/match_harness.h"
#include "platform/log.h"
#include "server/rooms/test_support.h"
#include "table/log_checker.h"

namespace online {
namespace {

using server::rooms::testing::TestServer;
using Ask = NetworkManager::Ask;
using json = nlohmann::json;

constexpr double kScale = 1000;

server::rooms::RoomServiceOptions FastService(double scale = kScale) {
  server::rooms::RoomServiceOptions o;
  o.timeScale = scale;
  o.callsPerSecond = 100000;
  return o;
}

// CardIndex of a suit (0 S, 1 H, 2 C, 3 D) and rank by weight (0 the seven .. 7 the jack).
constexpr int C(int suit, int weight) { return 8 * suit + weight; }

std::vector<json> Lines(const std::string& log) {
  std::vector<json> out;
  std::size_t start = 0;
  while (start < log.size()) {
    const std::size_t end = log.find('\n', start);
    out.push_back(json::parse(log.substr(start, end - start)));
    start = end + 1;
  }
  return out;
}

std::vector<json> Events(const std::string& log, const std::string& name) {
  std::vector<json> out;
  for (json& j : Lines(log)) {
    if (j.value("event", "") == name) out.push_back(std::move(j));
  }
  return out;
}

class OnlineMatchTest : public ::testing::Test {
 protected:
  HarnessOptions Options(int people, int idle, std::uint64_t seed) {
    HarnessOptions h;
    h.url = server.Url();
    h.people = people;
    h.idlePeople = idle;
    h.timeScale = Scale();
    h.seed = seed;
    h.timeoutSeconds = 60;
    return h;
  }
  // Every remaining device wrote the same log but for its own seat in the first line, the log
  // is one whole match, and the rules' checker accepts it.
  static void ExpectIdenticalCheckedLogs(const MatchHarness& h) {
    const std::vector<std::string> logs = h.RemainingLogs();
    ASSERT_FALSE(logs.empty());
    const auto body = [](const std::string& log) { return log.substr(log.find('\n') + 1); };
    for (std::size_t i = 0; i < logs.size(); ++i) {
      EXPECT_EQ(body(logs[i]), body(logs[0])) << "device " << i;
      table::LogChecker checker;
      std::size_t start = 0;
      int line = 0;
      while (start < logs[i].size()) {
        const std::size_t end = logs[i].find('\n', start);
        ++line;
        ASSERT_TRUE(checker.Feed(std::string_view(logs[i]).substr(start, end - start)))
            << "device " << i << " line " << line << ": " << checker.Error() << "\n"
            << logs[i];
        start = end + 1;
      }
      EXPECT_TRUE(checker.Finish()) << checker.Error();
      EXPECT_EQ(checker.Matches(), 1);
    }
  }
  virtual double Scale() const { return kScale; }
  TestServer server{FastService()};
};

// Timings asserted to a fraction of a second: a slower clock, so a loaded machine's delays
// stay small in game time.
class OnlineTimerTest : public OnlineMatchTest {
 protected:
  static constexpr double kTimerScale = 400;
  double Scale() const override { return kTimerScale; }
  TestServer slowServer{FastService(kTimerScale)};
};

// Devices whose person acts, devices whose person never acts; computers fill the other seats.
struct Seating {
  int people, idle;
};

class WholeMatchTest : public OnlineMatchTest, public ::testing::WithParamInterface<Seating> {};

TEST_P(WholeMatchTest, EndsAlikeOnEveryDevice) {
  const Seating c = GetParam();
  MatchHarness h(Options(c.people, c.idle, 11 + static_cast<std::uint64_t>(c.people)));
  ASSERT_TRUE(h.Run()) << h.Error();
  ExpectIdenticalCheckedLogs(h);
  const int people = std::max(1, c.people + c.idle);
  EXPECT_EQ(h.RemainingLogs().size(), static_cast<std::size_t>(people));
  // The seats: people in the room's order, then computers numbered down from minus the number
  // of people, each with a name of its own and a made-up profile every device holds alike.
  const auto& first = h.Devices()[0]->manager;
  for (const auto& d : h.Devices()) {
    const auto& list = d->manager->List_allNetworkPlayers();
    ASSERT_EQ(list.size(), 4u);
    std::set<std::string> names;
    for (int s = 0; s < 4; ++s) {
      const auto& player = list[static_cast<std::size_t>(s)];
      const SeatProfile& p = d->manager->Table().seats[static_cast<std::size_t>(s)].userData;
      EXPECT_EQ(p, first->Table().seats[static_cast<std::size_t>(s)].userData) << d->index;
      EXPECT_EQ(p.seat, s);
      EXPECT_EQ(p.name, player.name);
      names.insert(player.name);
      if (s < people) {
        EXPECT_EQ(player.actorNumber, s + 1);
        EXPECT_EQ(player.name, "Player" + std::to_string(s + 1));
        EXPECT_EQ(p.experience, 100 * s + 50) << "the device's own profile";
        continue;
      }
      EXPECT_EQ(player.actorNumber, -people - (s - people)) << s;
      EXPECT_NE(std::find(kDefaultBotNames.begin(), kDefaultBotNames.end(), player.name),
                kDefaultBotNames.end()) << player.name;
      EXPECT_GE(p.experience, kBotExperienceLeast);
      EXPECT_LE(p.experience, kBotExperienceMost);
      EXPECT_GE(p.gamesPlayed, kBotGamesPlayedLeast);
      EXPECT_LE(p.gamesPlayed, kBotGamesPlayedMost);
      EXPECT_GE(p.gamesWon, kBotGamesWonLeast);
      EXPECT_LE(p.gamesWon, kBotGamesWonMost);
      for (int r : p.lastFive) EXPECT_TRUE(r == 0 || r == 1) << r;
    }
    EXPECT_EQ(names.size(), 4u) << "no name twice at the table";
  }
}

INSTANTIATE_TEST_SUITE_P(People, WholeMatchTest,
                         ::testing::Values(Seating{0, 1}, Seating{1, 0}, Seating{2, 0},
                                           Seating{4, 0}, Seating{2, 1}),
                         [](const ::testing::TestParamInfo<Seating>& i) {
                           return std::to_string(i.param.people) + "People" +
                                  std::to_string(i.param.idle) + "Idle";
                         });

// Nobody acts: every decision of the people's seats is the timer's, 30 s of game time each.
TEST_F(OnlineTimerTest, NobodyActsTheTimersPlay) {
  HarnessOptions o = Options(0, 2, 5);  // two idle people, two computers
  o.url = slowServer.Url();
  MatchHarness h(o);
  ASSERT_TRUE(h.Run()) << h.Error();
  ExpectIdenticalCheckedLogs(h);
  const std::string log = h.RemainingLogs()[0];
  double previous = -1;
  int idlePasses = 0, autos = 0;
  for (const json& j : Lines(log)) {
    const std::string ev = j.value("event", "");
    const double t = j.value("t", 0.0);
    if (ev == "pass" && j["seat"].get<int>() <= 1) {
      // A person's pass comes when its 30 s are over, after the turn reached it (within the
      // network's delays, which the sped-up clock makes up to a second or so).
      EXPECT_GE(t - previous, 29.0) << j.dump();
      EXPECT_LT(t - previous, 32.0) << j.dump();
      ++idlePasses;
    }
    if (ev == "auto") ++autos;
    if (ev == "bid" || ev == "pass") previous = t;
    // The bidding starts 3 s after the first four cards.
    if (ev == "deal" && j["stage"] == 1) previous = t + 3.0;
    if (ev == "trump" && j["seat"].get<int>() <= 1) {
      EXPECT_NE(j["choice"].get<int>(), 5);
    }
  }
  EXPECT_GT(idlePasses, 0);
  EXPECT_GT(autos, 0);
}

// The master's device is starved past the end of a person's 30 s, and the person's bid arrives
// late: the master lets the time run out first (a pass) and the late bid finds its question
// answered, rather than taking it because its own frames came late.
TEST_F(OnlineTimerTest, ARequestAfterTheTimeIsUpLosesToTheTimerOnAStarvedMaster) {
  HarnessOptions o = Options(2, 0, 17);
  o.url = slowServer.Url();
  NetworkManager* late = nullptr;
  bool lateBidSent = false, firstAskDone = false;
  o.onDevice = [&](int device, NetworkManager& m) {
    if (device == 1) late = &m;
  };
  // Device 0 made the room and is master; device 1 holds seat 1, the second to bid.
  const auto lateAskOpen = [&] {
    return late != nullptr && !firstAskDone && late->LocalAsk() == Ask::kBid;
  };
  o.stalled = [&](int device) {
    return device == 0 && lateAskOpen() && late->TurnTimeIncrementValue >= 25 &&
           late->TurnTimeIncrementValue < 36;
  };
  o.script = [&](int device, NetworkManager& m) {
    if (device != 1 || firstAskDone || m.LocalAsk() != Ask::kBid) return false;
    if (m.TurnTimeIncrementValue < 32) return true;  // asked again after the next pause
    m.OnClick_Bid();
    lateBidSent = true;
    firstAskDone = true;
    return true;
  };
  MatchHarness h(o);
  ASSERT_TRUE(h.Run()) << h.Error();
  ASSERT_TRUE(lateBidSent);
  ExpectIdenticalCheckedLogs(h);
  const std::string log = h.RemainingLogs()[0];
  // Seat 1's turn starts with seat 0's answer; its own answer is the timer's pass.
  double turnAt = -1;
  bool seen = false;
  for (const json& j : Lines(log)) {
    const std::string ev = j.value("event", "");
    if (ev != "bid" && ev != "pass") continue;
    if (j["seat"] == 0) turnAt = j["t"].get<double>();
    if (j["seat"] == 1) {
      EXPECT_EQ(ev, "pass") << j.dump();
      EXPECT_GE(j["t"].get<double>() - turnAt, 29.0) << j.dump();
      seen = true;
      break;
    }
  }
  EXPECT_TRUE(seen);
  EXPECT_GE(turnAt, 0);
}

// A player who leaves while the table waits for his bid: that bid is the timer's, 30 s after his
// turn came, and from then on the master plays his seat as a computer, without waiting.
TEST_F(OnlineTimerTest, ADepartedPlayersOpenDecisionIsTheTimersAndTheNextAreAComputers) {
  HarnessOptions o = Options(2, 0, 23);
  o.url = slowServer.Url();
  // Device 1 holds seat 1: it goes at its first question, without answering it.
  o.script = [](int device, NetworkManager&) { return device == 1; };
  o.leaveWhen = [](int device, const NetworkManager& m) {
    return device == 1 && m.LocalAsk() == Ask::kBid;
  };
  MatchHarness h(o);
  ASSERT_TRUE(h.Run()) << h.Error();
  ExpectIdenticalCheckedLogs(h);
  const std::vector<json> lines = Lines(h.RemainingLogs()[0]);
  double previous = -1, firstAnswerGap = -1, turnAt = -1;
  std::vector<double> laterGaps;  // seat 1's cards, from its turn
  for (const json& j : lines) {
    const std::string ev = j.value("event", "");
    const double t = j.value("t", 0.0);
    if (ev == "turn" && j["seat"] == 1) turnAt = t;
    if (ev == "play" && j["seat"] == 1 && turnAt >= 0) laterGaps.push_back(t - turnAt);
    if (ev != "bid" && ev != "pass") continue;
    if (j["seat"] == 1 && previous >= 0 && firstAnswerGap < 0) {
      firstAnswerGap = t - previous;
      EXPECT_EQ(ev, "pass") << j.dump();
    }
    previous = t;
  }
  EXPECT_GE(firstAnswerGap, 29.0);
  EXPECT_LT(firstAnswerGap, 32.0);
  ASSERT_FALSE(laterGaps.empty());
  // A computer's card comes 1.5 to 2 s after its turn (within the network's delays).
  for (double gap : laterGaps) EXPECT_LT(gap, 5.0);
}

// Scripted seats: seat 0 bids and plays the single hand, the others pass every question; the
// cards of the first deal are fixed.
struct SingleHandCase {
  const char* name;
  std::array<int, 32> deck;
  bool opponentDoubles;
  int trump;
  bool declare;
  int multiplier;
  int team1Score;
  bool lostEvent;
};

std::array<int, 32> Deck(const std::array<std::array<int, 8>, 4>& hands) {
  std::array<int, 32> d{};
  for (std::size_t s = 0; s < 4; ++s) {
    for (std::size_t k = 0; k < 4; ++k) {
      d[4 * s + k] = hands[s][k];
      d[16 + 4 * s + k] = hands[s][4 + k];
    }
  }
  return d;
}

bool SeatZeroScript(int device, NetworkManager& m, const SingleHandCase& c) {
  switch (m.LocalAsk()) {
    case Ask::kBid:
      if (device == 0) {
        m.OnClick_Bid();
      } else {
        m.OnClick_Pass();
      }
      return true;
    case Ask::kTrump: m.OnClick_SelectTrump(c.trump); return true;
    case Ask::kDouble:
      if (device == 1 && c.opponentDoubles) {
        m.OnClick_DoubleScore();
      } else {
        m.OnClick_PassDouble();
      }
      return true;
    case Ask::kRedouble: m.OnClick_PassDouble(); return true;
    case Ask::kCard: {
      if (device != 0) return false;
      if (c.declare && m.SingleHandOffered()) {
        m.onClick_ReqestMasterForSingleHand();
        return true;
      }
      // The strongest card it may play.
      int best = -1;
      for (int card : m.LocalPlayableCards()) {
        if (best < 0 || card % 8 > best % 8) best = card;
      }
      m.TapCard(best);
      return true;
    }
    case Ask::kNone: return false;
  }
  return false;
}

TEST_F(OnlineMatchTest, SingleHandRounds) {
  // Seat 0 holds J 9 A 10 of spades and hearts.
  const auto strong = Deck({{{C(0, 7), C(0, 6), C(0, 5), C(0, 4), C(1, 7), C(1, 6), C(1, 5), C(1, 4)},
                             {C(0, 3), C(0, 2), C(0, 1), C(0, 0), C(1, 3), C(1, 2), C(1, 1), C(1, 0)},
                             {C(2, 7), C(2, 6), C(2, 5), C(2, 4), C(2, 3), C(2, 2), C(2, 1), C(2, 0)},
                             {C(3, 7), C(3, 6), C(3, 5), C(3, 4), C(3, 3), C(3, 2), C(3, 1), C(3, 0)}}});
  // The partner holds the points of clubs and diamonds, which a single hand never plays.
  const auto partnerRich =
      Deck({{{C(0, 7), C(0, 6), C(0, 5), C(0, 4), C(1, 7), C(1, 6), C(1, 5), C(1, 4)},
             {C(0, 3), C(0, 2), C(0, 1), C(0, 0), C(1, 3), C(1, 2), C(1, 1), C(1, 0)},
             {C(2, 7), C(2, 6), C(2, 5), C(2, 4), C(3, 7), C(3, 6), C(3, 5), C(3, 4)},
             {C(2, 3), C(2, 2), C(2, 1), C(2, 0), C(3, 3), C(3, 2), C(3, 1), C(3, 0)}}});
  // Seat 0 holds the low spades and hearts; seat 1 the high ones.
  const auto weak = Deck({{{C(0, 0), C(0, 1), C(0, 2), C(0, 3), C(1, 0), C(1, 1), C(1, 2), C(1, 3)},
                           {C(0, 7), C(0, 6), C(0, 5), C(0, 4), C(1, 7), C(1, 6), C(1, 5), C(1, 4)},
                           {C(2, 7), C(2, 6), C(2, 5), C(2, 4), C(2, 3), C(2, 2), C(2, 1), C(2, 0)},
                           {C(3, 7), C(3, 6), C(3, 5), C(3, 4), C(3, 3), C(3, 2), C(3, 1), C(3, 0)}}});
  const SingleHandCase cases[] = {
      {"won", strong, false, 0, true, 3, 3, false},
      {"lost on the first trick", weak, false, 0, true, 3, -3, true},
      {"every trick but short of the bid", partnerRich, false, 0, true, 3, -3, false},
      {"doubled, then single", strong, true, 0, true, 3, 3, false},
  };
  for (const SingleHandCase& c : cases) {
    SCOPED_TRACE(c.name);
    HarnessOptions o = Options(4, 0, 21);
    o.decks = {c.deck};
    o.script = [&c](int device, NetworkManager& m) { return SeatZeroScript(device, m, c); };
    MatchHarness h(o);
    ASSERT_TRUE(h.Run()) << h.Error();
    ExpectIdenticalCheckedLogs(h);
    const std::string log = h.RemainingLogs()[0];
    ASSERT_EQ(Events(log, "single_hand").size(), 1u) << log;
    EXPECT_EQ(Events(log, "single_hand")[0]["seat"], 0);
    EXPECT_EQ(Events(log, "single_hand_lost").size(), c.lostEvent ? 1u : 0u);
    const json first = Events(log, "round").at(0);
    EXPECT_EQ(first["multiplier"], c.multiplier) << first.dump();
    EXPECT_EQ(first["score"][0], c.team1Score) << first.dump();
    // Tricks of a single hand have three cards: the partner sits out.
    for (const json& t : Events(log, "trick")) {
      if (t["leader"] != 0) continue;
      EXPECT_EQ(t["cards"].size(), 3u);
      break;
    }
    if (c.opponentDoubles) {
      EXPECT_EQ(Events(log, "double").size(), 1u);
    }
  }
}

TEST_F(OnlineMatchTest, SeventhCardTrumpOnline) {
  const auto deck = Deck({{{C(0, 7), C(0, 6), C(1, 5), C(2, 4), C(3, 1), C(1, 1), C(2, 3), C(0, 0)},
                           {C(0, 3), C(0, 2), C(0, 1), C(1, 0), C(1, 3), C(1, 2), C(0, 5), C(1, 4)},
                           {C(2, 7), C(2, 6), C(2, 5), C(0, 4), C(2, 2), C(2, 1), C(2, 0), C(1, 7)},
                           {C(3, 7), C(3, 6), C(3, 5), C(3, 4), C(3, 3), C(3, 2), C(1, 6), C(3, 0)}}});
  SingleHandCase c{"seventh", deck, false, 5, false, 1, 0, false};
  HarnessOptions o = Options(4, 0, 31);
  o.headless = true;
  o.decks = {deck};
  o.script = [&c](int device, NetworkManager& m) { return SeatZeroScript(device, m, c); };
  MatchHarness h(o);
  ASSERT_TRUE(h.Run()) << h.Error();
  ExpectIdenticalCheckedLogs(h);
  const std::string log = h.RemainingLogs()[0];
  const std::vector<json> trumps = Events(log, "trump");
  ASSERT_FALSE(trumps.empty());
  EXPECT_EQ(trumps[0]["choice"], 5);
  // The bidder's seventh card is the third of its second four: the clubs' king.
  const std::vector<json> suits = Events(log, "trump_suit");
  ASSERT_FALSE(suits.empty());
  EXPECT_EQ(suits[0]["suit"], 2);
  // Only the bidder's device opened the seventh-card panel.
  auto& devices = h.Devices();
  EXPECT_TRUE(devices[0]->headless->Visible("Panel7thTrump"));
  for (std::size_t i = 1; i < devices.size(); ++i) {
    EXPECT_FALSE(devices[i]->headless->Visible("Panel7thTrump")) << i;
  }
}

// The master's device leaves at a chosen moment; the rest finish the match alike.
TEST_F(OnlineMatchTest, MasterLeavesAndTheMatchGoesOn) {
  struct Case {
    const char* name;
    std::function<bool(const NetworkManager&)> when;
  };
  const Case cases[] = {
      {"during the bidding",
       [](const NetworkManager& m) { return m.Table().phase == TablePhase::kAuction; }},
      {"in the pause after a trick",
       [](const NetworkManager& m) {
         return m.Table().owed.step == Step::kStartNewTrick && m.Table().TrickNumber() > 0;
       }},
      {"in the wait before the next round",
       [](const NetworkManager& m) { return m.Table().owed.step == Step::kStartNextRound; }},
      {"with a computer's card pending",
       [](const NetworkManager& m) {
         return m.Table().owed.step == Step::kAutoCard && m.Table().owed.seat == 3 &&
                m.Table().SeatToPlay() == 3;
       }},
  };
  std::uint64_t seed = 40;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HarnessOptions o = Options(3, 0, ++seed);
    o.dropWhen = c.when;
    MatchHarness h(o);
    ASSERT_TRUE(h.Run()) << h.Error();
    ASSERT_TRUE(h.MasterLeft());
    ASSERT_EQ(h.RemainingLogs().size(), 2u);
    ExpectIdenticalCheckedLogs(h);
    EXPECT_EQ(Events(h.RemainingLogs()[0], "master").size(), 1u);
  }
}

// The master leaves before its seating is announced: the next master seats the two left, with
// computers for the rest, and nobody's log hears of a change since no match had begun.
TEST_F(OnlineMatchTest, MasterLeavingBeforeTheSeatingLeavesItToTheNext) {
  HarnessOptions o = Options(3, 0, 47);
  o.dropWhen = [](const NetworkManager& m) { return m.List_allNetworkPlayers().empty(); };
  MatchHarness h(o);
  ASSERT_TRUE(h.Run()) << h.Error();
  ASSERT_TRUE(h.MasterLeft());
  ASSERT_EQ(h.RemainingLogs().size(), 2u);
  ExpectIdenticalCheckedLogs(h);
  EXPECT_TRUE(Events(h.RemainingLogs()[0], "master").empty());
  const auto& seats = h.Devices()[1]->manager->List_allNetworkPlayers();
  ASSERT_EQ(seats.size(), 4u);
  EXPECT_EQ(seats[0].actorNumber, 2);
  EXPECT_EQ(seats[1].actorNumber, 3);
  EXPECT_EQ(seats[2].actorNumber, -2);
  EXPECT_EQ(seats[3].actorNumber, -3);
}

// The countdown ring of the seat on turn fills with its 30 s; during the doubling both asked
// seats show it.
TEST_F(OnlineMatchTest, CountdownRingsFollowTheTurnTime) {
  HarnessOptions o = Options(0, 1, 9);  // seat 0 a person who never acts
  o.headless = true;
  MatchHarness* harness = nullptr;
  float ownBidArc = -1, maxArc = -1;
  int doublingTicks = 0, doublingBothShown = 0;
  o.onTick = [&](int device, NetworkManager& m) {
    if (device != 0 || harness == nullptr) return;
    platform::HeadlessViews& views = *harness->Devices()[0]->headless;
    const auto arc = [&](int seat) {
      const auto& f = views.Get(m.Presentation()->Overlay(seat)).floats;
      auto it = f.find("_Arc1");
      return it == f.end() ? -1.0f : it->second;
    };
    const GamePlayManagerMP& t = m.Table();
    for (int s = 0; s < 4; ++s) maxArc = std::max(maxArc, arc(s));
    if (m.GameState == NetworkManager::GamePhase::Bidding && t.bidding.activeTurnIndex == 0) {
      ownBidArc = std::max(ownBidArc, arc(0));
    }
    if (m.GameState == NetworkManager::GamePhase::Double && m.TurnTimeIncrementValue > 1.0) {
      const int bidder = t.CurrentRound.HighestBidderIndex;
      const int a = t.bidding.redoubleStep ? bidder : table::NextSeat(bidder);
      const int b = t.bidding.redoubleStep ? table::PartnerOf(bidder) : table::PreviousSeat(bidder);
      ++doublingTicks;
      doublingBothShown += arc(a) > 0 && arc(b) > 0;
    }
  };
  MatchHarness h(o);
  harness = &h;
  ASSERT_TRUE(h.Run()) << h.Error();
  ExpectIdenticalCheckedLogs(h);
  // 12 degrees a second: well past 300 before the 30 s run out, never past the full circle.
  EXPECT_GT(ownBidArc, 300.0f);
  EXPECT_LE(maxArc, 360.0f);
  ASSERT_GT(doublingTicks, 0);
  EXPECT_EQ(doublingBothShown, doublingTicks);
}

// A device that sends what it may not: requests for other seats, out of turn, twice, for cards
// it does not hold, notices as if it were master, calls of the wrong shape. Nothing of it may
// change any table: the master accepts only a seat's own requests, and every log stays equal.
TEST_F(OnlineMatchTest, ForgedAndOutOfTurnCallsChangeNothing) {
  using platform::rooms::CallTarget;
  using platform::rooms::Value;
  HarnessOptions o = Options(4, 0, 51);
  constexpr int kSaboteur = 2;
  int tick = 0;
  long long wrongSeatsAccepted = 0, saboteurDropped = 0;
  SeatProfile forged;
  forged.name = "Forged";
  o.onDevice = [&](int device, NetworkManager& m) {
    m.OnRequestDecided = [&, device](const Message& msg, int sender, bool accepted) {
      (void)device;
      const int actorOfSeat = m.List_allNetworkPlayers().size() > static_cast<std::size_t>(msg.seat)
                                  ? m.List_allNetworkPlayers()[static_cast<std::size_t>(msg.seat)].actorNumber
                                  : 0;
      const ArgShape shape = SpecOf(msg.call).shape;
      const bool namesSeat = shape == ArgShape::kSeat || shape == ArgShape::kSeatCard ||
                             shape == ArgShape::kTrumpSeat;
      const bool fromMaster = sender == m.List_allNetworkPlayers()[0].actorNumber ||
                              sender == actorOfSeat;
      if (accepted && namesSeat && actorOfSeat > 0 && sender != actorOfSeat && !fromMaster) {
        ++wrongSeatsAccepted;
      }
      if (!accepted && sender == 3) ++saboteurDropped;
    };
  };
  o.onTick = [&](int device, NetworkManager& m) {
    if (device != kSaboteur || m.Table().phase == TablePhase::kSeating || m.MatchOver()) return;
    if (++tick % 7 != 0) return;
    const GamePlayManagerMP& t = m.Table();
    const int me = m.myIndexInList;
    const int other = table::NextSeat(me);
    const int otherCard = t.seats[static_cast<std::size_t>(other)].List_PlayerCards.empty()
                              ? 0
                              : t.seats[static_cast<std::size_t>(other)].List_PlayerCards[0]->CardIndex;
    int notMine = 0;
    while (t.seats[static_cast<std::size_t>(me)].List_PlayerCards.contains(
        const_cast<CardDetail*>(&t.cards[static_cast<std::size_t>(notMine)]))) {
      ++notMine;
    }
    switch ((tick / 7) % 9) {
      case 0: m.SendRaw("RPC_RequestMasterToBid", CallTarget::kMasterClient, {Value(other)}); break;
      case 1: m.SendRaw("RPC_RequestMasterToPass", CallTarget::kMasterClient, {Value(other)}); break;
      case 2:
        m.SendRaw("RPC_RequestMasterToUseThisCard", CallTarget::kMasterClient,
                  {Value(std::vector<int>{other, otherCard})});
        break;
      case 3:
        m.SendRaw("RPC_RequestMasterToUseThisCard", CallTarget::kMasterClient,
                  {Value(std::vector<int>{me, notMine})});
        break;
      case 4: m.SendRaw("RPC_Pass", CallTarget::kAll, {}); break;
      case 5:
        m.SendRaw("RPC_UseThisCard", CallTarget::kAll, {Value(std::vector<int>{other, otherCard})});
        break;
      case 6: m.SendRaw("RPC_StartTurn", CallTarget::kAll, {Value("1")}); break;
      case 7: {
        Message p = Msg(Call::kSetMyUserDataInOtherPlayers);
        p.profile = forged;
        p.profile.seat = other;
        m.SendRaw("RPC_SetMyUserDataInOtherPlayers", CallTarget::kAll, Encode(p));
        break;
      }
      case 8:
        m.SendRaw("RPC_RequestMasterSelctTrump", CallTarget::kMasterClient, {Value(2), Value(other)});
        break;
    }
  };
  int revealThenCard = 0;
  // The saboteur's own answers are double taps: every request goes twice.
  o.script = [&](int device, NetworkManager& m) {
    if (device != kSaboteur) return false;
    const Ask ask = m.LocalAsk();
    if (ask == Ask::kBid) {
      m.SendRaw("RPC_RequestMasterToBid", CallTarget::kMasterClient, {Value(m.myIndexInList)});
      m.OnClick_Bid();
      return true;
    }
    if (ask == Ask::kCard) {
      const std::vector<int> cards = m.LocalPlayableCards();
      if (cards.empty()) return false;
      if (m.ShowTrumpOffered()) {
        // The reveal and, before it is back, a card: the master takes one answer at a time.
        m.SendRaw("RPC_RequestMasterShowTrump", CallTarget::kMasterClient, {});
        m.SendRaw("RPC_RequestMasterToUseThisCard", CallTarget::kMasterClient,
                  {Value(std::vector<int>{m.myIndexInList, cards.front()})});
        m.Skip();
        ++revealThenCard;
        return true;
      }
      m.SendRaw("RPC_RequestMasterToUseThisCard", CallTarget::kMasterClient,
                {Value(std::vector<int>{m.myIndexInList, cards.back()})});
      m.TapCard(cards.front());
      m.TapCard(cards.front());
      return true;
    }
    return false;
  };
  MatchHarness h(o);
  ASSERT_TRUE(h.Run()) << h.Error();
  ExpectIdenticalCheckedLogs(h);
  EXPECT_EQ(wrongSeatsAccepted, 0);
  EXPECT_GT(revealThenCard, 0);
  EXPECT_GT(saboteurDropped, 0);
  for (auto& d : h.Devices()) {
    EXPECT_GT(d->manager->CallsDropped(), 0) << d->index;
    const auto& seats = d->manager->Table().seats;
    for (const auto& s : seats) EXPECT_NE(s.userData.name, "Forged") << d->index;
  }
}

// A call of the wrong shape is dropped by every device with one warning line each.
TEST_F(OnlineMatchTest, MalformedCallsWarnOncePerDevice) {
  static std::vector<std::string>* lines = nullptr;
  std::vector<std::string> seen;
  lines = &seen;
  platform::SetLogObserver(
      [](platform::LogLevel level, std::string_view line, void*) {
        if (level == platform::LogLevel::kWarn && lines) lines->emplace_back(line);
      },
      nullptr);
  MatchHarness h(Options(3, 0, 61));
  ASSERT_TRUE(h.Run()) << h.Error();
  seen.clear();
  auto& devices = h.Devices();
  std::vector<long long> before;
  for (auto& d : devices) before.push_back(d->manager->CallsDropped());
  using platform::rooms::CallTarget;
  using platform::rooms::Value;
  devices[1]->manager->SendRaw("RPC_StartTurn", CallTarget::kAll, {Value(1.5)});
  devices[1]->manager->SendRaw("RPC_UseThisCard", CallTarget::kAll, {Value(std::vector<int>{1})});
  devices[1]->manager->SendRaw("RPC_NoSuchCall", CallTarget::kAll, {});
  ASSERT_TRUE(h.PumpUntil([&] {
    for (std::size_t i = 0; i < devices.size(); ++i) {
      if (devices[i]->manager->CallsDropped() < before[i] + 3) return false;
    }
    return true;
  }, 5));
  h.PumpUntil([] { return false; }, 0.05);
  platform::SetLogObserver(nullptr, nullptr);
  lines = nullptr;
  int dropped = 0;
  for (const std::string& l : seen) dropped += l.find("dropped") != std::string::npos;
  EXPECT_EQ(dropped, 3 * static_cast<int>(devices.size()));
  for (std::size_t i = 0; i < devices.size(); ++i) {
    EXPECT_EQ(devices[i]->manager->CallsDropped(), before[i] + 3);
  }
}

}  // namespace
}  // namespace online
