#include "online/utility_manager_mp.h"

#include <algorithm>
#include <string>

#include "online/seating.h"
#include "platform/screen_space.h"
#include "table/layout.h"
#include "table/rules.h"

namespace online {

namespace effects = table::effects;
namespace layout = table::layout;
using platform::Vec3;
using platform::ViewId;

namespace {
constexpr platform::Color kOverlayClear = {1, 0.92f, 0.016f, 0};
constexpr Vec3 kAboveTable = {0, 8, 0};
}  // namespace

UtilityManagerMP::UtilityManagerMP(platform::Loop& loop, platform::Views& views,
                                   const GamePlayManagerMP& table, const int& mySeat, double pace,
                                   double turnTime)
    : TimeMultiplier(static_cast<float>(360.0 / turnTime)), loop_(loop), v_(views), table_(table),
      mySeat_(mySeat), pace_(pace), turnTime_(turnTime), timers_(loop), revealTimers_(loop),
      popUps_(views, loop, timers_, pace) {
  CreateViews();
}

UtilityManagerMP::~UtilityManagerMP() {
  revealTimers_.CancelAll();
  timers_.CancelAll();
  v_.Destroy(root_);
  v_.Destroy(canvas_);
}

void UtilityManagerMP::CreateViews() {
  const auto place = [&](std::string_view name, ViewId parent, Vec3 at) {
    const ViewId id = v_.Create(name, parent, platform::Space::kWorld);
    v_.SetPosition(id, at);
    return id;
  };
  root_ = v_.Create("TableMP", platform::kNoView, platform::Space::kWorld);
  canvas_ = v_.Create("CanvasMP", platform::kNoView, platform::Space::kCanvas);
  allCards_ = place("AllCards", root_, {});
  const auto& deck = table::FreshDeck();
  for (std::size_t i = 0; i < cards_.size(); ++i) {
    CardDetail& c = cards_[i];
    c = deck[i];
    c.CardSprite = place("Card_" + table::CardName(c), allCards_, kAboveTable);
    v_.SetPicture(c.CardSprite, table::CardPictureName(c));
    c.CardPintsBG = v_.Create("CardPintsBG", c.CardSprite, platform::Space::kWorld);
    c.TxtPoints = v_.Create("TxtPoints", c.CardPintsBG, platform::Space::kWorld);
    c.CardStartScale = {0.45f, 0.45f, 1};
    c.ReSetCardDetail(v_);
  }
  for (int view = 0; view < 4; ++view) {
    const layout::SeatLayout& at = layout::kSeats[static_cast<std::size_t>(view)];
    SeatViews& s = seats_[static_cast<std::size_t>(view)];
    const std::string n = "Seat" + std::to_string(view);
    s.Root = place(n, root_, at.root);
    s.PlayerFrame = place(n + ".PlayerFrame", s.Root, at.frame);
    s.FlashFG = place(n + ".FlashFG", s.Root, at.frame);
    v_.SetTint(s.FlashFG, kOverlayClear);
    s.TeamPoints = place(n + ".TeamPoints", s.Root, at.teamPoints);
    v_.SetActive(s.TeamPoints, false);
    s.TxtMyTeamPoints = place(n + ".TxtMyTeamPoints", s.TeamPoints, {});
  }
  DealerSprite = place("DealerSprite", root_, {});
  GlowSprite = place("GlowSprite", root_, {0, 100, 0});
  v_.SetSortingOrder(GlowSprite, layout::kGlowOrder);
  TrumpCardObj = place("TrumpCardObj", root_, layout::kTrumpCard);
  v_.SetSortingOrder(TrumpCardObj, layout::kTrumpCardOrder);
  const auto label = [&](std::string_view name, ViewId parent, Vec3 at) {
    const ViewId id = v_.Create(name, parent, platform::Space::kCanvas);
    v_.SetPosition(id, at);
    return id;
  };
  panel1_ = label("Panel1GotPoints", canvas_, {});
  v_.SetActive(panel1_, false);
  txt1_ = label("Txt1GotPoints", panel1_, {});
  panel2_ = label("Panel2GotPoints", canvas_, {});
  v_.SetActive(panel2_, false);
  txt2_ = label("Txt2GotPoints", panel2_, {});
  team1Score_ = label("TxtTeam1Score", canvas_, layout::kTxtTeam1Score);
  team2Score_ = label("TxtTeam2Score", canvas_, layout::kTxtTeam2Score);
  team1Popup_ = label("TxtTeam1ScorePopup", canvas_, layout::kTxtTeam1ScorePopup);
  team2Popup_ = label("TxtTeam2ScorePopup", canvas_, layout::kTxtTeam2ScorePopup);
  NewTrickHolder();
}

int UtilityManagerMP::ViewOf(int seat) const { return ViewOfSeat(seat, std::max(mySeat_, 0)); }

Vec3 UtilityManagerMP::SeatPoint(int seat) const {
  return layout::kSeats[static_cast<std::size_t>(ViewOf(seat))].root;
}

void UtilityManagerMP::NewTrickHolder() {
  TrickCardHolder = v_.Create("TrickCardHolder" + std::to_string(trickno), root_,
                              platform::Space::kWorld);
  ++trickno;
  v_.SetPosition(TrickCardHolder, {0, 0, 0});
  List_TrickCardHolder.push_back(TrickCardHolder);
}

// ---- The seats the decision waits for ----

void UtilityManagerMP::FollowDecision(int seat1, int seat2) {
  if (seat1 == shown1_ && seat2 == shown2_) return;
  StopShowingAnyPlayer();
  StopShowingDoublePlayer();
  shown1_ = seat1;
  shown2_ = seat2;
  if (seat1 >= 0 && seat2 >= 0) {
    ShowDoublePlayer(seat1, seat2);
  } else if (seat1 >= 0) {
    ShowActiveTurnPlayer(seat1);
  }
}

void UtilityManagerMP::UpdateRings(double elapsed) {
  const float arc = static_cast<float>(std::min(elapsed, turnTime_)) * TimeMultiplier;
  for (int s : {shown1_, shown2_}) {
    if (s >= 0) v_.SetFloat(Overlay(s), "_Arc1", arc);
  }
}

void UtilityManagerMP::ShowSeat(int seat) {
  const SeatViews& s = seats_[static_cast<std::size_t>(ViewOf(seat))];
  effects::HighlightSeat(v_, s.PlayerFrame, s.FlashFG);
  v_.SetFloat(s.FlashFG, "_Arc1", 360);  // the ring starts full
}

void UtilityManagerMP::ShowActiveTurnPlayer(int seat) {
  ShowSeat(seat);
  LastTurnPlayerSprite = Overlay(seat);
}

void UtilityManagerMP::StopShowingAnyPlayer() {
  if (LastTurnPlayerSprite != platform::kNoView) effects::StopHighlight(v_, LastTurnPlayerSprite);
}

void UtilityManagerMP::ShowDoublePlayer(int P1, int P2) {
  ShowSeat(P1);
  LastTurnPlayerSprite = Overlay(P1);
  ShowSeat(P2);
  LastTurnPlayerSprite1 = Overlay(P2);
}

void UtilityManagerMP::StopShowingDoublePlayer() {
  if (LastTurnPlayerSprite1 != platform::kNoView) effects::StopHighlight(v_, LastTurnPlayerSprite1);
}

// ---- The deal, the dealer and the hand ----

void UtilityManagerMP::ChangeDealerPos(int seat) {
  const int view = ViewOf(seat);
  const Vec3 pos = layout::DealerMarkerPoint(view);
  effects::SlideDealerMarker(v_, DealerSprite, seats_[static_cast<std::size_t>(view)].Root,
                             layout::kSeats[static_cast<std::size_t>(view)].root, dealerAt_, pos,
                             0.5f);
  dealerAt_ = pos;
}

void UtilityManagerMP::OnDeal(int stage, const std::array<Hand, 4>& cards) {
  if (stage == 1) ResetCardsParent();
  if (mySeat_ >= 0) CardDistributeEffect(mySeat_, cards[static_cast<std::size_t>(mySeat_)]);
}

void UtilityManagerMP::CardDistributeEffect(int playerIndex, const Hand& dealt) {
  if (playerIndex != mySeat_) return;  // the others' cards stay out of sight
  for (CardRef c : dealt) hand_.push_back(&cards_[static_cast<std::size_t>(c->CardIndex)]);
  const Hand fresh = effects::TakeNewCards(hand_);
  if (!fresh.empty()) revealTimers_.Keep(effects::Reveal(loop_, v_, hand_, fresh, pace_));
}

void UtilityManagerMP::ResetCardsParent() {
  revealTimers_.CancelAll();
  for (CardDetail& c : cards_) {
    v_.SetParent(c.CardSprite, allCards_);
    v_.SetPosition(c.CardSprite, kAboveTable);
    c.ReSetCardDetail(v_);
  }
  for (ViewId h : List_TrickCardHolder) v_.Destroy(h);
  List_TrickCardHolder.clear();
  NewTrickHolder();
  hand_.clear();
  greyed_ = 0;
  CardViewSortingOrderIndex = 0;
  for (const SeatViews& s : seats_) v_.SetActive(s.TeamPoints, false);
}

// ---- Play ----

// Greyed are the cards the local seat holds but may not play on its open turn; recomputed
// after each notice, since a reveal narrows the choice within the turn.
void UtilityManagerMP::TintHand() {
  std::uint32_t grey = 0;
  if (mySeat_ >= 0 && table_.SeatToPlay() == mySeat_) {
    for (CardRef c : hand_) {
      if (!table_.CanUseCard(mySeat_, c->CardIndex)) grey |= std::uint32_t{1} << c->CardIndex;
    }
  }
  if (grey == greyed_) return;
  for (CardRef c : hand_) {
    if ((grey >> c->CardIndex) & 1u) {
      GreyOutUnsableCard(c->CardIndex);
    } else {
      HighlightUsableCard(c->CardIndex);
    }
  }
  greyed_ = grey;
}

void UtilityManagerMP::HighlightUsableCard(int cardIndex) {
  v_.SetTint(cards_[static_cast<std::size_t>(cardIndex)].CardSprite, platform::Color::White());
}

void UtilityManagerMP::GreyOutUnsableCard(int cardIndex) {
  v_.SetTint(cards_[static_cast<std::size_t>(cardIndex)].CardSprite, platform::Color::Grey());
}

void UtilityManagerMP::OnPlay(int seat, const CardDetail& card) {
  StopShowingAnyPlayer();
  UseCardEffect(seat, card.CardIndex);
}

void UtilityManagerMP::UseCardEffect(int seat, int cardIndex) {
  CardDetail& c = cards_[static_cast<std::size_t>(cardIndex)];
  const int view = ViewOf(seat);
  if (view == 0) hand_.remove(&c);
  effects::FlyIntoTrick(v_, c, SeatPoint(seat), view, TrickCardHolder, CardViewSortingOrderIndex++);
  if (view == 0) effects::SortRow(v_, hand_);
}

void UtilityManagerMP::OnTrick(const table::Trick& trick) { FinishTrickEffect(trick); }

void UtilityManagerMP::FinishTrickEffect(const table::Trick& trick) {
  const int winner = trick.WinnerIndex;
  if (winner < 0) return;
  const Vec3 pos1 = SeatPoint(winner);
  const Vec3 pos2 = SeatPoint(table::PartnerOf(winner));
  effects::CollectTrick(v_, TrickCardHolder, pos1);
  const table::Round& r = table_.CurrentRound;
  const int teamPoints = table::TeamOf(winner) == 1 ? r.Team1TotalPoints : r.Team2TotalPoints;
  timers_.Keep(GotPoints(pos1, pos2, trick.Points, winner, teamPoints));
  NewTrickHolder();
  CardViewSortingOrderIndex = 0;
}

platform::Sequence UtilityManagerMP::GotPoints(Vec3 pos1, Vec3 pos2, int points, int winner,
                                               int teamPoints) {
  // The panels live on the canvas: their points are the screen points of the two seats.
  const Vec3 at1 = platform::ScreenSpace::WorldToCanvas(pos1);
  const Vec3 at2 = platform::ScreenSpace::WorldToCanvas(pos2);
  co_await loop_.Wait(0.3 / pace_);
  if (PlaySound) PlaySound("AudioWonTrick");
  co_await loop_.Wait(1.2 / pace_);
  const std::string text = std::to_string(points);
  v_.SetText(txt1_, text);
  v_.SetText(txt2_, text);
  v_.SetPosition(panel1_, at1);
  v_.SetPosition(panel2_, at2);
  popUps_.PopUp(panel1_, layout::kPointsPopUpHold);
  popUps_.PopUp(panel2_, layout::kPointsPopUpHold);
  // The winners' team labels.
  for (int s : {winner, table::PartnerOf(winner)}) {
    const SeatViews& seat = seats_[static_cast<std::size_t>(ViewOf(s))];
    v_.SetText(seat.TxtMyTeamPoints, std::to_string(teamPoints));
    v_.SetActive(seat.TeamPoints, true);
  }
}

void UtilityManagerMP::TrumpOpenEffect() {
  effects::TrumpOpen(v_, TrumpCardObj, GlowSprite, layout::kTrumpCard);
}

// ---- The score ----

void UtilityManagerMP::OnRound(const table::Round& round, int, const table::Score& score,
                               std::string_view) {
  const int team = round.BiddingTeam == 1 ? 1 : 2;
  ScoreChangeEffect(team, team == 1 ? score.Team1Score : score.Team2Score);
}

void UtilityManagerMP::ScoreChangeEffect(int Team, int score) {
  const ViewId popup = Team == 1 ? team1Popup_ : team2Popup_;
  const ViewId board = Team == 1 ? team1Score_ : team2Score_;
  timers_.Keep(effects::ScoreChange(loop_, v_, popup, pace_, [this, popup, board, score] {
    v_.SetText(popup, std::to_string(score));
    v_.SetText(board, std::to_string(score));
  }));
}

}  // namespace online
