#include "shell/automation.h"

#include <SDL.h>

#include <cmath>

#include "platform/log.h"

namespace shell {

using AK = table::Table::ActionKind;
using platform::ViewId;
using platform::kNoView;

namespace {

// A person looks before pressing: the target stands still this long (presentation seconds).
constexpr double kAimSeconds = 0.35;
// Nothing on screen to press after this long (real seconds) is a failure, not a hang.
constexpr double kGiveUpSeconds = 20.0;
// After the match's result, the result panel settles before the run ends.
constexpr double kEndSeconds = 1.2;

const char* const kMarkEvents[] = {"deal", "bid_winner", "trick", "round", "match"};

}  // namespace

Automation::Automation(table::Scenario scenario, std::filesystem::path screenshots, double speed)
    : scenario_(std::move(scenario)), dir_(std::move(screenshots)), speed_(speed) {}

table::TableSetup Automation::Setup() const {
  table::TableSetup setup;
  setup.seed = scenario_.seed;
  setup.dealer = scenario_.dealer;
  setup.decks = scenario_.decks;
  setup.realPlayers = scenario_.scripted;
  return setup;
}

void Automation::Listen(platform::Loop& loop, ListenerFan& fan) {
  log_.emplace(loop, logText_);
  log_->MatchStart(0, scenario_.seed, scenario_.scripted);
  fan.Add(&*log_);
  fan.Add(this);
}

int Automation::EventIndex(const std::string& name) {
  for (int i = 0; i < 5; ++i) {
    if (name == kMarkEvents[i]) return i;
  }
  return -1;
}

bool Automation::Hold(const table::Table& t) const {
  if (state_ != State::kRunning || ended_) return true;
  if (t.MatchOver()) return true;
  if (scenario_.rounds > 0 &&
      const_cast<table::Table&>(t).gamePlay.CurrentScore.List_Rounds.Count() >= scenario_.rounds) {
    return true;
  }
  return !t.OpenQuestions().empty();
}

void Automation::Fail(int code, std::string message) {
  state_ = State::kFailed;
  exitCode_ = code;
  error_ = std::move(message);
}

void Automation::Finish(int code) {
  state_ = State::kDone;
  exitCode_ = code;
}

std::optional<platform::Vec3> Automation::PressPoint(const platform::sdl::Scene& scene,
                                                     ViewId id) const {
  const auto corners = scene.ScreenCorners(id);
  if (!corners) return std::nullopt;
  // The centre first, then a grid inside the box: the first point where the hit test finds
  // this very view (a card's neighbour may cover part of it).
  const auto at = [&](float u, float v) {
    const platform::Vec3 top{(*corners)[0].x + ((*corners)[1].x - (*corners)[0].x) * u,
                             (*corners)[0].y + ((*corners)[1].y - (*corners)[0].y) * u, 0};
    const platform::Vec3 bottom{(*corners)[3].x + ((*corners)[2].x - (*corners)[3].x) * u,
                                (*corners)[3].y + ((*corners)[2].y - (*corners)[3].y) * u, 0};
    return platform::Vec3{top.x + (bottom.x - top.x) * v, top.y + (bottom.y - top.y) * v, 0};
  };
  if (scene.HitTest(at(0.5f, 0.5f)) == id) return at(0.5f, 0.5f);
  for (int i = 1; i <= 7; ++i) {
    for (int j = 1; j <= 7; ++j) {
      const platform::Vec3 p = at(static_cast<float>(i) / 8.0f, static_cast<float>(j) / 8.0f);
      if (scene.HitTest(p) == id) return p;
    }
  }
  return std::nullopt;
}

bool Automation::MarksDueNow(bool atQuestion, bool atEnd) {
  while (nextMark_ < scenario_.screenshots.size()) {
    const table::ScreenshotMark& m = scenario_.screenshots[nextMark_];
    if (m.before > next_) return false;
    if (m.after.empty()) {
      if (!atQuestion && !atEnd) return false;
      shotDue_ = m.name;
      ++nextMark_;
      return true;
    }
    const int e = EventIndex(m.after);
    if (armedCount_ < 0) armedCount_ = counts_[e];
    if (counts_[e] > armedCount_ && armedLeft_ < 0) armedLeft_ = m.delay;
    if (armedLeft_ >= 0 && armedLeft_ <= 0) {
      shotDue_ = m.name;
      ++nextMark_;
      armedCount_ = -1;
      armedLeft_ = -1;
      return true;
    }
    return false;
  }
  return false;
}

void Automation::Frame(PracticeScene& scene, platform::sdl::SdlViews& views, double dt) {
  if (!shotDue_.empty()) views.Invalidate();  // the picture is taken from the next frame
  if (state_ != State::kRunning || pendingInput_ || !shotDue_.empty()) return;
  if (armedLeft_ > 0) armedLeft_ = std::max(0.0, armedLeft_ - dt * speed_);
  table::Table& t = scene.Table();
  auto& sc = views.GetScene();

  // The end: the match's result, or the rounds the scenario asked for.
  const bool roundsDone = scenario_.rounds > 0 &&
                          t.gamePlay.CurrentScore.List_Rounds.Count() >= scenario_.rounds;
  if (t.MatchOver() || roundsDone || ended_) {
    if (!ended_) {
      ended_ = true;
      if (!t.MatchOver() && log_) log_->End("rounds");
    }
    endWait_ += dt * speed_;
    if (MarksDueNow(false, endWait_ >= kEndSeconds)) {
      views.Invalidate();
      return;
    }
    if (endWait_ >= kEndSeconds) Finish(0);
    return;
  }
  if (MarksDueNow(false, false)) {
    views.Invalidate();
    return;
  }
  if (t.OpenQuestions().empty()) {
    waited_ = ready_ = 0;
    readyFrames_ = 0;
    return;
  }
  if (next_ >= scenario_.script.size()) {
    if (log_) log_->End("script");
    Fail(3, "the script ended before the match did");
    return;
  }
  const table::ScriptEntry& e = scenario_.script[next_];
  const int seat = e.seat >= 0 ? e.seat : t.OpenQuestions().front().seat;
  const std::string where = "script entry " + std::to_string(next_) + " " + e.text;
  const table::Question* q = t.CurrentQuestion(seat);
  if (q == nullptr) {
    Fail(2, where + ": seat " + std::to_string(seat) + " was asked nothing");
    return;
  }
  if (!table::Answers(e.kind, q->kind)) {
    Fail(2, where + " does not answer the " + std::string(table::QuestionName(q->kind)) +
                " question asked of seat " + std::to_string(seat));
    return;
  }
  if (seat != 0) {
    Fail(2, where + ": the window plays seat 0 only; other seats are computer players");
    return;
  }
  std::string name;
  switch (e.kind) {
    case AK::kBid: name = "BtnBid"; break;
    case AK::kPass: name = "BtnPass"; break;
    case AK::kTrump: name = "BtnTrump" + std::to_string(e.value); break;
    case AK::kDouble: name = "BtnDouble"; break;
    case AK::kRedouble: name = "BtnRedouble"; break;
    case AK::kPassDouble:
      name = q->kind == table::QuestionKind::kDouble ? "BtnPassDouble" : "BtnPassRedouble";
      break;
    case AK::kShowTrump: name = "BtnShowTrump"; break;
    case AK::kSkip: name = "BtnSkip"; break;
    case AK::kPeek: name = "TrumpCardObj"; break;
    case AK::kCard: name = "Card_" + table::CardName(table::MakeCard(e.value)); break;
    case AK::kLastTrick: name = "BtnLastHand"; break;  // never in a script: it answers nothing
    case AK::kSingleHand: name = "BtnSingleHand"; break;
  }
  const ViewId target = sc.Find(name, /*shown=*/true);
  std::optional<platform::Vec3> point;
  if (target != kNoView && sc.Settled(target)) {
    // Where it is now, after this frame's steps: the press is handled against the frame
    // drawn next, which this layout is.
    sc.Layout(views.Screen());
    point = PressPoint(sc, target);
  }
  waited_ += dt;
  if (!point) {
    ready_ = 0;
    readyFrames_ = 0;
    if (waited_ > kGiveUpSeconds) {
      Fail(1, where + ": " + name + " is not on screen to press");
    }
    return;
  }
  ready_ += dt * speed_;
  ++readyFrames_;
  if (ready_ < kAimSeconds || readyFrames_ < 3) return;
  if (MarksDueNow(true, false)) {
    views.Invalidate();
    return;
  }
  // The press, as a person's: the pointer moves there, goes down and comes up.
  const platform::Vec3 w = views.PixelsToWindow(*point);
  const Uint32 window = SDL_GetWindowID(views.Window());
  SDL_Event ev{};
  ev.type = SDL_MOUSEMOTION;
  ev.motion.windowID = window;
  ev.motion.x = static_cast<Sint32>(std::lround(w.x));
  ev.motion.y = static_cast<Sint32>(std::lround(w.y));
  SDL_PushEvent(&ev);
  for (Uint32 type : {static_cast<Uint32>(SDL_MOUSEBUTTONDOWN), static_cast<Uint32>(SDL_MOUSEBUTTONUP)}) {
    SDL_Event b{};
    b.type = type;
    b.button.windowID = window;
    b.button.button = SDL_BUTTON_LEFT;
    b.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
    b.button.clicks = 1;
    b.button.x = ev.motion.x;
    b.button.y = ev.motion.y;
    SDL_PushEvent(&b);
  }
  pendingInput_ = true;
  ++next_;
  ++presses_;
  waited_ = ready_ = 0;
  readyFrames_ = 0;
}

void Automation::AfterDraw(platform::sdl::SdlViews& views) {
  if (shotDue_.empty()) return;
  const std::string name = shotDue_;
  shotDue_.clear();
  if (dir_.empty()) return;
  std::error_code ec;
  std::filesystem::create_directories(dir_, ec);
  std::string error;
  const std::filesystem::path file = dir_ / (name + ".png");
  if (!views.SaveScreenshot(file, &error)) {
    Fail(1, "cannot save screenshot " + file.string() + ": " + error);
    return;
  }
  ++shots_;
  platform::Log("screenshot " + file.string());
}

}  // namespace shell
