// Scene 2, the practice table: one person at seat 0 against three computer players. The scene
// owns its table clock, the table, its language switch and its interface; closing it destroys
// every view it made and everything it scheduled (its clock goes with it).
//
// The table clock is a virtual clock paced by the window: each frame it moves on by the
// frame's time, one batch of due calls at a time, so every call runs at exactly the time it was
// due, as on the simulator's clock. While it is held (a pause, a scripted press on its way) the
// table's time stands still and only the presentation moves.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/loop.h"
#include "platform/sdl/sdl_views.h"
#include "platform/settings.h"
#include "shell/audio_manager.h"
#include "shell/language_manager.h"
#include "shell/timers.h"
#include "shell/ui_manager.h"
#include "table/table.h"

namespace shell {

// Passes every table event to several listeners, in order.
class ListenerFan final : public table::TableListener {
 public:
  void Add(table::TableListener* l) {
    if (l != nullptr) list_.push_back(l);
  }
  void OnDealer(int s) override { For([&](auto* l) { l->OnDealer(s); }); }
  void OnDeal(int st, const std::array<table::Hand, 4>& c) override {
    For([&](auto* l) { l->OnDeal(st, c); });
  }
  void OnFourJacks(int s) override { For([&](auto* l) { l->OnFourJacks(s); }); }
  void OnAllPassed() override { For([&](auto* l) { l->OnAllPassed(); }); }
  void OnBid(int s, int v) override { For([&](auto* l) { l->OnBid(s, v); }); }
  void OnPass(int s) override { For([&](auto* l) { l->OnPass(s); }); }
  void OnBidWinner(int s, int b, int t) override { For([&](auto* l) { l->OnBidWinner(s, b, t); }); }
  void OnTrumpChoice(int s, int c) override { For([&](auto* l) { l->OnTrumpChoice(s, c); }); }
  void OnTrumpSuit(int s) override { For([&](auto* l) { l->OnTrumpSuit(s); }); }
  void OnDouble(int s) override { For([&](auto* l) { l->OnDouble(s); }); }
  void OnRedouble(int s) override { For([&](auto* l) { l->OnRedouble(s); }); }
  void OnPassDouble(int s) override { For([&](auto* l) { l->OnPassDouble(s); }); }
  void OnTurn(int s, const table::Hand& h) override { For([&](auto* l) { l->OnTurn(s, h); }); }
  void OnPlay(int s, const table::CardDetail& c) override { For([&](auto* l) { l->OnPlay(s, c); }); }
  void OnRefused(int s, const table::CardDetail& c) override {
    For([&](auto* l) { l->OnRefused(s, c); });
  }
  void OnReveal(int s) override { For([&](auto* l) { l->OnReveal(s); }); }
  void OnSkip(int s) override { For([&](auto* l) { l->OnSkip(s); }); }
  void OnPeek(int s) override { For([&](auto* l) { l->OnPeek(s); }); }
  void OnMarriage(int s, int t, int b) override { For([&](auto* l) { l->OnMarriage(s, t, b); }); }
  void OnTrick(const table::Trick& t) override { For([&](auto* l) { l->OnTrick(t); }); }
  void OnRound(const table::Round& r, int m, const table::Score& s, std::string_view x) override {
    For([&](auto* l) { l->OnRound(r, m, s, x); });
  }
  void OnMatch(int r, std::string_view x, const table::Score& s) override {
    For([&](auto* l) { l->OnMatch(r, x, s); });
  }
  void OnQuestion(const table::Question& q) override { For([&](auto* l) { l->OnQuestion(q); }); }

 private:
  template <class F>
  void For(F&& f) {
    for (table::TableListener* l : list_) f(l);
  }
  std::vector<table::TableListener*> list_;
};

class PracticeScene {
 public:
  struct Options {
    table::TableSetup setup;
    // Adds listeners that hear the table before the interface does (a scripted run's event
    // log); called with the table's clock before the table loads.
    std::function<void(platform::Loop&, ListenerFan&)> listen;
    UIManager::Hooks hooks;
  };
  PracticeScene(platform::sdl::SdlViews& views, AudioManager& audio,
                platform::DeviceSettings& settings, Timers& timers, Options options);
  ~PracticeScene();
  PracticeScene(const PracticeScene&) = delete;
  PracticeScene& operator=(const PracticeScene&) = delete;

  // Moves the table clock on by `seconds` of table time, batch by batch, unless `hold` says
  // to stand still (checked after every batch). `stop` ends the stepping for good once true.
  void Step(double seconds, const std::function<bool()>& hold);
  platform::Loop& Clock() { return loop_; }
  table::Table& Table() { return *table_; }
  UIManager& Ui() { return *ui_; }
  LanguageManager& Language() { return *language_; }
  // Seconds of table time until the table next has something to do (infinity: nothing).
  double NextDue() const { return loop_.NextDue() - loop_.Now(); }

 private:
  platform::sdl::SdlViews& views_;
  Timers& timers_;
  platform::Loop loop_;  // first in, last out: the table's calls live on it
  std::unique_ptr<table::Table> table_;
  std::unique_ptr<LanguageManager> language_;
  ListenerFan fan_;
  std::unique_ptr<UIManager> ui_;
};

}  // namespace shell
