// The single-device table's conductor: it owns the match score, the current round and trick,
// gives the turn to one seat at a time, judges tricks, ends rounds as soon as their result is
// certain, scores them and starts the next round or ends the match.
#pragma once

#include <array>
#include <span>
#include <string>

#include "platform/views.h"
#include "table/records.h"

namespace table {

class Table;
class Bidding_29;
class CardDistribution;
class TrumpSelection;

class GamePlayManager {
 public:
  explicit GamePlayManager(Table& table);
  void OnTableLoaded();

  void StartRound();
  void StartNewTrick();
  void StartTurn();
  void UseCard(CardDetail* card);
  bool CheckForHighestCard(const CardDetail& card) const;
  bool IsWinnerAlreadyDecided();
  void ChangeTurn();
  void FinishTrick();
  bool AmIHigestBiddeer() const { return activeTurnIndex == CurrentRound.HighestBidderIndex; }

  // The single hand: the bidder plays alone, without trump and without its partner.
  void StartSingleHandRound(int playerIndex);
  void LostSingleHand();

  // Marriage.
  void ApplyMarriageRule();
  void DecreaseBidOnMarriage();
  void IncreaseBidOnMarriage();

  // Scoring and the match.
  void ShowPlayerPoints();
  void SetPlayerPoints();
  void FinishRound();
  void ApplyBonusRules();
  bool IsGameOver() const;
  void StartNextRound();
  void ResetRoundDeatil();
  void GameOver();

  Bidding_29* BiddingScript = nullptr;
  CardDistribution* CardDistributionScript = nullptr;
  TrumpSelection* TrumpSelectionScript = nullptr;
  std::array<Player, 4> List_AllPlayers;
  int dealerIndex = 0;
  int activeTurnIndex = 0;
  Score CurrentScore;
  Round CurrentRound;
  Trick CurrentTrick;
  // The table's own list (TableSetup::botNames), not a copy: it lives as long as the table.
  std::span<const std::string> List_BotNames;
  bool IsTrumpSeen = false;
  int TrickStarterIndex = -1;
  int ScoreMultiplayer = 1;
  bool OneTimeCheckAfterMarraige = true;
  bool IsSingleHandRound = false;
  // The declaring team's points when its single hand was lost (its round points become -1).
  int singleHandTeamScore = 0;
  // The match result once it is over: 1, 2, or 0 for a draw; -1 while it runs.
  int MatchResult = -1;

 private:
  void SetTeamLabel(int seat, int points, bool biddingTeam);
  Table& t_;
  std::array<int, 4> avatars_{};  // each seat's avatar number
};

}  // namespace table
