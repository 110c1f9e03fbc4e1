// A whole match's script for seat 0, made by playing the match on the simulator's clock with a
// simple person's policy (bid now and then, a trump by chance, the first card that may be
// played). Tests and the screenshot runs play it through the window.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace shell {

struct ScriptMark {
  std::string name;
  std::string when;   // "bid", "trump", "card", "double", "show_trump": before that question
  int occurrence = 1; // the n-th such question
  std::string after;  // or: a delay after this event (see table/scenario.h)
  double delay = 1.0;
};

// The scenario's JSON text; rounds 0 plays to the match's end.
std::string MakeMatchScript(std::uint64_t seed, int dealer, std::uint64_t policySeed, int rounds = 0,
                            const std::vector<ScriptMark>& marks = {});

}  // namespace shell
