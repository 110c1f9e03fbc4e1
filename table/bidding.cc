#include "table/bidding.h"

#include <cassert>
#include <string>

#include "platform/log.h"
#include "table/layout.h"
#include "table/rules.h"
#include "table/table.h"

namespace table {

Bidding_29::Bidding_29(Table& table) : t_(table) {}

void Bidding_29::OnTableLoaded() {
  if (t_.setup.rules.firstDealerSeat0) {
    dealerIndex = 0;  // not drawn: every device of a match starts from the same seat
  } else {
    dealerIndex = t_.setup.dealer >= 0 && t_.setup.dealer < 4 ? t_.setup.dealer
                                                               : t_.random.Range(0, 3);
  }
  t_.gamePlay.dealerIndex = dealerIndex;
  if (t_.listener) t_.listener->OnDealer(dealerIndex);
  SetDealerPos();
  t_.distribution.CardsFirstDistribution();
}

void Bidding_29::SetDealerPos() {
  t_.utility.ChangeDealerPos(layout::DealerMarkerPoint(dealerIndex), 0.5f,
                             t_.Seat(dealerIndex).Root, SeatPosition(dealerIndex));
}

void Bidding_29::StartBidding() {
  t_.SetPhase(Phase::kAuction);
  Running = true;
  activeTurnIndex = dealerIndex;
  t_.Show(t_.ui.BiddingRoundSprite);
  ShowBidding();
}

// The holder only has to match, while a challenger must go one higher: at a current bid of 17 the
// holder is offered 17 and the others 18. Zero means that no bid is possible and the seat can only
// pass.
int Bidding_29::OfferedBid() const {
  const int offer = activeTurnIndex == FirstBidderIndex ? currentBid
                    : currentBid == 0                   ? startBid
                                                        : currentBid + 1;
  return offer > maxBid ? 0 : offer;
}

void Bidding_29::ShowBidding() {
  t_.utility.ShowActiveTurnPlayer(activeTurnIndex);
  if (!t_.IsReal(activeTurnIndex)) {
    t_.timers.Invoke(1.0, [this] { AutoBidding(); });
    return;
  }
  const int offer = OfferedBid();
  if (t_.Watched()) {
    const std::string& name = t_.gamePlay.List_AllPlayers[static_cast<std::size_t>(activeTurnIndex)].name;
    const std::string value = offer > 0 ? std::to_string(offer) : std::string("-");
    t_.SetText(t_.ui.TxtBidPanel,
               name + (t_.LanguageIndex == 0 ? " Bid : " : " bI@ ") + value);
  }
  t_.Show(t_.ui.PanelBid);
  t_.Ask(activeTurnIndex, QuestionKind::kBid);
}

// Handles three cases: the opening bid, a challenge, and the holder's match. A challenge goes
// straight back to the holder, and the two duel until one passes.
void Bidding_29::Bid() {
  const int seat = activeTurnIndex;
  PlayerDetail& me = t_.Seat(seat);
  Player& rec = t_.gamePlay.List_AllPlayers[static_cast<std::size_t>(seat)];
  if (currentBid == 0) {
    currentBid = startBid;
    FirstBidderIndex = seat;
    rec.myBidValue = currentBid;
    me.ShowBidText(currentBid);
    if (t_.listener) t_.listener->OnBid(seat, currentBid);
    t_.utility.StopShowingAnyPlayer();
    ChangeTurn();
  } else if (seat != FirstBidderIndex) {
    if (currentBid >= maxBid) {
      // Nothing above the highest bid is ever on offer: this seat may only pass.
      platform::Log("Bid Above Maximum Refused");
      return;
    }
    MaxBidderIndex = seat;
    ++currentBid;
    rec.myBidValue = currentBid;
    t_.Seat(FirstBidderIndex).HideBidText();
    me.ShowBidText(currentBid);
    if (t_.listener) t_.listener->OnBid(seat, currentBid);
    t_.utility.StopShowingAnyPlayer();
    activeTurnIndex = FirstBidderIndex;
    ShowBidding();
  } else {
    rec.myBidValue = currentBid;
    if (MaxBidderIndex >= 0) t_.Seat(MaxBidderIndex).HideBidText();
    me.ShowBidText(currentBid);
    if (t_.listener) t_.listener->OnBid(seat, currentBid);
    t_.utility.StopShowingAnyPlayer();
    // Nobody can go above a matched maximum, so the remaining seats are not asked.
    if (currentBid == maxBid) {
      StopBidding();
    } else {
      ChangeTurn();
    }
  }
}

void Bidding_29::Pass() {
  const int seat = activeTurnIndex;
  t_.utility.StopShowingAnyPlayer();
  t_.Seat(seat).HideBidText();
  t_.Show(t_.Seat(seat).PassBG);
  if (t_.listener) t_.listener->OnPass(seat);
  if (seat == FirstBidderIndex) {
    // The challenger takes over the bid, and the turn continues after the challenger's seat,
    // because the seats between the two have already passed.
    FirstBidderIndex = MaxBidderIndex;
    activeTurnIndex = MaxBidderIndex;
    // A holder is only asked again after a challenge, so there is always a challenger here.
    assert(MaxBidderIndex >= 0);
  }
  // Uses the saved seat, since activeTurnIndex may by now name the challenger.
  t_.gamePlay.List_AllPlayers[static_cast<std::size_t>(seat)].myBidValue = 0;
  ChangeTurn();
}

// Moves to the next seat that has not passed. The dealer is tested first, so the loop ends within
// one round even when every seat has passed.
void Bidding_29::ChangeTurn() {
  for (;;) {
    activeTurnIndex = NextSeat(activeTurnIndex);
    if (activeTurnIndex == dealerIndex) {
      StopBidding();
      return;
    }
    if (t_.gamePlay.List_AllPlayers[static_cast<std::size_t>(activeTurnIndex)].myBidValue != 0) break;
  }
  ShowBidding();
}

void Bidding_29::StopBidding() {
  platform::Log("Stop Bidding");
  Running = false;
  t_.CloseQuestions(QuestionKind::kBid);
  if (currentBid > 0) {
    t_.utility.StopShowingAnyPlayer();
    t_.Hide(t_.ui.PanelBid);
    t_.timers.Invoke(1.5, [this] { ShowBidWinner(); });
    t_.Hide(t_.ui.BiddingRoundSprite);
  } else {
    platform::Log("Restart Game");
    t_.Show(t_.ui.PanelAllPlayerPassed);
    if (t_.listener) t_.listener->OnAllPassed();
    t_.timers.Invoke(2.0, [this] { AllPlayerPassed(); });
    t_.Hide(t_.ui.BiddingRoundSprite);
  }
}

void Bidding_29::AutoBidding() {
  const int seat = activeTurnIndex;
  const AutoBid d = DecideAutoBid(t_.Seat(seat).List_PlayerCards, currentBid, FirstBidderIndex,
                                  MaxBidderIndex, PartnerOf(seat), t_.random);
  if (d.bid && OfferedBid() > 0) {
    // The winner is the seat that bid last, so when a bot wins, the choice left here is its own.
    t_.trump.BotPreferedTrump = d.trumpChoice;
    Bid();
  } else {
    Pass();
  }
}

void Bidding_29::ShowBidWinner() {
  Round& round = t_.gamePlay.CurrentRound;
  round.HighestBidderIndex = FirstBidderIndex;
  round.HighestBid = currentBid;
  t_.SetText(t_.ui.TxtBidTeam, BidTeamText(FirstBidderIndex, t_.LanguageIndex));
  round.BiddingTeam = TeamOf(FirstBidderIndex);
  activeTurnIndex = FirstBidderIndex;
  t_.gamePlay.activeTurnIndex = FirstBidderIndex;
  t_.gamePlay.TrickStarterIndex = FirstBidderIndex;
  if (t_.Watched()) {
    t_.SetText(t_.ui.TxtFianlBid,
               (t_.LanguageIndex == 0 ? "Bid : " : "bI@ ") + std::to_string(currentBid));
  }
  t_.Show(t_.ui.PanelWonBid);
  if (t_.listener) t_.listener->OnBidWinner(FirstBidderIndex, currentBid, round.BiddingTeam);
  t_.trump.StartTrumpSelection(FirstBidderIndex);
}

void Bidding_29::AllPlayerPassed() {
  t_.Hide(t_.ui.PanelAllPlayerPassed);
  HideAllTxtPassAndTxtBidValue();
  ChangeDealer();
  ResetBid();
}

void Bidding_29::HideAllTxtPassAndTxtBidValue() {
  for (int s = 0; s < kSeats; ++s) {
    t_.Seat(s).HideBidText();
    t_.Hide(t_.Seat(s).PassBG);
  }
}

// Must run before ResetBid, which moves the dealer marker to the new dealerIndex.
void Bidding_29::ChangeDealer() {
  dealerIndex = NextSeat(dealerIndex);
  activeTurnIndex = dealerIndex;
  t_.gamePlay.dealerIndex = dealerIndex;
  if (t_.listener) t_.listener->OnDealer(dealerIndex);
}

void Bidding_29::ResetBid() {
  checkDoublePass = 0;
  currentBid = 0;
  FirstBidderIndex = MaxBidderIndex = -1;
  // Back to -1 and not 0, because ChangeTurn would skip a seat holding 0.
  for (Player& p : t_.gamePlay.List_AllPlayers) p.myBidValue = -1;
  SetDealerPos();
  t_.Hide(t_.ui.PanelBid);
  t_.distribution.ResetCards();
}

// ---- Doubling ----

void Bidding_29::AskForDouble() {
  t_.SetPhase(Phase::kDoubling);
  t_.Show(t_.ui.ObjChoosingDouble);
  const int bidder = t_.gamePlay.CurrentRound.HighestBidderIndex;
  // Asks the two opponents of the bidder. Bots pass at once, so with two of them the count reaches
  // 2 and the deal goes on from inside this loop. checkDoublePass must be zero on entry.
  for (int seat : {NextSeat(bidder), PreviousSeat(bidder)}) {
    if (t_.IsReal(seat)) {
      t_.Show(t_.ui.PanelDouble);
      t_.Ask(seat, QuestionKind::kDouble);
    } else {
      PassDoubleBy(seat);
    }
  }
}

void Bidding_29::PassDouble() { PassDoubleBy(-1); }

void Bidding_29::PassDoubleBy(int seat) {
  if (t_.listener && seat >= 0) t_.listener->OnPassDouble(seat);
  ++checkDoublePass;
  // Each side has two seats, so the second pass closes the questions and deals the remaining
  // cards, whether it was a double or a redouble that was declined.
  if (checkDoublePass == 2) {
    t_.CloseQuestions(QuestionKind::kDouble);
    t_.CloseQuestions(QuestionKind::kRedouble);
    t_.Hide(t_.ui.ObjChoosingDouble);
    t_.Hide(t_.ui.ObjChoosingReDouble);
    t_.distribution.CardSecondDistrubution();
  }
}

void Bidding_29::ShowMultiplier() {
  if (t_.Watched()) {
    t_.SetText(t_.ui.TxtScoreMultiplier, std::to_string(t_.gamePlay.ScoreMultiplayer) + "X");
  }
}

void Bidding_29::OnClick_Double() {
  if (t_.gamePlay.ScoreMultiplayer == 2) return;
  // One opponent may have passed before the other doubled. Keeping that 1 would let a single pass
  // by the bidding side end the redouble question.
  checkDoublePass = 0;
  t_.Hide(t_.ui.ObjChoosingDouble);
  t_.Show(t_.ui.ObjChoosingReDouble);
  t_.gamePlay.ScoreMultiplayer *= 2;
  t_.Hide(t_.ui.PanelDouble);
  t_.CloseQuestions(QuestionKind::kDouble);
  ShowMultiplier();
  t_.Show(t_.ui.PanelScoreMultiplier);
  const int bidder = t_.gamePlay.CurrentRound.HighestBidderIndex;
  for (int seat : {bidder, PartnerOf(bidder)}) {
    if (t_.IsReal(seat)) {
      t_.Show(t_.ui.PanelReDouble);
      t_.Ask(seat, QuestionKind::kRedouble);
    } else {
      PassDoubleBy(seat);
    }
  }
}

void Bidding_29::OnClick_ReDouble() {
  // From a multiplier of 1, a double makes 2 and a redouble 4, so a second click after a redouble
  // changes nothing and does not deal again.
  if (t_.gamePlay.ScoreMultiplayer == 4) return;
  t_.Hide(t_.ui.ObjChoosingReDouble);
  t_.gamePlay.ScoreMultiplayer *= 2;
  t_.Hide(t_.ui.PanelReDouble);
  t_.CloseQuestions(QuestionKind::kRedouble);
  ShowMultiplier();
  checkDoublePass = 0;
  t_.distribution.CardSecondDistrubution();
}

}  // namespace table
