// The dialog and pop-up effects on the scene, timed on the presentation clock.
#include "shell/panel_effects.h"

#include <gtest/gtest.h>

namespace shell {
namespace {

using platform::Space;
using platform::Vec3;
using platform::ViewId;

struct Fixture {
  platform::sdl::Scene scene;
  Timers timers;
  void Run(double seconds) {
    for (double t = 0; t < seconds - 1e-9; t += 0.01) {
      timers.Advance(0.01);
      scene.Advance(0.01);
    }
  }
};

TEST(PanelEffectTest, ScaleDialogOpensClosesAndReopensAtItsOwnScale) {
  Fixture f;
  const ViewId panel = f.scene.Create("Panel", platform::kNoView, Space::kCanvas);
  f.scene.SetActive(panel, false);
  const ViewId back = f.scene.Create("Back", panel, Space::kCanvas);
  const ViewId body = f.scene.Create("Body", panel, Space::kCanvas);
  f.scene.SetScale(body, {0.9f, 0.9f, 1});
  const ViewId close = f.scene.Create("Close", panel, Space::kCanvas);
  f.scene.SetPosition(close, {300, 200, 0});
  PanelEffect effect(f.scene, f.timers, panel, back, body, close, PanelEffect::kScale);
  f.scene.SetActive(panel, true);
  EXPECT_EQ(f.scene.Get(body)->scale.x, 0);  // it opens from nothing
  f.Run(0.6);
  EXPECT_NEAR(f.scene.Get(body)->scale.x, 0.9f, 1e-4);
  EXPECT_NEAR(f.scene.Get(back)->tint.a, 0.5f, 1e-4);  // the backdrop dims to half
  EXPECT_EQ(f.scene.Get(close)->scale.x, 0);           // the close button waits 0.7 s
  f.Run(1.0);
  EXPECT_NEAR(f.scene.Get(close)->scale.x, 1, 1e-4);
  effect.onClick_PanelDisable();
  f.Run(0.3);
  EXPECT_TRUE(f.scene.Get(panel)->active);  // shrinking
  // Opened again at once: it comes back to its own scale and the pending hide is off.
  f.scene.SetActive(panel, false);
  f.scene.SetActive(panel, true);
  f.Run(1.6);
  EXPECT_TRUE(f.scene.Get(panel)->active);
  EXPECT_NEAR(f.scene.Get(body)->scale.x, 0.9f, 1e-4);
  effect.onClick_PanelDisable();
  f.Run(0.59);
  EXPECT_TRUE(f.scene.Get(panel)->active);
  f.Run(0.02);
  EXPECT_FALSE(f.scene.Get(panel)->active);  // hidden 0.6 s after the close began
}

TEST(PanelEffectTest, SlideDialogComesUpFromBelow) {
  Fixture f;
  const ViewId panel = f.scene.Create("Panel", platform::kNoView, Space::kCanvas);
  f.scene.SetActive(panel, false);
  const ViewId back = f.scene.Create("Back", panel, Space::kCanvas);
  const ViewId body = f.scene.Create("Body", panel, Space::kCanvas);
  const ViewId close = f.scene.Create("Close", panel, Space::kCanvas);
  f.scene.SetPosition(close, {300, 200, 0});
  PanelEffect effect(f.scene, f.timers, panel, back, body, close, PanelEffect::kSlide);
  f.scene.SetActive(panel, true);
  EXPECT_EQ(f.scene.Get(body)->position, (Vec3{0, -1000, 0}));
  EXPECT_EQ(f.scene.Get(close)->position, (Vec3{300, 700, 0}));
  f.Run(0.55);
  EXPECT_EQ(f.scene.Get(body)->position, (Vec3{0, 0, 0}));
  EXPECT_EQ(f.scene.Get(close)->position, (Vec3{300, 200, 0}));
}

TEST(SinglePanelEffectTest, PopUpGrowsWaitsShrinksHidesAndGrowsAgain) {
  Fixture f;
  const ViewId rt = f.scene.Create("PopUp", platform::kNoView, Space::kCanvas);
  f.scene.SetActive(rt, false);
  SinglePanelEffect popUp(f.scene, f.timers, rt);
  EXPECT_EQ(f.scene.Get(rt)->scale.x, 0);  // scale 0 from the start
  for (int time = 0; time < 2; ++time) {
    SCOPED_TRACE(time);
    f.scene.SetActive(rt, true);
    EXPECT_EQ(f.scene.Get(rt)->scale.x, 0);
    f.Run(0.25);
    EXPECT_NEAR(f.scene.Get(rt)->scale.x, 1, 1e-4);
    f.Run(0.5);
    EXPECT_NEAR(f.scene.Get(rt)->scale.x, 1, 1e-4);  // held for DeactiveTime (0.6)
    f.Run(0.22);  // shrinking since 0.8 s (in-back: past a little swell, well on its way)
    EXPECT_LT(f.scene.Get(rt)->scale.x, 0.7f);
    EXPECT_TRUE(f.scene.Get(rt)->active);
    f.Run(0.28);
    EXPECT_FALSE(f.scene.Get(rt)->active);  // hidden itself
  }
}

}  // namespace
}  // namespace shell
