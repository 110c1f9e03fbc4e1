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

// Passes every event to two listeners.
class ListenerTee final : public TableListener {
 public:
  ListenerTee(TableListener& a, TableListener& b) : a_(a), b_(b) {}
  void OnDealer(int s) override { a_.OnDealer(s), b_.OnDealer(s); }
  void OnDeal(int st, const std::array<Hand, 4>& c) override { a_.OnDeal(st, c), b_.OnDeal(st, c); }
  void OnFourJacks(int s) override { a_.OnFourJacks(s), b_.OnFourJacks(s); }
  void OnAllPassed() override { a_.OnAllPassed(), b_.OnAllPassed(); }
  void OnBid(int s, int v) override { a_.OnBid(s, v), b_.OnBid(s, v); }
  void OnPass(int s) override { a_.OnPass(s), b_.OnPass(s); }
  void OnBidWinner(int s, int b, int t) override { a_.OnBidWinner(s, b, t), b_.OnBidWinner(s, b, t); }
  void OnTrumpChoice(int s, int c) override { a_.OnTrumpChoice(s, c), b_.OnTrumpChoice(s, c); }
  void OnTrumpSuit(int s) override { a_.OnTrumpSuit(s), b_.OnTrumpSuit(s); }
  void OnDouble(int s) override { a_.OnDouble(s), b_.OnDouble(s); }
  void OnRedouble(int s) override { a_.OnRedouble(s), b_.OnRedouble(s); }
  void OnPassDouble(int s) override { a_.OnPassDouble(s), b_.OnPassDouble(s); }
  void OnTurn(int s, const Hand& h) override { a_.OnTurn(s, h), b_.OnTurn(s, h); }
  void OnPlay(int s, const CardDetail& c) override { a_.OnPlay(s, c), b_.OnPlay(s, c); }
  void OnRefused(int s, const CardDetail& c) override { a_.OnRefused(s, c), b_.OnRefused(s, c); }
  void OnReveal(int s) override { a_.OnReveal(s), b_.OnReveal(s); }
  void OnSkip(int s) override { a_.OnSkip(s), b_.OnSkip(s); }
  void OnPeek(int s) override { a_.OnPeek(s), b_.OnPeek(s); }
  void OnMarriage(int s, int t, int b) override { a_.OnMarriage(s, t, b), b_.OnMarriage(s, t, b); }
  void OnTrick(const Trick& t) override { a_.OnTrick(t), b_.OnTrick(t); }
  void OnRound(const Round& r, int m, const Score& s, std::string_view x) override {
    a_.OnRound(r, m, s, x), b_.OnRound(r, m, s, x);
  }
  void OnMatch(int r, std::string_view x, const Score& s) override {
    a_.OnMatch(r, x, s), b_.OnMatch(r, x, s);
  }
  void OnQuestion(const Question& q) override { a_.OnQuestion(q), b_.OnQuestion(q); }
  void OnSingleHand(int s) override { a_.OnSingleHand(s), b_.OnSingleHand(s); }
  void OnSingleHandLost(int s, int p) override { a_.OnSingleHandLost(s, p), b_.OnSingleHandLost(s, p); }
  void OnAutoTurn(int s) override { a_.OnAutoTurn(s), b_.OnAutoTurn(s); }
  void OnMasterChanged(int a) override { a_.OnMasterChanged(a), b_.OnMasterChanged(a); }

 private:
  TableListener& a_;
  TableListener& b_;
};

}  // namespace table
