#include "shell/match_script.h"

#include <nlohmann/json.hpp>

#include <map>

#include "platform/loop.h"
#include "platform/random.h"
#include "platform/views.h"
#include "table/table.h"

namespace shell {

using AK = table::Table::ActionKind;
using table::QuestionKind;

std::string MakeMatchScript(std::uint64_t seed, int dealer, std::uint64_t policySeed, int rounds,
                            const std::vector<ScriptMark>& marks) {
  platform::Loop loop;
  platform::NullViews views;
  table::TableSetup setup;
  setup.seed = seed;
  setup.dealer = dealer;
  setup.realPlayers = {true, false, false, false};
  table::Table t(loop, views, setup);
  t.Load();
  platform::Random pick(policySeed);
  nlohmann::json script = nlohmann::json::array();
  std::map<std::string, int> seen;
  std::vector<bool> used(marks.size(), false);
  auto mark = [&](const std::string& when) {
    const int n = ++seen[when];
    for (std::size_t i = 0; i < marks.size(); ++i) {
      if (used[i] || marks[i].when != when || marks[i].occurrence != n) continue;
      used[i] = true;
      nlohmann::json m = {{"screenshot", marks[i].name}};
      if (!marks[i].after.empty()) {
        m["after"] = marks[i].after;
        m["delay"] = marks[i].delay;
      }
      script.push_back(m);
    }
  };
  while (!t.MatchOver()) {
    while (!t.OpenQuestions().empty() && !t.MatchOver()) {
      const table::Question q = *t.CurrentQuestion(0);
      nlohmann::json e;
      table::Table::Action a{AK::kPass, 0, 0};
      switch (q.kind) {
        case QuestionKind::kBid: {
          mark("bid");
          const int offer = t.bidding.OfferedBid();
          if (offer > 0 && offer <= 19 && pick.Range(0, 2) > 0) {
            e["bid"] = true;
            a.kind = AK::kBid;
          } else {
            e["pass"] = true;
          }
          break;
        }
        case QuestionKind::kTrump:
          mark("trump");
          a.kind = AK::kTrump;
          a.value = pick.Range(0, 5);
          e["trump"] = a.value;
          break;
        case QuestionKind::kDouble:
          mark("double");
          a.kind = pick.Range(0, 3) == 0 ? AK::kDouble : AK::kPassDouble;
          e[a.kind == AK::kDouble ? "double" : "passDouble"] = true;
          break;
        case QuestionKind::kRedouble:
          mark("double");
          a.kind = pick.Range(0, 3) == 0 ? AK::kRedouble : AK::kPassDouble;
          e[a.kind == AK::kRedouble ? "redouble" : "passDouble"] = true;
          break;
        case QuestionKind::kShowTrump:
          mark("show_trump");
          a.kind = pick.Range(0, 1) == 0 ? AK::kShowTrump : AK::kSkip;
          e[a.kind == AK::kShowTrump ? "showTrump" : "skip"] = true;
          break;
        case QuestionKind::kCard: {
          mark("card");
          a.kind = AK::kCard;
          for (table::CardDetail* c : t.Seat(0).List_PlayerCards) {
            if (t.Seat(0).IsCardUsable(*c)) {
              a.value = c->CardIndex;
              break;
            }
          }
          e["card"] = table::CardName(t.Card(a.value));
          break;
        }
      }
      script.push_back(e);
      t.Apply(a);
    }
    if (t.MatchOver()) break;
    if (rounds > 0 && t.gamePlay.CurrentScore.List_Rounds.Count() >= rounds) break;
    if (!loop.Advance()) break;
  }
  for (std::size_t i = 0; i < marks.size(); ++i) {
    if (!used[i] && marks[i].when == "end") script.push_back({{"screenshot", marks[i].name}});
  }
  nlohmann::json scenario = {{"seed", seed},
                             {"dealer", dealer},
                             {"seats", {"script", "bot", "bot", "bot"}},
                             {"script", script}};
  if (rounds > 0) scenario["rounds"] = rounds;
  return scenario.dump();
}

}  // namespace shell
