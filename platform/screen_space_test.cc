#include "platform/screen_space.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

void ExpectNear(Vec3 a, Vec3 b) {
  EXPECT_NEAR(a.x, b.x, 1e-3f);
  EXPECT_NEAR(a.y, b.y, 1e-3f);
}

TEST(ScreenSpace, PlacesTheStageAtTheCentreOfAnyWindow) {
  struct Case {
    float w, h;
    Vec3 world, screen;  // a world point and where it must be drawn
  };
  const Case cases[] = {
      {1920, 1080, {0, 0, 0}, {960, 540, 0}},
      {1920, 1080, {0, 5, 0}, {960, 0, 0}},           // the stage's top edge
      {1920, 1080, {7.2f, -3.6f, 0}, {960 + 777.6f, 540 + 388.8f, 0}},
      {1280, 720, {0, -5, 0}, {640, 720, 0}},         // the stage's bottom edge
      {2560, 1080, {-8.5f, 0, 0}, {1280 - 918, 540, 0}},  // wider: felt on both sides
      {1024, 768, {0, 5, 0}, {512, 384 - 288, 0}},    // taller: the stage fits the width
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    const ScreenSpace s(c.w, c.h);
    ExpectNear(s.WorldToScreen(c.world), c.screen);
    ExpectNear(s.ScreenToWorld(c.screen), c.world);
    // The canvas and the world agree on every window.
    ExpectNear(s.CanvasToScreen(ScreenSpace::WorldToCanvas(c.world)), c.screen);
    ExpectNear(s.ScreenToCanvas(c.screen), ScreenSpace::WorldToCanvas(c.world));
  }
}

TEST(ScreenSpace, CanvasCornersSitOnTheStageCorners) {
  const ScreenSpace s(1280, 720);
  ExpectNear(s.CanvasToScreen({-960, 540, 0}), {0, 0, 0});
  ExpectNear(s.CanvasToScreen({960, -540, 0}), {1280, 720, 0});
  ExpectNear(ScreenSpace::CanvasToWorld({108, -540, 0}), {1, -5, 0});
}

}  // namespace
}  // namespace platform
