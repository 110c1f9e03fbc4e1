#include "table/computer_play.h"

#include <bit>
#include <climits>

namespace table {
namespace {

// The first card of the list for which pred holds. Every card is tested and the hits kept as
// bits: whether a card fits is random from play to play, the list's length much less so.
template <class List, class Pred>
CardRef First(const List& list, Pred pred) {
  unsigned hits = 0;
  for (std::size_t i = 0; i < list.size(); ++i) {
    hits |= static_cast<unsigned>(pred(*list[i])) << i;
  }
  return hits != 0 ? list[static_cast<std::size_t>(std::countr_zero(hits))] : nullptr;
}

template <class List>
int MaxPoint(const List& list) {
  int m = INT_MIN;
  for (CardRef c : list) m = c->CardPoint > m ? c->CardPoint : m;
  return m;
}

// The first card of the list with the least key(card), in one pass: only a strictly smaller
// key replaces the card held, so the earliest of equals stays.
template <class List, class Key>
CardRef FirstLeast(const List& list, Key key) {
  int m = INT_MAX;
  CardRef best = nullptr;
  for (CardRef c : list) {
    const int k = key(*c);
    best = k < m ? c : best;
    m = k < m ? k : m;
  }
  return best;
}

template <class List>
CardRef LowestWeight(const List& list) {
  return FirstLeast(list, [](const CardDetail& c) { return c.CardWeight; });
}

CardRef MostPoints(const Hand& u) {
  return FirstLeast(u, [](const CardDetail& c) { return -c.CardPoint; });
}

CardRef FewestPoints(const Hand& u) {
  return FirstLeast(u, [](const CardDetail& c) { return c.CardPoint; });
}

CardRef RandomPoints(const Hand& u, platform::Random& r) {
  for (CardRef c : u) {
    if (c->CardPoint == r.Range(1, 3)) return c;
  }
  return nullptr;
}

CardRef RandomCard(const Hand& u, platform::Random& r) {
  if (u.empty()) return nullptr;
  return u[static_cast<std::size_t>(r.Range(0, u.Count() - 1))];
}

const TrickSuits& PlayedSuits(const Round& round) {
  TrickSuits& p = round.playedSuits;
  if (p.tricks > round.List_Tricks.Count()) p = TrickSuits{};  // the list was cut back
  for (; p.tricks < round.List_Tricks.Count(); ++p.tricks) {
    const Trick& t = round.List_Tricks[static_cast<std::size_t>(p.tricks)];
    const unsigned leadBit = t.LeadCardType >= 0 ? 1u << (t.LeadCardType & 3) : 0u;
    for (CardRef c : t.List_Cards) {
      const unsigned suitBit = 1u << (c->CardType & 3);
      p.unfollowed |= (suitBit & leadBit) == 0 ? leadBit : 0u;
      p.jackOut |= c->CardPoint == 3 ? suitBit : 0u;
    }
  }
  return p;
}

ComputerChoice Play(CardRef c) { return ComputerChoice{c, false}; }
constexpr ComputerChoice kAskTrump{nullptr, true};

// One pass over the hand for both ranks; the first hit in hand order wins, jacks first. With
// orLowest, no hit gives the first card of least weight, kept in the same pass.
template <bool orLowest>
CardRef JackOr9(const ComputerView& v) {
  const TrickSuits& played = PlayedSuits(v.round);
  const bool skipTrump = v.trumpSeen || v.amBidder;
  const int trump = v.round.TrumpType;
  unsigned jacks = 0;
  unsigned nines = 0;
  int least = INT_MAX;
  CardRef lowest = nullptr;
  for (std::size_t i = 0; i < v.hand.size(); ++i) {
    const CardRef card = v.hand[i];
    const CardDetail& c = *card;
    const unsigned suitBit = 1u << (c.CardType & 3);
    // Plain bit operations, not && : the compiler keeps them free of branches.
    const bool allowed =
        !(skipTrump & (c.CardType == trump)) & ((played.unfollowed & suitBit) == 0);
    jacks |= static_cast<unsigned>(allowed & (c.CardPoint == 3)) << i;
    nines |= static_cast<unsigned>(allowed & (c.CardPoint == 2) & ((played.jackOut & suitBit) != 0))
             << i;
    if constexpr (orLowest) {
      lowest = c.CardWeight < least ? card : lowest;
      least = c.CardWeight < least ? c.CardWeight : least;
    }
  }
  if (jacks != 0) return v.hand[static_cast<std::size_t>(std::countr_zero(jacks))];
  if (nines != 0) return v.hand[static_cast<std::size_t>(std::countr_zero(nines))];
  return lowest;
}

ComputerChoice Lead(const ComputerView& v) {
  v.usable = v.hand;
  if (v.round.List_Tricks.empty()) {
    CardRef c = First(v.hand, [](const CardDetail& x) { return x.CardPoint == 3; });
    return Play(c != nullptr ? c : LowestWeight(v.hand));
  }
  return Play(JackOr9<true>(v));
}

// Following while the seat does not know the trump.
ComputerChoice FollowUnknown(const ComputerView& v, bool canFollow) {
  const Trick& ct = v.trick;
  const Hand& u = v.usable;
  const int lead = ct.LeadCardType;
  const bool partnerWinning = ct.WinnerIndex == v.partner;
  CardRef c = nullptr;
  switch (ct.List_Cards.Count()) {
    case 3: {
      const CardDetail& t1 = *ct.List_Cards[0];
      const CardDetail& t3 = *ct.List_Cards[2];
      if (partnerWinning) {
        c = MostPoints(u);
      } else if (t1.CardPoint > 0 || t3.CardPoint > 0) {
        if (!canFollow) return kAskTrump;
        c = First(u, [&](const CardDetail& x) {
          return x.CardPoint > t1.CardPoint && x.CardPoint > t3.CardPoint;
        });
      } else {
        c = MostPoints(u);
      }
      break;
    }
    case 2: {
      const CardDetail& t2 = *ct.List_Cards[1];
      if (partnerWinning) {
        c = canFollow ? MostPoints(u) : RandomPoints(u, v.random);
      } else if (ct.Points >= 1) {
        if (!canFollow) return kAskTrump;
        c = First(u, [](const CardDetail& x) { return x.CardPoint == 3; });
        if (c == nullptr && t2.CardNumber == 10) {
          c = First(u, [](const CardDetail& x) { return x.CardNumber == 14; });
        }
      }
      break;
    }
    case 1: {
      const CardDetail& t1 = *ct.List_Cards[0];
      c = First(u, [lead](const CardDetail& x) { return x.CardPoint == 3 && x.CardType == lead; });
      if (c == nullptr && t1.CardPoint == 1) {
        c = First(u,
                  [lead](const CardDetail& x) { return x.CardPoint == 2 && x.CardType == lead; });
      }
      if (!canFollow && t1.CardPoint > 0) return kAskTrump;
      break;
    }
    default:
      break;
  }
  return Play(c != nullptr ? c : FewestPoints(u));
}

// Following with the trump known to the seat.
ComputerChoice FollowKnown(const ComputerView& v, bool canFollow, unsigned usableSuits) {
  const Trick& ct = v.trick;
  const Hand& u = v.usable;
  const int lead = ct.LeadCardType;
  const int trump = v.round.TrumpType;
  const bool partnerWinning = ct.WinnerIndex == v.partner;
  const int position = ct.List_Cards.Count() + 1;  // 2, 3 or 4
  auto isTrump = [trump](const CardDetail& x) { return x.CardType == trump; };
  // Whether the usable cards hold trumps and others, from their suits; the choices below scan
  // the usable cards themselves rather than lists split off them.
  const unsigned trumpBit = trump >= 0 && trump < 4 ? 1u << trump : 0u;
  const bool anyTrump = (usableSuits & trumpBit) != 0;
  const bool anyNoneTrump = (usableSuits & ~trumpBit) != 0;

  // Partner winning with a card to follow: most points that is no trump, else a 1-point card.
  auto partnerFollowing = [&]() -> CardRef {
    const int m = MaxPoint(u);
    CardRef c = First(u, [&](const CardDetail& x) { return !isTrump(x) && x.CardPoint == m; });
    if (c == nullptr) c = First(u, [](const CardDetail& x) { return x.CardPoint == 1; });
    return c;
  };
  auto mostAmongNonTrumps = [&]() -> CardRef {
    if (!anyNoneTrump) return nullptr;
    int m = INT_MIN;
    for (CardRef x : u) m = !isTrump(*x) && x->CardPoint > m ? x->CardPoint : m;
    return First(u, [&](const CardDetail& x) { return !isTrump(x) && x.CardPoint == m; });
  };
  auto firstTrump = [&]() -> CardRef { return First(u, isTrump); };

  CardRef c = nullptr;
  if (canFollow) {  // K1
    if (position == 4) {
      const CardDetail& t1 = *ct.List_Cards[0];
      const CardDetail& t3 = *ct.List_Cards[2];
      if (partnerWinning) {
        c = partnerFollowing();
      } else if (t3.CardType == lead) {
        c = First(u, [&](const CardDetail& x) {
          return x.CardIndex > t1.CardIndex && x.CardIndex > t3.CardIndex;
        });
      }
    } else if (position == 3) {
      const CardDetail& t2 = *ct.List_Cards[1];
      if (partnerWinning) {
        c = partnerFollowing();
      } else if (t2.CardNumber == 10 && t2.CardType == lead) {
        return Play(RandomCard(u, v.random));
      } else if (t2.CardPoint == 2) {
        c = First(u, [](const CardDetail& x) { return x.CardPoint == 3; });
      }
    } else {
      const CardDetail& t1 = *ct.List_Cards[0];
      c = First(u, [&](const CardDetail& x) { return x.CardPoint == 3 && !isTrump(x); });
      if (c == nullptr && (t1.CardPoint == 1 || t1.CardPoint == 2)) {
        c = First(u, [](const CardDetail& x) { return x.CardPoint == 2 || x.CardPoint == 3; });
      }
    }
  } else if (anyTrump) {  // K2
    if (position == 4) {
      const CardDetail& t3 = *ct.List_Cards[2];
      if (partnerWinning) {
        c = mostAmongNonTrumps();
      } else if (isTrump(t3)) {
        c = First(u, [&](const CardDetail& x) { return isTrump(x) && x.CardIndex > t3.CardIndex; });
      } else {
        if (!v.trumpSeen) return kAskTrump;
        c = firstTrump();
      }
    } else {
      const CardDetail& other = *ct.List_Cards[position == 3 ? 1 : 0];
      if (position == 3 && partnerWinning) {
        c = mostAmongNonTrumps();
      } else if (v.trumpSeen && other.CardPoint > 0) {
        c = firstTrump();
      } else if (!v.trumpSeen && other.CardPoint > 0) {
        return kAskTrump;
      }
    }
  } else {  // K3
    if (position == 4) {
      if (partnerWinning) {
        c = RandomPoints(u, v.random);
        if (c == nullptr) c = RandomCard(u, v.random);
      }
    } else if (position == 3) {
      if (partnerWinning) {
        c = First(u, [](const CardDetail& x) { return x.CardPoint == 1; });
        if (c == nullptr) c = RandomCard(u, v.random);
      }
    }
  }
  if (c != nullptr) return Play(c);  // K4
  // The lowest card that is no trump, else the lowest trump: a trump's key lies above every
  // weight, and the earliest of equals wins either way.
  if (!u.empty()) {
    return Play(FirstLeast(u, [trump](const CardDetail& x) {
      return x.CardWeight + (x.CardType == trump ? 1 << 20 : 0);
    }));
  }
  return Play(LowestWeight(v.hand));
}

}  // namespace

bool ShouldAIUseThisCard(const Round& round, const CardDetail& card) {
  // A jack or nine of a suit some seat could not follow is not led; a nine only after its jack.
  const TrickSuits& played = PlayedSuits(round);
  const unsigned suitBit = 1u << (card.CardType & 3);
  if (card.CardPoint == 3) return (played.unfollowed & suitBit) == 0;
  if (card.CardPoint == 2) {
    return (played.jackOut & suitBit) != 0 && (played.unfollowed & suitBit) == 0;
  }
  return true;
}

CardRef AIGetAnyJackOr9(const ComputerView& v) { return JackOr9<false>(v); }

ComputerChoice UseCardForAutoTurn(const ComputerView& v) {
  if (v.hand.empty()) return {};
  if (v.trick.LeadCardType == -1) return Lead(v);
  // The suits among the usable cards, one bit each, in one pass without branches.
  unsigned usableSuits = 0;
  for (CardRef c : v.usable) usableSuits |= 1u << (c->CardType & 3);
  const bool canFollow = ((usableSuits >> (v.trick.LeadCardType & 3)) & 1) != 0;
  const bool trumpKnown = v.trumpSeen || v.amBidder;
  return trumpKnown ? FollowKnown(v, canFollow, usableSuits) : FollowUnknown(v, canFollow);
}

}  // namespace table
