// The automation hook: plays a scenario (the simulator's format) through the window. For each
// decision of the script it finds, in the drawn views, the button or card a person would press,
// waits until it stands still on screen, and injects a pointer press at a point where the
// window's own hit test finds it. Screenshot marks are saved as the script reaches them.
//
// While a scripted question waits for its press the table clock stands still, so the table's
// time advances exactly as the simulator's virtual clock does and the event log comes out the
// same.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/geometry.h"
#include "platform/sdl/sdl_views.h"
#include "shell/practice_scene.h"
#include "table/event_log.h"
#include "table/scenario.h"

namespace shell {

class Automation final : public table::TableListener {
 public:
  enum class State { kRunning, kDone, kFailed };

  Automation(table::Scenario scenario, std::filesystem::path screenshots, double speed);

  // The table's set-up the scenario asks for.
  table::TableSetup Setup() const;
  // The scenario's event log on the table's clock, and this hook, as the table's listeners.
  void Listen(platform::Loop& loop, ListenerFan& fan);
  const std::string& LogText() const { return logText_; }

  // Whether the table clock stands still now.
  bool Hold(const table::Table& table) const;
  // Once a frame, after the table stepped and before drawing: may inject a press.
  void Frame(PracticeScene& scene, platform::sdl::SdlViews& views, double dt);
  // The frame is drawn (not yet presented): saves a screenshot that was due.
  void AfterDraw(platform::sdl::SdlViews& views);
  // The events pushed last frame have been handled.
  void EventsHandled() { pendingInput_ = false; }

  State GetState() const { return state_; }
  int ExitCode() const { return exitCode_; }
  const std::string& Error() const { return error_; }
  int Presses() const { return presses_; }
  int Screenshots() const { return shots_; }

  // Events that screenshot marks wait for.
  void OnDeal(int, const std::array<table::Hand, 4>&) override { ++counts_[0]; }
  void OnBidWinner(int, int, int) override { ++counts_[1]; }
  void OnTrick(const table::Trick&) override { ++counts_[2]; }
  void OnRound(const table::Round&, int, const table::Score&, std::string_view) override {
    ++counts_[3];
  }
  void OnMatch(int, std::string_view, const table::Score&) override { ++counts_[4]; }

 private:
  void Fail(int code, std::string message);
  void Finish(int code);
  bool MarksDueNow(bool atQuestion, bool atEnd);
  std::optional<platform::Vec3> PressPoint(const platform::sdl::Scene& scene, platform::ViewId id) const;
  static int EventIndex(const std::string& name);

  table::Scenario scenario_;
  std::filesystem::path dir_;
  double speed_;
  std::string logText_;
  std::optional<table::EventLog> log_;
  State state_ = State::kRunning;
  int exitCode_ = 0;
  std::string error_;
  std::size_t next_ = 0;      // the next decision of the script
  std::size_t nextMark_ = 0;  // the next screenshot mark
  bool pendingInput_ = false;
  double waited_ = 0;         // seconds the current target has been looked for
  double ready_ = 0;          // seconds the current target has stood still
  int readyFrames_ = 0;       // and frames
  std::string shotDue_;       // a screenshot to save after this frame's drawing
  int counts_[5] = {};
  int armedCount_ = -1;       // the event count when the current "after" mark began to wait
  double armedLeft_ = -1;     // seconds left of its delay once the event came
  double endWait_ = 0;
  bool ended_ = false;
  int presses_ = 0;
  int shots_ = 0;
};

}  // namespace shell
