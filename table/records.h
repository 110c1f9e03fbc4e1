// The vocabulary of one table of 29: seats and teams, the 32 cards, and the plain records of a
// match (seat, trick, round, score, coin figures). Records carry no behaviour beyond
// construction; the managers own the rules.
//
// Card set-up: within a suit J > 9 > A > 10 > K > Q > 8 > 7 by trick strength; points J 3, 9 2,
// A 1, 10 1, others 0 (28 in the deck, 29 with the last trick). The same rank has the same
// CardWeight in every suit, and CardIndex ascends with CardWeight inside a suit.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "platform/geometry.h"
#include "platform/views.h"
#include "table/fixed_list.h"

namespace table {

inline constexpr int kSeats = 4;
inline constexpr int kDeckSize = 32;
inline constexpr int kTricksPerRound = 8;
inline constexpr int kRoundPoints = 29;  // 28 in the cards and 1 for the last trick
inline constexpr int kMaxRounds = 7;
inline constexpr int kMatchPoints = 3;  // a team at 3 or -3 game points ends the match

inline int NextSeat(int seat) { return seat == 3 ? 0 : seat + 1; }
inline int PreviousSeat(int seat) { return seat == 0 ? 3 : seat - 1; }
inline int PartnerOf(int seat) { return seat + 2 < 4 ? seat + 2 : seat - 2; }
// Team 1 ("Blue Team") is seats 0 and 2, team 2 ("Red Team") seats 1 and 3.
inline int TeamOf(int seat) { return (seat & ~2) == 0 ? 1 : 2; }

enum CardSuit { kSpades = 0, kHearts = 1, kClubs = 2, kDiamonds = 3 };
inline constexpr int kNoTrump = -1;

struct CardDetail {
  int CardType = 0;
  int CardIndex = 0;
  int CardNumber = 7;
  int CardPoint = 0;
  int CardWeight = 0;
  bool isCardUsable = false;

  // Views: the picture, the points label and its background.
  platform::ViewId CardSprite = platform::kNoView;
  platform::ViewId TxtPoints = platform::kNoView;
  platform::ViewId CardPintsBG = platform::kNoView;
  platform::Vec3 CardStartScale{1, 1, 1};
  bool PointsShown = false;  // TxtPoints is set the first time the card is shown
  bool LaidOut = false;      // laid out in the person's hand (false while it waits above)

  // Back to white, its start scale, upright, not usable, points label shown, resting order.
  // It waits above the table again.
  void ReSetCardDetail(platform::Views& views);
  void SetViewOrderLayer(platform::Views& views, int index) const {
    views.SetSortingOrder(CardSprite, index);
  }
};

// Rank order of one suit from weakest to strongest: 7 8 Q K 10 A 9 J.
inline constexpr std::array<int, 8> kRanksByWeight = {7, 8, 12, 13, 10, 14, 9, 11};
int PointsOfRank(int cardNumber);
int WeightOfRank(int cardNumber);
// The fixed set-up values of card `i` (0..31); cards 8s..8s+7 are suit s by rising weight.
CardDetail MakeCard(int i);
// MakeCard(0) to MakeCard(31), in order.
const std::array<CardDetail, kDeckSize>& FreshDeck();

// "JS", "TH", "7C": rank 7 8 9 T J Q K A, suit S H C D.
std::string CardName(const CardDetail& card);
std::string CardName(int cardType, int cardNumber);
// The CardIndex named, or -1.
int CardIndexFromName(std::string_view name);
// The picture name of a card face, e.g. "card_J_S".
std::string CardPictureName(const CardDetail& card);

using CardRef = CardDetail*;
using Hand = FixedList<CardRef, 8>;
using TrickCards = FixedList<CardRef, 4>;
using Deck = FixedList<CardRef, kDeckSize>;

class PlayerDetail;

struct Player {
  int actorNumber = -1;
  std::string name;
  PlayerDetail* playerDetail = nullptr;
  int myBidValue = -1;
};

struct Trick {
  int LeadPlayerIndex = 0;
  int LeadCardType = -1;
  TrickCards List_Cards;
  int WinnerIndex = -1;
  int Points = 0;
  CardRef highestCard = nullptr;
};

// What the computer's lead needs from the finished tricks of a round, per suit: kept beside the
// trick list and brought up to date when read, so a lead does not rescan every trick.
struct TrickSuits {
  unsigned unfollowed = 0;  // bit s: a trick led in suit s holds a card of another suit
  unsigned jackOut = 0;     // bit s: the jack of suit s lies in a finished trick
  int tricks = 0;           // how many of List_Tricks are counted in
};

struct Round {
  int BiddingTeam = -1;
  int HighestBid = 0;
  int HighestBidderIndex = 0;
  int TrumpType = 0;
  bool Is7thCard = false;
  bool MarriageRule = false;
  FixedList<Trick, kTricksPerRound> List_Tricks;
  mutable TrickSuits playedSuits;  // derived from List_Tricks only
  int Team1TotalPoints = 0;
  int Team2TotalPoints = 0;
  int WinnerTeam = 0;
};

struct Score {
  int Team1Score = 0;
  int Team2Score = 0;
  FixedList<Round, kMaxRounds> List_Rounds;
};

struct GameData {
  int DrawCoin = 0;
  int EntryCoin = 0;
  int LoseXP = 0;
  int WinCoin = 0;
  int WinXP = 0;
};

}  // namespace table
