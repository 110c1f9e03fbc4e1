// The computer's choice of card: a fixed rule-based procedure over the seat's hand, its legal
// cards, the current trick and the finished tricks of the round. No search, no simulation.
// Every pick scans a list from the front and takes the first card that passes, so hand order
// decides ties.
#pragma once

#include "platform/random.h"
#include "table/records.h"

namespace table {

struct ComputerView {
  const Hand& hand;       // List_PlayerCards
  Hand& usable;           // List_UsableCard; becomes the whole hand when the seat leads
  const Trick& trick;     // CurrentTrick
  const Round& round;     // CurrentRound
  bool trumpSeen;         // IsTrumpSeen
  bool amBidder;          // AmIHigestBiddeer()
  int partner;            // MyTeamMateIndex
  platform::Random& random;
};

struct ComputerChoice {
  CardRef card = nullptr;  // the card to play, or none
  bool askTrump = false;   // none because the seat asks for the trump to be revealed first
};

// UseCardForAutoTurn without its side effects: the caller reveals the trump and retries 1 s
// later when askTrump is set.
ComputerChoice UseCardForAutoTurn(const ComputerView& v);
// A jack, then a nine, of a suit that is still safe to lead; or none.
CardRef AIGetAnyJackOr9(const ComputerView& v);
bool ShouldAIUseThisCard(const Round& round, const CardDetail& card);

}  // namespace table
