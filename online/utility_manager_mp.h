// Animation of the online table: the single-device table's effects (table/effects.h) on views
// of its own, with the seats turned so that the local seat sits at the bottom. It listens to
// the online table's events and follows which seats the open decision waits for; it never
// changes the table. Only the local seat's hand is laid out: the other seats' cards wait out
// of sight above the table until they are played.
//
// Views are named by where they stand, not by seat: "Seat0" is the bottom (the local seat),
// "Seat1" right, "Seat2" top, "Seat3" left.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "online/table_mp.h"
#include "platform/geometry.h"
#include "platform/loop.h"
#include "platform/views.h"
#include "table/effects.h"
#include "table/table_listener.h"

namespace online {

class UtilityManagerMP final : public table::TableListener {
 public:
  // mySeat: the local seat as the match seats it (-1 before), read at each event. pace: game
  // seconds per real second. Builds the views at once; the caller makes one only for watched
  // views.
  UtilityManagerMP(platform::Loop& loop, platform::Views& views, const GamePlayManagerMP& table,
                   const int& mySeat, double pace, double turnTime);
  ~UtilityManagerMP() override;
  UtilityManagerMP(const UtilityManagerMP&) = delete;
  UtilityManagerMP& operator=(const UtilityManagerMP&) = delete;

  // After each notice: the seats the open decision waits for (-1: none) and the local hand's
  // playable cards.
  void AfterNotice(int seat1, int seat2) {
    FollowDecision(seat1, seat2);
    TintHand();
  }
  // One seat pulses with its ring, or two during the doubling. A change stops the seats shown
  // before.
  void FollowDecision(int seat1, int seat2);
  // The countdown rings of the seats shown, `elapsed` game seconds into the decision.
  void UpdateRings(double elapsed);

  void ShowActiveTurnPlayer(int seat);
  void StopShowingAnyPlayer();
  void ShowDoublePlayer(int P1, int P2);
  void StopShowingDoublePlayer();
  void ChangeDealerPos(int seat);
  // Lays out the new cards of the given seat's hand, which is the local seat's.
  void CardDistributeEffect(int playerIndex, const Hand& dealt);
  void UseCardEffect(int seat, int cardIndex);
  // The local seat's cards it may play now white, the others grey.
  void HighlightUsableCard(int cardIndex);
  void GreyOutUnsableCard(int cardIndex);
  void FinishTrickEffect(const table::Trick& trick);
  void ResetCardsParent();
  void TrumpOpenEffect();
  void ScoreChangeEffect(int Team, int score);

  // Sound effects ("AudioWonTrick"); nothing plays without one.
  std::function<void(std::string_view)> PlaySound;

  // The seat shown at place `view` (0 bottom, 1 right, 2 top, 3 left) and back.
  int ViewOf(int seat) const;
  platform::ViewId Overlay(int seat) const { return seats_[static_cast<std::size_t>(ViewOf(seat))].FlashFG; }

  float TimeMultiplier = 12;  // degrees of the ring per second of the decision
  platform::ViewId DealerSprite = platform::kNoView;
  platform::ViewId GlowSprite = platform::kNoView;
  platform::ViewId TrumpCardObj = platform::kNoView;
  platform::ViewId LastTurnPlayerSprite = platform::kNoView;
  platform::ViewId LastTurnPlayerSprite1 = platform::kNoView;
  platform::ViewId TrickCardHolder = platform::kNoView;
  std::vector<platform::ViewId> List_TrickCardHolder;
  int CardViewSortingOrderIndex = 0;
  int trickno = 0;

  // Table events.
  void OnDealer(int seat) override { ChangeDealerPos(seat); }
  void OnDeal(int stage, const std::array<Hand, 4>& cards) override;
  void OnBid(int, int) override { StopShowingAnyPlayer(); }
  void OnPass(int) override { StopShowingAnyPlayer(); }
  void OnPlay(int seat, const CardDetail& card) override;
  void OnReveal(int) override { TrumpOpenEffect(); }
  // The declarer's reveal shows the no-trump card.
  void OnSingleHand(int) override { TrumpOpenEffect(); }
  void OnTrick(const table::Trick& trick) override;
  void OnRound(const table::Round& round, int multiplier, const table::Score& score,
               std::string_view text) override;

 private:
  struct SeatViews {
    platform::ViewId Root = platform::kNoView, PlayerFrame = platform::kNoView,
                     FlashFG = platform::kNoView, TeamPoints = platform::kNoView,
                     TxtMyTeamPoints = platform::kNoView;
  };
  void CreateViews();
  void NewTrickHolder();
  platform::Vec3 SeatPoint(int seat) const;
  platform::Sequence GotPoints(platform::Vec3 pos1, platform::Vec3 pos2, int points,
                               int winner, int teamPoints);
  void ShowSeat(int seat);
  void TintHand();

  platform::Loop& loop_;
  platform::Views& v_;
  const GamePlayManagerMP& table_;
  const int& mySeat_;
  const double pace_;
  const double turnTime_;
  platform::TimerGroup timers_;
  platform::TimerGroup revealTimers_;  // the hand's reveal, stopped when the cards are gathered
  table::effects::PopUps popUps_;
  platform::ViewId root_ = platform::kNoView, canvas_ = platform::kNoView,
                   allCards_ = platform::kNoView;
  std::array<SeatViews, 4> seats_{};
  std::array<CardDetail, table::kDeckSize> cards_;  // the cards' views, by CardIndex
  Hand hand_;  // the local seat's cards as laid out
  platform::ViewId panel1_ = platform::kNoView, txt1_ = platform::kNoView,
                   panel2_ = platform::kNoView, txt2_ = platform::kNoView;
  platform::ViewId team1Score_ = platform::kNoView, team2Score_ = platform::kNoView,
                   team1Popup_ = platform::kNoView, team2Popup_ = platform::kNoView;
  platform::Vec3 dealerAt_;
  int shown1_ = -1, shown2_ = -1;
  std::uint32_t greyed_ = 0;  // bit i: card i of the hand is shown greyed  // the seats the decision waits for, as last followed
};

}  // namespace online
