#include "table/utility_manager.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstdint>
#include <string>

#include "platform/screen_space.h"
#include "table/layout.h"
#include "table/table.h"

namespace table {

using platform::Color;
using platform::Ease;
using platform::Tween;
using platform::Vec3;
using platform::ViewId;

namespace {

Tween Make(Tween::Kind kind, float duration, float delay) {
  Tween t;
  t.kind = kind;
  t.duration = duration;
  t.delay = delay;
  return t;
}
Tween Move(Vec3 to, float duration, float delay = 0, Ease ease = Ease::kOutQuad) {
  Tween t = Make(Tween::Kind::kMove, duration, delay);
  t.to = to;
  t.ease = ease;
  return t;
}
Tween Scale(Vec3 to, float duration, float delay = 0) {
  Tween t = Make(Tween::Kind::kScale, duration, delay);
  t.to = to;
  return t;
}
Tween Rotate(float degrees, float duration, float delay = 0) {
  Tween t = Make(Tween::Kind::kRotate, duration, delay);
  t.to = {degrees, 0, 0};
  return t;
}
Tween Tint(Color c, float duration, float delay = 0) {
  Tween t = Make(Tween::Kind::kTint, duration, delay);
  t.color = c;
  return t;
}

Vec3 RowPosition(int l, int k) {
  return {0.75f - 0.75f * static_cast<float>(k) + 1.5f * static_cast<float>(l), -3.3f,
          -static_cast<float>(l) / 10.0f};
}

}  // namespace

UtilityManager::UtilityManager(Table& table, bool watched) : t_(table), watched_(watched) {}

void UtilityManager::OnTableLoaded() {
  GlowSprite = t_.CreateView("GlowSprite");
  t_.views.SetPosition(GlowSprite, {0, 100, 0});
  t_.views.SetSortingOrder(GlowSprite, layout::kGlowOrder);
  List_TrickCardHolder.clear();
  trickno = 0;
  NewTrickHolder();
}

void UtilityManager::OnTableClosed() {
  if (LastTurnPlayerSprite != platform::kNoView) t_.views.StopAnimations(LastTurnPlayerSprite);
}

void UtilityManager::NewTrickHolder() {
  if (!watched_) return;  // no views to hold the trick's cards
  TrickCardHolder = t_.CreateView("TrickCardHolder" + std::to_string(trickno));
  ++trickno;
  t_.views.SetPosition(TrickCardHolder, {0, 0, 0});
  List_TrickCardHolder.push_back(TrickCardHolder);
}

void UtilityManager::ChangeDealerPos(Vec3 pos, float time, ViewId obj, Vec3 objPosition) {
  if (!watched_) return;
  // A new parent keeps the marker's local point, so that point is first moved into the new
  // parent's frame: the marker slides over from the last dealer instead of jumping.
  t_.views.SetParent(DealerSprite, obj);
  t_.views.SetPosition(DealerSprite, dealerAt_ - objPosition);
  t_.views.Animate(DealerSprite, Move(pos - objPosition, time, 0, Ease::kLinear));
  dealerAt_ = pos;
}

void UtilityManager::ShowActiveTurnPlayerViews(int index) {
  PlayerDetail& seat = t_.Seat(index);
  t_.views.Animate(seat.PlayerFrame, Scale({1.2f, 1.2f, 1}, 0.2f));
  t_.views.Animate(seat.PlayerFrame, Scale({0.8f, 0.8f, 1}, 0.3f, 0.2f));
  t_.views.SetTint(seat.FlashFG, {1, 0.92f, 0.016f, 0.3f});
  Tween pulse = Tint({1, 0.92f, 0.016f, 0.6f}, 0.75f);
  pulse.ease = Ease::kLinear;
  pulse.pingPong = true;
  t_.views.Animate(seat.FlashFG, pulse);
  LastTurnPlayerSprite = seat.FlashFG;
  t_.views.SetFloat(seat.FlashFG, "_Arc1", 0);
}

void UtilityManager::StopShowingAnyPlayerViews() {
  if (LastTurnPlayerSprite == platform::kNoView) return;
  t_.views.StopAnimations(LastTurnPlayerSprite);
  t_.views.SetTint(LastTurnPlayerSprite, {1, 0.92f, 0.016f, 0});
}

void UtilityManager::CardDistributeEffect(Hand& cards) {
  // The hand list itself ends in ascending CardIndex order, as the reveal leaves it: each new
  // card moves down past every laid-out card with a larger CardIndex.
  if (!watched_) {
    // Nothing to reveal, so only that order counts. The laid-out cards always lead the hand in
    // that order (a deal appends, and a new deal starts from none laid out), so it is the
    // ascending order of the whole hand: read off a bit mask of the CardIndex values rather
    // than sorted with jumps that depend on the cards.
#ifndef NDEBUG
    bool freshSeen = false;
    int lastLaidOut = -1;
    for (CardRef c : cards) {
      if (!c->LaidOut) {
        freshSeen = true;
        continue;
      }
      assert(!freshSeen && c->CardIndex > lastLaidOut);
      lastLaidOut = c->CardIndex;
    }
#endif
    std::uint32_t indices = 0;
    for (CardRef c : cards) {
      indices |= std::uint32_t{1} << c->CardIndex;
      c->LaidOut = true;
    }
    for (CardRef& c : cards) {
      c = &t_.Card(std::countr_zero(indices));
      indices &= indices - 1;
    }
    return;
  }
  Hand fresh;
  for (std::size_t i = 0; i < cards.size(); ++i) {
    CardRef c = cards[i];
    if (c->LaidOut) continue;
    c->LaidOut = true;
    fresh.push_back(c);
    std::size_t j = i;
    while (j > 0 && cards[j - 1]->CardIndex > c->CardIndex) {
      cards[j] = cards[j - 1];
      --j;
    }
    cards[j] = c;
  }
  if (!fresh.empty()) t_.timers.Keep(Reveal(fresh));
}

platform::Sequence UtilityManager::Reveal(Hand fresh) {
  co_await t_.loop.Wait(0.1);
  Hand& hand = t_.Seat(0).List_PlayerCards;
  std::vector<CardRef> shown;
  for (CardRef c : hand) {
    if (std::find(fresh.begin(), fresh.end(), c) == fresh.end()) shown.push_back(c);
  }
  for (CardRef c : fresh) {
    if (!hand.contains(c)) continue;  // gathered meanwhile
    t_.views.SetScale(c->CardSprite, {0.45f, 0.45f, 1});
    t_.views.SetPosition(c->CardSprite, {-5, -8, 0});
    // Upside down, and upright after a half turn counter-clockwise: -180 to 0 rather than 180
    // to 360, so the card rests at 0 and its later turn into the trick is a short one.
    t_.views.SetRotation(c->CardSprite, -180);
    if (!c->PointsShown) {
      c->PointsShown = true;
      t_.SetText(c->TxtPoints, std::to_string(c->CardPoint) + " Pts");
    }
    if (shown.empty()) {
      shown.push_back(c);
      t_.views.Animate(c->CardSprite, Move({0, -3.3f, 0}, 0.4f));
      t_.views.Animate(c->CardSprite, Rotate(0, 0.45f));
    } else {
      shown.push_back(c);
      std::sort(shown.begin(), shown.end(),
                [](CardRef a, CardRef b) { return a->CardIndex < b->CardIndex; });
      const int k = static_cast<int>(shown.size());
      for (int l = 0; l < k; ++l) {
        t_.views.Animate(shown[static_cast<std::size_t>(l)]->CardSprite, Move(RowPosition(l, k), 0.4f));
        t_.views.Animate(shown[static_cast<std::size_t>(l)]->CardSprite, Rotate(0, 0.45f));
      }
    }
    co_await t_.loop.Wait(0.4);
  }
}

void UtilityManager::CardSortEffectViews(const Hand& cards) {
  const int n = cards.Count();
  for (int i = 0; i < n; ++i) {
    t_.views.Animate(cards[static_cast<std::size_t>(i)]->CardSprite, Move(RowPosition(i, n), 0.2f));
  }
}

void UtilityManager::HighlightUsableCard(const CardDetail& card) {
  t_.views.SetTint(card.CardSprite, Color::White());
}

void UtilityManager::GreyOutUnsableCard(const CardDetail& card) {
  t_.views.SetTint(card.CardSprite, Color::Grey());
}

void UtilityManager::UseCardEffectViews(CardDetail& card, Vec3 startPos, int seat) {
  card.SetViewOrderLayer(t_.views, CardViewSortingOrderIndex++);
  t_.Hide(card.CardPintsBG);
  const Vec3 s = card.CardStartScale;
  t_.views.Animate(card.CardSprite, Scale({s.x + 0.2f, s.y + 0.2f, s.z}, 0.2f));
  t_.views.Animate(card.CardSprite, Scale({s.x - 0.07f, s.y - 0.07f, s.z}, 0.3f, 0.2f));
  // By the seat's side of the table (0 bottom, 1 right, 2 top, 3 left), which is where its
  // start position lies; going by the seat keeps the flights right wherever the seats stand.
  struct Flight {
    Vec3 to;
    float turn;
  };
  static constexpr Flight kFlights[4] = {
      {{0, -0.8f, 0}, 20}, {{1.1f, 0.3f, 0}, -70}, {{0, 1.4f, 0}, 20}, {{-1.1f, 0.3f, 0}, 110}};
  const auto [to, turn] = kFlights[seat & 3];
  if (seat != 0) t_.views.SetPosition(card.CardSprite, startPos);
  t_.views.Animate(card.CardSprite, Move(to, 0.5f));
  t_.views.Animate(card.CardSprite, Rotate(turn, 0.3f));
  t_.views.SetParent(card.CardSprite, TrickCardHolder);
}

void UtilityManager::FinishTrickEffectViews(Vec3 pos1, Vec3 pos2) {
  t_.views.Animate(TrickCardHolder, Move(pos1, 1.0f, 1.0f));
  t_.views.Animate(TrickCardHolder, Scale({0, 0, 0}, 1.2f, 1.0f));
  GotPointEffect(pos1, pos2);
  NewTrickHolder();
}

void UtilityManager::GotPointEffect(Vec3 pos1, Vec3 pos2) {
  const int points = t_.gamePlay.CurrentTrick.Points;
  // The panels live on the canvas: their points are the screen points of the two seats.
  const Vec3 at1 = platform::ScreenSpace::WorldToCanvas(pos1);
  const Vec3 at2 = platform::ScreenSpace::WorldToCanvas(pos2);
  t_.timers.Invoke(1.5, [this, points, at1, at2] {
    t_.SetNumber(t_.ui.Txt1GotPoints, points);
    t_.SetNumber(t_.ui.Txt2GotPoints, points);
    t_.views.SetPosition(t_.ui.Panel1GotPoints, at1);
    t_.views.SetPosition(t_.ui.Panel2GotPoints, at2);
    PopUp(t_.ui.Panel1GotPoints, layout::kPointsPopUpHold);
    PopUp(t_.ui.Panel2GotPoints, layout::kPointsPopUpHold);
    t_.gamePlay.SetPlayerPoints();
  });
}

void UtilityManager::PopUp(ViewId panel, float hold) {
  if (!watched_) return;
  PopUpClose* slot = nullptr;
  for (PopUpClose& p : popUps_) {
    if (p.panel == panel || (slot == nullptr && p.panel == platform::kNoView)) slot = &p;
    if (p.panel == panel) break;
  }
  assert(slot != nullptr);  // one slot for each panel that pops up
  if (slot == nullptr) return;
  t_.loop.Cancel(slot->close);
  slot->panel = panel;
  t_.views.SetScale(panel, {0, 0, 1});
  t_.views.SetActive(panel, true);
  Tween grow = Scale({1, 1, 1}, layout::kPopUpGrow);
  grow.ease = Ease::kOutBack;
  t_.views.Animate(panel, grow);
  Tween shrink = Scale({0, 0, 1}, layout::kPopUpShrink, layout::kPopUpGrow + hold);
  shrink.ease = Ease::kInBack;
  t_.views.Animate(panel, shrink);
  slot->close = t_.timers.Invoke(layout::kPopUpGrow + hold + layout::kPopUpShrink,
                                 [this, panel] { ClosePopUp(panel); });
}

void UtilityManager::ClosePopUp(ViewId panel) {
  for (PopUpClose& p : popUps_) {
    if (p.panel != panel) continue;
    p.close = 0;
    t_.views.SetActive(panel, false);
    t_.views.SetScale(panel, {1, 1, 1});
  }
}

void UtilityManager::CloseRoundPanels() {
  if (!watched_) return;
  for (PopUpClose& p : popUps_) {
    if (p.close == 0) continue;
    t_.loop.Cancel(p.close);
    p.close = 0;
    t_.views.StopAnimations(p.panel);
    t_.views.SetActive(p.panel, false);
    t_.views.SetScale(p.panel, {1, 1, 1});
  }
  // The multiplier stays up for its round, which ends here.
  t_.Hide(t_.ui.PanelScoreMultiplier);
}

void UtilityManager::ResetCardsParent() {
  if (!t_.Watched()) return;
  for (CardDetail& c : t_.cards) t_.views.SetParent(c.CardSprite, t_.distribution.AllCards);
  for (ViewId h : List_TrickCardHolder) t_.views.Destroy(h);
  List_TrickCardHolder.clear();
  NewTrickHolder();
}

void UtilityManager::TrumpOpenEffect(ViewId card, Vec3 at) {
  t_.views.Animate(card, Scale({1.2f, 1.2f, 1}, 0.3f));
  t_.views.Animate(card, Scale({1, 1, 1}, 0.3f, 0.3f));
  GlowEffect(card, at);
}

void UtilityManager::GlowEffect(ViewId, Vec3 at) {
  // On the card but not its child: it does not swell with the card's pulse, and its own
  // sorting order keeps it behind the card.
  t_.views.SetPosition(GlowSprite, at);
  t_.views.SetScale(GlowSprite, {0, 0, 1});
  t_.views.Animate(GlowSprite, Scale({1, 1, 1}, 1.0f));
  t_.views.Animate(GlowSprite, Tint({1, 0.8f, 0, 1}, 0.2f));
  t_.views.Animate(GlowSprite, Tint({1, 0.8f, 0, 0}, 0.1f, 0.2f));
}

void UtilityManager::ScoreChangeEffect(int Team, int score) {
  if (!watched_) return;
  t_.timers.Keep(ScoreChange(Team, score));
}

platform::Sequence UtilityManager::ScoreChange(int team, int score) {
  const ViewId popup = team == 1 ? t_.ui.TxtTeam1ScorePopup : t_.ui.TxtTeam2ScorePopup;
  const ViewId board = team == 1 ? t_.ui.TxtTeam1Score : t_.ui.TxtTeam2Score;
  co_await t_.loop.Wait(1.0);
  Tween shake;
  shake.kind = Tween::Kind::kShakeAnchor;
  shake.to = {10, 10, 90};
  shake.duration = 0.75f;
  t_.views.Animate(popup, shake);
  co_await t_.loop.Wait(0.5);
  t_.views.Animate(popup, Scale({2, 2, 1}, 0.25f));
  t_.views.Animate(popup, Scale({1, 1, 1}, 0.25f, 0.25f));
  co_await t_.loop.Wait(0.25);
  t_.SetNumber(popup, score);
  t_.SetNumber(board, score);
}

// ---- The last trick ----

LastTrickDetail::LastTrickDetail(Table& table) : t_(table) {}

void LastTrickDetail::OnTableLoaded() { IsSinglePlayer = true; }

void LastTrickDetail::Show() {
  const Round& round = t_.gamePlay.CurrentRound;
  if (round.List_Tricks.empty()) return;
  open_ = true;
  const Trick& trick = round.List_Tricks.back();
  const ViewId names[4] = {TxtBottomName, TxtRightName, TxtTopName, TxtLeftName};
  const ViewId images[4] = {ImgBottomCard, ImgRightCard, ImgTopCard, ImgLeftCard};
  for (int s = 0; s < 4; ++s) {
    // Seat s sits at place (s - local seat): bottom, right, top, left.
    const int place = (s - MyPlayerIndex + 4) % 4;
    t_.SetText(names[place], t_.gamePlay.List_AllPlayers[static_cast<std::size_t>(s)].name);
    t_.Hide(images[place]);
  }
  for (int i = 0; i < trick.List_Cards.Count(); ++i) {
    const int seat = (trick.LeadPlayerIndex + i) % 4;
    const int place = (seat - MyPlayerIndex + 4) % 4;
    t_.views.SetPicture(images[place], CardPictureName(*trick.List_Cards[static_cast<std::size_t>(i)]));
    t_.Show(images[place]);
  }
  t_.SetText(TxtWinnerName,
             t_.gamePlay.List_AllPlayers[static_cast<std::size_t>(trick.WinnerIndex)].name);
  t_.SetText(TxtTrickPoints, "+" + std::to_string(trick.Points));
  t_.Show(Panel);
}

void LastTrickDetail::Hide() {
  open_ = false;
  t_.Hide(Panel);
}

void LastTrickDetail::EnableButton() {
  buttonEnabled_ = true;
  t_.Show(t_.ui.BtnLastHand);
}

void LastTrickDetail::DisableButton() {
  buttonEnabled_ = false;
  t_.Hide(t_.ui.BtnLastHand);
  if (open_) Hide();
}

bool LastTrickDetail::OnClick_LastHand() {
  if (!buttonEnabled_) return false;
  if (open_) {
    Hide();
  } else {
    Show();
  }
  return true;
}

void LastTrickDetail::OnTrickFinished() {
  if (open_) Hide();
}

}  // namespace table
