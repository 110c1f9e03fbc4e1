#include "app/terminal_play.h"

#include "app/terminal_text.h"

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

using table::Question;
using table::QuestionKind;
using table::Table;
namespace term = app::terminal;

// The prompt has no newline, so it must be flushed to be seen before the wait. Returns false once
// the input has ended.
bool ReadLine(std::string* line) {
  std::cout << "> " << std::flush;
  return static_cast<bool>(std::getline(std::cin, *line));
}

// Returns false when input ended.
bool Answer(Table& t, const Question& q) {
  using AK = Table::ActionKind;
  using term::Choice;
  std::string line;
  for (;;) {
    const auto& hand = t.Seat(0).List_PlayerCards;
    const bool peek = t.gamePlay.CurrentRound.HighestBidderIndex == 0 && !t.gamePlay.IsTrumpSeen;
    term::CardOffer offer;
    offer.trick = &t.gamePlay.CurrentTrick;
    offer.hand = hand;
    offer.usable = [&](const table::CardDetail& c) { return t.Seat(0).IsCardUsable(c); };
    offer.peek = peek;
    fmt::print("{}", term::Question(q.kind, t.bidding.OfferedBid(), offer));
    if (!ReadLine(&line)) return false;
    const term::Answer answer = term::ReadAnswer(
        q.kind, line, {t.bidding.OfferedBid(), static_cast<int>(hand.Count()), peek, false});
    Table::Action a{AK::kPass, 0, 0};
    switch (answer.choice) {
      case Choice::kEmpty: continue;
      case Choice::kInvalid:
      case Choice::kSingleHand:  // never offered at this table
        fmt::print("{}", term::kChooseAgain);
        continue;
      case Choice::kPeek:
        a.kind = AK::kPeek;
        t.Apply(a);
        fmt::print("(The trump is {}.)\n", term::TrumpName(t.gamePlay.CurrentRound.TrumpType));
        continue;
      case Choice::kBid: a.kind = AK::kBid; break;
      case Choice::kPass: a.kind = AK::kPass; break;
      case Choice::kTrump: a = {AK::kTrump, 0, answer.value}; break;
      case Choice::kDouble: a.kind = AK::kDouble; break;
      case Choice::kRedouble: a.kind = AK::kRedouble; break;
      case Choice::kPassDouble: a.kind = AK::kPassDouble; break;
      case Choice::kShowTrump: a.kind = AK::kShowTrump; break;
      case Choice::kSkip: a.kind = AK::kSkip; break;
      case Choice::kCard:
        a.kind = AK::kCard;
        a.value = hand[static_cast<std::size_t>(answer.value)]->CardIndex;
        break;
    }
    const auto outcome = t.Apply(a);
    if (outcome == Table::Outcome::kDone) return true;
    std::cout << (outcome == Table::Outcome::kRefused ? term::kCardRefused : "Not now.\n");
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
  term::Narrator narrator({[] { return 0; },
                           [&t]() -> const table::Hand& { return t.Seat(0).List_PlayerCards; },
                           [&t]() -> const table::Round& { return t.gamePlay.CurrentRound; },
                           nullptr});
  t.listener = &narrator;
  fmt::print("Dorir29 — you and your partner (Blue Team, top) against Right and Left (Red Team).\n"
             "First to 3 game points, or the better score after 7 rounds, wins.\n");
  t.Load();
  while (!t.MatchOver()) {
    const Question* q = t.CurrentQuestion(0);
    if (q != nullptr) {
      const Question copy = *q;
      if (!Answer(t, copy)) return 0;
      continue;
    }
    const double before = loop.Now();
    if (!loop.Advance()) break;
    // Pace the computer players so a person can follow them.
    const double waited = std::min(loop.Now() - before, 3.0);
    if (waited > 0) std::this_thread::sleep_for(std::chrono::duration<double>(waited * 0.3));
  }
  return 0;
}

}  // namespace app
