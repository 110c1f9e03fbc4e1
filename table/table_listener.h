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

// Hands every event to two listeners, first to `a`.
class ListenerPair final : public TableListener {
 public:
  ListenerPair(TableListener& a, TableListener& b) : a_(a), b_(b) {}
  void OnDealer(int seat) override { a_.OnDealer(seat); b_.OnDealer(seat); }
  void OnDeal(int stage, const std::array<Hand, 4>& cards) override {
    a_.OnDeal(stage, cards);
    b_.OnDeal(stage, cards);
  }
  void OnFourJacks(int seat) override { a_.OnFourJacks(seat); b_.OnFourJacks(seat); }
  void OnAllPassed() override { a_.OnAllPassed(); b_.OnAllPassed(); }
  void OnBid(int seat, int value) override { a_.OnBid(seat, value); b_.OnBid(seat, value); }
  void OnPass(int seat) override { a_.OnPass(seat); b_.OnPass(seat); }
  void OnBidWinner(int seat, int bid, int team) override {
    a_.OnBidWinner(seat, bid, team);
    b_.OnBidWinner(seat, bid, team);
  }
  void OnTrumpChoice(int seat, int choice) override {
    a_.OnTrumpChoice(seat, choice);
    b_.OnTrumpChoice(seat, choice);
  }
  void OnTrumpSuit(int suit) override { a_.OnTrumpSuit(suit); b_.OnTrumpSuit(suit); }
  void OnDouble(int seat) override { a_.OnDouble(seat); b_.OnDouble(seat); }
  void OnRedouble(int seat) override { a_.OnRedouble(seat); b_.OnRedouble(seat); }
  void OnPassDouble(int seat) override { a_.OnPassDouble(seat); b_.OnPassDouble(seat); }
  void OnTurn(int seat, const Hand& hand) override { a_.OnTurn(seat, hand); b_.OnTurn(seat, hand); }
  void OnPlay(int seat, const CardDetail& card) override {
    a_.OnPlay(seat, card);
    b_.OnPlay(seat, card);
  }
  void OnRefused(int seat, const CardDetail& card) override {
    a_.OnRefused(seat, card);
    b_.OnRefused(seat, card);
  }
  void OnReveal(int seat) override { a_.OnReveal(seat); b_.OnReveal(seat); }
  void OnSkip(int seat) override { a_.OnSkip(seat); b_.OnSkip(seat); }
  void OnPeek(int seat) override { a_.OnPeek(seat); b_.OnPeek(seat); }
  void OnMarriage(int seat, int team, int bid) override {
    a_.OnMarriage(seat, team, bid);
    b_.OnMarriage(seat, team, bid);
  }
  void OnTrick(const Trick& trick) override { a_.OnTrick(trick); b_.OnTrick(trick); }
  void OnRound(const Round& round, int multiplier, const Score& score,
               std::string_view text) override {
    a_.OnRound(round, multiplier, score, text);
    b_.OnRound(round, multiplier, score, text);
  }
  void OnMatch(int result, std::string_view text, const Score& score) override {
    a_.OnMatch(result, text, score);
    b_.OnMatch(result, text, score);
  }
  void OnQuestion(const Question& q) override { a_.OnQuestion(q); b_.OnQuestion(q); }
  void OnSingleHand(int seat) override { a_.OnSingleHand(seat); b_.OnSingleHand(seat); }
  void OnSingleHandLost(int seat, int points) override {
    a_.OnSingleHandLost(seat, points);
    b_.OnSingleHandLost(seat, points);
  }
  void OnAutoTurn(int seat) override { a_.OnAutoTurn(seat); b_.OnAutoTurn(seat); }
  void OnMasterChanged(int actor) override { a_.OnMasterChanged(actor); b_.OnMasterChanged(actor); }

 private:
  TableListener& a_;
  TableListener& b_;
};

}  // namespace table
