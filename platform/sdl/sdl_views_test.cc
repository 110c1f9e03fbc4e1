// The views backend in a real window on a private X server.
#include "platform/sdl/sdl_views.h"

#include <gtest/gtest.h>

#include <atomic>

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
    if (name == "felt") return std::pair{17.78f, 10.0f};
    return std::nullopt;
  };
}

std::atomic<int> gRasterised{0};
PictureRasterizer Solid() {
  return [](std::string_view name, int w, int h, const std::vector<std::pair<std::string, float>>&,
            Rgba& out) {
    if (name != "red" && name != "blue" && name != "felt") return false;
    if (name != "felt") ++gRasterised;
    out.width = w;
    out.height = h;
    out.pixels.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
    for (std::size_t i = 0; i < out.pixels.size(); i += 4) {
      // The felt: a gradient, so a part drawn in the wrong place shows.
      const std::size_t x = (i / 4) % static_cast<std::size_t>(w), y = (i / 4) / static_cast<std::size_t>(w);
      out.pixels[i] = name == "red" ? 255 : name == "felt" ? static_cast<std::uint8_t>(x % 200) : 0;
      out.pixels[i + 1] = name == "felt" ? static_cast<std::uint8_t>(y % 200) : 0;
      out.pixels[i + 2] = name == "blue" ? 255 : 0;
      // Soft edges, as real pictures have.
      const bool edge = name != "felt" && (x == 0 || y == 0 || x + 1 == static_cast<std::size_t>(w) ||
                                           y + 1 == static_cast<std::size_t>(h));
      out.pixels[i + 3] = edge ? 128 : 255;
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
    // A plain rectangle in its tint, with no picture at all (a dialog's dim).
    const ViewId dim = views->Create("dim", kNoView, Space::kCanvas);
    views->GetScene().SetSolid(dim, true);
    views->GetScene().SetSize(dim, 100, 100);
    views->SetPosition(dim, {400, -300, 0});
    views->SetTint(dim, Color::Red());
    views->Draw(false);
    EXPECT_TRUE(IsRed(*views, screen.CanvasToScreen({440, -260, 0})));
    EXPECT_FALSE(IsRed(*views, screen.CanvasToScreen({460, -300, 0})));
    views->Destroy(dim);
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

// A small table: a felt, cards flying and turning into a trick, one fading out, one hidden.
void Stage(SdlViews& v) {
  v.SetBackdrop("felt");
  const ViewId holder = v.Create("trick", kNoView, Space::kWorld);
  for (int i = 0; i < 6; ++i) {
    const ViewId c = v.Create("card", holder, Space::kWorld);
    v.SetPicture(c, i % 2 ? "red" : "blue");
    v.SetPosition(c, {-6.0f + 2.0f * static_cast<float>(i), -3, 0});
    v.SetSortingOrder(c, i);
    Tween move;
    move.kind = Tween::Kind::kMove;
    move.to = {0.4f * static_cast<float>(i), 0.3f * static_cast<float>(i), 0};
    move.duration = 0.5f;
    move.delay = 0.1f * static_cast<float>(i);
    v.Animate(c, move);
    Tween turn;
    turn.kind = Tween::Kind::kRotate;
    turn.to = {static_cast<float>(40 * i), 0, 0};
    turn.duration = 0.4f;
    v.Animate(c, turn);
  }
  const ViewId fading = v.Create("fading", kNoView, Space::kCanvas);
  v.SetPicture(fading, "red");
  v.SetPosition(fading, {600, 300, 0});
  Tween fade;
  fade.kind = Tween::Kind::kTint;
  fade.color = {1, 1, 1, 0};
  fade.duration = 0.6f;
  v.Animate(fading, fade);
}

TEST(SdlViewsTest, TheTableIsSeenOnItsStageOnlyAndTheInterfaceReachesTheWindowsEdges) {
  struct Case {
    int w, h;
    Vec3 off, edge, inside, outside, badge;
  };
  // A tall window (felt above and below the stage) and a wide one (felt at the sides).
  for (const Case& c : {Case{450, 800, {0, 7, 0}, {3, 5, 0}, {3, 4.7f, 0}, {3, 5.3f, 0}, {300, 700, 0}},
                        Case{1600, 450, {10.5f, 0, 0}, {8.889f, -2, 0}, {8.6f, -2, 0}, {9.2f, -2, 0},
                             {1100, 300, 0}}}) {
    for (bool retained : {true, false}) {
      SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << (retained ? " retained" : " whole"));
      auto views = Open(c.w, c.h);
      ASSERT_NE(views, nullptr);
      views->AllowRetainedFrames(retained);
      const ScreenSpace screen = views->Screen();
      Scene& scene = views->GetScene();
      const ViewId off = views->Create("off", kNoView, Space::kWorld);  // waits beside the table
      views->SetPicture(off, "red");
      views->SetPosition(off, c.off);
      scene.SetPointer(off, PointerRole::kTarget);
      const ViewId edge = views->Create("edge", kNoView, Space::kWorld);  // half on the stage
      views->SetPicture(edge, "red");
      views->SetPosition(edge, c.edge);
      const ViewId badge = views->Create("badge", kNoView, Space::kCanvas);
      views->SetPicture(badge, "red");
      views->SetPosition(badge, c.badge);
      scene.SetPointer(badge, PointerRole::kTarget);
      const Vec3 offPx = screen.WorldToScreen(c.off), badgePx = screen.CanvasToScreen(c.badge);
      for (int frame = 0; frame < 12; ++frame) {
        SCOPED_TRACE(frame);
        // On the stage for a few frames (partly redrawn where the window keeps its frame).
        const bool onStage = frame >= 5 && frame < 8;
        views->SetPosition(off, onStage ? Vec3{-2, 1, 0} : c.off);
        views->Advance(1.0 / 60);
        views->Draw(true);
        EXPECT_FALSE(IsRed(*views, offPx));
        EXPECT_EQ(IsRed(*views, screen.WorldToScreen({-2, 1, 0})), onStage);
        EXPECT_EQ(scene.HitTest(screen.WorldToScreen({-2, 1, 0})), onStage ? off : kNoView);
        EXPECT_EQ(scene.HitTest(offPx), kNoView);
        EXPECT_TRUE(IsRed(*views, screen.WorldToScreen(c.inside)));
        EXPECT_FALSE(IsRed(*views, screen.WorldToScreen(c.outside)));
        EXPECT_TRUE(IsRed(*views, badgePx));
        EXPECT_EQ(scene.HitTest(badgePx), badge);
      }
    }
  }
}

TEST(SdlViewsTest, RedrawingOnlyWhatChangedGivesTheFrameAWholeRedrawGives) {
  auto retained = Open(800, 450);
  auto whole = Open(800, 450);
  ASSERT_NE(retained, nullptr);
  ASSERT_NE(whole, nullptr);
  whole->AllowRetainedFrames(false);
  // Solid squares; the felt is a picture of its own, drawn by the same rasteriser.
  Stage(*retained);
  Stage(*whole);
  std::vector<std::uint8_t> a, b;
  int w = 0, h = 0;
  int partial = 0;
  for (int frame = 0; frame < 50; ++frame) {
    SCOPED_TRACE(frame);
    for (SdlViews* v : {retained.get(), whole.get()}) {
      v->Advance(1.0 / 60);
      v->Draw(true);
    }
    if (frame == 20) {
      // Something hidden and something shown between frames.
      for (SdlViews* v : {retained.get(), whole.get()}) {
        v->SetActive(v->GetScene().Find("card"), false);
        const ViewId extra = v->Create("extra", kNoView, Space::kWorld);
        v->SetPicture(extra, "blue");
        v->SetPosition(extra, {5, 3, 0});
      }
    }
    if (frame < 3) continue;  // the first frames find out whether the window keeps its frame
    partial += retained->LastFrameWhole() ? 0 : 1;
    ASSERT_TRUE(retained->ReadFrame(a, &w, &h));
    ASSERT_TRUE(whole->ReadFrame(b, &w, &h));
    ASSERT_EQ(a.size(), b.size());
    std::size_t differ = 0;
    for (std::size_t i = 0; i < a.size(); i += 4) {
      if (std::abs(a[i] - b[i]) > 2 || std::abs(a[i + 1] - b[i + 1]) > 2 ||
          std::abs(a[i + 2] - b[i + 2]) > 2) {
        ++differ;
      }
    }
    EXPECT_EQ(differ, 0u);
  }
  if (retained->RetainedFrames()) {
    EXPECT_GT(partial, 20);  // most frames drew a part only
  } else {
    GTEST_LOG_(INFO) << "this window does not keep its frame: every frame is drawn whole";
  }
  EXPECT_FALSE(whole->RetainedFrames());
}

}  // namespace
}  // namespace platform::sdl
