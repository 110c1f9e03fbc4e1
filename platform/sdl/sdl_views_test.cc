// The views backend in a real window on a private X server.
#include "platform/sdl/sdl_views.h"

#include <gtest/gtest.h>

#include "platform/sdl/test_display.h"

namespace platform::sdl {
namespace {

class SdlEnvironment : public ::testing::Environment {
 public:
  void TearDown() override { SDL_Quit(); }  // before the display goes
};
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new SdlEnvironment);

// Solid squares of one colour, one world unit wide; "red" and "blue".
Scene::SizeOf Sizes() {
  return [](std::string_view name) -> std::optional<std::pair<float, float>> {
    if (name == "red" || name == "blue") return std::pair{1.0f, 1.0f};
    return std::nullopt;
  };
}

int gRasterised = 0;
PictureRasterizer Solid() {
  return [](std::string_view name, int w, int h, const std::vector<std::pair<std::string, float>>&,
            Rgba& out) {
    if (name != "red" && name != "blue") return false;
    ++gRasterised;
    out.width = w;
    out.height = h;
    out.pixels.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
    for (std::size_t i = 0; i < out.pixels.size(); i += 4) {
      out.pixels[i] = name == "red" ? 255 : 0;
      out.pixels[i + 1] = 0;
      out.pixels[i + 2] = name == "blue" ? 255 : 0;
      out.pixels[i + 3] = 255;
    }
    return true;
  };
}

std::unique_ptr<SdlViews> Open(int w, int h) {
  std::string error;
  if (!testing::TestDisplay::Ensure(&error)) {
    ADD_FAILURE() << error;
    return nullptr;
  }
  WindowOptions o;
  o.width = w;
  o.height = h;
  o.vsync = false;
  auto views = SdlViews::Open(o, Sizes(), Solid(), {}, &error);
  EXPECT_NE(views, nullptr) << error;
  return views;
}

bool IsRed(SdlViews& v, Vec3 p) {
  std::uint8_t px[4];
  EXPECT_TRUE(v.ReadPixel(static_cast<int>(p.x), static_cast<int>(p.y), px));
  return px[0] > 200 && px[1] < 40 && px[2] < 40;
}

TEST(SdlViewsTest, WorldAndCanvasPointsAreDrawnWhereTheyBelongAtEverySize) {
  for (auto [w, h] : {std::pair{1280, 720}, std::pair{1920, 1080}, std::pair{1000, 800},
                      std::pair{1600, 600}}) {
    SCOPED_TRACE(::testing::Message() << w << "x" << h);
    auto views = Open(w, h);
    ASSERT_NE(views, nullptr);
    const ScreenSpace screen = views->Screen();
    ASSERT_EQ(screen.Width(), static_cast<float>(w));
    const ViewId seat = views->Create("seat", kNoView, Space::kWorld);
    views->SetPicture(seat, "red");
    views->SetPosition(seat, {7.2f, -3.6f, 0});
    const ViewId badge = views->Create("badge", kNoView, Space::kCanvas);
    views->SetPicture(badge, "red");
    views->SetPosition(badge, {-800, 420, 0});
    views->Draw(false);
    const Vec3 s = screen.WorldToScreen({7.2f, -3.6f, 0});
    EXPECT_TRUE(IsRed(*views, s));
    // Half a unit away is the edge of the square; a little more is felt.
    const float k = screen.WorldScale();
    EXPECT_TRUE(IsRed(*views, {s.x + 0.4f * k, s.y - 0.4f * k, 0}));
    EXPECT_FALSE(IsRed(*views, {s.x + 0.6f * k, s.y, 0}));
    EXPECT_FALSE(IsRed(*views, {s.x, s.y + 0.6f * k, 0}));
    const Vec3 c = screen.CanvasToScreen({-800, 420, 0});
    EXPECT_TRUE(IsRed(*views, c));
    EXPECT_FALSE(IsRed(*views, {c.x + 60 * screen.CanvasScale(), c.y, 0}));
    // And the pointer finds the same spot.
    views->GetScene().SetPointer(seat, PointerRole::kTarget);
    views->Draw(false);
    EXPECT_EQ(views->GetScene().HitTest(s), seat);
    EXPECT_EQ(views->GetScene().HitTest(views->WindowToPixels(s.x, s.y)), seat);
  }
}

TEST(SdlViewsTest, NoFrameIsNeededWhileNothingChangesOrMoves) {
  auto views = Open(640, 360);
  ASSERT_NE(views, nullptr);
  const ViewId v = views->Create("v", kNoView, Space::kWorld);
  views->SetPicture(v, "red");
  views->SetPosition(v, {1, 1, 0});
  EXPECT_TRUE(views->NeedsFrame());
  views->Draw(false);
  EXPECT_FALSE(views->NeedsFrame());
  views->SetPosition(v, {1, 1, 0});  // the same again changes nothing
  views->SetTint(v, Color::White());
  EXPECT_FALSE(views->NeedsFrame());
  views->Advance(0.5);
  EXPECT_FALSE(views->NeedsFrame());
  // A tween that waits: no frames until it starts, and the window knows when to wake.
  Tween t;
  t.kind = Tween::Kind::kMove;
  t.to = {2, 1, 0};
  t.duration = 0.5f;
  t.delay = 1.0f;
  views->Animate(v, t);
  views->Draw(false);
  EXPECT_FALSE(views->NeedsFrame());
  EXPECT_NEAR(views->NextWake(), 1.0, 1e-6);
  views->Advance(1.1);
  EXPECT_TRUE(views->NeedsFrame());
  EXPECT_EQ(views->NextWake(), 0);
  views->Advance(0.5);
  views->Draw(false);
  EXPECT_FALSE(views->NeedsFrame());
  // A vibration shakes the frame for a moment, then the window rests again.
  views->Vibrate();
  EXPECT_TRUE(views->NeedsFrame());
  views->Draw(false);
  views->Advance(0.4);
  views->Draw(false);
  EXPECT_FALSE(views->NeedsFrame());
}

TEST(SdlViewsTest, TexturesAreMadeOncePerPictureAndSize) {
  auto views = Open(800, 450);
  ASSERT_NE(views, nullptr);
  std::vector<ViewId> cards;
  for (int i = 0; i < 6; ++i) {
    const ViewId v = views->Create("c", kNoView, Space::kWorld);
    views->SetPicture(v, i % 2 ? "red" : "blue");
    views->SetPosition(v, {-5.0f + 2 * static_cast<float>(i), 0, 0});
    cards.push_back(v);
  }
  gRasterised = 0;
  views->Draw(false);
  EXPECT_EQ(gRasterised, 2);
  views->Draw(false);
  EXPECT_EQ(gRasterised, 2);
  // A few percent bigger keeps its texture; twice as big gets a sharper one, once.
  views->SetScale(cards[0], {1.03f, 1.03f, 1});
  views->Draw(false);
  EXPECT_EQ(gRasterised, 2);
  views->SetScale(cards[0], {2, 2, 1});
  views->Draw(false);
  views->Draw(false);
  EXPECT_EQ(gRasterised, 3);
  // A card that grows toward a scale is drawn for that scale from the start.
  Tween grow;
  grow.kind = Tween::Kind::kScale;
  grow.to = {3, 3, 1};
  grow.duration = 0.3f;
  views->SetScale(cards[1], {0.1f, 0.1f, 1});
  views->Animate(cards[1], grow);
  for (int i = 0; i < 10; ++i) {
    views->Advance(0.04);
    views->Draw(false);
  }
  EXPECT_EQ(gRasterised, 4);
}

}  // namespace
}  // namespace platform::sdl
