/*
 * Builds the 32 cards of the deck and turns cards into short names and back. The order in
 * kRanksByWeight drives all of it: FreshDeck takes each rank from it, WeightOfRank searches it,
 * and CardIndexFromName relies on the same order to compute an index, so a change to that table
 * moves weights and indices together. MakeCard hands out copies from the one shared deck.
 */
#include "table/records.h"

namespace table {

int PointsOfRank(int cardNumber) {
  switch (cardNumber) {
    case 11: return 3;
    case 9: return 2;
    case 14:
    case 10: return 1;
    default: return 0;
  }
}

// The weight is the rank's place in kRanksByWeight counted from 1, so the 9 at index 6 weighs 7. A
// rank outside the table weighs 0, below every card of the deck.
int WeightOfRank(int cardNumber) {
  for (int w = 0; w < 8; ++w) {
    if (kRanksByWeight[static_cast<std::size_t>(w)] == cardNumber) return w + 1;
  }
  return 0;
}

const std::array<CardDetail, kDeckSize>& FreshDeck() {
  // Worked out once: every match sets up a whole deck.
  static const std::array<CardDetail, kDeckSize> kDeck = [] {
    std::array<CardDetail, kDeckSize> deck;
    for (int k = 0; k < kDeckSize; ++k) {
      CardDetail& c = deck[static_cast<std::size_t>(k)];
      c.CardType = k / 8;
      c.CardIndex = k;
      c.CardNumber = kRanksByWeight[static_cast<std::size_t>(k % 8)];
      c.CardPoint = PointsOfRank(c.CardNumber);
      c.CardWeight = WeightOfRank(c.CardNumber);
    }
    return deck;
  }();
  return kDeck;
}

CardDetail MakeCard(int i) {
  // An index outside 0..31 gives a default card, which its weight of 0 tells apart, since cards of
  // the deck weigh 1 to 8.
  if (i < 0 || i >= kDeckSize) return CardDetail{};
  return FreshDeck()[static_cast<std::size_t>(i)];
}

void CardDetail::ReSetCardDetail(platform::Views& views) {
  views.SetTint(CardSprite, platform::Color::White());
  views.SetScale(CardSprite, CardStartScale);
  views.SetRotation(CardSprite, 0);
  isCardUsable = false;
  LaidOut = false;
  views.SetActive(CardPintsBG, true);
  SetViewOrderLayer(views, CardIndex + 200);
}

namespace {
constexpr char kSuitLetters[] = "SHCD";
char RankLetter(int n) {
  switch (n) {
    case 10: return 'T';
    case 11: return 'J';
    case 12: return 'Q';
    case 13: return 'K';
    case 14: return 'A';
    default: return static_cast<char>('0' + n);
  }
}
}  // namespace

std::string CardName(int cardType, int cardNumber) {
  std::string s(2, '?');
  s[0] = RankLetter(cardNumber);
  // An unknown suit leaves '?' as the second character.
  if (cardType >= 0 && cardType < 4) s[1] = kSuitLetters[cardType];
  return s;
}

std::string CardName(const CardDetail& card) { return CardName(card.CardType, card.CardNumber); }

int CardIndexFromName(std::string_view name) {
  if (name.size() != 2) return -1;
  int number;
  switch (name[0]) {
    case '7': number = 7; break;
    case '8': number = 8; break;
    case '9': number = 9; break;
    case 'T': number = 10; break;
    case 'J': number = 11; break;
    case 'Q': number = 12; break;
    case 'K': number = 13; break;
    case 'A': number = 14; break;
    default: return -1;
  }
  int suit;
  switch (name[1]) {
    case 'S': suit = 0; break;
    case 'H': suit = 1; break;
    case 'C': suit = 2; break;
    case 'D': suit = 3; break;
    default: return -1;
  }
  // Inverts the layout of FreshDeck, taking 1 off because weights start at 1: "JH" gives 1 * 8 + 8
  // - 1 = 15.
  return suit * 8 + WeightOfRank(number) - 1;
}

std::string CardPictureName(const CardDetail& card) {
  std::string n = CardName(card);
  return std::string("card_") + n[0] + "_" + n[1];
}

}  // namespace table
