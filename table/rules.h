// Pure rules of 29 over plain data: the trick-winner rule, the early decision of a round, the
// bonus rules, the match end and the computer's auction decision. Tested directly with tables
// of cases.
#pragma once

#include <algorithm>

#include <string>
#include <string_view>

#include "platform/random.h"
#include "table/records.h"

namespace table {

inline constexpr int kStartBid = 16;
inline constexpr int kMaxBid = 28;
inline constexpr int kMarriageShift = 4;  // a marriage moves the bid by 4, within 16..28

// Whether `card` beats the trick's current `highest`. Before the trump is revealed it has no
// power; ties never displace the card already winning.
// Inline: it runs on every card after a trick's first.
inline bool CheckForHighestCard(const CardDetail& highest, const CardDetail& card, bool trumpSeen,
                                int trumpType) {
  // Evaluated without branches: which case applies is random from play to play.
  const bool trumps = trumpSeen & (trumpType != kNoTrump);
  const bool highIsTrump = trumps & (highest.CardType == trumpType);
  const bool cardIsTrump = trumps & (card.CardType == trumpType);
  const bool sameSuitHigher =
      (card.CardType == highest.CardType) & (card.CardWeight > highest.CardWeight);
  // A trump over a non-trump wins; otherwise only a higher card of the same suit does.
  return (cardIsTrump & !highIsTrump) | sameSuitHigher;
}

// Whether playing `card`, with `usable` the seat's usable cards, shows a marriage: the trump is
// seen, the round has had none, and the card is the trump king or queen with its partner among
// the usable cards.
bool ShowsMarriage(const CardDetail& card, const Hand& usable, bool trumpSeen, const Round& round);
// The bid after a marriage: down by the shift for the bidding team, up for the other, held to
// the auction's range.
inline int BidAfterMarriage(int bid, bool biddingTeam, int startBid = kStartBid, int maxBid = kMaxBid) {
  return biddingTeam ? std::max(startBid, bid - kMarriageShift) : std::min(maxBid, bid + kMarriageShift);
}

// The team whose result is already certain, or 0. The bidders' failure is tested first.
int DecidedWinner(int biddingTeam, int bid, int team1Points, int team2Points);

// The round's multiplier after the bonus rules: doubled when the bidders took every trick of a
// round decided early in their favour, or when they stayed below half their bid.
int ApplyBonusRules(const Round& round, int multiplier);

// Which variant of the rules a table plays. The default is the single-device game; the online
// match fixes the first dealer, lets the bidder play a single hand and scores bonuses its own way.
struct TableRules {
  bool onlineBonus = false;       // ApplyOnlineBonusRules instead of ApplyBonusRules
  bool singleHand = false;        // the bidder may declare a single hand before the first card
  bool firstDealerSeat0 = false;  // seat 0 deals first instead of a drawn seat
  // A computer seat's reveal leaves it its whole hand: online the master, which plays for it,
  // does not narrow another device's seat to its trumps.
  bool revealKeepsComputerHand = false;
  static constexpr TableRules Online() { return {true, true, true, true}; }
  friend bool operator==(const TableRules&, const TableRules&) = default;
};

// A single hand scores three times the round whatever the doubling.
inline constexpr int kSingleHandMultiplier = 3;

// The online bonus rules: a single hand is worth 3; otherwise a bonus doubles only an undoubled
// round (the bidders took every trick of a round decided early in their favour, or they were not
// the decided winner and stayed below half their bid), so a doubled round never grows further.
int ApplyOnlineBonusRules(const Round& round, int multiplier, bool singleHand);

// The seat after `seat` in a trick. In a single hand the declarer's partner never plays.
inline int NextSeatInTrick(int seat, bool singleHand, int declarer) {
  const int next = NextSeat(seat);
  return singleHand && next == PartnerOf(declarer) ? NextSeat(next) : next;
}
// Cards in a full trick: the partner sits out a single hand.
inline int TrickSize(bool singleHand) { return singleHand ? 3 : 4; }

// Whether the bidder may turn the round into a single hand now: on its own turn, before any
// trick of the round is complete.
inline bool MaySingleHand(int seat, int activeSeat, int bidder, int tricksFinished) {
  return seat == activeSeat && seat == bidder && tricksFinished == 0;
}
// A single hand is lost by the first trick the declarer does not win.
inline bool SingleHandLost(int trickWinner, int declarer) { return trickWinner != declarer; }

// What follows a trick once it is stored in the round with its points credited. The eighth
// trick ends the round undecided (winnerTeam 0) without the early-decision test.
enum class AfterTrick { kNextTrick, kRoundOver, kSingleHandLost };
struct TrickEnd {
  AfterTrick next = AfterTrick::kNextTrick;
  int winnerTeam = 0;  // the round's WinnerTeam when decided early
};
TrickEnd DecideAfterTrick(const Round& round, bool singleHand, int trickWinner);

// A lost single hand: the declaring team's points drop to -1, below any bid; returns the points
// it had, which the round's total line shows.
int LoseSingleHand(Round& round);

// The round panel's total: the bidding team's points (or, in a lost single hand, the points it
// had when it lost), " / " and the bid.
std::string RoundTotalText(const Round& round, bool singleHand, int singleHandTeamScore);

bool IsGameOver(const Score& score);
// 1 or 2 for the winning team, 0 for a draw.
int MatchWinner(int team1Score, int team2Score);

// Texts (language 0 English, anything else Hindi in the legacy encoding).
std::string_view RoundResultText(int biddingTeam, bool made, int language);
std::string_view MatchResultText(int winner, int language);
std::string_view BidTeamText(int bidder, int language);

// The computer's decision in the auction. `trumpChoice` is 0..3 a suit, 4 no trump, 5 the
// seventh card.
struct AutoBid {
  bool bid = false;
  int trumpChoice = 4;
};
AutoBid DecideAutoBid(const Hand& hand, int currentBid, int holder, int challenger, int partner,
                      platform::Random& random);

}  // namespace table
