#include "table/rules.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <vector>

namespace table {
namespace {

using Json = nlohmann::json;

CardDetail C(const char* name) { return MakeCard(CardIndexFromName(name)); }

TEST(RulesTest, TrickWinnerRule) {
  struct Case {
    const char *highest, *card;
    bool trumpSeen;
    int trump;
    bool wins;
  } cases[] = {
      {"9S", "JS", false, 1, true},    // same suit, stronger
      {"JS", "9S", false, 1, false},   // same suit, weaker
      {"AS", "7H", false, 1, false},   // a trump before the reveal has no power
      {"AS", "7H", true, 1, true},     // after it, any trump beats a plain card
      {"7H", "AS", true, 1, false},    // a plain card never beats a trump
      {"9H", "JH", true, 1, true},     // trump over trump by weight
      {"JH", "9H", true, 1, false},
      {"AS", "JC", true, 1, false},    // off-suit, no trump: nothing
      {"AS", "7H", true, -1, false},   // no-trump round: no card is a trump
      {"TD", "AD", false, 3, true},    // A beats 10
      {"KD", "TD", false, 3, true},    // 10 beats K
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.highest) + " vs " + c.card);
    EXPECT_EQ(CheckForHighestCard(C(c.highest), C(c.card), c.trumpSeen, c.trump), c.wins);
  }
}

TEST(RulesTest, EarlyDecisionTestsFailureFirst) {
  struct Case {
    int team, bid, p1, p2, want;
  } cases[] = {
      {1, 16, 0, 14, 2},   // 29 - 14 = 15 < 16
      {1, 16, 0, 13, 0},
      {1, 16, 16, 0, 1},
      {2, 20, 10, 0, 1},   // 29 - 10 = 19 < 20
      {2, 20, 0, 20, 2},
      {2, 20, 9, 19, 0},
      {1, 28, 0, 2, 2},    // 27 < 28
      {1, 16, 16, 14, 2},  // both hold: failure is tested first
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DecidedWinner(c.team, c.bid, c.p1, c.p2), c.want)
        << c.team << " " << c.bid << " " << c.p1 << ":" << c.p2;
  }
}

Round MakeRound(int team, int bid, int p1, int p2, int winnerTeam, std::initializer_list<int> winners) {
  Round r;
  r.BiddingTeam = team;
  r.HighestBid = bid;
  r.Team1TotalPoints = p1;
  r.Team2TotalPoints = p2;
  r.WinnerTeam = winnerTeam;
  for (int w : winners) {
    Trick t;
    t.WinnerIndex = w;
    r.List_Tricks.push_back(t);
  }
  return r;
}

TEST(RulesTest, BonusRules) {
  // Bidders take every trick of a round decided early in their favour: doubled.
  EXPECT_EQ(ApplyBonusRules(MakeRound(1, 16, 16, 0, 1, {0, 2, 0}), 1), 2);
  // Decided early for them but the opponents took a trick: unchanged.
  EXPECT_EQ(ApplyBonusRules(MakeRound(1, 16, 18, 3, 1, {0, 1, 2}), 1), 1);
  // Team 2 bids 20, doubled, ends with 9: 9 < 10, doubled again.
  EXPECT_EQ(ApplyBonusRules(MakeRound(2, 20, 20, 9, 1, {0, 1}), 2), 4);
  // Bid 17 and 8 points: 17 / 2 = 8, not below.
  EXPECT_EQ(ApplyBonusRules(MakeRound(1, 17, 8, 21, 0, {0, 1, 2, 3, 0, 1, 2, 3}), 1), 1);
  // Redoubled and below half: at most 8.
  EXPECT_EQ(ApplyBonusRules(MakeRound(1, 28, 5, 10, 2, {1}), 4), 8);
}

TEST(RulesTest, OnlineBonusRules) {
  struct Case {
    const char* what;
    Round round;
    int multiplier;
    bool singleHand;
    int want;
  } cases[] = {
      {"single hand, undoubled", MakeRound(1, 20, 5, 0, 0, {0, 0}), 1, true, 3},
      {"single hand, doubled", MakeRound(2, 16, 0, 16, 2, {1, 1, 1}), 2, true, 3},
      {"single hand, redoubled and lost", MakeRound(1, 24, -1, 3, 0, {1}), 4, true, 3},
      {"every trick of an early win", MakeRound(1, 16, 16, 0, 1, {0, 2, 0}), 1, false, 2},
      {"early win, a trick lost", MakeRound(1, 16, 18, 3, 1, {0, 1, 2}), 1, false, 1},
      {"doubled early win of every trick", MakeRound(1, 16, 16, 0, 1, {0, 2, 0}), 2, false, 2},
      {"below half, undoubled", MakeRound(2, 20, 20, 9, 1, {0, 1}), 1, false, 2},
      {"below half, doubled", MakeRound(2, 20, 20, 9, 1, {0, 1}), 2, false, 2},
      {"below half, redoubled", MakeRound(1, 28, 5, 10, 2, {1}), 4, false, 4},
      {"bid 17 and 8: not below 8", MakeRound(1, 17, 8, 21, 0, {0, 1, 2, 3, 0, 1, 2, 3}), 1, false, 1},
      {"bid 17 and 7", MakeRound(1, 17, 7, 22, 0, {0, 1, 2, 3, 0, 1, 2, 3}), 1, false, 2},
      {"full round made", MakeRound(2, 18, 10, 19, 0, {0, 1, 2, 3, 0, 1, 2, 3}), 1, false, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ApplyOnlineBonusRules(c.round, c.multiplier, c.singleHand), c.want) << c.what;
  }
}

TEST(RulesTest, SingleHandTurnsAndLoss) {
  // The turn order of a trick led by each seat, with and without a single hand by `declarer`.
  struct Case {
    int leader, declarer;
    bool singleHand;
    std::vector<int> order;
  } cases[] = {
      {0, 0, false, {0, 1, 2, 3}},
      {2, 2, true, {2, 3, 1}},  // seat 0, the partner, is skipped after seat 3
      {0, 0, true, {0, 1, 3}},
      {1, 1, true, {1, 2, 0}},
      {3, 3, true, {3, 0, 2}},
      {3, 1, false, {3, 0, 1, 2}},
  };
  for (const Case& c : cases) {
    std::vector<int> got = {c.leader};
    for (int seat = NextSeatInTrick(c.leader, c.singleHand, c.declarer); seat != c.leader;
         seat = NextSeatInTrick(seat, c.singleHand, c.declarer)) {
      got.push_back(seat);
      if (got.size() > 4) break;
    }
    EXPECT_EQ(got, c.order) << c.leader << " " << c.declarer << " " << c.singleHand;
    EXPECT_EQ(static_cast<int>(got.size()), TrickSize(c.singleHand));
  }
  EXPECT_TRUE(MaySingleHand(1, 1, 1, 0));
  EXPECT_FALSE(MaySingleHand(1, 2, 1, 0));  // not on turn
  EXPECT_FALSE(MaySingleHand(3, 3, 1, 0));  // not the bidder
  EXPECT_FALSE(MaySingleHand(1, 1, 1, 1));  // a trick is complete
  EXPECT_FALSE(SingleHandLost(2, 2));
  EXPECT_TRUE(SingleHandLost(0, 2));  // even the partner's trick would lose it
  EXPECT_TRUE(SingleHandLost(3, 2));
}

TEST(RulesTest, WhatFollowsATrick) {
  // MakeRound's bidder is seat 0 unless set: team 1.
  struct Case {
    const char* what;
    Round round;
    bool singleHand;
    int winner;
    AfterTrick next;
    int winnerTeam;
  } cases[] = {
      {"plain, undecided", MakeRound(1, 16, 10, 5, 0, {0, 1}), false, 1, AfterTrick::kNextTrick, 0},
      {"plain, the bid made", MakeRound(1, 16, 16, 0, 0, {0, 2}), false, 2, AfterTrick::kRoundOver, 1},
      {"plain, the bid out of reach", MakeRound(1, 16, 0, 14, 0, {1, 3}), false, 3, AfterTrick::kRoundOver, 2},
      {"eighth trick: undecided whatever the points",
       MakeRound(1, 16, 20, 9, 0, {0, 1, 2, 3, 0, 1, 2, 3}), false, 3, AfterTrick::kRoundOver, 0},
      {"single hand, the declarer wins", MakeRound(1, 20, 9, 0, 0, {0, 0}), true, 0, AfterTrick::kNextTrick, 0},
      {"single hand, an opponent wins", MakeRound(1, 20, 9, 4, 0, {0, 1}), true, 1, AfterTrick::kSingleHandLost, 0},
      {"single hand lost even on the eighth trick",
       MakeRound(1, 16, 20, 2, 0, {0, 0, 0, 0, 0, 0, 0, 3}), true, 3, AfterTrick::kSingleHandLost, 0},
      {"single hand, the bid made", MakeRound(1, 16, 17, 0, 0, {0, 0, 0}), true, 0, AfterTrick::kRoundOver, 1},
  };
  for (const Case& c : cases) {
    const TrickEnd e = DecideAfterTrick(c.round, c.singleHand, c.winner);
    EXPECT_EQ(e.next, c.next) << c.what;
    EXPECT_EQ(e.winnerTeam, c.winnerTeam) << c.what;
  }
}

TEST(RulesTest, LostSingleHandAndTheRoundTotal) {
  struct Case {
    int bidder, bid, p1, p2;
    Json want;  // the round's points after the loss
    int saved;
  } cases[] = {{0, 16, 3, 2, {-1, 2}, 3}, {2, 20, 0, 4, {-1, 4}, 0}, {1, 18, 5, 7, {5, -1}, 7},
               {3, 24, 0, 0, {0, -1}, 0}};
  for (const Case& c : cases) {
    Round r = MakeRound(TeamOf(c.bidder), c.bid, c.p1, c.p2, 0, {});
    r.HighestBidderIndex = c.bidder;
    EXPECT_EQ(LoseSingleHand(r), c.saved) << c.bidder;
    EXPECT_EQ(Json::array({r.Team1TotalPoints, r.Team2TotalPoints}), c.want) << c.bidder;
    EXPECT_EQ(RoundTotalText(r, true, c.saved), std::to_string(c.saved) + " / " + std::to_string(c.bid));
    // The same -1 outside a single hand is shown as it stands.
    EXPECT_EQ(RoundTotalText(r, false, c.saved), "-1 / " + std::to_string(c.bid));
  }
  EXPECT_EQ(RoundTotalText(MakeRound(2, 17, 12, 19, 0, {}), true, 5), "19 / 17");  // a won one
  EXPECT_EQ(RoundTotalText(MakeRound(1, 17, 12, 19, 0, {}), false, 0), "12 / 17");
}

TEST(RulesTest, MatchEndAndWinner) {
  Score s;
  EXPECT_FALSE(IsGameOver(s));
  s.Team1Score = 3;
  EXPECT_TRUE(IsGameOver(s));
  s.Team1Score = -3;
  EXPECT_TRUE(IsGameOver(s));
  s.Team1Score = 2;
  s.Team2Score = -2;
  EXPECT_FALSE(IsGameOver(s));
  for (int i = 0; i < 7; ++i) s.List_Rounds.push_back(Round{});
  EXPECT_TRUE(IsGameOver(s));
  struct Case {
    int t1, t2, want;
  } cases[] = {{3, 0, 1}, {0, -3, 1}, {1, 1, 0}, {-1, 2, 2}, {0, 3, 2}, {-3, -1, 2}, {2, 1, 1}};
  for (const Case& c : cases) EXPECT_EQ(MatchWinner(c.t1, c.t2), c.want) << c.t1 << ":" << c.t2;
  EXPECT_EQ(MatchResultText(0, 0), "Draw");
  EXPECT_EQ(MatchResultText(0, 1), "@ãO");
  EXPECT_EQ(RoundResultText(2, false, 0), "Red Team Lost");
  EXPECT_EQ(RoundResultText(1, true, 1), "nIlI $Im jIt gšR");
}

TEST(RulesTest, ComputerAuctionDecision) {
  struct Case {
    std::vector<const char*> hand;
    int currentBid, holder, challenger;
    bool bid;
    int trump;  // -1: drawn at random
  } cases[] = {
      {{"JS", "9S", "JH", "7D"}, 0, -1, -1, true, -1},    // 8 points, nobody bid: opens
      {{"JS", "9S", "JH", "AD"}, 20, 0, 2, true, 4},      // 9 points at 20: bid, no trump
      {{"JS", "9S", "JH", "AD"}, 21, 0, 2, false, 0},     // 9 points at 21, no long suit: pass
      {{"7S", "8S", "QH", "TD"}, 0, -1, -1, false, 0},    // 1 point: pass
      {{"JS", "7S", "8S", "AD"}, 18, 1, 3, true, 0},      // long spades with the jack below 19
      {{"JS", "7S", "8S", "AD"}, 19, 1, 3, false, 0},     // not below 19 any more
      {{"JS", "JH", "7C", "8D"}, 16, 1, 3, true, -1},     // two jacks at 16: random trump
      {{"JS", "JH", "7C", "8D"}, 17, 1, 3, false, 0},
      {{"JS", "AH", "7C", "8D"}, 0, -1, -1, true, -1},    // 4 points, nobody bid yet: opens
      {{"JS", "7H", "7C", "8D"}, 0, -1, -1, false, 0},    // 3 points: never
      {{"JS", "JH", "7C", "8D"}, 16, 2, 2, false, 0},     // the partner took it over: pass
  };
  for (const Case& c : cases) {
    CardDetail cards[4];
    Hand hand;
    for (int i = 0; i < 4; ++i) {
      cards[i] = MakeCard(CardIndexFromName(c.hand[static_cast<std::size_t>(i)]));
      hand.push_back(&cards[i]);
    }
    platform::Random r(5);
    const AutoBid d = DecideAutoBid(hand, c.currentBid, c.holder, c.challenger, 2, r);
    SCOPED_TRACE(std::string(c.hand[0]) + c.hand[1] + c.hand[2] + c.hand[3] + " at " +
                 std::to_string(c.currentBid));
    EXPECT_EQ(d.bid, c.bid);
    if (c.bid && c.trump >= 0) {
      EXPECT_EQ(d.trumpChoice, c.trump);
    }
    if (c.bid && c.trump < 0) {
      EXPECT_GE(d.trumpChoice, 0);
      EXPECT_LE(d.trumpChoice, 5);
    }
  }
}

}  // namespace
}  // namespace table
