// The two interface effects panels share: the dialog that opens and closes with a dimmed
// backdrop (slide or scale), and the pop-up message that grows, waits and hides itself. Both
// start whenever their panel becomes shown, however it was shown.
#pragma once

#include "platform/geometry.h"
#include "platform/sdl/scene.h"
#include "platform/views.h"
#include "shell/timers.h"

namespace shell {

class PanelEffect {
 public:
  enum Kind { kSlide = 0, kScale = 1 };
  // `panel` is shown and hidden; `background` covers the window; `subPanel` is the dialog
  // body; `btnClose` may be kNoView.
  PanelEffect(platform::sdl::Scene& scene, Timers& timers, platform::ViewId panel,
              platform::ViewId background, platform::ViewId subPanel, platform::ViewId btnClose,
              int effect);
  ~PanelEffect();
  PanelEffect(const PanelEffect&) = delete;
  PanelEffect& operator=(const PanelEffect&) = delete;
  // Closes with the effect; the panel hides itself 0.6 s later.
  void onClick_PanelDisable();
  bool Closing() const { return closing_ != 0; }
  platform::ViewId Panel() const { return panel_; }

  int Effect;
  platform::Vec3 BtnStartPos, SubPanelStartPos, BtnStartScale, SubPanelStartScale;

 private:
  void Open();
  platform::sdl::Scene& scene_;
  Timers& timers_;
  platform::ViewId panel_, background_, subPanel_, btnClose_;
  Timers::Id closing_ = 0;
};

class SinglePanelEffect {
 public:
  static constexpr float kDefaultDeactiveTime = 0.6f;
  SinglePanelEffect(platform::sdl::Scene& scene, Timers& timers, platform::ViewId rt,
                    float deactiveTime = kDefaultDeactiveTime);
  ~SinglePanelEffect();
  SinglePanelEffect(const SinglePanelEffect&) = delete;
  SinglePanelEffect& operator=(const SinglePanelEffect&) = delete;

  float DeactiveTime;

 private:
  void Shown();
  platform::sdl::Scene& scene_;
  Timers& timers_;
  platform::ViewId rt_;
  std::uint64_t generation_ = 0;
  Timers::Id pending_ = 0;
};

}  // namespace shell
