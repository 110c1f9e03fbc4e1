#include "table/card_distribution.h"

#include <algorithm>
#include <string>

#include "platform/log.h"
#include "table/layout.h"
#include "table/table.h"

namespace table {

using platform::Tween;
using platform::Vec3;

namespace {
// Where the deck's holder stands while it deals: the fake cards fly from the table's centre,
// so their points in the holder are measured from here.
constexpr Vec3 kDeckPoint = {0.1f, 0, 0};
}  // namespace

CardDistribution::CardDistribution(Table& table) : t_(table) {}

void CardDistribution::OnTableLoaded() {
  for (std::size_t i = 0; i < List_FakeCards.size(); ++i) {
    const platform::ViewId f = t_.CreateView("FakeCard", AllFakeCards);
    List_FakeCards[i] = f;
    if (!t_.Watched()) continue;
    t_.views.SetPicture(f, "card_back");
    // Each card is shifted slightly so the pile shows an edge: card 27 sits at (-0.135, 0.135).
    // Sorting orders run from -200 to -173, below the flying cards, which use 1 and up.
    t_.views.SetPosition(f, {-0.005f * static_cast<float>(i), 0.005f * static_cast<float>(i), 0});
    t_.views.SetSortingOrder(f, static_cast<int>(i) - 200);
  }
  SortCard();
}

// A fixed deck replaces the whole list and skips the shuffle, so its order is exactly the order
// dealt. Otherwise each position swaps with one drawn from itself or a later position, which needs
// all cards back in the list first.
void CardDistribution::SortCard() {
  if (const auto* fixed = t_.NextFixedDeck()) {
    List_CardsList.clear();
    for (int idx : *fixed) List_CardsList.push_back(&t_.Card(idx));
    return;
  }
  const int n = List_CardsList.Count();
  for (int i = 0; i <= n - 2; ++i) {
    const int j = t_.random.Range(i, n - 1);
    std::swap(List_CardsList[static_cast<std::size_t>(i)], List_CardsList[static_cast<std::size_t>(j)]);
  }
}

void CardDistribution::CardsFirstDistribution() {
  t_.SetPhase(Phase::kDeal);
  // The steps of a deal are chained delayed calls rather than a timed sequence: every deal
  // runs them, and a sequence's frame is an allocation.
  t_.timers.Invoke(0.5, [this] { FirstStageGather(); });
}

void CardDistribution::FirstStageGather() {
  if (t_.Watched()) {
    t_.views.SetPosition(AllFakeCards, SeatPosition(t_.gamePlay.dealerIndex));
    // A whole turn each deal: the last deal left the deck at -360.
    t_.views.SetRotation(AllFakeCards, 0);
    Tween move;
    move.kind = Tween::Kind::kMove;
    move.to = kDeckPoint;
    move.duration = 0.3f;
    t_.views.Animate(AllFakeCards, move);
    Tween turn;
    turn.kind = Tween::Kind::kRotate;
    turn.to = {-360, 0, 0};
    turn.duration = 0.5f;
    t_.views.Animate(AllFakeCards, turn);
  }
  t_.timers.Invoke(0.5, [this] {
    DistributeCards_(1);
    t_.timers.Invoke(2.0, [this] { FirstStageDone(); });
  });
}

void CardDistribution::FirstStageDone() {
  const int jacks = DidAnyPlayerGot4Jack();
  if (jacks == -1) {
    t_.bidding.StartBidding();
  } else {
    RestartRoundOn4Jack(jacks);
  }
}

void CardDistribution::CardSecondDistrubution() {
  t_.SetPhase(Phase::kDeal);
  DistributeCards_(2);
  t_.gamePlay.ShowPlayerPoints();
  const int jacks = DidAnyPlayerGot4Jack();
  t_.timers.Invoke(3.0, [this, jacks] {
    if (jacks == -1) {
      t_.gamePlay.StartRound();
    } else {
      RestartRoundOn4Jack(jacks);
    }
  });
}

void CardDistribution::DistributeCards_(int stage) {
  std::array<Hand, 4> dealt;
  // Four cards from the front of the deck to each seat in turn, starting at seat 0.
  std::size_t next = 0;
  for (int s = 0; s < kSeats; ++s) {
    const std::size_t n = std::min<std::size_t>(4, List_CardsList.size() - next);
    const CardRef* from = List_CardsList.begin() + next;
    t_.Seat(s).List_PlayerCards.append(from, n);
    dealt[static_cast<std::size_t>(s)].append(from, n);
    next += n;
  }
  List_CardsList.erase_front(next);
  if (t_.listener) t_.listener->OnDeal(stage, dealt);
  Round& round = t_.gamePlay.CurrentRound;
  const int bidder = round.HighestBidderIndex;
  if (round.Is7thCard && t_.Seat(bidder).List_PlayerCards.Count() > 6) {
    const CardDetail& seventh = *t_.Seat(bidder).List_PlayerCards[6];
    round.TrumpType = seventh.CardType;
    t_.views.SetPicture(t_.ui.Img7thCard, CardPictureName(seventh));
    static constexpr const char* kTexts[] = {"Spade Trump", "Heart Trump", "Club Trump",
                                             "Diamond Trump"};
    t_.SetText(t_.ui.Txt7thCardType, kTexts[seventh.CardType]);
    if (t_.listener) t_.listener->OnTrumpSuit(round.TrumpType);
  }
  t_.utility.CardDistributeEffect(t_.Seat(0).List_PlayerCards);
  if (t_.Watched()) t_.timers.Keep(FakeCardFlights());
}

platform::Sequence CardDistribution::FakeCardFlights() {
  const Round& round = t_.gamePlay.CurrentRound;
  for (int r = 0; r < 4; ++r) {
    for (int s = 0; s < 4; ++s) {
      const platform::ViewId f = List_FakeCards[fakeNext_ % List_FakeCards.size()];
      t_.views.SetPosition(f, Vec3{} - kDeckPoint);
      t_.views.SetSortingOrder(f, r * s + 1);
      Tween move;
      move.kind = Tween::Kind::kMove;
      move.to = SeatPosition(s) - kDeckPoint;
      move.duration = 0.5f;
      t_.views.Animate(f, move);
      HideFakeCard(f, 0.5f);
      if (round.Is7thCard && s == 0 && round.HighestBidderIndex == 0 && r == 3) {
        t_.utility.PopUp(t_.ui.Panel7thTrump, layout::k7thTrumpHold);
      }
      ++fakeNext_;  // the flown card goes to the end of the stack
      co_await t_.loop.Wait(0.05);
    }
    co_await t_.loop.Wait(0.1);
  }
}

// Returns the first seat holding four cards of number 11, or -1 when there is none.
int CardDistribution::DidAnyPlayerGot4Jack() const {
  for (int s = 0; s < kSeats; ++s) {
    int jacks = 0;
    for (CardRef c : t_.Seat(s).List_PlayerCards) jacks += c->CardNumber == 11 ? 1 : 0;
    if (jacks == 4) return s;
  }
  return -1;
}

void CardDistribution::RestartRoundOn4Jack(int playerIndex) {
  if (t_.listener) t_.listener->OnFourJacks(playerIndex);
  if (t_.Watched()) {
    t_.SetText(t_.ui.TxtPlayerWIth4Jack,
               t_.gamePlay.List_AllPlayers[static_cast<std::size_t>(playerIndex)].name +
                   " Got Four Jack \n Starting New Round");
  }
  t_.Show(t_.ui.PanelPlayerGot4Jack);
  t_.timers.Invoke(2.5, [this] { RestartRound(); });
}

void CardDistribution::RestartRound() {
  t_.Hide(t_.ui.PanelPlayerGot4Jack);
  // A cancelled deal starts from a fresh round: no seventh-card trump, no doubling carried over.
  GamePlayManager& g = t_.gamePlay;
  g.CurrentRound = Round{};
  g.ScoreMultiplayer = 1;
  g.OneTimeCheckAfterMarraige = true;
  t_.Hide(t_.ui.PanelScoreMultiplier);
  g.ResetRoundDeatil();
}

void CardDistribution::HideFakeCard(platform::ViewId sprite, float time) {
  Tween fade;
  fade.kind = Tween::Kind::kTint;
  fade.color = {1, 1, 1, 0};
  // No fade is visible: with zero duration the card turns transparent at once after the delay,
  // which callers set to the flight time. ResetCards restores the tint.
  fade.duration = 0;
  fade.delay = time;
  t_.views.Animate(sprite, fade);
}

void CardDistribution::ResetCards() {
  for (int s = 0; s < kSeats; ++s) {
    PlayerDetail& seat = t_.Seat(s);
    for (CardRef c : seat.List_PlayerCards) {
      List_CardsList.push_back(c);
      if (t_.Watched()) t_.views.SetParent(c->CardSprite, AllCards);
    }
    seat.List_PlayerCards.clear();
    seat.List_UsableCard.clear();
  }
  if (t_.Watched()) {
    t_.views.SetPosition(AllFakeCards, {0, 8, 0});
    t_.views.SetRotation(AllFakeCards, 0);
    for (std::size_t j = 0; j < List_FakeCards.size(); ++j) {
      const platform::ViewId f = List_FakeCards[j];
      t_.views.SetPosition(f, {-0.005f * static_cast<float>(j), 0.005f * static_cast<float>(j), 0});
      t_.views.SetSortingOrder(f, static_cast<int>(j) - 200);
      t_.views.SetTint(f, platform::Color::White());
    }
    fakeNext_ = 0;
    for (CardRef c : List_CardsList) {
      t_.views.SetParent(c->CardSprite, AllCards);
      t_.views.SetPosition(c->CardSprite, {0, 8, 0});
      c->ReSetCardDetail(t_.views);
    }
  } else {
    for (CardRef c : List_CardsList) {
      c->isCardUsable = false;
      c->LaidOut = false;
    }
  }
  SortCard();
  CardsFirstDistribution();
}

}  // namespace table
