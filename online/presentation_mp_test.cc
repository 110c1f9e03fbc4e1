// What each device shows of an online match, on the recorder, against a real room service:
// the table turned so that the device's own seat is at the bottom, only its own hand laid out,
// cards flying in from their seats, tricks collected to their winners with the points after
// the trick-won sound, the scoreboard, and the doubling's two pulsing seats.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "online/match_harness.h"
#include "online/seating.h"
#include "platform/headless_views.h"
#include "platform/screen_space.h"
#include "server/rooms/test_support.h"
#include "table/effects.h"
#include "table/layout.h"
#include "table/rules.h"

namespace online {
namespace {

using platform::HeadlessViews;
using platform::Tween;
using platform::Vec3;
using platform::ViewId;
using server::rooms::testing::TestServer;
using Ask = NetworkManager::Ask;
namespace layout = table::layout;

// Slow enough that a loaded machine's delays stay small in game time.
constexpr double kScale = 400;

server::rooms::RoomServiceOptions Service() {
  server::rooms::RoomServiceOptions o;
  o.timeScale = kScale;
  o.callsPerSecond = 100000;
  return o;
}

bool Near(Vec3 a, Vec3 b) { return std::abs(a.x - b.x) < 1e-4f && std::abs(a.y - b.y) < 1e-4f; }

std::string Str(Vec3 p) {
  return "(" + std::to_string(p.x) + ", " + std::to_string(p.y) + ")";
}

const HeadlessViews::AnimationRecord* LastAnimation(const HeadlessViews& v, ViewId id,
                                                    Tween::Kind kind) {
  const HeadlessViews::AnimationRecord* found = nullptr;
  for (const auto& a : v.Animations()) {
    if (a.id == id && a.tween.kind == kind) found = &a;
  }
  return found;
}

// A played card's resting place in the trick, by the side of the table it came from.
struct Flight {
  Vec3 to;
  float turn;
};
constexpr Flight kFlights[4] = {
    {{0, -0.8f, 0}, 20}, {{1.1f, 0.3f, 0}, -70}, {{0, 1.4f, 0}, 20}, {{-1.1f, 0.3f, 0}, 110}};

// Collects what differs from what the device should show, with the number of looks taken.
struct Findings {
  int looks = 0;
  std::vector<std::string> faults;
  void Expect(bool ok, const std::string& what) {
    ++looks;
    if (!ok && faults.size() < 20) faults.push_back(what);
  }
};

class PresentationMPTest : public ::testing::Test {
 protected:
  HarnessOptions Options(int people, int idle, std::uint64_t seed) {
    HarnessOptions h;
    h.url = server.Url();
    h.people = people;
    h.idlePeople = idle;
    h.timeScale = kScale;
    h.seed = seed;
    h.headless = true;
    h.timeoutSeconds = 90;
    return h;
  }
  TestServer server{Service()};
};

// Everything a device shows at one of its person's card questions, against its own table.
void LookAtTable(HeadlessViews& v, NetworkManager& m, int device, Findings& f) {
  UtilityManagerMP& p = *m.Presentation();
  const GamePlayManagerMP& t = m.Table();
  const int me = m.myIndexInList;
  const auto view = [&](int seat) { return ViewOfSeat(seat, me); };
  const auto cardView = [&](CardRef c) { return v.Find("Card_" + table::CardName(*c)); };
  const std::string at = "device " + std::to_string(device) + " seat " + std::to_string(me) +
                         " trick " + std::to_string(t.TrickNumber()) + ": ";

  const Vec3 marker = v.SpacePosition(p.DealerSprite);
  const Vec3 dealerPoint = layout::DealerMarkerPoint(view(t.bidding.dealerIndex));
  f.Expect(Near(marker, dealerPoint), at + "dealer marker at " + Str(marker) + ", dealer " +
                                          std::to_string(t.bidding.dealerIndex));

  // The own hand in a row, in CardIndex order, upright; every other hand out of sight.
  std::vector<CardRef> mine(t.seats[static_cast<std::size_t>(me)].List_PlayerCards.begin(),
                            t.seats[static_cast<std::size_t>(me)].List_PlayerCards.end());
  std::sort(mine.begin(), mine.end(), [](CardRef a, CardRef b) { return a->CardIndex < b->CardIndex; });
  const int n = static_cast<int>(mine.size());
  for (int l = 0; l < n; ++l) {
    const ViewId id = cardView(mine[static_cast<std::size_t>(l)]);
    const Vec3 got = v.SpacePosition(id);
    f.Expect(Near(got, table::effects::RowPosition(l, n)) && v.Get(id).rotation == 0,
             at + "own card " + table::CardName(*mine[static_cast<std::size_t>(l)]) + " at " +
                 Str(got));
  }
  // White where the person may play, grey elsewhere.
  const std::vector<int> playable = m.LocalPlayableCards();
  for (CardRef c : mine) {
    const bool may = std::find(playable.begin(), playable.end(), c->CardIndex) != playable.end();
    const platform::Color tint = v.Get(cardView(c)).tint;
    f.Expect(tint == (may ? platform::Color::White() : platform::Color::Grey()),
             at + "own card " + table::CardName(*c) + (may ? " greyed" : " not greyed"));
  }
  for (int s = 0; s < 4; ++s) {
    if (s == me) continue;
    for (CardRef c : t.seats[static_cast<std::size_t>(s)].List_PlayerCards) {
      const Vec3 got = v.SpacePosition(cardView(c));
      f.Expect(Near(got, {0, 8, 0}), at + "seat " + std::to_string(s) + "'s card " +
                                         table::CardName(*c) + " in sight at " + Str(got));
    }
  }

  // The cards of the open trick came from their seats' places into the current holder.
  int seat = t.CurrentTrick.LeadPlayerIndex;
  for (CardRef c : t.CurrentTrick.List_Cards) {
    const ViewId id = cardView(c);
    const int side = view(seat);
    const auto* move = LastAnimation(v, id, Tween::Kind::kMove);
    const Vec3 from = move ? move->from : Vec3{99, 99, 0};
    const bool fromSeat = side == 0 ? std::abs(from.y - -3.3f) < 1e-4f
                                    : Near(from, layout::kSeats[static_cast<std::size_t>(side)].root);
    f.Expect(v.Get(id).parent == p.TrickCardHolder &&
                 Near(v.Get(id).position, kFlights[side].to) &&
                 v.Get(id).rotation == kFlights[side].turn && fromSeat,
             at + "card " + table::CardName(*c) + " of seat " + std::to_string(seat) +
                 " flew from " + Str(from) + " to " + Str(v.Get(id).position));
    seat = table::NextSeatInTrick(seat, t.IsSingleHandRound, t.singleHandSeat);
  }

  // The last trick went to its winner's place and shrank away.
  if (t.TrickNumber() > 0) {
    const table::Trick& last = t.CurrentRound.List_Tricks.back();
    const ViewId holder = v.Get(cardView(last.List_Cards[0])).parent;
    const auto* move = LastAnimation(v, holder, Tween::Kind::kMove);
    const auto* shrink = LastAnimation(v, holder, Tween::Kind::kScale);
    const Vec3 winner = layout::kSeats[static_cast<std::size_t>(view(last.WinnerIndex))].root;
    f.Expect(holder != p.TrickCardHolder && move && Near(move->tween.to, winner) && shrink &&
                 shrink->tween.to.x == 0,
             at + "last trick not collected to seat " + std::to_string(last.WinnerIndex));
  }
}

TEST_F(PresentationMPTest, EachDeviceShowsTheTableFromItsOwnSeat) {
  HarnessOptions o = Options(2, 0, 21);
  o.pauseMin = 1.0;  // the reveal of the hand is long over when the person looks
  MatchHarness* harness = nullptr;
  Findings f;
  int looksPerDevice[2] = {0, 0};
  o.script = [&](int device, NetworkManager& m) {
    if (m.LocalAsk() == Ask::kCard) {
      LookAtTable(*harness->Devices()[static_cast<std::size_t>(device)]->headless, m, device, f);
      ++looksPerDevice[device];
    }
    return false;  // then the person's own random choice
  };
  MatchHarness h(o);
  harness = &h;
  ASSERT_TRUE(h.Run()) << h.Error();
  for (const std::string& fault : f.faults) ADD_FAILURE() << fault;
  // A whole match: every card question of both persons was looked at.
  EXPECT_GT(looksPerDevice[0], 8);
  EXPECT_GT(looksPerDevice[1], 8);

  // The scoreboard: only the bidding team's game points move, so each team's label shows its
  // final score once it has bid in a round, and nothing before.
  for (auto& d : h.Devices()) {
    const table::Score& score = d->manager->Table().CurrentScore;
    bool bid[3] = {false, false, false};
    for (const table::Round& r : score.List_Rounds) bid[r.BiddingTeam == 1 ? 1 : 2] = true;
    ASSERT_GT(score.List_Rounds.Count(), 0);
    const HeadlessViews& v = *d->headless;
    EXPECT_EQ(v.Get("TxtTeam1Score").text, bid[1] ? std::to_string(score.Team1Score) : "");
    EXPECT_EQ(v.Get("TxtTeam2Score").text, bid[2] ? std::to_string(score.Team2Score) : "");
    EXPECT_EQ(v.Get("TxtTeam1ScorePopup").text, v.Get("TxtTeam1Score").text);
    EXPECT_EQ(v.Get("TxtTeam2ScorePopup").text, v.Get("TxtTeam2Score").text);
  }
}

// Each trick: the trick-won sound 0.3 s after the trick ends, the points pop-ups 1.2 s after
// the sound, over the winner and its partner, showing the trick's points.
TEST_F(PresentationMPTest, TrickPointsComeAfterTheTrickWonSound) {
  HarnessOptions o = Options(1, 0, 33);
  MatchHarness* harness = nullptr;
  struct Trick {
    double endedAt = -1, soundAt = -1, popUpAt = -1;
    int points = 0, winner = -1;
    bool popUpUpAtSound = false;
  };
  std::vector<Trick> tricks;
  int seen = 0;
  o.onDevice = [&](int device, NetworkManager& m) {
    if (device != 0) return;
    m.Presentation()->PlaySound = [&](std::string_view effect) {
      if (effect != "AudioWonTrick" || tricks.empty() || tricks.back().soundAt >= 0) return;
      const auto& d = *harness->Devices()[0];
      tricks.back().soundAt = d.loop.Now();
      tricks.back().popUpUpAtSound = d.headless->Visible("Panel1GotPoints");
    };
  };
  o.onTick = [&](int device, NetworkManager& m) {
    if (device != 0) return;
    const auto& d = *harness->Devices()[0];
    const GamePlayManagerMP& t = m.Table();
    if (t.TrickNumber() > seen) {
      const table::Trick& last = t.CurrentRound.List_Tricks.back();
      tricks.push_back({d.loop.Now(), -1, -1, last.Points, last.WinnerIndex, false});
    }
    seen = t.TrickNumber();
    if (!tricks.empty() && tricks.back().soundAt >= 0 && tricks.back().popUpAt < 0 &&
        d.headless->Visible("Panel1GotPoints")) {
      tricks.back().popUpAt = d.loop.Now();
      const HeadlessViews& v = *d.headless;
      EXPECT_EQ(v.Get("Txt1GotPoints").text, std::to_string(tricks.back().points));
      EXPECT_EQ(v.Get("Txt2GotPoints").text, std::to_string(tricks.back().points));
      const int me = m.myIndexInList;
      const auto screen = [&](int seat) {
        return platform::ScreenSpace::WorldToCanvas(
            layout::kSeats[static_cast<std::size_t>(ViewOfSeat(seat, me))].root);
      };
      EXPECT_TRUE(Near(v.Get("Panel1GotPoints").position, screen(tricks.back().winner)));
      EXPECT_TRUE(Near(v.Get("Panel2GotPoints").position,
                       screen(table::PartnerOf(tricks.back().winner))));
    }
  };
  MatchHarness h(o);
  harness = &h;
  ASSERT_TRUE(h.Run()) << h.Error();
  int timed = 0;
  for (const Trick& k : tricks) {
    if (k.popUpAt < 0) continue;  // the match ended before this one's pop-ups
    ++timed;
    EXPECT_GE(k.soundAt - k.endedAt, 0.3 / kScale - 1e-9);
    EXPECT_GE(k.popUpAt - k.soundAt, 1.2 / kScale - 1e-9);
    EXPECT_FALSE(k.popUpUpAtSound);
  }
  EXPECT_GT(timed, 8);
}

// The doubling: both asked opponents pulse with their rings; once one doubles, their overlays
// go clear and the bidder and its partner pulse instead. Four people; in the first round the
// first to bid wins, names spades, the first opponent to answer doubles and the bidding side
// passes. Later rounds are random.
TEST_F(PresentationMPTest, DoublingShowsBothAskedSeatsAndHandsOverToTheBidders) {
  HarnessOptions o = Options(4, 0, 45);
  MatchHarness* harness = nullptr;
  Findings opponents, bidders;
  const auto look = [&](const HeadlessViews& v, NetworkManager& m, int pulsing1, int pulsing2,
                        Findings& f) {
    UtilityManagerMP& p = *m.Presentation();
    for (int s = 0; s < 4; ++s) {
      const HeadlessViews::State& overlay = v.Get(p.Overlay(s));
      const bool asked = s == pulsing1 || s == pulsing2;
      const auto arc = overlay.floats.find("_Arc1");
      const std::string what = "seat " + std::to_string(s) + " on seat " +
                               std::to_string(m.myIndexInList) + "'s device";
      if (asked) {
        f.Expect(overlay.looping && std::abs(overlay.tint.a - 0.3f) < 1e-4f &&
                     arc != overlay.floats.end() && arc->second > 0 && arc->second <= 360,
                 what + " not pulsing with its ring");
      } else {
        f.Expect(!overlay.looping && overlay.tint.a == 0, what + " shown though not asked");
      }
    }
  };
  o.script = [&](int device, NetworkManager& m) {
    const GamePlayManagerMP& t = m.Table();
    if (t.CurrentScore.List_Rounds.Count() > 0) return false;
    const HeadlessViews& v = *harness->Devices()[static_cast<std::size_t>(device)]->headless;
    const int bidder = t.CurrentRound.HighestBidderIndex;
    switch (m.LocalAsk()) {
      case Ask::kBid:
        if (t.bidding.currentBid == 0) {
          m.OnClick_Bid();
        } else {
          m.OnClick_Pass();
        }
        return true;
      case Ask::kTrump: m.OnClick_SelectTrump(table::kSpades); return true;
      case Ask::kDouble:
        look(v, m, table::NextSeat(bidder), table::PreviousSeat(bidder), opponents);
        m.OnClick_DoubleScore();
        return true;
      case Ask::kRedouble:
        look(v, m, bidder, table::PartnerOf(bidder), bidders);
        m.OnClick_PassDouble();
        return true;
      default: return false;
    }
  };
  MatchHarness h(o);
  harness = &h;
  ASSERT_TRUE(h.Run()) << h.Error();
  for (const std::string& fault : opponents.faults) ADD_FAILURE() << "asking opponents: " << fault;
  for (const std::string& fault : bidders.faults) ADD_FAILURE() << "asking bidders: " << fault;
  // At least one opponent and one of the bidding pair looked, at all four seats each time.
  EXPECT_GE(opponents.looks, 4);
  EXPECT_GE(bidders.looks, 4);
}

}  // namespace
}  // namespace online
