#include "table/scenario.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <set>

#include "platform/log.h"
#include "table/event_log.h"

namespace table {

using Json = nlohmann::json;
using AK = Table::ActionKind;

namespace {

bool ParseEntry(const Json& e, std::size_t i, ScriptEntry* out, std::string* error) {
  const std::string where = "script entry " + std::to_string(i);
  if (!e.is_object()) {
    *error = where + " is not an object";
    return false;
  }
  out->text = e.dump();
  int kinds = 0;
  auto flag = [&](const char* key, AK kind) {
    if (!e.contains(key)) return true;
    ++kinds;
    if (!e[key].is_boolean() || !e[key].get<bool>()) {
      *error = where + ": \"" + key + "\" must be true";
      return false;
    }
    out->kind = kind;
    return true;
  };
  if (!flag("bid", AK::kBid) || !flag("pass", AK::kPass) || !flag("double", AK::kDouble) ||
      !flag("redouble", AK::kRedouble) || !flag("passDouble", AK::kPassDouble) ||
      !flag("showTrump", AK::kShowTrump) || !flag("skip", AK::kSkip) || !flag("peek", AK::kPeek) ||
      !flag("singleHand", AK::kSingleHand)) {
    return false;
  }
  if (e.contains("trump")) {
    ++kinds;
    if (!e["trump"].is_number_integer() || e["trump"].get<long long>() < 0 ||
        e["trump"].get<long long>() > 5) {
      *error = where + ": \"trump\" must be a whole number from 0 to 5";
      return false;
    }
    out->kind = AK::kTrump;
    out->value = e["trump"].get<int>();
  }
  if (e.contains("card")) {
    ++kinds;
    const int idx = e["card"].is_string() ? CardIndexFromName(e["card"].get<std::string>()) : -1;
    if (idx < 0) {
      *error = where + ": unknown card name " + e["card"].dump();
      return false;
    }
    out->kind = AK::kCard;
    out->value = idx;
  }
  if (kinds != 1) {
    *error = where + " must hold exactly one decision";
    return false;
  }
  if (e.contains("seat")) {
    if (!e["seat"].is_number_integer() || e["seat"].get<long long>() < 0 ||
        e["seat"].get<long long>() > 3) {
      *error = where + ": \"seat\" must be 0 to 3";
      return false;
    }
    out->seat = e["seat"].get<int>();
  }
  return true;
}

bool ParseScreenshot(const Json& e, std::size_t i, std::size_t before, ScreenshotMark* out,
                     std::string* error) {
  const std::string where = "script entry " + std::to_string(i);
  if (!e["screenshot"].is_string() || e["screenshot"].get<std::string>().empty()) {
    *error = where + ": \"screenshot\" must name the picture";
    return false;
  }
  const std::string name = e["screenshot"].get<std::string>();
  // The name becomes a file name: letters, digits, '-' and '_' only.
  for (char c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') {
      *error = where + ": screenshot name " + e["screenshot"].dump() +
               " may hold only letters, digits, '-' and '_'";
      return false;
    }
  }
  out->name = name;
  out->before = before;
  for (auto& [key, value] : e.items()) {
    if (key == "screenshot") continue;
    if (key == "after") {
      static const std::set<std::string> kEvents = {"deal", "bid_winner", "trick", "round", "match"};
      if (!value.is_string() || kEvents.count(value.get<std::string>()) == 0) {
        *error = where + ": \"after\" must be one of deal, bid_winner, trick, round, match";
        return false;
      }
      out->after = value.get<std::string>();
    } else if (key == "delay") {
      if (!value.is_number() || value.get<double>() < 0 || value.get<double>() > 60) {
        *error = where + ": \"delay\" must be 0 to 60 seconds";
        return false;
      }
      out->delay = value.get<double>();
    } else {
      *error = where + ": a screenshot entry holds no decision (\"" + key + "\")";
      return false;
    }
  }
  return true;
}

}  // namespace

bool Answers(AK kind, QuestionKind q) {
  switch (kind) {
    case AK::kBid:
    case AK::kPass: return q == QuestionKind::kBid;
    case AK::kTrump: return q == QuestionKind::kTrump;
    case AK::kDouble: return q == QuestionKind::kDouble;
    case AK::kRedouble: return q == QuestionKind::kRedouble;
    case AK::kPassDouble: return q == QuestionKind::kDouble || q == QuestionKind::kRedouble;
    case AK::kShowTrump:
    case AK::kSkip: return q == QuestionKind::kShowTrump;
    case AK::kCard: return q == QuestionKind::kCard;
    case AK::kPeek: return q == QuestionKind::kCard || q == QuestionKind::kShowTrump;
    case AK::kLastTrick: return false;  // answers nothing: the button is no decision
    case AK::kSingleHand: return q == QuestionKind::kCard;
  }
  return false;
}

namespace {

// Counts what the summary reports.
class StatsListener final : public TableListener {
 public:
  explicit StatsListener(MatchStats& s) : s_(s) {}
  void OnFourJacks(int) override { ++s_.fourJackRedeals; }
  void OnAllPassed() override { ++s_.allPassRedeals; }
  void OnDouble(int) override { ++s_.doubles; }
  void OnRedouble(int) override { ++s_.redoubles; }
  void OnMarriage(int, int, int) override { ++s_.marriages; }
  void OnPlay(int, const CardDetail&) override { ++s_.plays; }
  void OnReveal(int) override { ++s_.reveals; }
  void OnRound(const Round& r, int, const Score&, std::string_view) override {
    ++s_.rounds;
    // The bid is judged on the bidding team's own points, and reaching it exactly counts as made:
    // 16 points on a bid of 16.
    const int p = r.BiddingTeam == 1 ? r.Team1TotalPoints : r.Team2TotalPoints;
    ++(p >= r.HighestBid ? s_.bidsMade : s_.bidsFailed);
  }
  void OnMatch(int result, std::string_view, const Score&) override {
    ++s_.matches;
    ++(result == 1 ? s_.team1Wins : result == 2 ? s_.team2Wins : s_.draws);
  }

 private:
  // A reference to the caller's record, so counts add up over several matches when the same record
  // is passed again.
  MatchStats& s_;
};


// A match that has not ended after this much table time is stuck.
constexpr double kMaxMatchSeconds = 1e6;

}  // namespace

// Adds another record's counts to this one field by field, so a new counter needs its own line
// here or it is lost when records are merged.
void MatchStats::Add(const MatchStats& o) {
  matches += o.matches;
  rounds += o.rounds;
  bidsMade += o.bidsMade;
  bidsFailed += o.bidsFailed;
  marriages += o.marriages;
  doubles += o.doubles;
  redoubles += o.redoubles;
  fourJackRedeals += o.fourJackRedeals;
  allPassRedeals += o.allPassRedeals;
  team1Wins += o.team1Wins;
  team2Wins += o.team2Wins;
  draws += o.draws;
  plays += o.plays;
  reveals += o.reveals;
}

bool ParseScenario(const std::string& text, Scenario* out, std::string* error) {
  Json j = Json::parse(text, nullptr, false);
  if (j.is_discarded()) {
    *error = "scenario is not valid JSON";
    return false;
  }
  if (!j.is_object()) {
    *error = "scenario must be a JSON object";
    return false;
  }
  Scenario s;
  if (j.contains("seed")) {
    if (!j["seed"].is_number_integer()) {
      *error = "\"seed\" must be a whole number";
      return false;
    }
    s.seed = j["seed"].get<std::uint64_t>();
  }
  if (j.contains("dealer")) {
    if (!j["dealer"].is_number_integer() || j["dealer"].get<long long>() < 0 ||
        j["dealer"].get<long long>() > 3) {
      *error = "\"dealer\" must be a seat from 0 to 3";
      return false;
    }
    s.dealer = j["dealer"].get<int>();
  }
  if (j.contains("decks")) {
    if (!j["decks"].is_array()) {
      *error = "\"decks\" must be a list of decks";
      return false;
    }
    for (std::size_t d = 0; d < j["decks"].size(); ++d) {
      const Json& deck = j["decks"][d];
      const std::string where = "deck " + std::to_string(d);
      if (!deck.is_array() || deck.size() != 32) {
        *error = where + " must list 32 cards";
        return false;
      }
      std::array<int, 32> cards{};
      std::set<int> seen;
      for (std::size_t i = 0; i < 32; ++i) {
        const int idx = deck[i].is_string() ? CardIndexFromName(deck[i].get<std::string>()) : -1;
        if (idx < 0) {
          *error = where + ": unknown card name " + deck[i].dump();
          return false;
        }
        if (!seen.insert(idx).second) {
          *error = where + ": card " + deck[i].get<std::string>() + " appears twice";
          return false;
        }
        cards[i] = idx;
      }
      s.decks.push_back(cards);
    }
  }
  if (j.contains("seats")) {
    const Json& seats = j["seats"];
    if (!seats.is_array() || seats.size() != 4) {
      *error = "\"seats\" must list four seats";
      return false;
    }
    for (std::size_t i = 0; i < 4; ++i) {
      const std::string v = seats[i].is_string() ? seats[i].get<std::string>() : seats[i].dump();
      if (v == "script") {
        s.scripted[i] = true;
      } else if (v != "bot") {
        *error = "seat " + std::to_string(i) + " must be \"bot\" or \"script\", not " + v;
        return false;
      }
    }
  }
  if (j.contains("script")) {
    if (!j["script"].is_array()) {
      *error = "\"script\" must be a list of decisions";
      return false;
    }
    for (std::size_t i = 0; i < j["script"].size(); ++i) {
      if (j["script"][i].is_object() && j["script"][i].contains("screenshot")) {
        ScreenshotMark m;
        if (!ParseScreenshot(j["script"][i], i, s.script.size(), &m, error)) return false;
        s.screenshots.push_back(std::move(m));
        continue;
      }
      ScriptEntry e;
      if (!ParseEntry(j["script"][i], i, &e, error)) return false;
      if (e.seat >= 0 && !s.scripted[static_cast<std::size_t>(e.seat)]) {
        *error = "script entry " + std::to_string(i) + " names seat " + std::to_string(e.seat) +
                 ", which is not scripted";
        return false;
      }
      s.script.push_back(std::move(e));
    }
  }
  if (j.contains("online")) {
    if (!j["online"].is_boolean()) {
      *error = "\"online\" must be true or false";
      return false;
    }
    s.online = j["online"].get<bool>();
  }
  if (j.contains("local")) {
    if (!s.online || !j["local"].is_number_integer() || j["local"].get<long long>() < 0 ||
        j["local"].get<long long>() > 3) {
      *error = "\"local\" must be a seat from 0 to 3 of an online match";
      return false;
    }
    s.local = j["local"].get<int>();
  }
  if (s.online && s.dealer > 0) {
    *error = "the first dealer of an online match is seat 0";
    return false;
  }
  if (j.contains("rounds")) {
    if (!j["rounds"].is_number_integer() || j["rounds"].get<long long>() < 1) {
      *error = "\"rounds\" must be a whole number of at least 1";
      return false;
    }
    s.rounds = j["rounds"].get<int>();
  }
  *out = std::move(s);
  return true;
}

ScenarioResult RunScenario(const Scenario& sc, std::string& log, platform::Views* views,
                           int matchIndex) {
  platform::Loop loop;
  platform::NullViews nullViews;
  TableSetup setup;
  setup.seed = sc.seed;
  setup.dealer = sc.dealer;
  setup.decks = sc.decks;
  setup.realPlayers = sc.scripted;
  if (sc.online) setup.rules = TableRules::Online();
  Table table(loop, views != nullptr ? *views : nullViews, setup);
  EventLog events(loop, log);
  table.listener = &events;
  if (sc.online) {
    events.OnlineMatchStart(matchIndex, sc.seed, sc.scripted, sc.local);
  } else {
    events.MatchStart(matchIndex, sc.seed, sc.scripted);
  }
  table.Load();

  ScenarioResult result;
  std::size_t next = 0;
  auto fail = [&](std::string message) {
    result.exitCode = 2;
    result.error = std::move(message);
    return result;
  };
  for (;;) {
    // Answer every question put to a scripted seat before time moves on.
    while (!table.OpenQuestions().empty() && !table.MatchOver()) {
      if (next >= sc.script.size()) {
        events.End("script");
        result.reason = "script";
        return result;
      }
      const ScriptEntry& e = sc.script[next];
      const std::size_t entryIndex = next++;
      const int seat = e.seat >= 0 ? e.seat : table.OpenQuestions().front().seat;
      const Question* q = table.CurrentQuestion(seat);
      const std::string where = "script entry " + std::to_string(entryIndex) + " " + e.text;
      if (q == nullptr) return fail(where + ": seat " + std::to_string(seat) + " was asked nothing");
      if (!Answers(e.kind, q->kind)) {
        return fail(where + " does not answer the " + std::string(QuestionName(q->kind)) +
                    " question asked of seat " + std::to_string(seat));
      }
      const Table::Outcome o = table.Apply({e.kind, seat, e.value});
      if (o == Table::Outcome::kRefused && e.kind == AK::kCard &&
          !table.Seat(seat).List_PlayerCards.contains(&table.Card(e.value))) {
        events.Refused(seat, table.Card(e.value));
      }
      if (o == Table::Outcome::kNotAsked) {
        return fail(where + " was not accepted by the table");
      }
    }
    if (table.MatchOver()) {
      result.reason = "match";
      return result;
    }
    if (sc.rounds > 0 && table.gamePlay.CurrentScore.List_Rounds.Count() >= sc.rounds) {
      events.End("rounds");
      result.reason = "rounds";
      return result;
    }
    if (!loop.Advance() || loop.Now() > kMaxMatchSeconds) {
      return fail("the match stopped without an end");
    }
  }
}

void PlayComputerMatch(std::uint64_t seed, int matchIndex, MatchStats& stats, std::string* log) {
  platform::Loop loop;
  platform::NullViews views;
  TableSetup setup;
  setup.seed = seed;
  setup.realPlayers = {false, false, false, false};
  Table table(loop, views, std::move(setup));
  StatsListener counter(stats);
  std::optional<EventLog> events;
  std::optional<ListenerTee> tee;
  if (log != nullptr) {
    events.emplace(loop, *log);
    events->MatchStart(matchIndex, seed, {false, false, false, false});
    tee.emplace(counter, *events);
    table.listener = &*tee;
  } else {
    table.listener = &counter;
  }
  table.Load();
  while (!table.MatchOver() && loop.Advance()) {
  }
}

}  // namespace table
