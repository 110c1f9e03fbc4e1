/*
 * Lets a person play seat 0 of a table in the terminal, with the other seats played by the
 * computer. The main loop alternates between two things: if the table has a question for seat 0,
 * it is put to the person and the reply goes back as an action; if not, the virtual clock moves on
 * to let the others act. What happens at the table is printed by a listener that the table calls
 * during both. The table stays the judge of the rules, and the input code only turns keys into
 * actions. The game ends when the match is over, the input ends or the clock has nothing left to
 * run.
 */
#include "app/terminal_play.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <string>
#include <thread>

#include "platform/loop.h"
#include "platform/views.h"
#include "table/table.h"

namespace app {
namespace {

using table::CardDetail;
using table::Hand;
using table::Question;
using table::QuestionKind;
using table::Table;

// Indexed by suit number, in the same order as the symbols in `Pretty` and the digits 0 to 3 of
// the trump question. All three must change together.
const char* kSuitNames[] = {"Spades", "Hearts", "Clubs", "Diamonds"};
// Indexed by seat as seen from seat 0, so seat 2 is the partner.
const char* kSeatNames[] = {"You", "Right", "Partner", "Left"};

// A negative trump means that the round has none, and it must not reach the array.
std::string TrumpName(int t) { return t < 0 ? "No trump" : kSuitNames[t]; }

// Takes the first character of the card's name as its rank. Ten is stored as the single letter T
// and is spelled out here.
std::string Pretty(const CardDetail& c) {
  static const char* suits[] = {"♠", "♥", "♣", "♦"};
  std::string n = table::CardName(c);
  std::string rank = n[0] == 'T' ? "10" : std::string(1, n[0]);
  return rank + suits[c.CardType];
}

// Prints each event as the table reports it. Some methods also read the table for facts the event
// does not carry, so the table must outlive this object. The tests on `seat` fit the verb to the
// name: seat 0 gives "You pass", seat 1 "Right passes".
class Narrator final : public table::TableListener {
 public:
  explicit Narrator(Table& t) : t_(t) {}
  void OnDealer(int seat) override { fmt::print("\n— {} deal{}.\n", Who(seat), seat == 0 ? "" : "s"); }
  void OnDeal(int stage, const std::array<Hand, 4>&) override {
    // Called as the cards arrive, before the hand is laid out in order.
    Hand sorted = t_.Seat(0).List_PlayerCards;
    // Sorts a copy, so the table's own hand keeps its order.
    std::sort(sorted.begin(), sorted.end(),
              [](const CardDetail* a, const CardDetail* b) { return a->CardIndex < b->CardIndex; });
    fmt::print("{} cards dealt. Your hand: {}\n", stage == 1 ? "First four" : "Four more",
               HandText(sorted));
  }
  void OnFourJacks(int seat) override {
    fmt::print("{} got all four jacks: the cards are dealt again.\n", Who(seat));
  }
  void OnAllPassed() override { fmt::print("Everybody passed: new deal.\n"); }
  void OnBid(int seat, int v) override { fmt::print("{} bid{} {}.\n", Who(seat), seat ? "s" : "", v); }
  void OnPass(int seat) override { fmt::print("{} pass{}.\n", Who(seat), seat ? "es" : ""); }
  void OnBidWinner(int seat, int bid, int team) override {
    fmt::print("{} won the bid at {} ({} Team).\n", Who(seat), bid, team == 1 ? "Blue" : "Red");
  }
  // Choices 0 to 3 are suits, 4 is no trump and 5 the seventh card. For the other seats the choice
  // stays hidden, since printing it would give the trump away before `OnReveal`.
  void OnTrumpChoice(int seat, int choice) override {
    if (seat == 0) {
      fmt::print("You chose {}.\n", choice == 5 ? "the seventh card" : choice == 4 ? "no trump"
                                                                                  : kSuitNames[choice]);
    } else {
      fmt::print("{} chose a trump in secret.\n", Who(seat));
    }
  }
  void OnDouble(int seat) override { fmt::print("{} doubled.\n", Who(seat)); }
  void OnRedouble(int seat) override { fmt::print("{} redoubled.\n", Who(seat)); }
  void OnReveal(int seat) override {
    fmt::print("{} asked for the trump: it is {}.\n", Who(seat),
               TrumpName(t_.gamePlay.CurrentRound.TrumpType));
  }
  void OnPlay(int seat, const CardDetail& c) override {
    fmt::print("  {:<8} plays {}\n", Who(seat), Pretty(c));
  }
  void OnMarriage(int seat, int team, int bid) override {
    fmt::print("Marriage! {} ({} Team) holds king and queen of trumps: the bid is now {}.\n",
               Who(seat), team == 1 ? "Blue" : "Red", bid);
  }
  void OnTrick(const table::Trick& trick) override {
    const auto& r = t_.gamePlay.CurrentRound;
    fmt::print("  → {} take{} the trick for {} point{}.   Blue {} · Red {}   (bid {} by {} Team)\n",
               Who(trick.WinnerIndex), trick.WinnerIndex ? "s" : "", trick.Points,
               trick.Points == 1 ? "" : "s", r.Team1TotalPoints, r.Team2TotalPoints, r.HighestBid,
               r.BiddingTeam == 1 ? "Blue" : "Red");
  }
  void OnRound(const table::Round& r, int mult, const table::Score& s,
               std::string_view text) override {
    // The brackets show the bidding team's points against its bid: bidders with 17 points on a bid
    // of 18 give "17 / 18", followed by the multiplier.
    fmt::print("\n*** {} ({} / {}, ×{}).  Game points: Blue {} · Red {}\n", text,
               r.BiddingTeam == 1 ? r.Team1TotalPoints : r.Team2TotalPoints, r.HighestBid, mult,
               s.Team1Score, s.Team2Score);
  }
  void OnMatch(int, std::string_view text, const table::Score& s) override {
    fmt::print("\n===== {} =====  Final score: Blue {} · Red {}\n", text, s.Team1Score, s.Team2Score);
  }

  static std::string Who(int seat) { return kSeatNames[seat]; }
  static std::string HandText(const Hand& h) {
    std::string out;
    for (auto* c : h) out += Pretty(*c) + " ";
    return out;
  }

 private:
  Table& t_;
};

// The prompt has no newline, so it must be flushed to be seen before the wait. Returns false once
// the input has ended.
bool ReadLine(std::string* line) {
  std::cout << "> " << std::flush;
  return static_cast<bool>(std::getline(std::cin, *line));
}

// Returns false when input ended.
bool Answer(Table& t, const Question& q) {
  using AK = Table::ActionKind;
  std::string line;
  // Each pass shows the question, reads a line, turns it into an action and applies it. Unusable
  // input starts the next pass, so the question is printed again.
  for (;;) {
    switch (q.kind) {
      case QuestionKind::kBid: {
        // An offer of 0 or less means that there is no bid left to make, so only the pass is
        // shown.
        const int offer = t.bidding.OfferedBid();
        if (offer > 0) {
          fmt::print("Your turn to bid: [b] bid {}  [p] pass\n", offer);
        } else {
          fmt::print("Only a pass is left: [p] pass\n");
        }
        break;
      }
      case QuestionKind::kTrump:
        fmt::print("Choose the trump: [0] Spades [1] Hearts [2] Clubs [3] Diamonds [4] no trump "
                   "[5] the suit of your seventh card\n");
        break;
      case QuestionKind::kDouble: fmt::print("Double the contract? [d] double  [p] pass\n"); break;
      case QuestionKind::kRedouble: fmt::print("Redouble? [r] redouble  [p] pass\n"); break;
      case QuestionKind::kShowTrump:
        fmt::print("You cannot follow suit. [s] show the trump  [k] skip and play any card\n");
        break;
      case QuestionKind::kCard: {
        const auto& trick = t.gamePlay.CurrentTrick;
        fmt::print("Your turn. Trick so far:");
        for (auto* c : trick.List_Cards) fmt::print(" {}", Pretty(*c));
        if (trick.List_Cards.empty()) fmt::print(" (you lead)");
        fmt::print("\n");
        const auto& hand = t.Seat(0).List_PlayerCards;
        for (std::size_t i = 0; i < hand.size(); ++i) {
          // The (x) is only a hint. A marked card can still be typed, and then `Apply` decides.
          const bool ok = t.Seat(0).IsCardUsable(*hand[i]);
          fmt::print("  [{}] {}{}", i + 1, Pretty(*hand[i]), ok ? "" : "(x)");
        }
        if (t.gamePlay.CurrentRound.HighestBidderIndex == 0 && !t.gamePlay.IsTrumpSeen) {
          fmt::print("   [t] peek at the trump");
        }
        fmt::print("\n");
        break;
      }
    }
    if (!ReadLine(&line)) return false;
    // Must come before `line[0]` is used, as an empty line has no first character to judge.
    if (line.empty()) continue;
    Table::Action a{AK::kPass, 0, 0};
    // `tolower` is undefined for negative values, which a plain char may hold for bytes outside
    // ASCII; hence the cast.
    const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(line[0])));
    bool ok = true;
    switch (q.kind) {
      // An unknown letter would come out as a pass here, but `ok` is then false and the action
      // never reaches the table. The other letter questions work the same way.
      case QuestionKind::kBid: a.kind = c == 'b' ? AK::kBid : AK::kPass; ok = c == 'b' || c == 'p'; break;
      case QuestionKind::kTrump:
        a.kind = AK::kTrump;
        // Only the first character counts. '3' gives 3, while 'x' gives 120 - 48 = 72 and fails
        // the range test.
        a.value = c - '0';
        ok = a.value >= 0 && a.value <= 5;
        break;
      case QuestionKind::kDouble: a.kind = c == 'd' ? AK::kDouble : AK::kPassDouble; ok = c == 'd' || c == 'p'; break;
      case QuestionKind::kRedouble: a.kind = c == 'r' ? AK::kRedouble : AK::kPassDouble; ok = c == 'r' || c == 'p'; break;
      case QuestionKind::kShowTrump: a.kind = c == 's' ? AK::kShowTrump : AK::kSkip; ok = c == 's' || c == 'k'; break;
      case QuestionKind::kCard: {
        if (c == 't') {
          a.kind = AK::kPeek;
          t.Apply(a);
          fmt::print("(The trump is {}.)\n", TrumpName(t.gamePlay.CurrentRound.TrumpType));
          continue;
        }
        const auto& hand = t.Seat(0).List_PlayerCards;
        int n = 0;
        try {
          // `stoi` throws on text without a leading number and on one too large for an int. Both
          // become 0, which the range test turns down.
          n = std::stoi(line);
        } catch (...) {
          n = 0;
        }
        ok = n >= 1 && n <= hand.Count();
        if (ok) {
          a.kind = AK::kCard;
          // The list shown starts at 1 and the hand at 0, and the table wants the card's own
          // index, not its place in the hand. Typing 3 sends the `CardIndex` of `hand[2]`.
          a.value = hand[static_cast<std::size_t>(n - 1)]->CardIndex;
        }
        break;
      }
    }
    if (!ok) {
      fmt::print("Please choose one of the options.\n");
      continue;
    }
    const auto outcome = t.Apply(a);
    if (outcome == Table::Outcome::kDone) return true;
    std::cout << (outcome == Table::Outcome::kRefused ? "That card may not be played now.\n"
                                                      : "Not now.\n");
    // A bid or card that was not accepted is asked for again here. For the other questions control
    // goes back to the main loop, which fetches whatever the table asks now.
    if (q.kind != QuestionKind::kCard && q.kind != QuestionKind::kBid) return true;
  }
}

}  // namespace

int RunTerminalPlay(std::uint64_t seed) {
  platform::Loop loop;
  platform::NullViews views;
  table::TableSetup setup;
  setup.seed = seed;
  setup.vibration = false;
  Table t(loop, views, setup);
  Narrator narrator(t);
  // Set before `Load`, so that events raised while the table loads are printed too.
  t.listener = &narrator;
  fmt::print("Dorir29 — you and your partner (Blue Team, top) against Right and Left (Red Team).\n"
             "First to 3 game points, or the better score after 7 rounds, wins.\n");
  t.Load();
  while (!t.MatchOver()) {
    const Question* q = t.CurrentQuestion(0);
    if (q != nullptr) {
      // Applying an action can change the table's pending question while `Answer` still reads its
      // kind, so it works on a copy.
      const Question copy = *q;
      if (!Answer(t, copy)) return 0;
      continue;
    }
    const double before = loop.Now();
    // With no question open and nothing left to run, the match could not move on; leaving here
    // avoids an endless loop.
    if (!loop.Advance()) break;
    // Pace the computer players so a person can follow them.
    const double waited = std::min(loop.Now() - before, 3.0);
    // Sleeps 0.3 s for each unit the virtual clock moved: a step of 2 takes 0.6 s. The cap of 3
    // keeps a pause to 0.9 s at most.
    if (waited > 0) std::this_thread::sleep_for(std::chrono::duration<double>(waited * 0.3));
  }
  return 0;
}

}  // namespace app
