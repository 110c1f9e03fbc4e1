#include "table/trump_selection.h"

#include "platform/log.h"
#include "table/layout.h"
#include "table/table.h"

namespace table {

using platform::Tween;

TrumpSelection::TrumpSelection(Table& table) : t_(table) {}

void TrumpSelection::OnTableLoaded() { ResetTrump(); }

const char* TrumpSelection::TrumpPicture(int trumpType) {
  switch (trumpType) {
    case 0: return "TrumpSpades";
    case 1: return "TrumpHearts";
    case 2: return "TrumpClub";
    case 3: return "TrumpDiamond";
    case -1: return "NoTrump";
    default: return "";
  }
}

void TrumpSelection::StartTrumpSelection(int MaxBidder) {
  t_.SetPhase(Phase::kTrump);
  // Chained delayed calls, not a timed sequence: every deal runs this, and a sequence's frame
  // is an allocation.
  t_.timers.Invoke(2.0, [this, MaxBidder] {
    t_.Hide(t_.ui.PanelWonBid);
    if (t_.IsReal(MaxBidder)) {
      t_.Show(t_.ui.PanelSelectTrump);
      t_.Ask(MaxBidder, QuestionKind::kTrump);
      return;
    }
    t_.timers.Invoke(0.5, [this] { SelectTrump(BotPreferedTrump); });
  });
}

void TrumpSelection::SelectTrump(int TrumpIndex) {
  t_.bidding.HideAllTxtPassAndTxtBidValue();
  t_.Hide(t_.ui.PanelSelectTrump);
  Round& round = t_.gamePlay.CurrentRound;
  t_.CloseQuestion(round.HighestBidderIndex, QuestionKind::kTrump);
  if (t_.listener) t_.listener->OnTrumpChoice(round.HighestBidderIndex, TrumpIndex);
  // 0 to 3 are stored as they are and 4 becomes kNoTrump. 5 sets only the flag, so TrumpType keeps
  // its value and OnTrumpSuit is not sent.
  if (TrumpIndex >= 0 && TrumpIndex <= 3) {
    round.TrumpType = TrumpIndex;
  } else if (TrumpIndex == 4) {
    round.TrumpType = kNoTrump;
  } else if (TrumpIndex == 5) {
    round.Is7thCard = true;
  }
  if (t_.listener && TrumpIndex >= 0 && TrumpIndex <= 4) t_.listener->OnTrumpSuit(round.TrumpType);
  t_.bidding.AskForDouble();
}

void TrumpSelection::ShowTrump() {
  GamePlayManager& g = t_.gamePlay;
  const int seat = g.activeTurnIndex;
  g.IsTrumpSeen = true;
  t_.Hide(t_.ui.PanelShowTrump);
  t_.Hide(t_.showTrump.TxtShow);
  t_.CloseQuestion(seat, QuestionKind::kShowTrump);
  if (t_.listener) t_.listener->OnReveal(seat);
  if (t_.IsReal(seat) || !t_.setup.rules.revealKeepsComputerHand) {
    t_.Seat(seat).ShowUsableCardsList(g.CurrentRound.TrumpType);
  }
  const double delay = t_.IsReal(seat) ? 0.0 : 0.4;
  if (t_.Watched()) {
    t_.timers.Invoke(delay, [this] {
      t_.views.SetPicture(TrumpCardObj, TrumpPicture(t_.gamePlay.CurrentRound.TrumpType));
      t_.utility.TrumpOpenEffect(TrumpCardObj, layout::kTrumpCard);
    });
  }
}

void TrumpSelection::Skip() {
  const int seat = t_.gamePlay.activeTurnIndex;
  t_.Hide(t_.ui.PanelShowTrump);
  t_.CloseQuestion(seat, QuestionKind::kShowTrump);
  if (t_.listener) t_.listener->OnSkip(seat);
  // Declining leaves IsTrumpSeen untouched, so the trump stays hidden.
  t_.Seat(seat).UseAllCards();
}

void TrumpSelection::ResetTrump() {
  t_.Hide(TrumpCardObj);
  t_.views.SetPicture(TrumpCardObj, "BackCard");
}

// ---- The bidder's peek ----

ShowTrumpToBidder::ShowTrumpToBidder(Table& table) : t_(table) {}

void ShowTrumpToBidder::OnTableLoaded() {
  StartSacleX = 1;
  sprite = t_.trump.TrumpCardObj;
  IsSinglePlayer = true;
}

void ShowTrumpToBidder::Enable() {
  if (Enabled()) return;
  C_ShowMeTrump = Peek();
}

void ShowTrumpToBidder::ShowMyTrump() {
  const char* face = TrumpSelection::TrumpPicture(t_.gamePlay.CurrentRound.TrumpType);
  // A type outside -1..3 has no picture, and the card then keeps the one it has.
  if (face[0] != '\0') t_.views.SetPicture(sprite, face);
}

void ShowTrumpToBidder::HideTrump() { t_.views.SetPicture(sprite, "BackCard"); }

platform::Sequence ShowTrumpToBidder::Peek() {
  // Narrowing the card to zero width hides the change of picture, which makes it look like a flip.
  // Each 0.2 s wait matches this duration, so the swap happens at zero width.
  auto squeeze = [this](float x) {
    Tween s;
    s.kind = Tween::Kind::kScale;
    s.to = {x, 1, 1};
    s.duration = 0.2f;
    t_.views.Animate(sprite, s);
  };
  t_.Hide(TxtShow);
  squeeze(0);
  co_await t_.loop.Wait(0.2);
  ShowMyTrump();
  squeeze(StartSacleX);
  co_await t_.loop.Wait(1.0);
  squeeze(0);
  co_await t_.loop.Wait(0.2);
  HideTrump();
  squeeze(StartSacleX);
  // Tested only now, 1.4 s after the start, because ShowTrump may have run during the peek; the
  // card must then end face up.
  if (t_.gamePlay.IsTrumpSeen) {
    ShowMyTrump();
  } else {
    t_.Show(TxtShow);
  }
}

}  // namespace table
