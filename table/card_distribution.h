// The deck: the shuffle, the deal in two stages of four cards to each seat, the seventh-card
// trump, and the redeal when one seat holds all four jacks. The face-down cards that fly to the
// seats are presentation only.
#pragma once

#include <array>

#include "platform/loop.h"
#include "platform/views.h"
#include "table/records.h"

namespace table {

class Table;

class CardDistribution {
 public:
  explicit CardDistribution(Table& table);
  void OnTableLoaded();

  void SortCard();
  void CardsFirstDistribution();
  void CardSecondDistrubution();
  void DistributeCards_(int stage);
  int DidAnyPlayerGot4Jack() const;
  void RestartRoundOn4Jack(int playerIndex);
  void HideFakeCard(platform::ViewId sprite, float time);
  void ResetCards();

  Deck List_CardsList;
  platform::ViewId AllCards = platform::kNoView;
  platform::ViewId AllFakeCards = platform::kNoView;
  std::array<platform::ViewId, 28> List_FakeCards{};

 private:
  void FirstStageGather();
  void FirstStageDone();
  platform::Sequence FakeCardFlights();
  void RestartRound();
  Table& t_;
  std::size_t fakeNext_ = 0;
};

}  // namespace table
