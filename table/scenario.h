// Scripted and simulated matches on the virtual clock: a scenario file fixes the seed, the
// dealer, the decks and which seats follow a script of decisions; the rest are computer seats.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/views.h"
#include "table/table.h"

namespace table {

struct ScriptEntry {
  Table::ActionKind kind = Table::ActionKind::kPass;
  int seat = -1;   // -1: the next question to any scripted seat
  int value = 0;   // trump choice or CardIndex
  std::string text;  // the entry as written, for messages
};

// A named moment of a scripted match for a window to save as a picture; a run without a window
// skips it. It is taken when the question the next decision answers is up, or `delay` seconds
// after the next `after` event ("deal", "bid_winner", "trick", "round", "match").
struct ScreenshotMark {
  std::string name;
  std::size_t before = 0;  // the decisions of the script taken before it
  std::string after;
  double delay = 1.0;
};

struct Scenario {
  std::uint64_t seed = 1;
  int dealer = -1;
  std::vector<std::array<int, 32>> decks;
  std::array<bool, 4> scripted = {false, false, false, false};
  std::vector<ScriptEntry> script;
  std::vector<ScreenshotMark> screenshots;
  int rounds = 0;  // 0: play the match to its end
  // The online variant of the rules (TableRules::Online()), logged as the device of `local`.
  bool online = false;
  int local = 0;
};

// Whether a decision of this kind answers a question of that kind.
bool Answers(Table::ActionKind kind, QuestionKind question);

// Parses a scenario's JSON text; false with a one-line `error` naming the problem.
bool ParseScenario(const std::string& text, Scenario* out, std::string* error);

struct ScenarioResult {
  int exitCode = 0;    // 0 played, 2 bad script
  std::string error;   // the one line for standard error when exitCode is 2
  std::string reason;  // "match", "script" or "rounds"
};

// Plays the scenario and appends its event log to `log`.
ScenarioResult RunScenario(const Scenario& scenario, std::string& log,
                           platform::Views* views = nullptr, int matchIndex = 0);

// Counts of a batch of computer matches.
struct MatchStats {
  long long matches = 0, rounds = 0, bidsMade = 0, bidsFailed = 0, marriages = 0, doubles = 0,
            redoubles = 0, fourJackRedeals = 0, allPassRedeals = 0, team1Wins = 0, team2Wins = 0,
            draws = 0, plays = 0, reveals = 0;
  void Add(const MatchStats& o);
};

// One match of four computer players on a virtual clock; appends its log when `log` is given.
void PlayComputerMatch(std::uint64_t seed, int matchIndex, MatchStats& stats, std::string* log);

}  // namespace table
