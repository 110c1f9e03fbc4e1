// The auction of each deal: bids from 16 to 28 in a duel of holder and challenger, the
// computer's auction decisions, the won contract, the dealer, and the doubling stage that
// follows the trump choice.
#pragma once

#include "platform/views.h"
#include "table/records.h"

namespace table {

class Table;

class Bidding_29 {
 public:
  explicit Bidding_29(Table& table);
  void OnTableLoaded();

  void SetDealerPos();
  void StartBidding();
  void ShowBidding();
  void Bid();
  void Pass();
  void ChangeTurn();
  void StopBidding();
  void AutoBidding();
  void ShowBidWinner();
  void AllPlayerPassed();
  void HideAllTxtPassAndTxtBidValue();
  void ChangeDealer();
  void ResetBid();
  void AskForDouble();
  void PassDouble();
  void OnClick_Double();
  void OnClick_ReDouble();

  // The value the active seat may bid now, or 0 when it may only pass.
  int OfferedBid() const;
  // Internal form of PassDouble that names the seat for the event log.
  void PassDoubleBy(int seat);

  int activeTurnIndex = 0;
  int dealerIndex = 0;
  int startBid = 16;
  int maxBid = 28;
  int currentBid = 0;
  int FirstBidderIndex = -1;
  int MaxBidderIndex = -1;
  int checkDoublePass = 0;
  bool Running = false;  // between StartBidding and StopBidding

 private:
  void ShowMultiplier();  // the multiplier text, for example "2X"
  Table& t_;
};

}  // namespace table
