#include "shell/desktop_app.h"

#include <SDL.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <vector>

#include "platform/log.h"
#include "platform/paths.h"
#include "platform/sdl/audio.h"
#include "platform/sdl/sdl_views.h"
#include "platform/sdl/text.h"
#include "platform/settings.h"
#include "shell/art_sources.h"
#include "shell/audio_manager.h"
#include "shell/automation.h"
#include "shell/practice_scene.h"
#include "shell/timers.h"
#include "table/scenario.h"

namespace shell {

namespace {

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

long ResidentKb() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

struct Percentiles {
  std::vector<double> v;
  void Add(double x) { v.push_back(x); }
  double At(double q) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())))];
  }
  double Mean() const {
    double s = 0;
    for (double x : v) s += x;
    return v.empty() ? 0 : s / static_cast<double>(v.size());
  }
};

class Desktop {
 public:
  explicit Desktop(const DesktopOptions& o) : o_(o), settings_(platform::DeviceSettings::DefaultFile()) {}

  int Run() {
    if (o_.scene != 2) {
      platform::LogWarn(fmt::format("scene {} is not there yet; opening the practice table", o_.scene));
    }
    if (o_.language >= 0) settings_.SetInt("LanguageIndex", o_.language);
    if (!o_.script.empty() && !LoadScript()) return 2;
    const bool bench = o_.benchmarkFrames > 0 || o_.benchmarkMatches > 0;

    std::string error;
    platform::sdl::WindowOptions wo;
    wo.title = "Dorir29 — 29 Card Game";
    wo.width = o_.width;
    wo.height = o_.height;
    wo.vsync = !bench;
    text_ = std::make_unique<platform::sdl::TextRenderer>();
    views_ = platform::sdl::SdlViews::Open(wo, PictureSizes(), PictureSource(), LabelSource(*text_),
                                           &error);
    if (!views_) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
    platform::Log(fmt::format("renderer: {}; window after {:.0f} ms", views_->RendererName(),
                              Seconds(o_.started) * 1000));
    SetIcon();
    // DORIR29_WHOLE_FRAMES=1 draws every frame whole (to compare, or where a driver misleads).
    if (const char* whole = std::getenv("DORIR29_WHOLE_FRAMES"); whole != nullptr && whole[0] == '1') {
      views_->AllowRetainedFrames(false);
    }
    if (o_.fullscreen) views_->ToggleFullscreen();
    audio_ = std::make_unique<platform::sdl::Audio>();
    audioManager_ = std::make_unique<AudioManager>(*audio_, settings_);
    seed_ = o_.seed;
    OpenScene();
    platform::Log(fmt::format("table ready after {:.0f} ms", Seconds(o_.started) * 1000));
    if (o_.benchmarkFrames > 0) return BenchmarkFrames();
    return Loop();
  }

 private:
  bool LoadScript() {
    std::string text;
    if (!platform::ReadFile(o_.script, &text)) {
      std::fprintf(stderr, "cannot read scenario %s\n", o_.script.c_str());
      return false;
    }
    table::Scenario scenario;
    std::string error;
    if (!table::ParseScenario(text, &scenario, &error)) {
      std::fprintf(stderr, "%s: %s\n", o_.script.c_str(), error.c_str());
      return false;
    }
    // A script that goes wrong fails here, before a window opens: the window plays the same
    // match as the simulator, so the simulator's verdict is the window's.
    for (int seat = 1; seat < 4; ++seat) {
      if (scenario.scripted[static_cast<std::size_t>(seat)]) {
        std::fprintf(stderr, "%s: seat %d follows the script, but the window plays seat 0 only; other seats are computer players\n",
                     o_.script.c_str(), seat);
        return false;
      }
    }
    std::string log;
    const table::ScenarioResult dry = table::RunScenario(scenario, log);
    if (dry.exitCode != 0) {
      std::fprintf(stderr, "%s: %s\n", o_.script.c_str(), dry.error.c_str());
      return false;
    }
    automation_ = std::make_unique<Automation>(std::move(scenario), o_.screenshots, o_.speed);
    return true;
  }

  void SetIcon() {
    platform::sdl::Rgba icon;
    auto draw = PictureSource();
    if (draw("app_icon", 64, 64, {}, icon)) views_->SetIcon(icon);
  }

  void OpenScene() {
    scene_.reset();
    timers_.Clear();
    PracticeScene::Options so;
    if (automation_) {
      so.setup = automation_->Setup();
      so.listen = [this](platform::Loop& loop, ListenerFan& fan) { automation_->Listen(loop, fan); };
    } else {
      so.setup.seed = seed_;
      if (o_.benchmarkMatches > 0) so.setup.realPlayers = {false, false, false, false};
    }
    so.hooks.playAgain = [this] { playAgain_ = true; };
    so.hooks.quit = [this] { quit_ = true; };
    scene_ = std::make_unique<PracticeScene>(*views_, *audioManager_, settings_, timers_, std::move(so));
  }

  bool Hold() const {
    if (scene_->Ui().Paused()) return true;
    return automation_ && automation_->Hold(scene_->Table());
  }

  void Handle(const SDL_Event& e) {
    switch (e.type) {
      case SDL_QUIT: quit_ = true; break;
      case SDL_WINDOWEVENT:
        if (e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED || e.window.event == SDL_WINDOWEVENT_EXPOSED ||
            e.window.event == SDL_WINDOWEVENT_RESIZED || e.window.event == SDL_WINDOWEVENT_RESTORED) {
          views_->OnResized();
        } else if (e.window.event == SDL_WINDOWEVENT_LEAVE ||
                   e.window.event == SDL_WINDOWEVENT_FOCUS_LOST) {
          scene_->Ui().PointerLeave();
        }
        break;
      case SDL_KEYDOWN:
        if (e.key.repeat != 0) break;
        if (e.key.keysym.sym == SDLK_F11) {
          views_->ToggleFullscreen();
        } else {
          scene_->Ui().Key(e.key.keysym.sym);
        }
        break;
      case SDL_MOUSEMOTION:
        scene_->Ui().PointerMove(views_->WindowToPixels(static_cast<float>(e.motion.x),
                                                        static_cast<float>(e.motion.y)));
        break;
      case SDL_MOUSEBUTTONDOWN:
        if (e.button.button == SDL_BUTTON_LEFT) {
          const auto p = views_->WindowToPixels(static_cast<float>(e.button.x), static_cast<float>(e.button.y));
          scene_->Ui().PointerMove(p);
          scene_->Ui().PointerDown(p);
        }
        break;
      case SDL_MOUSEBUTTONUP:
        if (e.button.button == SDL_BUTTON_LEFT) {
          scene_->Ui().PointerUp(views_->WindowToPixels(static_cast<float>(e.button.x),
                                                        static_cast<float>(e.button.y)));
        }
        break;
      default: break;
    }
  }

  // One frame's time: the interface's timers, the tweens, the table clock, the hover.
  void Advance(double dt) {
    const double sdt = dt * Speed();
    timers_.Advance(sdt);
    views_->Advance(sdt);
    scene_->Step(sdt, [this] { return Hold(); });
    scene_->Ui().Update(sdt);
    if (automation_) automation_->Frame(*scene_, *views_, dt);
  }

  double Speed() const {
    if (o_.benchmarkMatches > 0) return 120.0;
    return automation_ ? o_.speed : 1.0;
  }

  // Seconds the window may sleep waiting for input.
  double IdleWait() const {
    if (views_->NeedsFrame() || scene_->Ui().Animating()) return 0;
    if (automation_ || o_.benchmarkMatches > 0) return 1.0 / 120;
    const double speed = Speed();
    double wait = 1.0;
    if (!Hold()) wait = std::min(wait, scene_->NextDue() / speed);
    wait = std::min(wait, views_->NextWake() / speed);
    wait = std::min(wait, timers_.NextDue() / speed);
    return std::max(0.0, wait);
  }

  double RefreshSeconds() const {
    SDL_DisplayMode mode;
    const int display = SDL_GetWindowDisplayIndex(views_->Window());
    if (display >= 0 && SDL_GetCurrentDisplayMode(display, &mode) == 0 && mode.refresh_rate > 0) {
      return 1.0 / mode.refresh_rate;
    }
    return 1.0 / 60;
  }

  void DrawFrame() {
    const bool shot = automation_ != nullptr;
    views_->Draw(!shot);
    if (shot) {
      automation_->AfterDraw(*views_);
      views_->Present();
    }
    if (!firstFrameLogged_) {
      firstFrameLogged_ = true;
      firstFrameMs_ = Seconds(o_.started) * 1000;
      platform::Log(fmt::format("first frame after {:.0f} ms", firstFrameMs_));
    }
  }

  int Loop() {
    const double frame = RefreshSeconds();
    auto last = std::chrono::steady_clock::now();
    int matches = 0;
    while (!quit_) {
      SDL_Event e;
      const double wait = IdleWait();
      if (wait > 0.0005) {
        if (SDL_WaitEventTimeout(&e, std::max(1, static_cast<int>(wait * 1000)))) Handle(e);
      }
      while (SDL_PollEvent(&e)) Handle(e);
      if (automation_) automation_->EventsHandled();
      const auto now = std::chrono::steady_clock::now();
      const double dt = std::clamp(std::chrono::duration<double>(now - last).count(), 0.0, 0.25);
      last = now;
      Advance(dt);
      if (views_->NeedsFrame()) {
        const auto drawStart = std::chrono::steady_clock::now();
        DrawFrame();
        // Frames at the display's pace, even where the swap does not wait for it; when only
        // a slow pulse moves (the seat to play, while the person thinks), at half that pace.
        const bool ambient = views_->GetScene().AmbientOnly() && !scene_->Ui().Animating();
        const double left = (ambient ? frame * 2 : frame) - Seconds(drawStart);
        if (left > 0.001) SDL_Delay(static_cast<Uint32>(left * 1000));
      }
      if (automation_ && automation_->GetState() != Automation::State::kRunning) break;
      if (o_.benchmarkMatches > 0 && scene_->Table().MatchOver()) {
        ++matches;
        fmt::print("match {} rss_kb {} textures {} texture_kb {} views {}\n", matches, ResidentKb(),
                   views_->TextureCount(), views_->TextureBytes() / 1024, views_->GetScene().LiveNodes());
        std::fflush(stdout);
        if (matches >= o_.benchmarkMatches) break;
        playAgain_ = true;
      }
      if (playAgain_) {
        playAgain_ = false;
        ++seed_;
        OpenScene();
      }
    }
    return Finish();
  }

  int Finish() {
    if (!automation_) return 0;
    if (!o_.log.empty()) {
      std::string error;
      if (!platform::WriteFileAtomically(o_.log, automation_->LogText(), &error)) {
        std::fprintf(stderr, "cannot write %s: %s\n", o_.log.c_str(), error.c_str());
        return 1;
      }
    }
    if (automation_->GetState() == Automation::State::kFailed) {
      std::fprintf(stderr, "%s: %s\n", o_.script.c_str(), automation_->Error().c_str());
    } else if (automation_->GetState() == Automation::State::kRunning) {
      std::fprintf(stderr, "%s: the window was closed before the match ended\n", o_.script.c_str());
      return 1;
    }
    return automation_->ExitCode();
  }

  // The busiest moment: the first deal, its sixteen flights and the hand's reveal, frame by
  // frame at 60 frames a second of table time, every frame drawn.
  int BenchmarkFrames() {
    Percentiles work, layout, submit, present, whole, steady, dirty;
    int textured = 0;
    const double dt = 1.0 / 60;
    for (int i = 0; i < o_.benchmarkFrames; ++i) {
      SDL_Event e;
      while (SDL_PollEvent(&e)) Handle(e);
      const auto t0 = std::chrono::steady_clock::now();
      Advance(dt);
      const double stepMs = Seconds(t0) * 1000;
      views_->Draw(true);
      const auto& f = views_->LastFrame();
      const double total = Seconds(t0) * 1000;
      if (i == 0) {
        firstFrameMs_ = Seconds(o_.started) * 1000;
        firstFrameLogged_ = true;
        fmt::print("first_frame_raster_ms: {:.1f} ({} textures)\n", f.rasterMs, f.newTextures);
      }
      if (f.newTextures == 0) {
        steady.Add(total);
      } else {
        ++textured;
      }
      work.Add(stepMs + f.layoutMs);
      dirty.Add(views_->LastFrameWhole() ? 1.0 : views_->LastFrameDirty());
      layout.Add(f.layoutMs);
      submit.Add(f.submitMs);
      present.Add(f.presentMs);
      whole.Add(total);
    }
    int w = 0, h = 0;
    SDL_GetRendererOutputSize(views_->Renderer(), &w, &h);
    fmt::print("renderer: {}\nsize: {}x{}\nframes: {}\n", views_->RendererName(), w, h, o_.benchmarkFrames);
    fmt::print("first_frame_ms: {:.1f}\n", firstFrameMs_);
    auto row = [](const char* name, Percentiles& p) {
      const double mean = p.Mean();
      fmt::print("{}_ms: mean {:.3f} p50 {:.3f} p95 {:.3f} max {:.3f}\n", name, mean, p.At(0.5),
                 p.At(0.95), p.At(1.0));
    };
    row("game_work", work);
    row("layout", layout);
    row("submit", submit);
    row("present", present);
    row("frame", whole);
    row("frame_without_new_textures", steady);
    fmt::print("frames_making_textures: {}\n", textured);
    fmt::print("retained_frames: {}\nredrawn_part: mean {:.3f} p50 {:.3f}\n",
               views_->RetainedFrames() ? "yes" : "no", dirty.Mean(), dirty.At(0.5));
    fmt::print("textures: {} ({} KiB)\nrss_kb: {}\n", views_->TextureCount(),
               views_->TextureBytes() / 1024, ResidentKb());
    return 0;
  }

  DesktopOptions o_;
  platform::DeviceSettings settings_;
  std::unique_ptr<platform::sdl::TextRenderer> text_;
  std::unique_ptr<platform::sdl::SdlViews> views_;
  std::unique_ptr<platform::sdl::Audio> audio_;
  std::unique_ptr<AudioManager> audioManager_;
  std::unique_ptr<Automation> automation_;
  Timers timers_;
  std::unique_ptr<PracticeScene> scene_;
  std::uint64_t seed_ = 1;
  bool quit_ = false;
  bool playAgain_ = false;
  bool firstFrameLogged_ = false;
  double firstFrameMs_ = 0;
};

}  // namespace

int RunDesktop(const DesktopOptions& options) {
  int code;
  {
    Desktop desktop(options);
    code = desktop.Run();
  }
  SDL_Quit();
  return code;
}

}  // namespace shell
