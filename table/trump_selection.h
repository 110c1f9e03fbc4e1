// The bidder's secret trump (a suit, no trump, or the suit of its seventh card), its reveal on
// demand during play, and the bidder's peek at the face-down trump card.
#pragma once

#include "platform/loop.h"
#include "platform/views.h"

namespace table {

class Table;

class TrumpSelection {
 public:
  explicit TrumpSelection(Table& table);
  void OnTableLoaded();

  void StartTrumpSelection(int MaxBidder);
  void SelectTrump(int TrumpIndex);
  void ShowTrump();
  void Skip();
  void ResetTrump();
  // The picture of a trump face: 0..3 a suit, -1 no trump; empty for anything else.
  static const char* TrumpPicture(int trumpType);

  platform::ViewId TrumpCardObj = platform::kNoView;
  int BotPreferedTrump = 4;

 private:
  Table& t_;
};

class ShowTrumpToBidder {
 public:
  explicit ShowTrumpToBidder(Table& table);
  void OnTableLoaded();
  // The component is enabled by the bidder's tap; a peek already running ignores it.
  void Enable();
  bool Enabled() const { return C_ShowMeTrump.Running(); }
  void ShowMyTrump();
  void HideTrump();

  float StartSacleX = 1;
  platform::ViewId sprite = platform::kNoView;
  platform::ViewId TxtShow = platform::kNoView;
  platform::Sequence C_ShowMeTrump;
  bool IsSinglePlayer = true;

 private:
  platform::Sequence Peek();
  Table& t_;
};

}  // namespace table
