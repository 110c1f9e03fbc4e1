// Test helpers: a table on a virtual clock with recorded views and an event log, decks built
// from the hands each seat should get, and the log's lines by event.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/headless_views.h"
#include "platform/loop.h"
#include "table/event_log.h"
#include "table/table.h"

namespace table::testing {

// A deck that deals `first[s]` then `second[s]` to seat s; other cards fill the rest.
inline std::array<int, 32> DeckFor(const std::vector<std::vector<const char*>>& first,
                                   const std::vector<std::vector<const char*>>& second = {}) {
  std::vector<int> order;
  std::vector<bool> used(32, false);
  auto take = [&](const char* n) {
    const int idx = CardIndexFromName(n);
    EXPECT_GE(idx, 0) << n;
    EXPECT_FALSE(used[static_cast<std::size_t>(idx)]) << n << " twice";
    used[static_cast<std::size_t>(idx)] = true;
    order.push_back(idx);
  };
  auto fill = [&](const std::vector<std::vector<const char*>>& stage, std::size_t seat) {
    std::size_t have = 0;
    if (seat < stage.size()) {
      for (auto* n : stage[seat]) {
        take(n);
        ++have;
      }
    }
    for (; have < 4; ++have) order.push_back(-1);  // filled below
  };
  for (std::size_t s = 0; s < 4; ++s) fill(first, s);
  for (std::size_t s = 0; s < 4; ++s) fill(second, s);
  std::array<int, 32> deck{};
  int next = 0;
  for (std::size_t i = 0; i < 32; ++i) {
    if (i < order.size() && order[i] >= 0) {
      deck[i] = order[i];
      continue;
    }
    while (used[static_cast<std::size_t>(next)]) ++next;
    used[static_cast<std::size_t>(next)] = true;
    deck[i] = next;
  }
  return deck;
}

class TableHarness {
 public:
  explicit TableHarness(TableSetup setup) { Open(std::move(setup)); }
  // A new table on the same loop and views, as the app opens one after another.
  void Open(TableSetup setup) {
    Close();
    table_ = std::make_unique<Table>(loop_, views_, std::move(setup));
    events_ = std::make_unique<EventLog>(loop_, log_);
    table_->listener = events_.get();
  }
  // Closes the table; the loop and the views go on.
  void Close() {
    table_.reset();
    events_.reset();
  }
  Table& T() { return *table_; }
  platform::Loop& Loop() { return loop_; }
  platform::HeadlessViews& Views() { return views_; }
  const std::string& Log() const { return log_; }

  void Load() { table_->Load(); }
  // Runs until a person's seat is asked something; false if the limit passed first.
  bool RunUntilAsked(double limit = 1000) {
    const double until = loop_.Now() + limit;
    while (table_->OpenQuestions().empty() && !table_->MatchOver()) {
      if (loop_.Now() > until || !loop_.Advance()) return false;
    }
    return !table_->OpenQuestions().empty();
  }
  void RunFor(double seconds) { loop_.RunUntilIdle(loop_.Now() + seconds); }
  const Question& Asked() {
    EXPECT_FALSE(table_->OpenQuestions().empty());
    return table_->OpenQuestions().front();
  }
  Table::Outcome Do(Table::ActionKind kind, int value = 0, int seat = -1) {
    if (seat < 0) seat = Asked().seat;
    return table_->Apply({kind, seat, value});
  }
  Table::Outcome PlayCard(const char* name, int seat = -1) {
    return Do(Table::ActionKind::kCard, CardIndexFromName(name), seat);
  }
  // The log lines of one event kind.
  std::vector<nlohmann::json> Events(const std::string& kind) const {
    std::vector<nlohmann::json> out;
    std::size_t start = 0;
    while (start < log_.size()) {
      const std::size_t end = log_.find('\n', start);
      auto j = nlohmann::json::parse(log_.substr(start, end - start));
      if (j["event"] == kind) out.push_back(j);
      start = end + 1;
    }
    return out;
  }

 private:
  platform::Loop loop_;
  platform::HeadlessViews views_;
  std::unique_ptr<Table> table_;
  std::string log_;
  std::unique_ptr<EventLog> events_;
};

inline TableSetup AllScripted(int dealer, std::vector<std::array<int, 32>> decks) {
  TableSetup s;
  s.dealer = dealer;
  s.decks = std::move(decks);
  s.realPlayers = {true, true, true, true};
  return s;
}

}  // namespace table::testing
