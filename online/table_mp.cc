#include "online/table_mp.h"

#include "platform/log.h"
#include "table/rules.h"

namespace online {

using table::NextSeat;
using table::PartnerOf;
using table::PreviousSeat;
using table::TeamOf;

std::string_view StepName(Step step) {
  switch (step) {
    case Step::kNone: return "none";
    case Step::kStartGame: return "start game";
    case Step::kDeductCoins: return "deduct coins";
    case Step::kDealFirst: return "first deal";
    case Step::kStartBidding: return "start bidding";
    case Step::kResetOn4Jack: return "four-jack reset";
    case Step::kAutoBid: return "computer bid";
    case Step::kShowBidWinner: return "bid winner";
    case Step::kAutoTrump: return "computer trump";
    case Step::kAskForDouble: return "ask for double";
    case Step::kAutoPassDouble: return "computer double pass";
    case Step::kDealSecond: return "second deal";
    case Step::kStartRound: return "start round";
    case Step::kStartNewTrick: return "new trick";
    case Step::kStartTurn: return "turn";
    case Step::kAutoCard: return "computer card";
    case Step::kFinishTrick: return "finish trick";
    case Step::kLostSingleHand: return "single hand lost";
    case Step::kRequestFinishRound: return "request finish round";
    case Step::kFinishRound: return "finish round";
    case Step::kRequestNext: return "request next";
    case Step::kStartNextRound: return "next round";
    case Step::kGameOver: return "game over";
    case Step::kGiveReward: return "reward";
  }
  return "?";
}

// ---- Seat ----

void PlayerDetailMP::ShowUsableCardsList(int leadCardType) {
  List_UsableCard.assign_if(List_PlayerCards, [leadCardType](CardRef c) {
    const bool fits = c->CardType == leadCardType;
    c->isCardUsable = fits;
    return fits;
  });
  // Online every seat that cannot follow may play anything here; only the person's own
  // device offers the reveal first (the network manager's panel).
  if (List_UsableCard.empty()) UseAllCards();
}

void PlayerDetailMP::UseAllCards() {
  List_UsableCard = List_PlayerCards;
  for (CardRef c : List_PlayerCards) c->isCardUsable = true;
}

// ---- Auction ----

int Bidding_29MP::OfferedBid() const {
  const int offer = activeTurnIndex == FirstBidderIndex ? currentBid
                    : currentBid == 0                   ? table::kStartBid
                                                        : currentBid + 1;
  return offer > table::kMaxBid ? 0 : offer;
}

void Bidding_29MP::StartBidding() {
  Running = true;
  activeTurnIndex = dealerIndex;
}

bool Bidding_29MP::Bid() {
  const int seat = activeTurnIndex;
  if (currentBid == 0) {
    currentBid = table::kStartBid;
    FirstBidderIndex = seat;
    myBidValue[static_cast<std::size_t>(seat)] = currentBid;
    return ChangeTurn();
  }
  if (seat != FirstBidderIndex) {
    MaxBidderIndex = seat;
    ++currentBid;
    myBidValue[static_cast<std::size_t>(seat)] = currentBid;
    activeTurnIndex = FirstBidderIndex;
    return false;
  }
  myBidValue[static_cast<std::size_t>(seat)] = currentBid;
  if (currentBid == table::kMaxBid) {
    Running = false;
    return true;
  }
  return ChangeTurn();
}

bool Bidding_29MP::Pass() {
  const int seat = activeTurnIndex;
  if (seat == FirstBidderIndex) {
    FirstBidderIndex = MaxBidderIndex;
    activeTurnIndex = MaxBidderIndex;
  }
  myBidValue[static_cast<std::size_t>(seat)] = 0;
  return ChangeTurn();
}

bool Bidding_29MP::ChangeTurn() {
  for (int i = 0; i < 4; ++i) {
    activeTurnIndex = NextSeat(activeTurnIndex);
    if (activeTurnIndex == dealerIndex) {
      Running = false;
      return true;
    }
    if (myBidValue[static_cast<std::size_t>(activeTurnIndex)] != 0) return false;
  }
  Running = false;
  return true;
}

void Bidding_29MP::ResetBid() {
  checkDoublePass = 0;
  currentBid = 0;
  FirstBidderIndex = MaxBidderIndex = -1;
  myBidValue = {-1, -1, -1, -1};
  Running = false;
  asked = {};
  passedDouble = {};
  redoubleStep = false;
}

// ---- Hand driver ----

GamePlayManagerMP::GamePlayManagerMP() {
  cards = table::FreshDeck();
  for (int s = 0; s < 4; ++s) seats[static_cast<std::size_t>(s)].SetMyIndexAndTeamMateIndex(s);
  for (CardDetail& c : cards) deck.push_back(&c);
}

void GamePlayManagerMP::SortCard(platform::Random& random) {
  // Fisher-Yates over the deck with the platform's closed-range draws.
  for (int i = deck.Count() - 1; i > 0; --i) {
    const int j = random.Range(0, i);
    std::swap(deck[static_cast<std::size_t>(i)], deck[static_cast<std::size_t>(j)]);
  }
}

std::array<int, 16> GamePlayManagerMP::MasterDeal(int stage) {
  (void)stage;
  std::array<int, 16> out{};
  std::size_t next = 0;
  for (int s = 0; s < 4; ++s) {
    for (int k = 0; k < 4; ++k) out[static_cast<std::size_t>(4 * s + k)] = deck[next++]->CardIndex;
  }
  return out;
}

int GamePlayManagerMP::SeventhCardSuit(const std::array<int, 16>& deal) const {
  const int bidder = CurrentRound.HighestBidderIndex;
  return cards[static_cast<std::size_t>(deal[static_cast<std::size_t>(4 * bidder + 2)])].CardType;
}

int GamePlayManagerMP::FourJackHolder() const {
  for (int s = 0; s < 4; ++s) {
    int jacks = 0;
    for (CardRef c : seats[static_cast<std::size_t>(s)].List_PlayerCards) jacks += c->CardNumber == 11;
    if (jacks == 4) return s;
  }
  return -1;
}

void GamePlayManagerMP::StartGame(double T) {
  phase = TablePhase::kDeal;
  bidding.dealerIndex = 0;
  if (listener) listener->OnDealer(0);
  Owe(Step::kDeductCoins, T);
}

void GamePlayManagerMP::DeductCoins(double T) { Owe(Step::kDealFirst, T + kCoinCollection); }

bool GamePlayManagerMP::CardsDistribution(int stage, const std::array<int, 16>& deal, double T) {
  if (stage != dealStage + 1 || (stage == 2 && phase != TablePhase::kDoubling) ||
      (stage == 1 && phase != TablePhase::kDeal)) {
    platform::LogWarn("deal out of order dropped");
    return false;
  }
  // Every card named must still be in the deck: a deal never takes a card twice.
  for (int index : deal) {
    if (!deck.contains(&cards[static_cast<std::size_t>(index)])) {
      platform::LogWarn("deal of a card not in the deck dropped");
      return false;
    }
  }
  platform::Log(stage == 1 ? "1stDistribution" : "2ndDistribution");
  std::array<Hand, 4> dealt;
  for (std::size_t i = 0; i < 16; ++i) {
    CardRef c = &cards[static_cast<std::size_t>(deal[i])];
    deck.remove(c);
    seats[i / 4].List_PlayerCards.push_back(c);
    dealt[i / 4].push_back(c);
  }
  dealStage = stage;
  if (stage == 1) ++deals;
  if (listener) listener->OnDeal(stage, dealt);
  if (stage == 2 && trumpChoice == 5) {
    // The seventh-card trump: the suit of the bidder's seventh card, on every device alike.
    const Hand& h = seats[static_cast<std::size_t>(CurrentRound.HighestBidderIndex)].List_PlayerCards;
    CurrentRound.TrumpType = h[6]->CardType;
    if (listener) listener->OnTrumpSuit(CurrentRound.TrumpType);
  }
  fourJackSeat = FourJackHolder();
  if (fourJackSeat >= 0) {
    if (listener) listener->OnFourJacks(fourJackSeat);
    Owe(Step::kResetOn4Jack, T + kDealShowSeconds + kFourJackNotice);
  } else {
    Owe(stage == 1 ? Step::kStartBidding : Step::kStartRound, T + kDealShowSeconds);
    if (stage == 2) platform::Log("Start Round Here Via Master");
  }
  return true;
}

void GamePlayManagerMP::ResetRoundOn4Jack(double T) {
  fourJackSeat = -1;
  ResetRoundDeatil();
  Owe(Step::kDealFirst, T);
}

void GamePlayManagerMP::ResetCards() {
  for (auto& seat : seats) {
    seat.List_PlayerCards.clear();
    seat.List_UsableCard.clear();
    seat.IsMyTurn = false;
  }
  deck.clear();
  for (CardDetail& c : cards) {
    c.isCardUsable = false;
    deck.push_back(&c);
  }
  dealStage = 0;
}

void GamePlayManagerMP::ChangeDealer() {
  bidding.dealerIndex = NextSeat(bidding.dealerIndex);
  if (listener) listener->OnDealer(bidding.dealerIndex);
}

void GamePlayManagerMP::ResetRoundDeatil() {
  ChangeDealer();
  activeTurnIndex = bidding.dealerIndex;
  CurrentRound = table::Round{};
  CurrentTrick = table::Trick{};
  TrickStarterIndex = -1;
  IsTrumpSeen = false;
  ScoreMultiplayer = 1;
  OneTimeCheckAfterMarraige = true;
  IsSingleHandRound = false;
  singleHandSeat = -1;
  trumpChoice = -1;
  allPassed = false;
  turnOpen = false;
  autoIssued = false;
  roundDecided = false;
  bidding.ResetBid();
  ResetCards();
  phase = TablePhase::kDeal;
}

void GamePlayManagerMP::StartBidding(double T) {
  phase = TablePhase::kAuction;
  bidding.StartBidding();
  activeTurnIndex = bidding.activeTurnIndex;
  Owe(Step::kAutoBid, T + kComputerBidDelay, activeTurnIndex);
}

bool GamePlayManagerMP::CanBidOrPass(int seat, bool bid) const {
  if (phase != TablePhase::kAuction || !bidding.Running || seat != bidding.activeTurnIndex) {
    return false;
  }
  return !bid || bidding.OfferedBid() > 0;  // no bid above the cap
}

void GamePlayManagerMP::BidOrPass(bool bid, double T) {
  const int seat = bidding.activeTurnIndex;
  bool stopped;
  if (bid) {
    stopped = bidding.Bid();
    if (listener) listener->OnBid(seat, bidding.currentBid);
  } else {
    if (listener) listener->OnPass(seat);
    stopped = bidding.Pass();
  }
  activeTurnIndex = bidding.activeTurnIndex;
  if (!stopped) {
    Owe(Step::kAutoBid, T + kComputerBidDelay, activeTurnIndex);
    return;
  }
  platform::Log("Stop Bidding");
  if (bidding.currentBid > 0) {
    Owe(Step::kShowBidWinner, T + kBidWinnerDelay, bidding.FirstBidderIndex);
    return;
  }
  // Everybody passed: every device shows the notice, moves the dealer on and resets; the
  // master deals again.
  platform::Log("Restart Game");
  allPassed = true;
  if (listener) listener->OnAllPassed();
  ResetRoundDeatil();
  Owe(Step::kDealFirst, T + kAllPassedNotice);
}

void GamePlayManagerMP::ShowBidWinner(int seat, double T) {
  phase = TablePhase::kTrump;
  CurrentRound.HighestBidderIndex = seat;
  CurrentRound.HighestBid = bidding.currentBid;
  CurrentRound.BiddingTeam = TeamOf(seat);
  activeTurnIndex = TrickStarterIndex = seat;
  if (listener) listener->OnBidWinner(seat, bidding.currentBid, CurrentRound.BiddingTeam);
  Owe(Step::kAutoTrump, T + kComputerTrumpDelay, seat);
}

bool GamePlayManagerMP::CanSelectTrump(int seat) const {
  return phase == TablePhase::kTrump && trumpChoice < 0 && seat == activeTurnIndex;
}

void GamePlayManagerMP::SelectTrump(int trumpIndex, double T) {
  trumpChoice = trumpIndex;
  if (listener) listener->OnTrumpChoice(CurrentRound.HighestBidderIndex, trumpIndex);
  if (trumpIndex <= 3) {
    CurrentRound.TrumpType = trumpIndex;
  } else if (trumpIndex == 4) {
    CurrentRound.TrumpType = table::kNoTrump;
  } else {
    CurrentRound.TrumpType = 5;  // the suit comes with the seventh card
    CurrentRound.Is7thCard = true;
  }
  if (listener && trumpIndex <= 4) listener->OnTrumpSuit(CurrentRound.TrumpType);
  Owe(Step::kAskForDouble, T, CurrentRound.HighestBidderIndex);
}

void GamePlayManagerMP::AskForDouble(double T) {
  phase = TablePhase::kDoubling;
  const int bidder = CurrentRound.HighestBidderIndex;
  bidding.asked = {};
  bidding.passedDouble = {};
  bidding.checkDoublePass = 0;
  bidding.redoubleStep = false;
  bidding.asked[static_cast<std::size_t>(NextSeat(bidder))] = true;
  bidding.asked[static_cast<std::size_t>(PreviousSeat(bidder))] = true;
  Owe(Step::kAutoPassDouble, T);
}

bool GamePlayManagerMP::CanPassDouble(int seat) const {
  return phase == TablePhase::kDoubling && bidding.asked[static_cast<std::size_t>(seat)] &&
         !bidding.passedDouble[static_cast<std::size_t>(seat)];
}
bool GamePlayManagerMP::CanDouble(int seat) const {
  return CanPassDouble(seat) && !bidding.redoubleStep;
}
bool GamePlayManagerMP::CanRedouble(int seat) const {
  return CanPassDouble(seat) && bidding.redoubleStep;
}

int GamePlayManagerMP::FirstAskedToAnswer() const {
  for (int s = 0; s < 4; ++s) {
    if (bidding.asked[static_cast<std::size_t>(s)] && !bidding.passedDouble[static_cast<std::size_t>(s)]) {
      return s;
    }
  }
  return -1;
}

void GamePlayManagerMP::DoubleScore(double T) {
  if (!DoublingOpen() || bidding.redoubleStep) return;
  // The doubling seat is not named on the wire: the log names the first asked opponent that
  // has not passed.
  const int seat = FirstAskedToAnswer();
  if (listener && seat >= 0) listener->OnDouble(seat);
  if (ScoreMultiplayer != 2) ScoreMultiplayer *= 2;
  const int bidder = CurrentRound.HighestBidderIndex;
  bidding.checkDoublePass = 0;
  bidding.asked = {};
  bidding.passedDouble = {};
  bidding.asked[static_cast<std::size_t>(bidder)] = true;
  bidding.asked[static_cast<std::size_t>(PartnerOf(bidder))] = true;
  bidding.redoubleStep = true;
  Owe(Step::kAutoPassDouble, T);
}

void GamePlayManagerMP::ReDoubleScore(double T) {
  if (!DoublingOpen() || !bidding.redoubleStep) return;
  const int seat = FirstAskedToAnswer();
  if (listener && seat >= 0) listener->OnRedouble(seat);
  if (ScoreMultiplayer != 4) ScoreMultiplayer *= 2;
  bidding.asked = {};
  Owe(Step::kDealSecond, T);
}

void GamePlayManagerMP::PassDouble(int seat, double T) {
  if (!CanPassDouble(seat)) return;
  if (listener) listener->OnPassDouble(seat);
  bidding.passedDouble[static_cast<std::size_t>(seat)] = true;
  if (++bidding.checkDoublePass == 2) {
    bidding.asked = {};
    Owe(Step::kDealSecond, T);
  } else {
    Owe(Step::kAutoPassDouble, T);
  }
}

void GamePlayManagerMP::MasterDoublePass(double T) {
  if (!DoublingOpen()) return;
  // As if every asked seat that had not answered had passed.
  for (int s = 0; s < 4; ++s) {
    if (bidding.asked[static_cast<std::size_t>(s)] && !bidding.passedDouble[static_cast<std::size_t>(s)]) {
      if (listener) listener->OnPassDouble(s);
      bidding.passedDouble[static_cast<std::size_t>(s)] = true;
    }
  }
  bidding.asked = {};
  Owe(Step::kDealSecond, T);
}

void GamePlayManagerMP::Set7thCardTrump() { CurrentRound.Is7thCard = true; }

void GamePlayManagerMP::StartRound(double T) {
  phase = TablePhase::kPlay;
  activeTurnIndex = TrickStarterIndex = CurrentRound.HighestBidderIndex;
  Owe(Step::kStartNewTrick, T, activeTurnIndex);
}

void GamePlayManagerMP::StartNewTrick(int lead, double T) {
  CurrentTrick = table::Trick{};
  CurrentTrick.LeadPlayerIndex = lead;
  activeTurnIndex = TrickStarterIndex = lead;
  const bool last = CurrentRound.List_Tricks.Count() == table::kTricksPerRound - 1;
  if (last) CurrentTrick.Points = 1;  // the last trick's extra point
  Owe(Step::kStartTurn, T + (last ? kLastTrickPause : 0.0), lead);
}

void GamePlayManagerMP::StartTurn(int seat, double T) {
  activeTurnIndex = seat;
  PlayerDetailMP& s = seats[static_cast<std::size_t>(seat)];
  if (CurrentTrick.List_Cards.empty()) s.UseAllCards();
  s.IsMyTurn = true;
  turnOpen = true;
  autoIssued = false;
  if (listener) listener->OnTurn(seat, s.List_PlayerCards);
  Owe(Step::kAutoCard, T + kComputerCardMin, seat, true);
}

bool GamePlayManagerMP::CanUseCard(int seat, int cardIndex) const {
  if (phase != TablePhase::kPlay || !turnOpen || seat != activeTurnIndex) return false;
  const PlayerDetailMP& s = seats[static_cast<std::size_t>(seat)];
  CardRef c = const_cast<CardDetail*>(&cards[static_cast<std::size_t>(cardIndex)]);
  if (!s.List_PlayerCards.contains(c)) return false;
  // A lead may be any card; otherwise the seat's usable cards, the same on every device.
  return CurrentTrick.List_Cards.empty() || s.List_UsableCard.contains(c);
}

void GamePlayManagerMP::CheckMarriage(int seat, const CardDetail& card) {
  if (table::ShowsMarriage(card, seats[static_cast<std::size_t>(seat)].List_UsableCard, IsTrumpSeen,
                           CurrentRound)) {
    ApplyMarriageRule(seat);
  }
}

void GamePlayManagerMP::ApplyMarriageRule(int seat) {
  CurrentRound.MarriageRule = true;
  const int team = TeamOf(seat);
  CurrentRound.HighestBid = table::BidAfterMarriage(CurrentRound.HighestBid, team == CurrentRound.BiddingTeam);
  if (listener) listener->OnMarriage(seat, team, CurrentRound.HighestBid);
}

bool GamePlayManagerMP::IsWinnerAlreadyDecided() {
  const int w = table::DecidedWinner(CurrentRound.BiddingTeam, CurrentRound.HighestBid,
                                     CurrentRound.Team1TotalPoints, CurrentRound.Team2TotalPoints);
  if (w == 0) return false;
  CurrentRound.WinnerTeam = w;
  return true;
}

bool GamePlayManagerMP::UseThisCard(int seat, int cardIndex, double T) {
  if (!CanUseCard(seat, cardIndex)) {
    platform::LogWarn("card notice for a card not playable dropped");
    return false;
  }
  platform::Log("Card Used in MP");
  PlayerDetailMP& s = seats[static_cast<std::size_t>(seat)];
  CardRef card = &cards[static_cast<std::size_t>(cardIndex)];
  if (CurrentTrick.List_Cards.empty()) s.List_UsableCard = s.List_PlayerCards;
  card->isCardUsable = false;
  s.IsMyTurn = false;
  turnOpen = false;
  CheckMarriage(seat, *card);
  if (listener) listener->OnPlay(seat, *card);
  CurrentTrick.List_Cards.push_back(card);
  CurrentTrick.Points += card->CardPoint;
  if (CurrentTrick.WinnerIndex == -1) {
    CurrentTrick.WinnerIndex = seat;
    CurrentTrick.LeadCardType = card->CardType;
    CurrentTrick.highestCard = card;
  } else if (table::CheckForHighestCard(*CurrentTrick.highestCard, *card, IsTrumpSeen,
                                        CurrentRound.TrumpType)) {
    CurrentTrick.WinnerIndex = seat;
    CurrentTrick.highestCard = card;
  }
  s.List_PlayerCards.remove(card);
  if (CurrentRound.MarriageRule && OneTimeCheckAfterMarraige) {
    OneTimeCheckAfterMarraige = false;
    if (IsWinnerAlreadyDecided()) {
      // The unfinished trick is stored as it is; its points go to nobody.
      CurrentRound.List_Tricks.push_back(CurrentTrick);
      if (listener) listener->OnTrick(CurrentTrick);
      roundDecided = true;
      phase = TablePhase::kRoundEnd;
      Owe(Step::kRequestFinishRound, T);
      return true;
    }
  }
  ChangeTurn(T);
  return true;
}

void GamePlayManagerMP::ChangeTurn(double T) {
  // The declarer's partner never plays in a single-hand round.
  activeTurnIndex = table::NextSeatInTrick(activeTurnIndex, IsSingleHandRound, singleHandSeat);
  if (activeTurnIndex == TrickStarterIndex) {
    platform::Log("TrickIsOver");
    Owe(Step::kFinishTrick, T);
    return;
  }
  seats[static_cast<std::size_t>(activeTurnIndex)].ShowUsableCardsList(CurrentTrick.LeadCardType);
  Owe(Step::kStartTurn, T, activeTurnIndex);
}

bool GamePlayManagerMP::CanShowTrump() const {
  return phase == TablePhase::kPlay && !IsTrumpSeen;
}

void GamePlayManagerMP::ShowTrump(double T) {
  if (IsTrumpSeen) return;
  IsTrumpSeen = true;
  if (listener) listener->OnReveal(activeTurnIndex);
  // The seat to play recomputes what it may play with the trump known: a trump if it holds
  // one, whoever plays the seat (as at the single-device table).
  PlayerDetailMP& s = seats[static_cast<std::size_t>(activeTurnIndex)];
  if (turnOpen && !CurrentTrick.List_Cards.empty()) {
    s.ShowUsableCardsList(CurrentRound.TrumpType);
  }
  if (turnOpen) Owe(Step::kAutoCard, T + kRevealRetry, activeTurnIndex);
}

bool GamePlayManagerMP::CanDeclareSingleHand(int seat) const {
  return phase == TablePhase::kPlay && turnOpen && !IsSingleHandRound &&
         table::MaySingleHand(seat, activeTurnIndex, CurrentRound.HighestBidderIndex,
                              CurrentRound.List_Tricks.Count()) &&
         CurrentTrick.List_Cards.empty();
}

void GamePlayManagerMP::StartSingleHandRound(int seat, double T) {
  platform::Log("Single Hand Round");
  if (listener) listener->OnSingleHand(seat);
  IsSingleHandRound = true;
  singleHandSeat = seat;
  CurrentRound.TrumpType = table::kNoTrump;
  IsTrumpSeen = true;  // the declarer's reveal shows the no-trump card on every device
  turnOpen = false;
  seats[static_cast<std::size_t>(seat)].IsMyTurn = false;
  Owe(Step::kStartTurn, T + kSingleHandTurnDelay, seat);
}

void GamePlayManagerMP::FinishTrick(double T) {
  const int winner = CurrentTrick.WinnerIndex;
  const bool team1 = TeamOf(winner) == 1;
  CurrentRound.Team1TotalPoints += team1 ? CurrentTrick.Points : 0;
  CurrentRound.Team2TotalPoints += team1 ? 0 : CurrentTrick.Points;
  CurrentRound.List_Tricks.push_back(CurrentTrick);
  if (listener) listener->OnTrick(CurrentTrick);
  if (IsSingleHandRound && table::SingleHandLost(winner, singleHandSeat)) {
    Owe(Step::kLostSingleHand, T);
    return;
  }
  if (CurrentRound.List_Tricks.Count() == table::kTricksPerRound || IsWinnerAlreadyDecided()) {
    platform::Log("Round Is Over");
    roundDecided = true;
    phase = TablePhase::kRoundEnd;
    Owe(Step::kRequestFinishRound, T);
    return;
  }
  activeTurnIndex = TrickStarterIndex = winner;
  Owe(Step::kStartNewTrick, T + kTrickPause, winner);
}

void GamePlayManagerMP::LostSingleHand(double T) {
  const bool team1 = CurrentRound.BiddingTeam == 1;
  int& points = team1 ? CurrentRound.Team1TotalPoints : CurrentRound.Team2TotalPoints;
  singleHandTeamScore = points;
  if (listener) listener->OnSingleHandLost(singleHandSeat, points);
  points = -1;
  roundDecided = true;
  phase = TablePhase::kRoundEnd;
  Owe(Step::kRequestFinishRound, T);
}

void GamePlayManagerMP::RequestFinishRound(double T) {
  phase = TablePhase::kRoundEnd;
  turnOpen = false;
  Owe(Step::kFinishRound, T + kFinishRoundWait);
}

void GamePlayManagerMP::FinishRound(double T) {
  ScoreMultiplayer = OnlineMultiplier();
  const int team = CurrentRound.BiddingTeam == 1 ? 1 : 2;
  const int points = team == 1 ? CurrentRound.Team1TotalPoints : CurrentRound.Team2TotalPoints;
  const bool made = points >= CurrentRound.HighestBid;
  int& gamePoints = team == 1 ? CurrentScore.Team1Score : CurrentScore.Team2Score;
  gamePoints += made ? ScoreMultiplayer : -ScoreMultiplayer;
  CurrentScore.List_Rounds.push_back(CurrentRound);
  if (listener) {
    listener->OnRound(CurrentRound, ScoreMultiplayer, CurrentScore,
                      table::RoundResultText(team, made, 0));
  }
  Owe(Step::kRequestNext, T);
}

bool GamePlayManagerMP::IsGameOver() const { return table::IsGameOver(CurrentScore); }

void GamePlayManagerMP::RequestNext(double T) {
  Owe(IsGameOver() ? Step::kGameOver : Step::kStartNextRound, T + kNextRoundWait);
}

void GamePlayManagerMP::StartNextRound(double T) {
  ResetRoundDeatil();
  Owe(Step::kDealFirst, T);
}

void GamePlayManagerMP::GameOver(double T) {
  matchWinner = table::MatchWinner(CurrentScore.Team1Score, CurrentScore.Team2Score);
  phase = TablePhase::kMatchEnd;
  if (listener) {
    listener->OnMatch(matchWinner, table::MatchResultText(matchWinner, 0), CurrentScore);
  }
  Owe(Step::kGiveReward, T);
}

void GamePlayManagerMP::GiveReward(int team) {
  rewardTeam = team;
  owed = Owed{};
}

}  // namespace online
