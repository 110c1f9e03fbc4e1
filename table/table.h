// One single-device table of 29: four seats, the deck and every manager of the game, created
// together as the table scene loads. A person's seat is driven through the same operations its
// buttons and taps call; Apply() is the one entry point that checks a decision against the
// question its seat was asked and dispatches it on the phase.
//
// Rules implemented: the 29 of North India as played in the app — 32 cards, J 9 A 10 K Q 8 7,
// an auction from 16 to 28, a hidden trump revealed on demand (or the bidder's seventh card),
// double and redouble, the marriage of king and queen of trumps moving the bid by 4, the early
// end of a decided round, the bonus rules, and a match to 3 game points or 7 rounds.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "platform/loop.h"
#include "platform/random.h"
#include "platform/views.h"
#include "table/bidding.h"
#include "table/card_distribution.h"
#include "table/game_play_manager.h"
#include "table/player_detail.h"
#include "table/records.h"
#include "table/rules.h"
#include "table/table_listener.h"
#include "table/trump_selection.h"
#include "table/utility_manager.h"

namespace table {

enum class Phase { kDeal, kAuction, kTrump, kDoubling, kPlay, kRoundEnd, kMatchEnd };

// Registers the single-device table scene; it holds no data.
class GameDataManager {};

struct TableSetup {
  std::uint64_t seed = 1;
  int language = 0;        // 0 English, anything else Hindi
  bool vibration = true;   // the sound settings' vibration switch
  std::array<bool, 4> realPlayers = {true, false, false, false};
  std::string userName = "You";
  int userAvatar = 0;
  int avatarCount = 10;
  std::vector<std::string> botNames = {"Aarav", "Vihaan", "Kabir", "Anaya", "Diya", "Ishaan",
                                       "Meera", "Rohan", "Saanvi", "Arjun"};
  int dealer = -1;  // the first dealer; -1 draws one
  // Fixed decks (CardIndex lists, first dealt first) used in turn for each new deal.
  std::vector<std::array<int, 32>> decks;
  // The variant played: the single-device game unless told otherwise (TableRules::Online()).
  TableRules rules;
};

// The in-match interface objects the rules show, hide and label.
struct TableUi {
  platform::ViewId Canvas = platform::kNoView;
  platform::ViewId PanelBid = platform::kNoView, TxtBidPanel = platform::kNoView;
  platform::ViewId PanelSelectTrump = platform::kNoView;
  platform::ViewId PanelDouble = platform::kNoView, PanelReDouble = platform::kNoView;
  platform::ViewId PanelShowTrump = platform::kNoView;
  platform::ViewId PanelAllPlayerPassed = platform::kNoView;
  platform::ViewId PanelWonBid = platform::kNoView, TxtBidTeam = platform::kNoView,
                   TxtFianlBid = platform::kNoView;
  platform::ViewId PanelScoreMultiplier = platform::kNoView,
                   TxtScoreMultiplier = platform::kNoView;
  platform::ViewId PanelPlayerGot4Jack = platform::kNoView,
                   TxtPlayerWIth4Jack = platform::kNoView;
  platform::ViewId Panel7thTrump = platform::kNoView, Img7thCard = platform::kNoView,
                   Txt7thCardType = platform::kNoView;
  platform::ViewId PanelLastTrickExtraPoint = platform::kNoView;
  platform::ViewId PanelMarriage = platform::kNoView, ImgMarriage = platform::kNoView;
  platform::ViewId PanelRoundWinner = platform::kNoView, TxtRoundWinnerTeam = platform::kNoView,
                   ImgVictory = platform::kNoView, ImgDefeate = platform::kNoView,
                   TxtRoundTotalPoints = platform::kNoView;
  platform::ViewId TxtWinRoundLeft = platform::kNoView;
  platform::ViewId PanelGameWinner = platform::kNoView, TxtGameWinnerTeam = platform::kNoView,
                   ImgGameVictory = platform::kNoView;
  platform::ViewId BtnLastHand = platform::kNoView;
  platform::ViewId PanelWait = platform::kNoView;
  platform::ViewId ObjTrickPoints = platform::kNoView,
                   TxtCurrentTrickPoints = platform::kNoView;
  platform::ViewId TxtBidWinnerName = platform::kNoView;
  platform::ViewId BiddingRoundSprite = platform::kNoView;
  platform::ViewId ObjChoosingDouble = platform::kNoView,
                   ObjChoosingReDouble = platform::kNoView;
  platform::ViewId TxtTeam1Score = platform::kNoView, TxtTeam2Score = platform::kNoView;
  platform::ViewId TxtTeam1ScorePopup = platform::kNoView,
                   TxtTeam2ScorePopup = platform::kNoView;
  platform::ViewId Panel1GotPoints = platform::kNoView, Txt1GotPoints = platform::kNoView;
  platform::ViewId Panel2GotPoints = platform::kNoView, Txt2GotPoints = platform::kNoView;
  // Made only where the rules allow a single hand.
  platform::ViewId BtnSingleHand = platform::kNoView;
  platform::ViewId PanelSingleHand = platform::kNoView, ImgSingleHandAvatar = platform::kNoView;
};

class Table {
 public:
  Table(platform::Loop& loop, platform::Views& views, TableSetup setup);
  ~Table();
  Table(const Table&) = delete;
  Table& operator=(const Table&) = delete;

  // Loads the scene: seats, dealer, shuffle, and the first deal begins.
  void Load();

  // A person's decision, as its button or tap would make it.
  // kLastTrick is the last-trick button: it opens the panel of the last trick, or closes it.
  // kSingleHand is the bidder's single-hand button, which answers its first card question.
  enum class ActionKind { kBid, kPass, kTrump, kDouble, kRedouble, kPassDouble, kShowTrump,
                          kSkip, kCard, kPeek, kLastTrick, kSingleHand };
  struct Action {
    ActionKind kind;
    int seat = 0;
    int value = 0;  // the trump choice, or the card's CardIndex
  };
  enum class Outcome { kDone, kRefused, kNotAsked };
  // kNotAsked: the seat was asked no such question (nothing changes); kRefused: the table
  // refused it as it refuses a tap on a card that may not be played (the question stays).
  Outcome Apply(const Action& action);

  // Questions waiting for a person's seat, in the order they were asked.
  const std::vector<Question>& OpenQuestions() const { return questions_; }
  // The one question a seat answers now: a modal panel before its turn to play.
  const Question* CurrentQuestion(int seat) const;

  // Whether the seat may press the single-hand button now (its card question is open).
  bool SingleHandOffered(int seat) const;

  Phase CurrentPhase() const { return phase_; }
  bool MatchOver() const { return phase_ == Phase::kMatchEnd; }

  // Shared by the managers.
  void SetPhase(Phase p) { phase_ = p; }
  void Ask(int seat, QuestionKind kind);
  void CloseQuestion(int seat, QuestionKind kind) {
    if (!questions_.empty()) EraseQuestion(seat, kind);
  }
  void CloseQuestions(QuestionKind kind);
  // A computer seat's turn started: the next frame gives it its delayed play.
  void ComputerTurnStarted(int seat) { computerTurns_ |= 1u << seat; }
  bool IsReal(int seat) const { return seats[static_cast<std::size_t>(seat)].IsRealPlayer; }
  PlayerDetail& Seat(int seat) { return seats[static_cast<std::size_t>(seat)]; }
  CardDetail& Card(int index) { return cards[static_cast<std::size_t>(index)]; }
  // Whether someone looks at the views (texts are only built then).
  bool Watched() const { return watched_; }
  void SetText(platform::ViewId id, std::string_view text) {
    if (watched_) views.SetText(id, text);
  }
  void SetNumber(platform::ViewId id, int value) {
    if (watched_) SetNumberText(id, value);
  }
  // A new view. Unwatched views ignore every call, so none is created for them (each handle
  // stays kNoView): that spares a table's set-up a few hundred calls. Without a parent it goes
  // under the table's root of its space, so closing the table takes every view it made.
  platform::ViewId CreateView(std::string_view name, platform::ViewId parent = platform::kNoView,
                              platform::Space space = platform::Space::kWorld) {
    if (!watched_) return platform::kNoView;
    if (parent == platform::kNoView) parent = space == platform::Space::kWorld ? WorldRoot : ui.Canvas;
    return views.Create(name, parent, space);
  }
  // Unwatched views ignore everything: skip the calls.
  void Show(platform::ViewId id) {
    if (watched_) views.SetActive(id, true);
  }
  void Hide(platform::ViewId id) {
    if (watched_) views.SetActive(id, false);
  }
  // The next fixed deck for a new deal, or nullptr to shuffle.
  const std::array<int, 32>* NextFixedDeck();

  platform::Loop& loop;
  platform::Views& views;
  // Every delayed call and timed sequence of the table: the loop outlives a closed table.
  platform::TimerGroup timers;
  platform::Random random;
  TableSetup setup;
  TableListener* listener = nullptr;
  int LanguageIndex = 0;

  std::array<CardDetail, kDeckSize> cards;
  TableUi ui;
  GameDataManager gameDataManager;
  GamePlayManager gamePlay;
  Bidding_29 bidding;
  CardDistribution distribution;
  TrumpSelection trump;
  ShowTrumpToBidder showTrump;
  UtilityManager utility;
  LastTrickDetail lastTrick;
  std::array<PlayerDetail, kSeats> seats;  // inside the table: the hot paths reach them directly
  platform::ViewId TrumpCard = platform::kNoView;
  // The root of the table's world views (the canvas's is ui.Canvas).
  platform::ViewId WorldRoot = platform::kNoView;

 private:
  void CreateViews();
  void DestroyViews();
  void SetNumberText(platform::ViewId id, int value);
  Outcome ApplyAuctionAction(const Action& a);
  Outcome ApplyTrumpAction(const Action& a);
  Outcome ApplyDoublingAction(const Action& a);
  Outcome ApplyPlayAction(const Action& a);
  bool IsOpen(int seat, QuestionKind kind) const;
  void EraseQuestion(int seat, QuestionKind kind);

  bool watched_;  // the views' backend is fixed for the table's life
  Phase phase_ = Phase::kDeal;
  std::vector<Question> questions_;
  platform::Loop::FrameId frame_ = 0;
  unsigned computerTurns_ = 0;  // bit s: seat s, a computer, started its turn since the last frame
  std::size_t nextDeck_ = 0;
};

// Where each seat sits on the table (world units; table/layout.h).
platform::Vec3 SeatPosition(int seat);

}  // namespace table
