// Animation of the single-device table: the dealer marker, the seat to play, the reveal and
// layout of the person's hand, cards flying into the trick, tricks collected to their winner,
// the trump card opening, the scoreboard, and the panels that close themselves. It never
// changes the game state; the only call back into the rules is the team labels after a trick.
// Where things stand is table/layout.h.
#pragma once

#include <array>
#include <vector>

#include "platform/geometry.h"
#include "platform/loop.h"
#include "platform/views.h"
#include "table/effects.h"
#include "table/records.h"

namespace table {

class Table;

class UtilityManager {
 public:
  // watched: whether the table's views are looked at; unwatched, the effects only keep count.
  UtilityManager(Table& table, bool watched);
  void OnTableLoaded();
  void OnTableClosed();

  // The marker becomes a child of obj, which stands at objPosition on the table, and slides
  // from where it is to the table point pos.
  void ChangeDealerPos(platform::Vec3 pos, float time, platform::ViewId obj,
                       platform::Vec3 objPosition);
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
  // The card stands at the table point `at`; the glow is placed there, behind it.
  void TrumpOpenEffect(platform::ViewId card, platform::Vec3 at);
  void GlowEffect(platform::ViewId card, platform::Vec3 at);
  void ScoreChangeEffect(int Team, int score);
  // Shows a canvas panel with the pop-up effect: it grows, stays up `hold` seconds, shrinks and
  // hides itself. Popping it up again starts it over.
  void PopUp(platform::ViewId panel, float hold);
  // Closes the panels the rules open and leave open, at the latest as a new deal begins.
  void CloseRoundPanels();

  platform::ViewId DealerSprite = platform::kNoView;
  platform::ViewId GlowSprite = platform::kNoView;
  platform::ViewId LastTurnPlayerSprite = platform::kNoView;
  int CardViewSortingOrderIndex = 0;
  std::vector<platform::ViewId> List_TrickCardHolder;
  platform::ViewId TrickCardHolder = platform::kNoView;
  int trickno = 0;

 private:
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
  platform::Vec3 dealerAt_;  // where the dealer marker rests on the table
  // The panels that close themselves.
  effects::PopUps popUps_;
};

// The panel that shows the last finished trick of the round, opened by its button.
class LastTrickDetail {
 public:
  explicit LastTrickDetail(Table& table);
  void OnTableLoaded();
  // Fills the panel from the round and shows it.
  void Show();
  void Hide();
  // The button: enabled after each finished trick, disabled when the round is scored (which
  // closes the panel too).
  void EnableButton();
  void DisableButton();
  bool ButtonEnabled() const { return buttonEnabled_; }
  // A press of the enabled button opens the panel, or closes it when open; false when the
  // button is disabled.
  bool OnClick_LastHand();
  // The next finished trick closes a panel still open on the one before.
  void OnTrickFinished();
  bool Open() const { return open_; }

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
  bool buttonEnabled_ = false;
  bool open_ = false;
};

}  // namespace table
