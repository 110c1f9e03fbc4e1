#include "table/utility_manager.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstdint>
#include <string>

#include "platform/screen_space.h"
#include "table/effects.h"
#include "table/layout.h"
#include "table/table.h"

namespace table {

using platform::Color;
using platform::Vec3;
using platform::ViewId;


UtilityManager::UtilityManager(Table& table, bool watched)
    : t_(table), watched_(watched), popUps_(table.views, table.loop, table.timers) {}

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
  effects::SlideDealerMarker(t_.views, DealerSprite, obj, objPosition, dealerAt_, pos, time);
  dealerAt_ = pos;
}

void UtilityManager::ShowActiveTurnPlayerViews(int index) {
  PlayerDetail& seat = t_.Seat(index);
  effects::HighlightSeat(t_.views, seat.PlayerFrame, seat.FlashFG);
  LastTurnPlayerSprite = seat.FlashFG;
  t_.views.SetFloat(seat.FlashFG, "_Arc1", 0);
}

void UtilityManager::StopShowingAnyPlayerViews() {
  if (LastTurnPlayerSprite == platform::kNoView) return;
  effects::StopHighlight(t_.views, LastTurnPlayerSprite);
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
  Hand fresh = effects::TakeNewCards(cards);
  if (!fresh.empty()) t_.timers.Keep(effects::Reveal(t_.loop, t_.views, t_.Seat(0).List_PlayerCards, fresh, 1));
}

void UtilityManager::CardSortEffectViews(const Hand& cards) { effects::SortRow(t_.views, cards); }

void UtilityManager::HighlightUsableCard(const CardDetail& card) {
  t_.views.SetTint(card.CardSprite, Color::White());
}

void UtilityManager::GreyOutUnsableCard(const CardDetail& card) {
  t_.views.SetTint(card.CardSprite, Color::Grey());
}

void UtilityManager::UseCardEffectViews(CardDetail& card, Vec3 startPos, int seat) {
  effects::FlyIntoTrick(t_.views, card, startPos, seat, TrickCardHolder, CardViewSortingOrderIndex++);
}

void UtilityManager::FinishTrickEffectViews(Vec3 pos1, Vec3 pos2) {
  effects::CollectTrick(t_.views, TrickCardHolder, pos1);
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
  popUps_.PopUp(panel, hold);
}

void UtilityManager::CloseRoundPanels() {
  if (!watched_) return;
  popUps_.CloseAll();
  // The multiplier stays up for its round, which ends here.
  t_.Hide(t_.ui.PanelScoreMultiplier);
}

void UtilityManager::ResetCardsParent() {
  if (!t_.Watched()) return;
  // Cards leave the holders before those are destroyed, so no card is left under a destroyed view.
  for (CardDetail& c : t_.cards) t_.views.SetParent(c.CardSprite, t_.distribution.AllCards);
  for (ViewId h : List_TrickCardHolder) t_.views.Destroy(h);
  List_TrickCardHolder.clear();
  NewTrickHolder();
}

void UtilityManager::TrumpOpenEffect(ViewId card, Vec3 at) {
  effects::TrumpOpen(t_.views, card, GlowSprite, at);
}

void UtilityManager::GlowEffect(ViewId, Vec3 at) { effects::Glow(t_.views, GlowSprite, at); }

void UtilityManager::ScoreChangeEffect(int Team, int score) {
  if (!watched_) return;
  t_.timers.Keep(ScoreChange(Team, score));
}

platform::Sequence UtilityManager::ScoreChange(int team, int score) {
  const ViewId popup = team == 1 ? t_.ui.TxtTeam1ScorePopup : t_.ui.TxtTeam2ScorePopup;
  const ViewId board = team == 1 ? t_.ui.TxtTeam1Score : t_.ui.TxtTeam2Score;
  return effects::ScoreChange(t_.loop, t_.views, popup, 1, [this, popup, board, score] {
    t_.SetNumber(popup, score);
    t_.SetNumber(board, score);
  });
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
