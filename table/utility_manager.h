// Animation of the single-device table: the dealer marker, the seat to play, the reveal and
// layout of the person's hand, cards flying into the trick, tricks collected to their winner,
// the trump card opening and the scoreboard. It never changes the game state; the only call back
// into the rules is the team labels after a trick.
#pragma once

#include <vector>

#include "platform/geometry.h"
#include "platform/loop.h"
#include "platform/views.h"
#include "table/records.h"

namespace table {

class Table;

class UtilityManager {
 public:
  // watched: whether the table's views are looked at; unwatched, the effects only keep count.
  UtilityManager(Table& table, bool watched);
  void OnTableLoaded();
  void OnTableClosed();

  void ChangeDealerPos(platform::Vec3 pos, float time, platform::ViewId obj);
  void ShowActiveTurnPlayer(int index) {
    if (watched_) ShowActiveTurnPlayerViews(index);
  }
  void StopShowingAnyPlayer() {
    if (watched_) StopShowingAnyPlayerViews();
  }
  void CardDistributeEffect(Hand& cards);
  void CardSortEffect(const Hand& cards) {
    if (watched_) CardSortEffectViews(cards);
  }
  void HighlightUsableCard(const CardDetail& card);
  void GreyOutUnsableCard(const CardDetail& card);
  void UseCardEffect(CardDetail& card, platform::Vec3 startPos, int seat) {
    if (!watched_) {
      ++CardViewSortingOrderIndex;
      return;
    }
    UseCardEffectViews(card, startPos, seat);
  }
  void FinishTrickEffect(platform::Vec3 pos1, platform::Vec3 pos2) {
    if (watched_) FinishTrickEffectViews(pos1, pos2);
  }
  void GotPointEffect(platform::Vec3 pos1, platform::Vec3 pos2);
  void ResetCardsParent();
  void TrumpOpenEffect(platform::ViewId card);
  void GlowEffect(platform::ViewId card);
  void ScoreChangeEffect(int Team, int score);

  platform::ViewId DealerSprite = platform::kNoView;
  platform::ViewId GlowSprite = platform::kNoView;
  platform::ViewId LastTurnPlayerSprite = platform::kNoView;
  int CardViewSortingOrderIndex = 0;
  std::vector<platform::ViewId> List_TrickCardHolder;
  platform::ViewId TrickCardHolder = platform::kNoView;
  int trickno = 0;

 private:
  platform::Sequence Reveal(Hand cards);
  platform::Sequence ScoreChange(int team, int score);
  void NewTrickHolder();
  // The effects themselves, for a watched table; the inline checks above spare every play a
  // call when nobody looks.
  void ShowActiveTurnPlayerViews(int index);
  void StopShowingAnyPlayerViews();
  void CardSortEffectViews(const Hand& cards);
  void UseCardEffectViews(CardDetail& card, platform::Vec3 startPos, int seat);
  void FinishTrickEffectViews(platform::Vec3 pos1, platform::Vec3 pos2);
  Table& t_;
  const bool watched_;
  platform::Sequence reveal_;
  std::vector<platform::Sequence> scoreChanges_;
};

// The panel that shows the last finished trick of the round.
class LastTrickDetail {
 public:
  explicit LastTrickDetail(Table& table);
  void OnTableLoaded();
  // Fills the panel from the round and shows it.
  void Show();
  void Hide();

  platform::ViewId Panel = platform::kNoView;
  platform::ViewId ImgTopCard = platform::kNoView, ImgLeftCard = platform::kNoView,
                   ImgRightCard = platform::kNoView, ImgBottomCard = platform::kNoView;
  platform::ViewId TxtTopName = platform::kNoView, TxtLeftName = platform::kNoView,
                   TxtRightName = platform::kNoView, TxtBottomName = platform::kNoView;
  platform::ViewId TxtWinnerName = platform::kNoView, TxtTrickPoints = platform::kNoView;
  bool IsSinglePlayer = true;
  int MyPlayerIndex = 0;

 private:
  Table& t_;
};

}  // namespace table
