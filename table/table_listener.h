// What happens at the table, for whoever listens (the simulator's event log, the terminal game,
// tests). Nothing is built for an event when nobody listens.
#pragma once

#include <array>
#include <string_view>

#include "table/records.h"

namespace table {

// A decision that a person's seat is asked for.
enum class QuestionKind { kBid, kTrump, kDouble, kRedouble, kShowTrump, kCard };
std::string_view QuestionName(QuestionKind kind);

struct Question {
  int seat = 0;
  QuestionKind kind = QuestionKind::kCard;
  friend bool operator==(const Question&, const Question&) = default;
};

class TableListener {
 public:
  virtual ~TableListener() = default;
  virtual void OnDealer(int /*seat*/) {}
  // Stage 1 or 2, with the four cards each seat got in this stage, in dealt order.
  virtual void OnDeal(int /*stage*/, const std::array<Hand, 4>& /*cards*/) {}
  virtual void OnFourJacks(int /*seat*/) {}
  virtual void OnAllPassed() {}
  virtual void OnBid(int /*seat*/, int /*value*/) {}
  virtual void OnPass(int /*seat*/) {}
  virtual void OnBidWinner(int /*seat*/, int /*bid*/, int /*team*/) {}
  virtual void OnTrumpChoice(int /*seat*/, int /*choice*/) {}
  virtual void OnTrumpSuit(int /*suit*/) {}
  virtual void OnDouble(int /*seat*/) {}
  virtual void OnRedouble(int /*seat*/) {}
  virtual void OnPassDouble(int /*seat*/) {}
  virtual void OnTurn(int /*seat*/, const Hand& /*hand*/) {}
  virtual void OnPlay(int /*seat*/, const CardDetail& /*card*/) {}
  virtual void OnRefused(int /*seat*/, const CardDetail& /*card*/) {}
  virtual void OnReveal(int /*seat*/) {}
  virtual void OnSkip(int /*seat*/) {}
  virtual void OnPeek(int /*seat*/) {}
  virtual void OnMarriage(int /*seat*/, int /*team*/, int /*bid*/) {}
  virtual void OnTrick(const Trick& /*trick*/) {}
  virtual void OnRound(const Round& /*round*/, int /*multiplier*/, const Score& /*score*/,
                       std::string_view /*text*/) {}
  virtual void OnMatch(int /*result*/, std::string_view /*text*/, const Score& /*score*/) {}
  virtual void OnQuestion(const Question& /*q*/) {}
  // The bidder declared a single hand; it lost one, its team having `points` then.
  virtual void OnSingleHand(int /*seat*/) {}
  virtual void OnSingleHandLost(int /*seat*/, int /*points*/) {}
  // Online only: the master played a card by itself for a seat; the master changed.
  virtual void OnAutoTurn(int /*seat*/) {}
  virtual void OnMasterChanged(int /*actor*/) {}
};

}  // namespace table
