#include "table/game_play_manager.h"

#include <string>

#include "platform/log.h"
#include "table/layout.h"
#include "table/rules.h"
#include "table/table.h"

namespace table {

using platform::Color;

GamePlayManager::GamePlayManager(Table& table) : t_(table) {}

void GamePlayManager::OnTableLoaded() {
  BiddingScript = &t_.bidding;
  CardDistributionScript = &t_.distribution;
  TrumpSelectionScript = &t_.trump;
  List_BotNames = t_.setup.botNames;
  CurrentScore = Score{};
  CurrentRound = Round{};
  for (int s = 0; s < kSeats; ++s) {
    Player& p = List_AllPlayers[static_cast<std::size_t>(s)];
    p = Player{};
    p.playerDetail = &t_.Seat(s);
    PlayerDetail& seat = t_.Seat(s);
    const bool watched = t_.Watched();
    if (watched) {
      t_.views.SetTint(seat.PlayerFrame,
                       TeamOf(s) == 1 ? Color{0, 0.3f, 1, 1} : Color{0.7f, 0, 0, 1});
    }
    if (s == 0) {
      p.name = t_.setup.userName;
      avatars_[0] = t_.setup.userAvatar;
      if (watched) t_.views.SetPicture(seat.DP, "avatar_" + std::to_string(t_.setup.userAvatar));
    } else {
      const int names = static_cast<int>(List_BotNames.size());
      p.name = names > 0 ? List_BotNames[static_cast<std::size_t>(t_.random.Range(0, names - 1))]
                         : "Bot " + std::to_string(s);
      const int avatar = t_.random.Range(0, std::max(1, t_.setup.avatarCount) - 1);
      avatars_[static_cast<std::size_t>(s)] = avatar;
      if (watched) t_.views.SetPicture(seat.DP, "avatar_" + std::to_string(avatar));
    }
    t_.SetText(seat.TxtPlayerName, p.name);
  }
}

// The bidding must be over: HighestBidderIndex is used as an array index, and activeTurnIndex must
// already name the seat that leads.
void GamePlayManager::StartRound() {
  t_.SetPhase(Phase::kPlay);
  t_.SetText(t_.ui.TxtBidWinnerName,
             List_AllPlayers[static_cast<std::size_t>(CurrentRound.HighestBidderIndex)].name);
  t_.Show(t_.ui.TxtBidWinnerName);
  if (CurrentRound.HighestBidderIndex == 0) t_.Show(t_.showTrump.TxtShow);
  t_.Show(t_.ui.ObjTrickPoints);
  t_.Show(t_.trump.TrumpCardObj);
  StartNewTrick();
}

void GamePlayManager::StartNewTrick() {
  t_.SetText(t_.ui.TxtCurrentTrickPoints, "0");
  CurrentTrick = Trick{};
  CurrentTrick.LeadPlayerIndex = activeTurnIndex;
  const TableRules& rules = t_.setup.rules;
  if (rules.singleHand && CurrentRound.List_Tricks.empty() && !IsSingleHandRound &&
      t_.IsReal(CurrentRound.HighestBidderIndex)) {
    t_.Show(t_.ui.BtnSingleHand);
  }
  if (CurrentRound.List_Tricks.Count() == kTricksPerRound - 1) {
    CurrentTrick.Points = 1;  // the last trick's extra point
    t_.SetText(t_.ui.TxtCurrentTrickPoints, "1");
    t_.utility.PopUp(t_.ui.PanelLastTrickExtraPoint, layout::kLastTrickExtraPointHold);
    t_.timers.Invoke(2.0, [this] { StartTurn(); });
  } else {
    StartTurn();
  }
}

// For a real player the question comes last, so the listener gets the hand before an answer can
// change it.
void GamePlayManager::StartTurn() {
  PlayerDetail& seat = t_.Seat(activeTurnIndex);
  seat.IsMyTurn = true;
  if (!seat.IsRealPlayer) t_.ComputerTurnStarted(activeTurnIndex);
  if (activeTurnIndex == 0 && seat.IsRealPlayer && t_.setup.vibration) t_.views.Vibrate();
  t_.utility.ShowActiveTurnPlayer(activeTurnIndex);
  if (t_.listener) t_.listener->OnTurn(activeTurnIndex, seat.List_PlayerCards);
  if (seat.IsRealPlayer) t_.Ask(activeTurnIndex, QuestionKind::kCard);
}

void GamePlayManager::UseCard(CardDetail* card) {
  if (t_.listener) t_.listener->OnPlay(activeTurnIndex, *card);
  t_.CloseQuestion(activeTurnIndex, QuestionKind::kCard);
  if (t_.setup.rules.singleHand) t_.Hide(t_.ui.BtnSingleHand);
  CurrentTrick.List_Cards.push_back(card);
  CardDistributionScript->List_CardsList.push_back(card);
  t_.utility.UseCardEffect(*card, t_.Seat(activeTurnIndex).Position, activeTurnIndex);
  CurrentTrick.Points += card->CardPoint;
  t_.SetNumber(t_.ui.TxtCurrentTrickPoints, CurrentTrick.Points);
  if (CurrentTrick.WinnerIndex == -1) {
    CurrentTrick.WinnerIndex = activeTurnIndex;
    CurrentTrick.LeadCardType = card->CardType;
    CurrentTrick.highestCard = card;
  } else {
    // Selects, not a branch: whether the card takes the trick is random from play to play.
    const bool higher = CheckForHighestCard(*card);
    CurrentTrick.WinnerIndex = higher ? activeTurnIndex : CurrentTrick.WinnerIndex;
    CurrentTrick.highestCard = higher ? card : CurrentTrick.highestCard;
  }
  if (CurrentRound.MarriageRule && OneTimeCheckAfterMarraige) {
    OneTimeCheckAfterMarraige = false;
    if (IsWinnerAlreadyDecided()) {
      // The unfinished trick is stored as it is; its points go to nobody.
      CurrentRound.List_Tricks.push_back(CurrentTrick);
      if (t_.listener) t_.listener->OnTrick(CurrentTrick);
      t_.utility.StopShowingAnyPlayer();
      t_.SetPhase(Phase::kRoundEnd);
      t_.timers.Invoke(3.0, [this] { FinishRound(); });
      return;
    }
  }
  ChangeTurn();
}

bool GamePlayManager::CheckForHighestCard(const CardDetail& card) const {
  // The qualifier is needed because the method of the same name hides the free function.
  return table::CheckForHighestCard(*CurrentTrick.highestCard, card, IsTrumpSeen,
                                    CurrentRound.TrumpType);
}

// More than a query: a decided result is also stored in the round's WinnerTeam. While the round is
// open, that field is left alone.
bool GamePlayManager::IsWinnerAlreadyDecided() {
  const int w = DecidedWinner(CurrentRound.BiddingTeam, CurrentRound.HighestBid,
                              CurrentRound.Team1TotalPoints, CurrentRound.Team2TotalPoints);
  if (w == 0) return false;
  CurrentRound.WinnerTeam = w;
  return true;
}

void GamePlayManager::ChangeTurn() {
  t_.utility.StopShowingAnyPlayer();
  activeTurnIndex = NextSeatInTrick(activeTurnIndex, IsSingleHandRound,
                                    CurrentRound.HighestBidderIndex);
  if (activeTurnIndex != TrickStarterIndex) {
    t_.Seat(activeTurnIndex).ShowUsableCardsList(CurrentTrick.LeadCardType);
    StartTurn();
  } else {
    platform::Log("TrickIsOver");
    FinishTrick();
    t_.utility.CardViewSortingOrderIndex = 0;
  }
}

void GamePlayManager::FinishTrick() {
  const int winner = CurrentTrick.WinnerIndex;
  t_.utility.FinishTrickEffect(t_.Seat(winner).Position, t_.Seat(PartnerOf(winner)).Position);
  const bool team1 = TeamOf(winner) == 1;
  CurrentRound.Team1TotalPoints += team1 ? CurrentTrick.Points : 0;
  CurrentRound.Team2TotalPoints += team1 ? 0 : CurrentTrick.Points;
  CurrentRound.List_Tricks.push_back(CurrentTrick);
  if (t_.listener) t_.listener->OnTrick(CurrentTrick);
  t_.lastTrick.OnTrickFinished();
  // A single hand's tricks have three cards, which the last-trick panel is not laid out for.
  if (!IsSingleHandRound) t_.lastTrick.EnableButton();
  const TrickEnd end = DecideAfterTrick(CurrentRound, IsSingleHandRound, winner);
  if (end.next == AfterTrick::kSingleHandLost) {
    LostSingleHand();
    return;
  }
  if (end.next == AfterTrick::kRoundOver) {
    if (end.winnerTeam != 0) CurrentRound.WinnerTeam = end.winnerTeam;
    platform::Log("Round Is Over");
    t_.SetPhase(Phase::kRoundEnd);
    t_.timers.Invoke(3.0, [this] { FinishRound(); });
    return;
  }
  activeTurnIndex = TrickStarterIndex = winner;
  t_.timers.Invoke(3.0, [this] { StartNewTrick(); });
}

// ---- Single hand ----

void GamePlayManager::StartSingleHandRound(int playerIndex) {
  platform::Log("Single Hand Round");
  IsSingleHandRound = true;
  CurrentRound.TrumpType = kNoTrump;
  t_.utility.StopShowingAnyPlayer();
  t_.Hide(t_.ui.BtnSingleHand);
  if (t_.Watched()) {
    t_.views.SetPicture(t_.ui.ImgSingleHandAvatar,
                        "avatar_" + std::to_string(avatars_[static_cast<std::size_t>(playerIndex)]));
  }
  t_.Show(t_.ui.PanelSingleHand);
  if (t_.listener) t_.listener->OnSingleHand(playerIndex);
  // The declarer's reveal: everybody sees the no-trump face, and the trump counts as seen.
  TrumpSelectionScript->ShowTrump();
  t_.timers.Invoke(3.0, [this] {
    t_.Hide(t_.ui.PanelSingleHand);
    StartTurn();
  });
}

void GamePlayManager::LostSingleHand() {
  const int declarer = CurrentRound.HighestBidderIndex;
  singleHandTeamScore = LoseSingleHand(CurrentRound);
  if (t_.listener) t_.listener->OnSingleHandLost(declarer, singleHandTeamScore);
  t_.SetPhase(Phase::kRoundEnd);
  t_.timers.Invoke(3.0, [this] { FinishRound(); });
}

// ---- Marriage ----

void GamePlayManager::ApplyMarriageRule() {
  t_.views.SetTint(t_.ui.ImgMarriage, Color::White());
  t_.utility.PopUp(t_.ui.PanelMarriage, layout::kMarriageHold);
  CurrentRound.MarriageRule = true;
  const int team = TeamOf(activeTurnIndex);
  t_.Show(t_.Seat(activeTurnIndex).Crown);
  t_.Show(t_.Seat(PartnerOf(activeTurnIndex)).Crown);
  const bool decrease = team == CurrentRound.BiddingTeam;
  if (decrease) {
    DecreaseBidOnMarriage();
  } else {
    IncreaseBidOnMarriage();
  }
  const int bidder = CurrentRound.HighestBidderIndex;
  const int points = TeamOf(bidder) == 1 ? CurrentRound.Team1TotalPoints
                                         : CurrentRound.Team2TotalPoints;
  for (int s : {bidder, PartnerOf(bidder)}) {
    SetTeamLabel(s, points, true);
    t_.views.SetTint(t_.Seat(s).TxtMyTeamPoints, decrease ? Color::Green() : Color::Red());
  }
  if (t_.listener) t_.listener->OnMarriage(activeTurnIndex, team, CurrentRound.HighestBid);
}

void GamePlayManager::DecreaseBidOnMarriage() {
  CurrentRound.HighestBid =
      BidAfterMarriage(CurrentRound.HighestBid, true, BiddingScript->startBid, BiddingScript->maxBid);
}

void GamePlayManager::IncreaseBidOnMarriage() {
  CurrentRound.HighestBid =
      BidAfterMarriage(CurrentRound.HighestBid, false, BiddingScript->startBid, BiddingScript->maxBid);
}

// ---- Scoring ----

void GamePlayManager::SetTeamLabel(int seat, int points, bool biddingTeam) {
  if (!t_.Watched()) return;
  std::string text = std::to_string(points);
  // Only the bidding team has a target to show: 12 points against a bid of 18 reads "12 / 18".
  if (biddingTeam) text += " / " + std::to_string(CurrentRound.HighestBid);
  t_.SetText(t_.Seat(seat).TxtMyTeamPoints, text);
}

void GamePlayManager::ShowPlayerPoints() {
  for (int s = 0; s < kSeats; ++s) {
    SetTeamLabel(s, 0, TeamOf(s) == CurrentRound.BiddingTeam);
    t_.Show(t_.Seat(s).TeamPoints);
  }
}

void GamePlayManager::SetPlayerPoints() {
  // Before the first trick is stored there is no last winner to look up.
  if (CurrentRound.List_Tricks.empty()) return;
  const int winner = CurrentRound.List_Tricks.back().WinnerIndex;
  const int team = TeamOf(winner);
  const int points = team == 1 ? CurrentRound.Team1TotalPoints : CurrentRound.Team2TotalPoints;
  // A trick adds points to its winner's team only, so the other two labels are still right.
  for (int s : {winner, PartnerOf(winner)}) SetTeamLabel(s, points, team == CurrentRound.BiddingTeam);
}

void GamePlayManager::ApplyBonusRules() {
  ScoreMultiplayer = t_.setup.rules.onlineBonus
                         ? ApplyOnlineBonusRules(CurrentRound, ScoreMultiplayer, IsSingleHandRound)
                         : table::ApplyBonusRules(CurrentRound, ScoreMultiplayer);
}

void GamePlayManager::FinishRound() {
  t_.lastTrick.DisableButton();
  t_.Hide(t_.ui.ImgVictory);
  t_.Hide(t_.ui.ImgDefeate);
  ApplyBonusRules();
  const int team = CurrentRound.BiddingTeam == 1 ? 1 : 2;
  const int points = team == 1 ? CurrentRound.Team1TotalPoints : CurrentRound.Team2TotalPoints;
  const bool made = points >= CurrentRound.HighestBid;
  int& gamePoints = team == 1 ? CurrentScore.Team1Score : CurrentScore.Team2Score;
  gamePoints += made ? ScoreMultiplayer : -ScoreMultiplayer;
  const std::string_view text = RoundResultText(team, made, t_.LanguageIndex);
  t_.SetText(t_.ui.TxtRoundWinnerTeam, text);
  t_.Show(made ? t_.ui.ImgVictory : t_.ui.ImgDefeate);
  t_.utility.ScoreChangeEffect(team, gamePoints);
  if (t_.Watched()) {
    t_.SetText(t_.ui.TxtRoundTotalPoints,
               RoundTotalText(CurrentRound, IsSingleHandRound, singleHandTeamScore));
  }
  CurrentScore.List_Rounds.push_back(CurrentRound);
  t_.Show(t_.ui.PanelRoundWinner);
  if (t_.listener) {
    t_.listener->OnRound(CurrentRound, ScoreMultiplayer, CurrentScore,
                         RoundResultText(team, made, 0));
  }
  const bool over = IsGameOver();
  t_.timers.Invoke(5.0, [this, over] {
    if (over) {
      GameOver();
    } else {
      StartNextRound();
    }
  });
}

bool GamePlayManager::IsGameOver() const { return table::IsGameOver(CurrentScore); }

void GamePlayManager::GameOver() {
  t_.Hide(t_.ui.PanelRoundWinner);
  const int winner = MatchWinner(CurrentScore.Team1Score, CurrentScore.Team2Score);
  // Replaces the -1 that stands for a running match; 0 is a draw and shows no victory image.
  MatchResult = winner;
  t_.SetText(t_.ui.TxtGameWinnerTeam, MatchResultText(winner, t_.LanguageIndex));
  t_.views.SetActive(t_.ui.ImgGameVictory, winner != 0);
  t_.Show(t_.ui.PanelGameWinner);
  t_.SetPhase(Phase::kMatchEnd);
  if (t_.listener) t_.listener->OnMatch(winner, MatchResultText(winner, 0), CurrentScore);
}

void GamePlayManager::StartNextRound() {
  CurrentRound = Round{};
  TrickStarterIndex = -1;
  IsTrumpSeen = false;
  ScoreMultiplayer = 1;
  OneTimeCheckAfterMarraige = true;
  IsSingleHandRound = false;
  singleHandTeamScore = 0;
  if (t_.setup.rules.singleHand) {
    t_.utility.StopShowingAnyPlayer();
    t_.Hide(t_.ui.PanelSingleHand);
  }
  TrumpSelectionScript->ResetTrump();
  t_.Hide(t_.ui.ObjTrickPoints);
  t_.Hide(t_.showTrump.TxtShow);
  t_.Hide(t_.ui.PanelSelectTrump);
  t_.Hide(t_.ui.PanelRoundWinner);
  const int n = CurrentScore.List_Rounds.Count();
  if (t_.Watched()) {
    t_.SetText(t_.ui.TxtWinRoundLeft,
               n == 6 ? std::string("Last Round") : std::to_string(7 - n) + " Rounds Left");
  }
  t_.utility.ResetCardsParent();
  ResetRoundDeatil();
}

void GamePlayManager::ResetRoundDeatil() {
  BiddingScript->ChangeDealer();
  activeTurnIndex = BiddingScript->dealerIndex;
  for (int s = 0; s < kSeats; ++s) t_.Seat(s).ResetPlayerDetail();
  t_.views.SetTint(t_.ui.ImgMarriage, Color::Grey());
  t_.utility.CloseRoundPanels();
  BiddingScript->ResetBid();
}

}  // namespace table
