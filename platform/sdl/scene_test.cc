#include "platform/sdl/scene.h"

#include <gtest/gtest.h>

#include <cmath>

#include "platform/sdl/ease.h"

namespace platform::sdl {
namespace {

constexpr float kEps = 1e-4f;

Scene::SizeOf Sizes() {
  return [](std::string_view name) -> std::optional<std::pair<float, float>> {
    if (name == "card") return std::pair{2.0f, 3.0f};
    if (name == "square") return std::pair{1.0f, 1.0f};
    return std::nullopt;
  };
}

Tween Make(Tween::Kind kind, Vec3 to, float duration, float delay = 0, Ease ease = Ease::kLinear) {
  Tween t;
  t.kind = kind;
  t.to = to;
  t.duration = duration;
  t.delay = delay;
  t.ease = ease;
  return t;
}

TEST(EaseTest, NamedCurvesAtTheirKnownPoints) {
  struct Case {
    Ease ease;
    float t, want;
  };
  // Values worked out from the curves' definitions.
  const Case cases[] = {
      {Ease::kLinear, 0.25f, 0.25f},     {Ease::kOutQuad, 0.5f, 0.75f},
      {Ease::kInCubic, 0.5f, 0.125f},    {Ease::kInCirc, 0.5f, 1 - std::sqrt(0.75f)},
      {Ease::kOutBack, 0.5f, 1.0876975f}, {Ease::kInBack, 0.5f, -0.0876975f},
      {Ease::kOutBounce, 0.5f, 0.765625f}, {Ease::kOutBounce, 0.25f, 0.47265625f},
      {Ease::kInOutBounce, 0.5f, 0.5f},   {Ease::kInOutBounce, 0.25f, 0.1171875f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.ease));
    EXPECT_NEAR(ApplyEase(c.ease, c.t), c.want, kEps);
  }
  for (Ease e : {Ease::kLinear, Ease::kOutQuad, Ease::kInCubic, Ease::kInCirc, Ease::kOutBack,
                 Ease::kInBack, Ease::kOutBounce, Ease::kInOutBounce}) {
    EXPECT_NEAR(ApplyEase(e, 0), 0, kEps) << static_cast<int>(e);
    EXPECT_NEAR(ApplyEase(e, 1), 1, kEps) << static_cast<int>(e);
  }
}

TEST(SceneTweenTest, DelayThenEaseThenExactEnd) {
  Scene scene(Sizes());
  const ViewId v = scene.Create("v", kNoView, Space::kWorld);
  scene.Animate(v, Make(Tween::Kind::kMove, {4, 2, 0}, 1.0f, 0.5f, Ease::kOutQuad));
  scene.Advance(0.4);
  EXPECT_EQ(scene.Get(v)->position, (Vec3{0, 0, 0}));  // still waiting
  EXPECT_FALSE(scene.Animating());
  EXPECT_NEAR(scene.NextTweenStart(), 0.1, 1e-6);
  // Moved meanwhile: the tween starts from where the view is when its delay ends.
  scene.SetPosition(v, {2, 0, 0});
  scene.Advance(0.6);  // 0.5 s delay done, 0.5 of 1 s run: out-quad gives 0.75
  EXPECT_TRUE(scene.Animating());
  EXPECT_NEAR(scene.Get(v)->position.x, 2 + 2 * 0.75f, kEps);
  EXPECT_NEAR(scene.Get(v)->position.y, 0 + 2 * 0.75f, kEps);
  scene.Advance(0.7);  // past the end: exactly the target, and the tween is gone
  EXPECT_EQ(scene.Get(v)->position, (Vec3{4, 2, 0}));
  EXPECT_EQ(scene.RunningTweens(), 0u);
  EXPECT_FALSE(scene.Animating());
}

TEST(SceneTweenTest, EveryKindReachesItsTarget) {
  Scene scene(Sizes());
  const ViewId v = scene.Create("v", kNoView, Space::kCanvas);
  scene.SetRotation(v, 180);
  scene.Animate(v, Make(Tween::Kind::kScale, {2, 0.5f, 1}, 0.2f));
  scene.Animate(v, Make(Tween::Kind::kRotate, {360, 0, 0}, 0.2f));
  Tween tint = Make(Tween::Kind::kTint, {}, 0.2f);
  tint.color = {1, 0.8f, 0, 0.5f};
  scene.Animate(v, tint);
  Tween arc = Make(Tween::Kind::kFloat, {1, 0, 0}, 0.2f);
  arc.param = "_Arc1";
  scene.Animate(v, arc);
  scene.Advance(0.1);
  // Rotations go by number: halfway from 180 to 360 is 270, not the short way round.
  EXPECT_NEAR(scene.Get(v)->rotation, 270, kEps);
  EXPECT_NEAR(scene.Get(v)->Param("_Arc1"), 0.5f, kEps);
  scene.Advance(0.2);
  const Node* n = scene.Get(v);
  EXPECT_EQ(n->scale, (Vec3{2, 0.5f, 1}));
  EXPECT_EQ(n->rotation, 360);
  EXPECT_EQ(n->tint, (Color{1, 0.8f, 0, 0.5f}));
  EXPECT_EQ(n->Param("_Arc1"), 1);
}

TEST(SceneTweenTest, PingPongLoopsUntilStopped) {
  Scene scene(Sizes());
  const ViewId v = scene.Create("v", kNoView, Space::kWorld);
  scene.SetTint(v, {1, 1, 0, 0.3f});
  Tween pulse = Make(Tween::Kind::kTint, {}, 0.75f);
  pulse.color = {1, 1, 0, 0.6f};
  pulse.pingPong = true;
  scene.Animate(v, pulse);
  struct Step {
    double dt;
    float alpha;
  };
  const Step steps[] = {{0.375, 0.45f}, {0.375, 0.6f}, {0.375, 0.45f}, {0.375, 0.3f},
                        {0.375, 0.45f}, {3.0, 0.45f}};  // 3 s more: four whole cycles
  for (const Step& s : steps) {
    scene.Advance(s.dt);
    EXPECT_NEAR(scene.Get(v)->tint.a, s.alpha, kEps);
  }
  EXPECT_TRUE(scene.Animating());
  EXPECT_TRUE(scene.AmbientOnly());  // only the loop moves
  scene.Animate(v, Make(Tween::Kind::kMove, {1, 0, 0}, 0.5f));
  scene.Advance(0.01);
  EXPECT_FALSE(scene.AmbientOnly());
  scene.Advance(0.6);
  EXPECT_TRUE(scene.AmbientOnly());
  EXPECT_NEAR(scene.Get(v)->position.x, 1, kEps);  // the move ran to its end beside the loop
  const float stoppedAt = scene.Get(v)->tint.a;
  scene.StopAnimations(v);
  EXPECT_FALSE(scene.Animating());
  EXPECT_FALSE(scene.AmbientOnly());
  scene.Advance(0.2);
  EXPECT_EQ(scene.Get(v)->tint.a, stoppedAt);  // left where it was
}

TEST(SceneTweenTest, ShakeMovesTheAnchorWithinItsStrengthAndReturnsToRest) {
  Scene scene(Sizes());
  const ViewId v = scene.Create("v", kNoView, Space::kCanvas);
  scene.SetPosition(v, {100, 50, 0});
  scene.Animate(v, Make(Tween::Kind::kShakeAnchor, {10, 10, 90}, 0.75f));
  float furthest = 0;
  for (int i = 0; i < 30; ++i) {
    scene.Advance(0.025);
    const Vec3 s = scene.Get(v)->shake;
    furthest = std::max(furthest, std::hypot(s.x, s.y));
    EXPECT_EQ(scene.Get(v)->position, (Vec3{100, 50, 0}));  // the anchor itself stays
  }
  EXPECT_GT(furthest, 3.0f);
  EXPECT_LE(furthest, 10.0f + kEps);
  scene.Advance(0.1);
  EXPECT_EQ(scene.Get(v)->shake, (Vec3{0, 0, 0}));
}

TEST(SceneTweenTest, LateStepStartsTweensPartWayAndDestroyedViewsDropTheirs) {
  Scene scene(Sizes());
  const ViewId v = scene.Create("v", kNoView, Space::kWorld);
  scene.SetLag(0.25);
  scene.Animate(v, Make(Tween::Kind::kMove, {1, 0, 0}, 0.5f));
  scene.SetLag(0);
  scene.Advance(0);
  EXPECT_NEAR(scene.Get(v)->position.x, 0.5f, kEps);
  const ViewId parent = scene.Create("p", kNoView, Space::kWorld);
  const ViewId child = scene.Create("c", parent, Space::kWorld);
  scene.Animate(child, Make(Tween::Kind::kMove, {1, 0, 0}, 1.0f));
  scene.Destroy(parent);
  EXPECT_EQ(scene.Get(child), nullptr);
  scene.Advance(0.1);
  EXPECT_EQ(scene.RunningTweens(), 1u);  // only v's tween
  // A stale handle never reaches the view that took its place.
  const ViewId reused = scene.Create("r", kNoView, Space::kWorld);
  scene.SetPosition(child, {9, 9, 0});
  EXPECT_EQ(scene.Get(reused)->position, (Vec3{0, 0, 0}));
  EXPECT_NE(reused, child);
}

TEST(SceneLayoutTest, WorldAndCanvasPointsLandWhereScreenSpaceSays) {
  for (auto [w, h] : {std::pair{1920.0f, 1080.0f}, std::pair{1280.0f, 720.0f},
                      std::pair{2560.0f, 1080.0f}, std::pair{1024.0f, 768.0f}}) {
    SCOPED_TRACE(testing::Message() << w << "x" << h);
    Scene scene(Sizes());
    const ViewId world = scene.Create("w", kNoView, Space::kWorld);
    scene.SetPosition(world, {-7.56f, 3.6f, 0});
    scene.SetPicture(world, "square");
    const ViewId canvas = scene.Create("c", kNoView, Space::kCanvas);
    scene.SetPosition(canvas, {800, -400, 0});
    scene.SetPicture(canvas, "square");
    const ScreenSpace screen(w, h);
    scene.Layout(screen);
    auto centre = [&](ViewId id) {
      const auto c = scene.ScreenCorners(id);
      return Vec3{((*c)[0].x + (*c)[2].x) / 2, ((*c)[0].y + (*c)[2].y) / 2, 0};
    };
    const Vec3 a = centre(world), b = screen.WorldToScreen({-7.56f, 3.6f, 0});
    EXPECT_NEAR(a.x, b.x, 0.01f);
    EXPECT_NEAR(a.y, b.y, 0.01f);
    const Vec3 c = centre(canvas), d = screen.CanvasToScreen({800, -400, 0});
    EXPECT_NEAR(c.x, d.x, 0.01f);
    EXPECT_NEAR(c.y, d.y, 0.01f);
    // A square picture is one world unit, or 108 canvas units, wide on screen.
    const auto wc = scene.ScreenCorners(world);
    EXPECT_NEAR((*wc)[1].x - (*wc)[0].x, screen.WorldScale(), 0.01f);
    const auto cc = scene.ScreenCorners(canvas);
    EXPECT_NEAR((*cc)[1].x - (*cc)[0].x, 108 * screen.CanvasScale(), 0.01f);
  }
}

TEST(SceneHitTest, ParentsRotationSortingOrderAndTheCanvasOnTop) {
  Scene scene(Sizes());
  const ScreenSpace screen(1920, 1080);
  auto at = [&](Vec3 world) { return screen.WorldToScreen(world); };
  // A holder at (2, 0) turned by 90 degrees; its card (2 x 3) one unit along the holder's x.
  const ViewId holder = scene.Create("holder", kNoView, Space::kWorld);
  scene.SetPosition(holder, {2, 0, 0});
  scene.SetRotation(holder, 90);
  const ViewId card = scene.Create("card", holder, Space::kWorld);
  scene.SetPicture(card, "card");
  scene.SetPosition(card, {1, 0, 0});
  scene.SetPointer(card, PointerRole::kTarget);
  scene.Layout(screen);
  // The card's centre is at world (2, 1); turned, it spans 3 units in x and 2 in y.
  EXPECT_EQ(scene.HitTest(at({2, 1, 0})), card);
  EXPECT_EQ(scene.HitTest(at({3.4f, 1, 0})), card);
  EXPECT_EQ(scene.HitTest(at({2, 2.4f, 0})), kNoView);
  // Two cards over each other: the higher sorting order wins, then the nearer one.
  const ViewId low = scene.Create("low", kNoView, Space::kWorld);
  const ViewId high = scene.Create("high", kNoView, Space::kWorld);
  for (ViewId id : {low, high}) {
    scene.SetPicture(id, "card");
    scene.SetPosition(id, {-4, 0, 0});
    scene.SetPointer(id, PointerRole::kTarget);
  }
  scene.SetSortingOrder(low, 5);
  scene.SetSortingOrder(high, 7);
  scene.Layout(screen);
  EXPECT_EQ(scene.HitTest(at({-4, 0, 0})), high);
  scene.SetSortingOrder(low, 7);
  scene.SetPosition(low, {-4, 0, -0.5f});  // nearer the viewer
  scene.Layout(screen);
  EXPECT_EQ(scene.HitTest(at({-4, 0, 0})), low);
  // A hidden parent hides its children from the pointer as from the eye.
  scene.SetActive(holder, false);
  scene.Layout(screen);
  EXPECT_EQ(scene.HitTest(at({2, 1, 0})), kNoView);
  // The canvas lies over the table; a dialog's backdrop stops the pointer there.
  const ViewId backdrop = scene.Create("backdrop", kNoView, Space::kCanvas);
  scene.SetPicture(backdrop, "square");
  scene.SetSize(backdrop, 1920, 1080);
  scene.SetPointer(backdrop, PointerRole::kBlock);
  const ViewId button = scene.Create("button", backdrop, Space::kCanvas);
  scene.SetSize(button, 200, 80);
  scene.SetPosition(button, ScreenSpace::WorldToCanvas({-4, 0, 0}));
  scene.SetPointer(button, PointerRole::kTarget);
  scene.Layout(screen);
  EXPECT_EQ(scene.HitTest(at({-4, 0, 0})), button);
  EXPECT_EQ(scene.HitTest(at({-4, 1.2f, 0})), backdrop);
}

TEST(SceneDrawOrderTest, ChildrenDrawOverParentsAndSiblingsFollowTheirOrder) {
  Scene scene(Sizes());
  // A label made before its plate and then hung on it still draws over it.
  const ViewId label = scene.Create("label", kNoView, Space::kWorld);
  scene.SetText(label, "Aarav");
  const ViewId plate = scene.Create("plate", kNoView, Space::kWorld);
  scene.SetPicture(plate, "square");
  scene.SetSortingOrder(plate, 3);
  scene.SetParent(label, plate);
  // Canvas siblings: the higher order later, whatever the creation order.
  const ViewId top = scene.Create("top", kNoView, Space::kCanvas);
  scene.SetPicture(top, "square");
  scene.SetSortingOrder(top, 10);
  const ViewId under = scene.Create("under", kNoView, Space::kCanvas);
  scene.SetPicture(under, "square");
  // A canvas child of negative order lies beneath its parent, the others over it.
  const ViewId back = scene.Create("back", top, Space::kCanvas);
  scene.SetPicture(back, "square");
  scene.SetSortingOrder(back, -1);
  const ViewId front = scene.Create("front", top, Space::kCanvas);
  scene.SetText(front, "12");
  scene.Layout(ScreenSpace(1280, 720));
  std::vector<ViewId> order;
  for (const DrawItem& d : scene.DrawList()) order.push_back(d.id);
  EXPECT_EQ(order, (std::vector<ViewId>{plate, label, under, back, top, front}));
}

}  // namespace
}  // namespace platform::sdl
