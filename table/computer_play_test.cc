#include "table/computer_play.h"

#include <gtest/gtest.h>

#include <vector>

namespace table {
namespace {

// A small table state for one computer decision.
class ComputerPlayTest : public ::testing::Test {
 protected:
  ComputerPlayTest() {
    for (int i = 0; i < 32; ++i) cards_[static_cast<std::size_t>(i)] = MakeCard(i);
  }
  CardRef Card(const char* name) { return &cards_[static_cast<std::size_t>(CardIndexFromName(name))]; }
  void SetHand(std::initializer_list<const char*> names) {
    hand_.clear();
    for (auto* n : names) hand_.push_back(Card(n));
    usable_ = hand_;
  }
  void SetUsable(std::initializer_list<const char*> names) {
    usable_.clear();
    for (auto* n : names) usable_.push_back(Card(n));
  }
  // Cards already in the trick, led by `leader`; the winner is computed with the trump unseen.
  void SetTrick(int leader, std::initializer_list<const char*> names, int winner) {
    trick_ = Trick{};
    trick_.LeadPlayerIndex = leader;
    for (auto* n : names) {
      CardRef c = Card(n);
      if (trick_.List_Cards.empty()) trick_.LeadCardType = c->CardType;
      trick_.List_Cards.push_back(c);
      trick_.Points += c->CardPoint;
    }
    trick_.WinnerIndex = winner;
  }
  void AddFinishedTrick(int leader, std::initializer_list<const char*> names) {
    Trick t;
    t.LeadPlayerIndex = leader;
    for (auto* n : names) {
      if (t.List_Cards.empty()) t.LeadCardType = Card(n)->CardType;
      t.List_Cards.push_back(Card(n));
    }
    t.WinnerIndex = leader;
    round_.List_Tricks.push_back(t);
  }
  ComputerChoice Decide(bool trumpSeen = false, bool bidder = false, int partner = 2) {
    ComputerView v{hand_, usable_, trick_, round_, trumpSeen, bidder, partner, random_};
    return UseCardForAutoTurn(v);
  }
  std::string Played(const ComputerChoice& c) { return c.card ? CardName(*c.card) : "none"; }

  std::array<CardDetail, 32> cards_;
  Hand hand_, usable_;
  Trick trick_;
  Round round_;
  platform::Random random_{3};
};

TEST_F(ComputerPlayTest, FirstLeadIsTheFirstJackEvenTheBiddersTrumpJack) {
  round_.TrumpType = kHearts;
  SetHand({"7S", "JH", "9C", "JC"});
  EXPECT_EQ(Played(Decide(false, true)), "JH");
  EXPECT_EQ(usable_.Count(), 4);  // leading makes the whole hand legal
}

TEST_F(ComputerPlayTest, LaterLeadFallsBackToLowestWeightInHandOrder) {
  round_.TrumpType = kSpades;
  AddFinishedTrick(1, {"7D", "8D", "QD", "KD"});
  // No jack, no nine: lowest weight, earliest in hand order among equals (7H before 7C).
  SetHand({"AS", "7H", "KC", "7C"});
  EXPECT_EQ(Played(Decide()), "7H");
}

TEST_F(ComputerPlayTest, NineIsLedOnlyAfterItsJackWasPlayed) {
  round_.TrumpType = kDiamonds;
  AddFinishedTrick(1, {"7C", "8C", "QC", "KC"});
  SetHand({"9S", "8H", "KH"});
  EXPECT_EQ(Played(Decide()), "8H");  // no safe jack or nine
  AddFinishedTrick(1, {"JS", "7S", "8S", "QS"});
  EXPECT_EQ(Played(Decide()), "9S");
}

TEST_F(ComputerPlayTest, SuitSomebodyCouldNotFollowIsUnsafe) {
  round_.TrumpType = kDiamonds;
  AddFinishedTrick(1, {"7H", "8H", "QC", "KH"});  // somebody could not follow hearts
  SetHand({"JH", "8S"});
  EXPECT_FALSE(ShouldAIUseThisCard(round_, *Card("JH")));
  EXPECT_TRUE(ShouldAIUseThisCard(round_, *Card("8S")));
  EXPECT_EQ(Played(Decide()), "8S");
}

TEST_F(ComputerPlayTest, LeadFollowsTheTricksOfTheRoundAsTheyComeAndGo) {
  round_.TrumpType = kDiamonds;
  AddFinishedTrick(1, {"7C", "8C", "QC", "KC"});
  SetHand({"9H", "JS", "8H"});
  EXPECT_EQ(Played(Decide()), "JS");
  AddFinishedTrick(1, {"7S", "8S", "QH", "KS"});  // spades now unsafe
  EXPECT_EQ(Played(Decide()), "8H");
  AddFinishedTrick(1, {"JH", "7H", "KH", "AH"});  // the heart jack is out
  EXPECT_EQ(Played(Decide()), "9H");
  EXPECT_FALSE(ShouldAIUseThisCard(round_, *Card("JS")));
  EXPECT_TRUE(ShouldAIUseThisCard(round_, *Card("9H")));
  // A fresh round forgets all of it; so does a round whose trick list was cut back.
  const Round kept = round_;
  round_ = Round{};
  round_.TrumpType = kDiamonds;
  AddFinishedTrick(1, {"7C", "8C", "QC", "KC"});
  EXPECT_EQ(Played(Decide()), "JS");
  EXPECT_FALSE(ShouldAIUseThisCard(round_, *Card("9H")));
  round_ = kept;
  EXPECT_EQ(Played(Decide()), "9H");
  round_.List_Tricks.erase_front(2);  // only the heart trick is left
  EXPECT_TRUE(ShouldAIUseThisCard(round_, *Card("9H")));
  EXPECT_TRUE(ShouldAIUseThisCard(round_, *Card("JS")));
}

TEST_F(ComputerPlayTest, TrumpUnknownFourthPositionAsksForTrumpWhenPointsAreAtStake) {
  round_.TrumpType = kClubs;
  SetHand({"7H", "KC"});  // no spades
  SetTrick(1, {"JS", "7S", "8S"}, 1);  // seat 0 plays fourth, opponents winning with points
  const ComputerChoice c = Decide();
  EXPECT_TRUE(c.askTrump);
  EXPECT_EQ(c.card, nullptr);
}

TEST_F(ComputerPlayTest, TrumpUnknownEighthTrickCountsItsExtraPoint) {
  round_.TrumpType = kClubs;
  SetHand({"QS", "JS", "AS"});
  SetUsable({"QS", "JS", "AS"});
  SetTrick(2, {"7S", "8S"}, 3);  // third position, no points in the cards
  EXPECT_EQ(Played(Decide()), "QS");  // nothing at stake: fewest points
  trick_.Points = 1;                  // the eighth trick starts at one point
  EXPECT_EQ(Played(Decide()), "JS");  // first usable jack
}

TEST_F(ComputerPlayTest, KnownTrumpPartnerWinningOnATrumpLeadPlaysOnePointTrump) {
  round_.TrumpType = kHearts;
  SetHand({"8H", "AH", "JH", "7S"});
  SetUsable({"8H", "AH", "JH"});
  SetTrick(1, {"7H", "JH"}, 2);  // hypothetical: partner (seat 2) winning
  trick_.List_Cards[1] = Card("QH");
  EXPECT_EQ(Played(Decide(true)), "AH");
}

TEST_F(ComputerPlayTest, AfterTheRevealASeatHoldingTrumpsPlaysOne) {
  round_.TrumpType = kClubs;
  SetHand({"7H", "KC", "8C"});
  SetUsable({"KC", "8C"});  // the reveal narrowed the legal cards to trumps
  SetTrick(1, {"JS", "7S", "8S"}, 1);
  const ComputerChoice c = Decide(true);
  ASSERT_NE(c.card, nullptr);
  EXPECT_EQ(c.card->CardType, kClubs);
}

TEST_F(ComputerPlayTest, NoTrumpRoundNeverTreatsACardAsTrump) {
  round_.TrumpType = kNoTrump;
  SetHand({"7H", "KC"});
  SetTrick(1, {"JS", "7S", "8S"}, 1);
  const ComputerChoice c = Decide(true, true);
  EXPECT_FALSE(c.askTrump);
  EXPECT_EQ(Played(c), "7H");  // lowest weight, earliest in hand order
}

TEST_F(ComputerPlayTest, EmptyHandGivesNoCard) {
  hand_.clear();
  usable_.clear();
  EXPECT_EQ(Decide().card, nullptr);
}

}  // namespace
}  // namespace table
