// What a person would see of the table, on the recorder: where the dealer marker, the points
// pop-ups, the dealt cards and the trump's glow go, how cards turn, which panels close by
// themselves, the last-trick button, and that a closed table leaves no view and no scheduled
// work behind on the loop that goes on.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>

#include "platform/headless_views.h"
#include "platform/screen_space.h"
#include "table/layout.h"
#include "table/table.h"
#include "table/table_test_util.h"

namespace table {
namespace {

using AK = Table::ActionKind;
using platform::Vec3;
using testing::AllScripted;
using testing::DeckFor;
using testing::TableHarness;

void ExpectNear(Vec3 got, Vec3 want, const std::string& what) {
  EXPECT_NEAR(got.x, want.x, 1e-4) << what;
  EXPECT_NEAR(got.y, want.y, 1e-4) << what;
}

// One suit, or two, per seat, so who can follow is plain.
std::array<int, 32> PlayDeck() {
  return DeckFor({{"JS", "9S", "AS", "TS"}, {"JH", "9H", "JC", "9C"}, {"JD", "9D", "AD", "TD"},
                  {"KH", "QH", "8H", "7H"}},
                 {{"KS", "QS", "8S", "7S"}, {"AH", "TH", "AC", "TC"}, {"KD", "QD", "8D", "7D"},
                  {"KC", "QC", "8C", "7C"}});
}

// Seat 0 deals and wins at 16 (the others pass), names `trump`, nobody doubles; returns at its
// first turn.
void SeatZeroBids16(TableHarness& h, int trump) {
  ASSERT_TRUE(h.RunUntilAsked());
  ASSERT_EQ(h.Do(AK::kBid, 0, 0), Table::Outcome::kDone);
  for (int s = 1; s < 4; ++s) {
    ASSERT_TRUE(h.RunUntilAsked());
    ASSERT_EQ(h.Do(AK::kPass, 0, s), Table::Outcome::kDone);
  }
  ASSERT_TRUE(h.RunUntilAsked());
  ASSERT_EQ(h.Do(AK::kTrump, trump, 0), Table::Outcome::kDone);
  for (int s : {1, 3}) ASSERT_EQ(h.Do(AK::kPassDouble, 0, s), Table::Outcome::kDone);
  ASSERT_TRUE(h.RunUntilAsked());
}

// The first trick of PlayDeck: seat 0 leads the jack of spades, nobody else holds a spade and
// each skips the reveal. Seat 0 wins 6 points.
void PlayFirstTrick(TableHarness& h) {
  ASSERT_EQ(h.PlayCard("JS", 0), Table::Outcome::kDone);
  for (auto [seat, card] : {std::pair{1, "JC"}, {2, "7D"}, {3, "7H"}}) {
    ASSERT_EQ(h.Do(AK::kSkip, 0, seat), Table::Outcome::kDone);
    ASSERT_EQ(h.PlayCard(card, seat), Table::Outcome::kDone) << card;
  }
}

// Plays seat 0, the person, by a plain rule with something of everything: it bids in every
// other round and names the seventh card or hearts in turn, doubles, redoubles never, asks for
// every hidden trump, peeks once a round as the bidder, and plays its first legal card. One
// question is answered, or the loop advanced, per call; false once the match is over or the
// loop has nothing left.
bool Step(TableHarness& h) {
  Table& t = h.T();
  if (t.MatchOver()) return false;
  if (t.OpenQuestions().empty()) return h.Loop().Advance();
  const Question q = t.OpenQuestions().front();
  const int rounds = t.gamePlay.CurrentScore.List_Rounds.Count();
  switch (q.kind) {
    case QuestionKind::kBid:
      h.Do(rounds % 2 == 0 && t.bidding.OfferedBid() > 0 ? AK::kBid : AK::kPass, 0, q.seat);
      break;
    case QuestionKind::kTrump: h.Do(AK::kTrump, rounds % 4 == 0 ? 5 : kHearts, q.seat); break;
    case QuestionKind::kDouble: h.Do(AK::kDouble, 0, q.seat); break;
    case QuestionKind::kRedouble: h.Do(AK::kPassDouble, 0, q.seat); break;
    case QuestionKind::kShowTrump: h.Do(AK::kShowTrump, 0, q.seat); break;
    case QuestionKind::kCard: {
      if (t.Seat(q.seat).List_PlayerCards.Count() == 7) {
        h.Do(AK::kPeek, 0, q.seat);  // does nothing unless it is the bidder's and hidden
      }
      for (CardRef c : t.Seat(q.seat).List_PlayerCards) {
        if (t.Seat(q.seat).IsCardUsable(*c)) {
          h.Do(AK::kCard, c->CardIndex, q.seat);
          break;
        }
      }
      break;
    }
  }
  return true;
}

// The last animation of one kind on a view.
const platform::HeadlessViews::AnimationRecord* LastAnimation(const platform::HeadlessViews& v,
                                                                platform::ViewId id,
                                                                platform::Tween::Kind kind) {
  const platform::HeadlessViews::AnimationRecord* found = nullptr;
  for (const auto& a : v.Animations()) {
    if (a.id == id && a.tween.kind == kind) found = &a;
  }
  return found;
}

Vec3 DealerPoint(int seat) {
  const layout::SeatLayout& s = layout::kSeats[static_cast<std::size_t>(seat)];
  return {s.root.x + s.frame.x + 0.5f, s.root.y + s.frame.y + 0.5f, 0};
}

TEST(PresentationTest, DealerMarkerRestsBesideTheDealerAndSlidesOverFromTheLastOne) {
  for (int dealer = 0; dealer < 4; ++dealer) {
    TableHarness h(AllScripted(dealer, {PlayDeck(), PlayDeck()}));
    h.Load();
    const auto& v = h.Views();
    const platform::ViewId marker = h.T().utility.DealerSprite;
    ExpectNear(v.SpacePosition(marker), DealerPoint(dealer), "dealer " + std::to_string(dealer));
    EXPECT_EQ(v.Get(marker).parent, h.T().Seat(dealer).Root);
    // All four pass: the deal moves on and the marker slides from seat to seat.
    for (int i = 0; i < 4; ++i) {
      ASSERT_TRUE(h.RunUntilAsked());
      ASSERT_EQ(h.Do(AK::kPass), Table::Outcome::kDone);
    }
    h.RunFor(2.1);
    const int next = NextSeat(dealer);
    ASSERT_EQ(h.T().bidding.dealerIndex, next);
    const auto* slide = LastAnimation(v, marker, platform::Tween::Kind::kMove);
    ASSERT_NE(slide, nullptr);
    const std::string what = "from " + std::to_string(dealer) + " to " + std::to_string(next);
    ExpectNear(v.PointIn(slide->parent, slide->from), DealerPoint(dealer), what);
    ExpectNear(v.PointIn(slide->parent, slide->tween.to), DealerPoint(next), what);
    EXPECT_EQ(slide->tween.ease, platform::Ease::kLinear);
    EXPECT_FLOAT_EQ(slide->tween.duration, 0.5f);
    ExpectNear(v.SpacePosition(marker), DealerPoint(next), what);
  }
}

TEST(PresentationTest, PointsPopUpsStandOnTheSeatsScreenPointsAndCloseBeforeTheNextTrick) {
  TableHarness h(AllScripted(0, {PlayDeck()}));
  h.Load();
  SeatZeroBids16(h, kHearts);
  PlayFirstTrick(h);
  const auto& v = h.Views();
  h.RunFor(1.49);
  EXPECT_FALSE(v.Visible("Panel1GotPoints"));
  h.RunFor(0.02);
  // Seat 0 won: its pop-up and its partner's, at their seats' points on the canvas.
  const struct {
    const char* panel;
    const char* text;
    int seat;
  } cases[] = {{"Panel1GotPoints", "Txt1GotPoints", 0}, {"Panel2GotPoints", "Txt2GotPoints", 2}};
  for (const auto& c : cases) {
    const Vec3 seat = layout::kSeats[static_cast<std::size_t>(c.seat)].root;
    EXPECT_TRUE(v.Visible(c.panel)) << c.panel;
    EXPECT_EQ(v.Get(c.panel).space, platform::Space::kCanvas);
    ExpectNear(v.SpacePosition(v.Find(c.panel)),
               {seat.x * platform::kCanvasUnitsPerWorldUnit, seat.y * platform::kCanvasUnitsPerWorldUnit, 0},
               c.panel);
    EXPECT_EQ(v.Get(c.text).text, "6");
  }
  EXPECT_EQ(v.Get("Seat0.TxtMyTeamPoints").text, "6 / 16");
  h.RunFor(1.2);  // 2.71 s after the trick: the next one opens at 3 s
  for (const auto& c : cases) EXPECT_FALSE(v.Visible(c.panel)) << c.panel;
  EXPECT_TRUE(h.T().OpenQuestions().empty());
}

TEST(PresentationTest, SelfClosingPanelsCloseInTimeAndNoneOutlastsItsRound) {
  // How long each may stay up: the pop-up effect with its hold.
  const auto popUp = [](float hold) { return layout::kPopUpGrow + hold + layout::kPopUpShrink; };
  const std::map<std::string, double> limits = {
      {"Panel1GotPoints", popUp(layout::kPointsPopUpHold)},
      {"Panel2GotPoints", popUp(layout::kPointsPopUpHold)},
      {"PanelMarriage", popUp(layout::kMarriageHold)},
      {"PanelLastTrickExtraPoint", popUp(layout::kLastTrickExtraPointHold)},
      {"Panel7thTrump", popUp(layout::k7thTrumpHold)}};
  std::map<std::string, int> shown;
  for (std::uint64_t seed = 1; seed <= 12; ++seed) {
    TableSetup setup;
    setup.seed = seed;
    TableHarness h(setup);
    h.Load();
    const auto& v = h.Views();
    std::map<std::string, double> since;
    int steps = 0;
    while (Step(h) && ++steps < 200000) {
      for (const auto& [panel, limit] : limits) {
        const bool up = v.Visible(panel);
        if (up && since.count(panel) == 0) {
          since[panel] = h.Loop().Now();
          ++shown[panel];
        }
        if (!up) since.erase(panel);
        if (up) {
          ASSERT_LE(h.Loop().Now() - since[panel], limit + 1e-6) << panel << " seed " << seed;
        }
      }
      // The multiplier stays up for its round; an auction is always a new deal's.
      if (v.Visible("PanelScoreMultiplier")) {
        ++shown["PanelScoreMultiplier"];
        ASSERT_NE(h.T().CurrentPhase(), Phase::kAuction) << "seed " << seed;
      }
    }
    EXPECT_TRUE(h.T().MatchOver()) << seed;
  }
  // The plain rule above brings every one of them up in these matches.
  for (const auto& [panel, limit] : limits) EXPECT_GT(shown[panel], 0) << panel;
  EXPECT_GT(shown["PanelScoreMultiplier"], 0);
}

TEST(PresentationTest, LastTrickButtonOpensAndClosesThePanel) {
  TableHarness h(AllScripted(0, {PlayDeck()}));
  h.Load();
  SeatZeroBids16(h, kHearts);
  const auto& v = h.Views();
  const LastTrickDetail& last = h.T().lastTrick;
  auto press = [&] { return h.Do(AK::kLastTrick, 0, 0); };
  EXPECT_EQ(press(), Table::Outcome::kNotAsked);  // no trick yet: the button is off
  EXPECT_FALSE(v.Visible(last.Panel));
  PlayFirstTrick(h);
  EXPECT_TRUE(v.Visible("BtnLastHand"));
  EXPECT_EQ(press(), Table::Outcome::kDone);
  EXPECT_TRUE(v.Visible(last.Panel));
  EXPECT_EQ(v.Get(last.ImgBottomCard).picture, "card_J_S");
  EXPECT_EQ(v.Get(last.TxtTrickPoints).text, "+6");
  EXPECT_EQ(press(), Table::Outcome::kDone);  // a second press closes it
  EXPECT_FALSE(v.Visible(last.Panel));
  EXPECT_EQ(press(), Table::Outcome::kDone);
  // The next finished trick closes it; the button stays.
  const int tricks = h.T().gamePlay.CurrentRound.List_Tricks.Count();
  while (h.T().gamePlay.CurrentRound.List_Tricks.Count() == tricks) {
    ASSERT_TRUE(h.RunUntilAsked());
    ASSERT_TRUE(v.Visible(last.Panel));
    ASSERT_TRUE(Step(h));
  }
  EXPECT_FALSE(v.Visible(last.Panel));
  EXPECT_TRUE(v.Visible("BtnLastHand"));
  // Open at the end of the round: the result closes it and turns the button off.
  while (h.T().gamePlay.CurrentScore.List_Rounds.empty()) {
    if (!last.Open() && last.ButtonEnabled()) {
      ASSERT_EQ(press(), Table::Outcome::kDone);
    }
    ASSERT_TRUE(Step(h));
  }
  EXPECT_FALSE(v.Visible(last.Panel));
  EXPECT_FALSE(v.Visible("BtnLastHand"));
  EXPECT_EQ(press(), Table::Outcome::kNotAsked);
}

TEST(PresentationTest, CardsTurnTheShortWayAndEveryDealTurnsTheDeckOnce) {
  TableSetup setup;
  setup.seed = 5;
  TableHarness h(setup);
  h.Load();
  while (h.T().gamePlay.CurrentScore.List_Rounds.Count() < 2 && Step(h)) {
  }
  const auto& v = h.Views();
  const platform::ViewId deck = h.T().distribution.AllFakeCards;
  int deckTurns = 0;
  int cardTurns = 0;
  for (const auto& a : v.Animations()) {
    if (a.tween.kind != platform::Tween::Kind::kRotate) continue;
    const std::string& name = v.Get(a.id).name;
    if (a.id == deck) {
      ++deckTurns;
      EXPECT_FLOAT_EQ(a.from.x, 0) << "deck turn " << deckTurns;
      EXPECT_FLOAT_EQ(a.tween.to.x, -360) << "deck turn " << deckTurns;
      continue;
    }
    ++cardTurns;
    // With numeric interpolation a turn longer than half a circle goes the long way round.
    EXPECT_LE(std::abs(a.tween.to.x - a.from.x), 180.0f) << name << " " << a.from.x << " to " << a.tween.to.x;
    EXPECT_LE(std::abs(a.tween.to.x), 180.0f) << name;
  }
  int deals = 0;
  for (const auto& d : h.Events("deal")) deals += d["stage"] == 1 ? 1 : 0;
  EXPECT_GE(deals, 2);
  EXPECT_EQ(deckTurns, deals);  // the first stage of each deal gathers the deck with a turn
  EXPECT_GT(cardTurns, 60);
}

TEST(PresentationTest, TrumpGlowStandsBehindTheCardAndDoesNotSwellWithIt) {
  TableHarness h(AllScripted(0, {PlayDeck()}));
  h.Load();
  SeatZeroBids16(h, kHearts);
  ASSERT_EQ(h.PlayCard("JS", 0), Table::Outcome::kDone);
  ASSERT_EQ(h.Do(AK::kShowTrump, 0, 1), Table::Outcome::kDone);
  h.RunFor(0.01);
  const auto& v = h.Views();
  const platform::ViewId card = h.T().trump.TrumpCardObj;
  const platform::ViewId glow = h.T().utility.GlowSprite;
  ASSERT_EQ(v.Get(card).picture, "TrumpHearts");
  for (platform::ViewId p = v.Get(glow).parent; p != platform::kNoView; p = v.Get(p).parent) {
    EXPECT_NE(p, card) << "the glow would scale with the card";
  }
  ExpectNear(v.SpacePosition(glow), v.SpacePosition(card), "glow on the card");
  EXPECT_LT(v.Get(glow).sortingOrder, v.Get(card).sortingOrder);
  const auto* grow = LastAnimation(v, glow, platform::Tween::Kind::kScale);
  ASSERT_NE(grow, nullptr);
  EXPECT_FLOAT_EQ(grow->from.x, 0);
  EXPECT_FLOAT_EQ(grow->tween.to.x, 1);
}

TEST(PresentationTest, FaceDownCardsFlyFromTheCentreToEachSeat) {
  for (int dealer : {1, 3}) {
    TableHarness h(AllScripted(dealer, {PlayDeck()}));
    h.Load();
    h.RunFor(1.0 + 1.3);  // the gathering, then the sixteen flights of the first stage
    const auto& v = h.Views();
    int k = 0;
    for (const auto& a : v.Animations()) {
      if (a.tween.kind != platform::Tween::Kind::kMove || v.Get(a.id).name != "FakeCard") continue;
      const std::string what = "flight " + std::to_string(k) + ", dealer " + std::to_string(dealer);
      ExpectNear(v.PointIn(a.parent, a.from), {0, 0, 0}, what);
      ExpectNear(v.PointIn(a.parent, a.tween.to), SeatPosition(k % 4), what);
      ++k;
    }
    EXPECT_EQ(k, 16);
  }
}

#if defined(__SANITIZE_ADDRESS__)
constexpr int kLaterStride = 40;  // the sanitizer build is some 30 times slower
#else
constexpr int kLaterStride = 7;
#endif

// The app keeps one loop and one view backend across scenes: a table closed at any moment must
// take every view it made and leave no call or sequence that would reach it afterwards (under
// the sanitizer build, any that did would be a use after free).
TEST(PresentationTest, ClosingTheTableAtAnyMomentLeavesNothingBehind) {
  TableSetup setup;
  setup.seed = 11;
  // How many loop steps and answers a whole match takes.
  int total = 0;
  {
    TableHarness h(setup);
    h.Load();
    while (Step(h)) ++total;
    ASSERT_TRUE(h.T().MatchOver());
  }
  ASSERT_GT(total, 500);
  int peeking = 0, sequences = 0, pendingCalls = 0, trials = 0;
  // Every step of the first round and a half, then a spread over the rest.
  for (int at = 0; at < total; at += at < 400 ? 1 : kLaterStride) {
    TableHarness h(setup);
    h.Load();
    for (int i = 0; i < at; ++i) ASSERT_TRUE(Step(h));
    peeking += h.T().showTrump.Enabled() ? 1 : 0;
    sequences += h.T().timers.RunningSequences() > 0 ? 1 : 0;
    pendingCalls += h.Loop().PendingCalls() > 0 ? 1 : 0;
    ++trials;
    h.Close();
    EXPECT_EQ(h.Views().LiveViews(), 0u) << "closed at step " << at;
    h.Loop().RunUntilIdle(h.Loop().Now() + 60);
    ASSERT_EQ(h.Loop().PendingCalls(), 0u) << "closed at step " << at;
    ASSERT_EQ(h.Views().CallsOnDestroyed(), 0) << "closed at step " << at;
    if (at == 0 || at == total / 2) {
      // The next table on the same loop and views plays on unhindered.
      h.Open(setup);
      h.Load();
      while (Step(h)) {
      }
      EXPECT_TRUE(h.T().MatchOver()) << "after a table closed at step " << at;
      EXPECT_EQ(h.Views().CallsOnDestroyed(), 0);
    }
  }
  // The moments include a running peek, running sequences and waiting calls.
  EXPECT_GT(peeking, 0);
  EXPECT_GT(sequences, 10);
  EXPECT_GT(pendingCalls, trials / 2);
}

}  // namespace
}  // namespace table
