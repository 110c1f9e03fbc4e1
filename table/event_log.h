// The table's events as JSON lines, each with "t" (seconds on the table clock) and "event".
// An online device's log starts with "match_start" carrying "online":true and "local" (its own
// seat) and adds "single_hand" {seat}, "single_hand_lost" {seat, points}, "auto" {seat} (a card
// the master played by itself for the seat) and "master" {actor}; its times are the network's.
#pragma once

#include <string>

#include "platform/loop.h"
#include "table/table_listener.h"

namespace table {

class EventLog final : public TableListener {
 public:
  EventLog(const platform::Loop& loop, std::string& out) : loop_(loop), out_(out) {}

  void MatchStart(int match, std::uint64_t seed, const std::array<bool, 4>& scripted);
  // An online match as one device logs it: the same line with "online":true and the device's own
  // seat, the only field in which the logs of one match's devices differ.
  void OnlineMatchStart(int match, std::uint64_t seed, const std::array<bool, 4>& scripted,
                        int localSeat);
  void End(std::string_view reason);
  void Refused(int seat, const CardDetail& card) { OnRefused(seat, card); }

  void OnDealer(int seat) override;
  void OnDeal(int stage, const std::array<Hand, 4>& cards) override;
  void OnFourJacks(int seat) override;
  void OnAllPassed() override;
  void OnBid(int seat, int value) override;
  void OnPass(int seat) override;
  void OnBidWinner(int seat, int bid, int team) override;
  void OnTrumpChoice(int seat, int choice) override;
  void OnTrumpSuit(int suit) override;
  void OnDouble(int seat) override;
  void OnRedouble(int seat) override;
  void OnPassDouble(int seat) override;
  void OnTurn(int seat, const Hand& hand) override;
  void OnPlay(int seat, const CardDetail& card) override;
  void OnRefused(int seat, const CardDetail& card) override;
  void OnReveal(int seat) override;
  void OnSkip(int seat) override;
  void OnPeek(int seat) override;
  void OnMarriage(int seat, int team, int bid) override;
  void OnTrick(const Trick& trick) override;
  void OnRound(const Round& round, int multiplier, const Score& score,
               std::string_view text) override;
  void OnMatch(int result, std::string_view text, const Score& score) override;
  void OnSingleHand(int seat) override;
  void OnSingleHandLost(int seat, int points) override;
  void OnAutoTurn(int seat) override;
  void OnMasterChanged(int actor) override;

 private:
  void Begin(std::string_view event);
  void Int(std::string_view key, long long v);
  void Str(std::string_view key, std::string_view v);
  void Cards(std::string_view key, const CardRef* begin, const CardRef* end);
  void Close() { out_ += "}\n"; }
  void SeatEvent(std::string_view event, int seat);
  void StartLine(int match, std::uint64_t seed, const std::array<bool, 4>& scripted);

  const platform::Loop& loop_;
  // Text is added at the end, so anything the owner already put there stays in front.
  std::string& out_;
};

}  // namespace table
