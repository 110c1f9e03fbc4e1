#include "table/rules.h"

namespace table {

int DecidedWinner(int biddingTeam, int bid, int team1Points, int team2Points) {
  if (biddingTeam == 1) {
    // What the opponents have not taken is the most the bidders can still reach: with 14 points
    // lost, 29 - 14 = 15 cannot make a bid of 16.
    if (kRoundPoints - team2Points < bid) return 2;
    if (team1Points >= bid) return 1;
    return 0;
  }
  if (kRoundPoints - team1Points < bid) return 1;
  if (team2Points >= bid) return 2;
  return 0;
}

int ApplyBonusRules(const Round& round, int multiplier) {
  const int bidders = round.BiddingTeam == 1 ? 1 : 2;
  if (round.WinnerTeam == bidders) {
    int won = 0;
    for (const Trick& t : round.List_Tricks) {
      if (TeamOf(t.WinnerIndex) == bidders) ++won;
    }
    // Compared with the tricks actually stored, not with 8, because a round decided early holds
    // fewer.
    if (won == round.List_Tricks.Count()) multiplier *= 2;
  } else {
    const int points = bidders == 1 ? round.Team1TotalPoints : round.Team2TotalPoints;
    // This branch also covers a WinnerTeam of 0. The half is rounded down, so a bid of 17 doubles
    // at 7 points but not at 8.
    if (points < round.HighestBid / 2) multiplier *= 2;
  }
  return multiplier;
}

int ApplyOnlineBonusRules(const Round& round, int multiplier, bool singleHand) {
  if (singleHand) return kSingleHandMultiplier;
  if (multiplier != 1) return multiplier;
  return ApplyBonusRules(round, 1);
}

TrickEnd DecideAfterTrick(const Round& round, bool singleHand, int trickWinner) {
  if (singleHand && SingleHandLost(trickWinner, round.HighestBidderIndex)) {
    return {AfterTrick::kSingleHandLost, 0};
  }
  if (round.List_Tricks.Count() == kTricksPerRound) return {AfterTrick::kRoundOver, 0};
  const int w = DecidedWinner(round.BiddingTeam, round.HighestBid, round.Team1TotalPoints,
                              round.Team2TotalPoints);
  return {w == 0 ? AfterTrick::kNextTrick : AfterTrick::kRoundOver, w};
}

int LoseSingleHand(Round& round) {
  int& points = TeamOf(round.HighestBidderIndex) == 1 ? round.Team1TotalPoints
                                                      : round.Team2TotalPoints;
  const int had = points;
  points = -1;
  return had;
}

std::string RoundTotalText(const Round& round, bool singleHand, int singleHandTeamScore) {
  const int points = round.BiddingTeam == 1 ? round.Team1TotalPoints : round.Team2TotalPoints;
  const bool lostSingle = singleHand && points < 0;
  return std::to_string(lostSingle ? singleHandTeamScore : points) + " / " +
         std::to_string(round.HighestBid);
}

bool IsGameOver(const Score& score) {
  return score.Team1Score > 2 || score.Team2Score > 2 || score.Team1Score < -2 ||
         score.Team2Score < -2 || score.List_Rounds.Count() >= kMaxRounds;
}

int MatchWinner(int t1, int t2) {
  if (t1 > 2 || t2 < -2 || t1 > t2) return 1;
  if (t1 == t2) return 0;
  return 2;
}

std::string_view RoundResultText(int biddingTeam, bool made, int language) {
  const bool en = language == 0;
  if (biddingTeam == 1) {
    if (made) return en ? "Blue Team Won" : "nIlI $Im jIt gšR";
    return en ? "Blue Team Lost" : "nIlI $Im har gšR";
  }
  if (made) return en ? "Red Team Won" : "lal $Im jIt gšR";
  return en ? "Red Team Lost" : "lal $Im har gšR";
}

std::string_view MatchResultText(int winner, int language) {
  const bool en = language == 0;
  if (winner == 1) return en ? "Blue Team Won" : "nIlI $Im jIt gšR";
  if (winner == 2) return en ? "Red Team Won" : "lal $Im jIt gšR";
  return en ? "Draw" : "@ãO";
}

std::string_view BidTeamText(int bidder, int language) {
  const bool en = language == 0;
  if (TeamOf(bidder) == 1) return en ? "Blue Team Won The Bid" : "nIlI $Im jit gšR";
  return en ? "Red Team Won The Bid" : "lal $Im jit gšR";
}

AutoBid DecideAutoBid(const Hand& hand, int currentBid, int holder, int challenger, int partner,
                      platform::Random& random) {
  // Counts per suit as bytes of one word, jacks per suit as bits: no counter goes through
  // memory and no branch depends on the cards.
  int points = 0;
  int jacks = 0;
  unsigned suitCounts = 0;
  unsigned jackSuits = 0;
  for (CardRef c : hand) {
    const int suit = c->CardType & 3;
    const bool jack = c->CardPoint == 3;
    points += c->CardPoint;
    jacks += jack ? 1 : 0;
    // A hand holds at most 8 cards, so a suit's count fits its byte and cannot carry into the next
    // suit.
    suitCounts += 1u << (8 * suit);
    jackSuits |= static_cast<unsigned>(jack) << suit;
  }
  int preferred = -1;
  for (int s = 0; s < 4; ++s) {
    // A later suit replaces an earlier one, so a hand with three spades and three clubs prefers
    // clubs.
    preferred = ((suitCounts >> (8 * s)) & 0xff) >= 3 ? s : preferred;
  }
  // Tested ahead of the partner check below, so a hand of 9 points bids even when the partner
  // holds the auction.
  if (points >= 9 && currentBid <= 20) return {true, 4};
  if (points < 4) return {false, 4};
  if (holder == partner && challenger == partner) return {false, 4};
  if (preferred >= 0 && currentBid < 19 && ((jackSuits >> preferred) & 1) != 0) {
    return {true, preferred};
  }
  // With no bid yet, 4 points are enough to open; against a standing bid of up to 16 it takes two
  // jacks. This is the one path that draws from the generator, so reordering the tests changes
  // later draws too.
  if (currentBid <= 16 && (jacks >= 2 || currentBid == 0)) return {true, random.Range(0, 5)};
  return {false, 4};
}

bool ShowsMarriage(const CardDetail& card, const Hand& usable, bool trumpSeen, const Round& round) {
  if (!trumpSeen || round.MarriageRule || card.CardType != round.TrumpType) return false;
  int other;
  if (card.CardNumber == 13) {
    other = 12;
  } else if (card.CardNumber == 12) {
    other = 13;
  } else {
    return false;
  }
  for (CardRef c : usable) {
    if (c->CardType == card.CardType && c->CardNumber == other) return true;
  }
  return false;
}

}  // namespace table
