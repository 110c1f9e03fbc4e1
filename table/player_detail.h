// One seat of the single-device table: its hand, the cards it may play now, its turn, a
// person's taps, the computer's delayed play and the marriage check.
#pragma once

#include "platform/loop.h"
#include "platform/views.h"
#include "table/records.h"

namespace table {

class Table;

class PlayerDetail {
 public:
  PlayerDetail(Table& table, int seat);
  void OnTableLoaded();

  // A person's tap on a card of the table (the frame's hit test found it).
  void TapCard(CardDetail* card);
  // A person's tap on the trump card.
  void TapTrumpCard();
  // The per-frame step of a computer seat.
  void Update();

  bool IsCardUsable(const CardDetail& card) const;
  void ShowUsableCardsList(int leadCardType);
  void UseAllCards();
  void CheckMarriage(const CardDetail& card);
  void SortMyCards();
  void WaitForYourTurn();
  void AutoTurn();
  void ShowBidText(int bid);
  void HideBidText();
  void ResetPlayerDetail();

  // Views.
  platform::ViewId Root = platform::kNoView;
  platform::ViewId PlayerFrame = platform::kNoView;
  platform::ViewId FlashFG = platform::kNoView;
  platform::ViewId DP = platform::kNoView;
  platform::ViewId TxtPlayerName = platform::kNoView;
  platform::ViewId TeamPoints = platform::kNoView;
  platform::ViewId TxtMyTeamPoints = platform::kNoView;
  platform::ViewId Crown = platform::kNoView;
  platform::ViewId PassBG = platform::kNoView;
  platform::ViewId TxtBidValue = platform::kNoView;
  platform::Vec3 Position;

  Hand List_PlayerCards;
  Hand List_UsableCard;
  bool IsMyTurn = false;
  bool IsRealPlayer = false;
  int MyPlayerIndex = -1;
  int MyTeamMateIndex = -1;

 private:
  void PlayCard(CardDetail* card);
  Table& t_;
  bool waitShowing_ = false;
};

}  // namespace table
