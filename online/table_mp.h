// The online table as every device of a match keeps it: all four hands, the auction, the trump,
// the trick, the round and the score. It changes only by the master's notices, applied here in
// the order the service relays them, so every device's copy stays equal to every other's. The
// rules are those of the single-device table (table/rules.h, table/computer_play.h); what
// differs online — who deals, the single-hand round, the online bonus rules — is stated where
// it applies.
#pragma once

#include <array>
#include <string>

#include "online/match_calls.h"
#include "platform/random.h"
#include "table/records.h"
#include "table/rules.h"
#include "table/table_listener.h"

namespace online {

using table::CardDetail;
using table::CardRef;
using table::Hand;

// One seat of the online table. `IsRealPlayer` is the seat's state as the match was seated;
// departures are the network manager's (it plays a departed seat as a computer).
struct PlayerDetailMP {
  int MyPlayerIndex = -1;
  int MyTeamMateIndex = -1;
  Hand List_PlayerCards;  // in dealt order on every device; only the display sorts
  Hand List_UsableCard;
  bool IsMyTurn = false;
  bool IsRealPlayer = false;
  SeatProfile userData;

  void SetMyIndexAndTeamMateIndex(int seat) {
    MyPlayerIndex = seat;
    MyTeamMateIndex = table::PartnerOf(seat);
  }
  // The legal cards: the led suit when the seat holds it, else every card.
  void ShowUsableCardsList(int leadCardType);
  void UseAllCards();
};

// The auction of one deal: the duel of holder and challenger from 16 up to 28.
struct Bidding_29MP {
  int activeTurnIndex = 0;
  int dealerIndex = 0;  // seat 0 deals first online
  int currentBid = 0;
  int FirstBidderIndex = -1;  // the holder
  int MaxBidderIndex = -1;    // the last challenger
  std::array<int, 4> myBidValue{-1, -1, -1, -1};
  bool Running = false;
  // Doubling.
  int checkDoublePass = 0;
  std::array<bool, 4> asked{};  // seats asked now (opponents, then the bidder's pair)
  std::array<bool, 4> passedDouble{};
  bool redoubleStep = false;

  int OfferedBid() const;
  void StartBidding();
  // Both return true when the auction has stopped.
  bool Bid();
  bool Pass();
  void ResetBid();

 private:
  bool ChangeTurn();
};

// What a notice leaves the master to do next, and when (in game seconds). Every device works
// it out alike, so a device that becomes master knows what its predecessor still owed.
enum class Step {
  kNone,
  kStartGame,        // after the seating
  kDeductCoins,      // after the start
  kDealFirst,        // after the coin collection, an all-pass, a four-jack reset, a new round
  kStartBidding,
  kResetOn4Jack,
  kAutoBid,          // a computer seat's bid or pass
  kShowBidWinner,
  kAutoTrump,        // a computer bidder's trump
  kAskForDouble,
  kAutoPassDouble,   // computer seats among the asked pass
  kDealSecond,
  kStartRound,
  kStartNewTrick,
  kStartTurn,
  kAutoCard,         // a computer seat's card
  kFinishTrick,
  kLostSingleHand,
  kRequestFinishRound,
  kFinishRound,
  kRequestNext,      // RPC_RequestGameOver or RPC_RequestStartNextRound
  kStartNextRound,
  kGameOver,
  kGiveReward,
};
std::string_view StepName(Step step);

struct Owed {
  Step step = Step::kNone;
  double due = 0;  // game seconds
  int seat = -1;
  bool spread = false;  // a computer's card: its pause is drawn from its range on top of `due`
};

enum class TablePhase { kSeating, kDeal, kAuction, kTrump, kDoubling, kPlay, kRoundEnd, kMatchEnd };

// Game-time waits of the match (game seconds).
inline constexpr double kBidWinnerDelay = 1.5;
inline constexpr double kDealShowSeconds = 3.0;
inline constexpr double kFourJackNotice = 2.5;
inline constexpr double kAllPassedNotice = 2.0;
inline constexpr double kCoinCollection = 4.0;
inline constexpr double kComputerBidDelay = 1.0;
inline constexpr double kComputerTrumpDelay = 3.0;  // 2.5 s, then 0.5 s more
inline constexpr double kComputerCardMin = 1.5, kComputerCardMax = 2.0;
inline constexpr double kRevealRetry = 1.0;
inline constexpr double kTrickPause = 3.0;
inline constexpr double kLastTrickPause = 2.0;
inline constexpr double kSingleHandTurnDelay = 3.0;
inline constexpr double kFinishRoundWait = 3.0;
inline constexpr double kNextRoundWait = 5.0;

// The hand driver of the online table and the state it drives. Each Apply* method is one
// notice; the caller has checked the notice's shape and sender.
class GamePlayManagerMP {
 public:
  GamePlayManagerMP();
  GamePlayManagerMP(const GamePlayManagerMP&) = delete;
  GamePlayManagerMP& operator=(const GamePlayManagerMP&) = delete;

  table::TableListener* listener = nullptr;
  int LanguageIndex = 0;

  std::array<CardDetail, table::kDeckSize> cards;
  table::Deck deck;  // the cards in no hand
  std::array<PlayerDetailMP, 4> seats;
  Bidding_29MP bidding;
  table::Round CurrentRound;
  table::Trick CurrentTrick;
  table::Score CurrentScore;
  int ScoreMultiplayer = 1;
  bool IsTrumpSeen = false;
  bool IsSingleHandRound = false;
  int singleHandSeat = -1;
  int singleHandTeamScore = 0;
  int activeTurnIndex = 0;
  int TrickStarterIndex = -1;
  bool OneTimeCheckAfterMarraige = true;
  int dealStage = 0;        // 0 none yet, 1 first four, 2 all eight
  int deals = 0;            // first stages dealt in the match
  int trumpChoice = -1;     // the bidder's choice index this round, -1 before it
  int fourJackSeat = -1;    // a seat holding four jacks after the last deal, or -1
  bool allPassed = false;   // the auction ended with no bid
  bool turnOpen = false;    // a seat's turn to play is open (RPC_StartTurn came, no card yet)
  bool autoIssued = false;  // the master has played automatically for this turn
  bool roundDecided = false;
  int matchWinner = -1;     // after RPC_GameOver
  int rewardTeam = -1;      // after RPC_GiveRewardToWinningTeam
  TablePhase phase = TablePhase::kSeating;
  Owed owed;

  // Shuffles the deck (the master's, before it deals) with the given random source.
  void SortCard(platform::Random& random);
  // The master's deal of one stage from its own deck, as the 16 indices of its notice.
  std::array<int, 16> MasterDeal(int stage);
  // The suit of the bidder's seventh card as it will be dealt (master, stage 2).
  int SeventhCardSuit(const std::array<int, 16>& deal) const;

  // Notices (T is the notice's game time).
  void StartGame(double T);
  void DeductCoins(double T);
  bool CardsDistribution(int stage, const std::array<int, 16>& deal, double T);
  void ResetRoundOn4Jack(double T);
  void StartBidding(double T);
  void BidOrPass(bool bid, double T);
  void ShowBidWinner(int seat, double T);
  void SelectTrump(int trumpIndex, double T);
  void AskForDouble(double T);
  // The first asked seat that has not passed: the seat a double or redouble is logged for.
  int FirstAskedToAnswer() const;
  void DoubleScore(double T);
  void ReDoubleScore(double T);
  void PassDouble(int seat, double T);
  void MasterDoublePass(double T);
  void Set7thCardTrump();
  void StartRound(double T);
  void StartNewTrick(int lead, double T);
  void StartTurn(int seat, double T);
  bool UseThisCard(int seat, int cardIndex, double T);
  void ShowTrump(double T);
  void StartSingleHandRound(int seat, double T);
  void LostSingleHand(double T);
  void FinishTrick(double T);
  void RequestFinishRound(double T);
  void FinishRound(double T);
  void RequestNext(double T);
  void StartNextRound(double T);
  void GameOver(double T);
  void GiveReward(int team);

  // Checks the master makes before it accepts a request (the sender is checked elsewhere).
  bool CanBidOrPass(int seat, bool bid) const;
  bool CanSelectTrump(int seat) const;
  bool CanUseCard(int seat, int cardIndex) const;
  bool CanDeclareSingleHand(int seat) const;
  bool CanPassDouble(int seat) const;
  bool CanDouble(int seat) const;    // seat: one the sender owns among the asked opponents
  bool CanRedouble(int seat) const;  // seat: one the sender owns of the bidder's pair
  bool CanShowTrump() const;
  // The doubling still waits for answers (it has not ended by passes, a redouble or the time).
  bool DoublingOpen() const {
    return phase == TablePhase::kDoubling &&
           (bidding.asked[0] || bidding.asked[1] || bidding.asked[2] || bidding.asked[3]);
  }

  bool AmIHigestBiddeer(int seat) const { return CurrentRound.HighestBidderIndex == seat; }
  bool IsGameOver() const;
  int OnlineMultiplier() const {
    return table::ApplyOnlineBonusRules(CurrentRound, ScoreMultiplayer, IsSingleHandRound);
  }
  // The seat whose card is due (the trick's next seat), or -1 when no turn is open.
  int SeatToPlay() const { return turnOpen ? activeTurnIndex : -1; }
  int TrickNumber() const { return CurrentRound.List_Tricks.Count(); }

 private:
  void ResetCards();
  void ResetRoundDeatil();
  void ChangeDealer();
  bool IsWinnerAlreadyDecided();
  void ApplyMarriageRule(int seat);
  void CheckMarriage(int seat, const CardDetail& card);
  void ChangeTurn(double T);
  void Owe(Step step, double due, int seat = -1, bool spread = false) {
    owed = Owed{step, due, seat, spread};
  }
  int FourJackHolder() const;
};

}  // namespace online
