/*
 * Checks the seat arithmetic, the set-up values of the 32 cards, the card names in both directions
 * and the starting values of new records. The ordering test reaches its cards by name, through
 * CardName, CardIndexFromName and MakeCard, so a mistake in the name tables fails there as well.
 */
#include "table/records.h"

#include <gtest/gtest.h>

#include <set>

namespace table {
namespace {

TEST(RecordsTest, SeatArithmetic) {
  struct Case {
    int seat, next, previous, partner, team;
  };
  for (const Case& c : {Case{0, 1, 3, 2, 1}, Case{1, 2, 0, 3, 2}, Case{2, 3, 1, 0, 1},
                        Case{3, 0, 2, 1, 2}}) {
    SCOPED_TRACE(c.seat);
    EXPECT_EQ(NextSeat(c.seat), c.next);
    EXPECT_EQ(PreviousSeat(c.seat), c.previous);
    EXPECT_EQ(PartnerOf(c.seat), c.partner);
    EXPECT_EQ(TeamOf(c.seat), c.team);
  }
}

TEST(RecordsTest, DeckSetUpKeepsTheRulesInvariants) {
  std::set<int> indices;
  int points = 0;
  for (int i = 0; i < kDeckSize; ++i) {
    const CardDetail c = MakeCard(i);
    indices.insert(c.CardIndex);
    points += c.CardPoint;
    if (c.CardNumber == 11) {
      EXPECT_EQ(c.CardPoint, 3);
    }
    if (c.CardNumber == 9) {
      EXPECT_EQ(c.CardPoint, 2);
    }
    // Same rank, same weight, in every suit.
    EXPECT_EQ(c.CardWeight, MakeCard((i + 8) % 32).CardWeight);
    // Adding 8 reaches the same rank in the next suit, and the remainder wraps the last suit round
    // to the first: card 31 is compared with card 7.
    EXPECT_EQ(c.CardNumber, MakeCard((i + 8) % 32).CardNumber);
  }
  // A set drops repeats, so a size of 32 proves that no two cards share an index.
  EXPECT_EQ(indices.size(), 32u);
  EXPECT_EQ(points, 28);
  // Within a suit J > 9 > A > 10 > K > Q > 8 > 7, and CardIndex rises with CardWeight.
  const int order[] = {11, 9, 14, 10, 13, 12, 8, 7};
  for (int suit = 0; suit < 4; ++suit) {
    for (int k = 0; k + 1 < 8; ++k) {
      const CardDetail hi = MakeCard(CardIndexFromName(CardName(suit, order[k])));
      const CardDetail lo = MakeCard(CardIndexFromName(CardName(suit, order[k + 1])));
      EXPECT_GT(hi.CardWeight, lo.CardWeight);
      EXPECT_GT(hi.CardIndex, lo.CardIndex);
      EXPECT_EQ(hi.CardType, suit);
    }
  }
}

TEST(RecordsTest, CardNamesRoundTripAndRejectJunk) {
  for (int i = 0; i < 32; ++i) EXPECT_EQ(CardIndexFromName(CardName(MakeCard(i))), i);
  EXPECT_EQ(CardName(MakeCard(CardIndexFromName("TH"))), "TH");
  // The cases cover a wrong length, an unknown suit, an unknown rank and lower case, as names are
  // matched in capitals.
  for (const char* bad : {"", "J", "JX", "1S", "JSS", "js"}) EXPECT_EQ(CardIndexFromName(bad), -1) << bad;
}

TEST(RecordsTest, NewRecordsStartAsTheTableExpects) {
  Trick t;
  EXPECT_EQ(t.LeadCardType, -1);
  EXPECT_EQ(t.WinnerIndex, -1);
  Round r;
  EXPECT_EQ(r.BiddingTeam, -1);
  EXPECT_EQ(r.WinnerTeam, 0);
  EXPECT_FALSE(r.Is7thCard);
  Player p;
  EXPECT_EQ(p.myBidValue, -1);
  EXPECT_EQ(p.actorNumber, -1);
}

}  // namespace
}  // namespace table
