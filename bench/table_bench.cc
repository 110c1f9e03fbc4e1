// Whole matches of four computer players on the virtual clock, one thread.
#include <benchmark/benchmark.h>

#include "platform/log.h"
#include "platform/random.h"
#include "table/computer_play.h"
#include "table/scenario.h"
#include "table/table.h"

namespace {

// Each iteration plays another match, with a seed derived from 1 and the match number, so runs go
// through the same sequence. Items are matches, which makes the reported item rate matches per
// second.
void BM_WholeMatch(benchmark::State& state) {
  platform::SetLogLevel(platform::LogLevel::kOff);  // nobody reads the diagnostic lines here
  std::uint64_t m = 0;
  table::MatchStats stats;
  for (auto _ : state) {
    table::PlayComputerMatch(platform::Random::Derive(1, m), static_cast<int>(m), stats, nullptr);
    ++m;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(m));
  state.counters["plays_per_match"] =
      benchmark::Counter(static_cast<double>(stats.plays) / static_cast<double>(m));
  state.counters["card_plays_per_second"] =
      benchmark::Counter(static_cast<double>(stats.plays), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_WholeMatch)->Unit(benchmark::kMicrosecond);

// The computer's card choice alone, over positions taken from real matches.
void BM_ComputerCardChoice(benchmark::State& state) {
  // The hand and the trick hold pointers into this array, so it has to outlive both.
  std::array<table::CardDetail, 32> cards;
  for (int i = 0; i < 32; ++i) cards[static_cast<std::size_t>(i)] = table::MakeCard(i);
  platform::Random random(5);
  table::Hand hand, usable;
  table::Trick trick;
  table::Round round;
  round.TrumpType = 1;
  for (int i : {15, 14, 3, 20, 28, 7, 9, 26}) hand.push_back(&cards[static_cast<std::size_t>(i)]);
  trick.LeadCardType = 0;
  trick.List_Cards.push_back(&cards[2]);
  trick.List_Cards.push_back(&cards[4]);
  trick.WinnerIndex = 1;
  trick.Points = 1;
  std::int64_t n = 0;
  for (auto _ : state) {
    // Refilled each time so that a choice which narrows the list cannot affect the next one. The
    // copy is part of the measured time.
    usable = hand;
    // Hand and trick stay fixed; the first flag alternates between even and odd iterations.
    table::ComputerView v{hand, usable, trick, round, (n & 1) != 0, false, 2, random};
    benchmark::DoNotOptimize(table::UseCardForAutoTurn(v));
    ++n;
  }
  state.SetItemsProcessed(n);
}
BENCHMARK(BM_ComputerCardChoice);

}  // namespace

// Times building, loading and destroying a table with four computer seats. The clock is never
// advanced here, and each iteration takes a new seed.
void BM_TableSetUp(benchmark::State& state) {
  std::uint64_t m = 0;
  for (auto _ : state) {
    platform::Loop loop;
    platform::NullViews views;
    table::TableSetup setup;
    setup.seed = m++;
    setup.realPlayers = {false, false, false, false};
    table::Table t(loop, views, std::move(setup));
    t.Load();
    benchmark::DoNotOptimize(t.cards[0].CardIndex);
  }
}
BENCHMARK(BM_TableSetUp);

BENCHMARK_MAIN();
