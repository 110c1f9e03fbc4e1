#include "table/event_log.h"

#include <fmt/format.h>

namespace table {

// Leaves the object open and without a trailing comma. The doubled braces are format escapes for
// one literal brace: at time 12.5 the event "bid" gives {"t":12.5,"event":"bid".
void EventLog::Begin(std::string_view event) {
  fmt::format_to(std::back_inserter(out_), "{{\"t\":{},\"event\":\"{}\"", loop_.Now(), event);
}

void EventLog::Int(std::string_view key, long long v) {
  fmt::format_to(std::back_inserter(out_), ",\"{}\":{}", key, v);
}

void EventLog::Str(std::string_view key, std::string_view v) {
  // Our strings never carry quotes or control characters.
  fmt::format_to(std::back_inserter(out_), ",\"{}\":\"{}\"", key, v);
}

// Takes a half-open range, so begin == end writes an empty array and the key is still present.
// Each reference in the range is dereferenced and must point to a card.
void EventLog::Cards(std::string_view key, const CardRef* begin, const CardRef* end) {
  fmt::format_to(std::back_inserter(out_), ",\"{}\":[", key);
  for (const CardRef* c = begin; c != end; ++c) {
    // The comma goes before each element but the first, because JSON allows none after the last.
    if (c != begin) out_ += ',';
    out_ += '"';
    out_ += CardName(**c);
    out_ += '"';
  }
  out_ += ']';
}

void EventLog::SeatEvent(std::string_view event, int seat) {
  Begin(event);
  Int("seat", seat);
  Close();
}

void EventLog::StartLine(int match, std::uint64_t seed, const std::array<bool, 4>& scripted) {
  fmt::format_to(std::back_inserter(out_),
                 "{{\"event\":\"match_start\",\"match\":{},\"seed\":{},\"seats\":[", match, seed);
  for (int s = 0; s < 4; ++s) {
    if (s) out_ += ',';
    out_ += scripted[static_cast<std::size_t>(s)] ? "\"script\"" : "\"bot\"";
  }
  out_ += ']';
}

void EventLog::MatchStart(int match, std::uint64_t seed, const std::array<bool, 4>& scripted) {
  StartLine(match, seed, scripted);
  Close();
}

void EventLog::OnlineMatchStart(int match, std::uint64_t seed, const std::array<bool, 4>& scripted,
                                int localSeat) {
  StartLine(match, seed, scripted);
  out_ += ",\"online\":true";
  Int("local", localSeat);
  Close();
}

void EventLog::End(std::string_view reason) {
  Begin("end");
  Str("reason", reason);
  Close();
}

void EventLog::OnDealer(int seat) { SeatEvent("dealer", seat); }

// Builds the nested array by hand, since Cards would write a key for each hand. A seat without
// cards still gets [], which keeps the array position equal to the seat number.
void EventLog::OnDeal(int stage, const std::array<Hand, 4>& cards) {
  Begin("deal");
  Int("stage", stage);
  out_ += ",\"hands\":[";
  for (std::size_t s = 0; s < 4; ++s) {
    if (s) out_ += ',';
    out_ += '[';
    for (std::size_t i = 0; i < cards[s].size(); ++i) {
      if (i) out_ += ',';
      out_ += '"';
      out_ += CardName(*cards[s][i]);
      out_ += '"';
    }
    out_ += ']';
  }
  out_ += ']';
  Close();
}

void EventLog::OnFourJacks(int seat) { SeatEvent("four_jacks", seat); }

void EventLog::OnAllPassed() {
  Begin("all_passed");
  Close();
}

void EventLog::OnBid(int seat, int value) {
  Begin("bid");
  Int("seat", seat);
  Int("value", value);
  Close();
}

void EventLog::OnPass(int seat) { SeatEvent("pass", seat); }

void EventLog::OnBidWinner(int seat, int bid, int team) {
  Begin("bid_winner");
  Int("seat", seat);
  Int("bid", bid);
  Int("team", team);
  Close();
}

void EventLog::OnTrumpChoice(int seat, int choice) {
  Begin("trump");
  Int("seat", seat);
  Int("choice", choice);
  Close();
}

void EventLog::OnTrumpSuit(int suit) {
  Begin("trump_suit");
  Int("suit", suit);
  Close();
}

void EventLog::OnDouble(int seat) { SeatEvent("double", seat); }
void EventLog::OnRedouble(int seat) { SeatEvent("redouble", seat); }
void EventLog::OnPassDouble(int seat) { SeatEvent("pass_double", seat); }

void EventLog::OnTurn(int seat, const Hand& hand) {
  Begin("turn");
  Int("seat", seat);
  Cards("hand", hand.begin(), hand.end());
  Close();
}

void EventLog::OnPlay(int seat, const CardDetail& card) {
  Begin("play");
  Int("seat", seat);
  Str("card", CardName(card));
  Close();
}

void EventLog::OnRefused(int seat, const CardDetail& card) {
  Begin("refused");
  Int("seat", seat);
  Str("card", CardName(card));
  Close();
}

void EventLog::OnReveal(int seat) { SeatEvent("reveal", seat); }
void EventLog::OnSkip(int seat) { SeatEvent("skip", seat); }
void EventLog::OnPeek(int seat) { SeatEvent("peek", seat); }

void EventLog::OnMarriage(int seat, int team, int bid) {
  Begin("marriage");
  Int("seat", seat);
  Int("team", team);
  Int("bid", bid);
  Close();
}

// Cards stand in play order, the leader's first. After a marriage the manager may report a trick
// that was cut short; it then has fewer cards, and the winner is the seat that was ahead at that
// point.
void EventLog::OnTrick(const Trick& trick) {
  Begin("trick");
  Int("leader", trick.LeadPlayerIndex);
  Cards("cards", trick.List_Cards.begin(), trick.List_Cards.end());
  Int("winner", trick.WinnerIndex);
  Int("points", trick.Points);
  Close();
}

// The bid is the one in force at the end, after any marriage shift. The manager updates the score
// before this call, so the score already includes this round.
void EventLog::OnRound(const Round& round, int multiplier, const Score& score,
                       std::string_view text) {
  Begin("round");
  Int("bidding_team", round.BiddingTeam);
  Int("bid", round.HighestBid);
  // Teams are numbered from 1 but the array from 0: index 0 is team 1, index 1 is team 2.
  fmt::format_to(std::back_inserter(out_), ",\"points\":[{},{}]", round.Team1TotalPoints,
                 round.Team2TotalPoints);
  Int("winner_team", round.WinnerTeam);
  Int("multiplier", multiplier);
  fmt::format_to(std::back_inserter(out_), ",\"score\":[{},{}]", score.Team1Score, score.Team2Score);
  Str("text", text);
  Close();
}

// A result of 0 means a draw. The last round is already in the score's list, so it is part of the
// "rounds" count.
void EventLog::OnMatch(int result, std::string_view text, const Score& score) {
  Begin("match");
  Int("result", result);
  Str("text", text);
  fmt::format_to(std::back_inserter(out_), ",\"score\":[{},{}]", score.Team1Score, score.Team2Score);
  Int("rounds", score.List_Rounds.Count());
  Close();
}

void EventLog::OnSingleHand(int seat) { SeatEvent("single_hand", seat); }

void EventLog::OnSingleHandLost(int seat, int points) {
  Begin("single_hand_lost");
  Int("seat", seat);
  Int("points", points);
  Close();
}

void EventLog::OnAutoTurn(int seat) { SeatEvent("auto", seat); }

void EventLog::OnMasterChanged(int actor) {
  Begin("master");
  Int("actor", actor);
  Close();
}

}  // namespace table
