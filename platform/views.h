// What a person sees, as operations on view handles. Rules code creates named views and moves,
// shows, tints and labels them; a backend draws them (SDL) or records them (headless, for
// tests). Views live in the table world (10 units tall, origin at the centre, y up) or on the
// interface canvas (1920 x 1080 reference units).
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/geometry.h"

namespace platform {

using ViewId = std::uint32_t;
inline constexpr ViewId kNoView = 0;

enum class Space { kWorld, kCanvas };

enum class Ease { kLinear, kOutQuad, kInCubic, kInCirc, kOutBack, kInBack, kOutBounce, kInOutBounce };

// One value animation on a view.
struct Tween {
  enum class Kind {
    kMove,         // local position to `to`
    kScale,        // local scale to `to`
    kRotate,       // rotation about z to `to.x` degrees; see "Rotations" below
    kTint,         // colour to `color`
    kShakeAnchor,  // shake the anchored position: to.x strength, to.y vibrato, to.z randomness
    kFloat,        // a named material parameter to `to.x`
  };
  Kind kind = Kind::kMove;
  Vec3 to;
  Color color;
  float duration = 0;
  float delay = 0;
  Ease ease = Ease::kOutQuad;
  bool pingPong = false;  // endless back-and-forth loop
  std::string_view param;  // kFloat: the parameter name (a string literal)
};

// Rotations. Angles are degrees about z, counter-clockwise with y up. A rotation animates by
// number, never by the shorter arc: the angle passes through every value between the one it
// has when the tween starts and `to.x`, so 180 to 360 is a half turn counter-clockwise through
// 270, 0 to -360 one whole turn clockwise, and 360 to 20 turns back clockwise by 340. Angles
// are kept as given, not wrapped into a range; callers keep a resting angle between -180 and
// 180 so that the next turn to a resting angle is never longer than it should be.

enum class Font { kEnglish, kHindi };

class Views {
 public:
  virtual ~Views() = default;
  virtual ViewId Create(std::string_view name, ViewId parent = kNoView,
                        Space space = Space::kWorld) = 0;
  // Ends the view and every view beneath it; the caller uses none of their ids again (a
  // backend may hand them out anew).
  virtual void Destroy(ViewId id) = 0;
  virtual void SetActive(ViewId id, bool active) = 0;
  // Keeps the local position, scale and rotation: the view now moves with its new parent.
  virtual void SetParent(ViewId id, ViewId parent) = 0;
  virtual void SetPosition(ViewId id, Vec3 local) = 0;
  virtual void SetScale(ViewId id, Vec3 scale) = 0;
  virtual void SetRotation(ViewId id, float degrees) = 0;
  virtual void SetTint(ViewId id, Color color) = 0;
  virtual void SetSortingOrder(ViewId id, int order) = 0;
  virtual void SetText(ViewId id, std::string_view text) = 0;
  virtual void SetFont(ViewId id, Font font) = 0;
  virtual void SetPicture(ViewId id, std::string_view picture) = 0;
  virtual void SetFloat(ViewId id, std::string_view param, float value) = 0;
  virtual void Animate(ViewId id, const Tween& tween) = 0;
  virtual void StopAnimations(ViewId id) = 0;
  // Whether a button or field takes presses; one that does not is shown greyed.
  virtual void SetInteractable(ViewId id, bool interactable) {
    (void)id;
    (void)interactable;
  }
  // A short device vibration.
  virtual void Vibrate() = 0;
  // False when nobody looks (the simulator): callers may skip building texts.
  virtual bool Watched() const = 0;
};

// Accepts everything and keeps nothing.
class NullViews final : public Views {
 public:
  ViewId Create(std::string_view, ViewId, Space) override { return ++next_; }
  void Destroy(ViewId) override {}
  void SetActive(ViewId, bool) override {}
  void SetParent(ViewId, ViewId) override {}
  void SetPosition(ViewId, Vec3) override {}
  void SetScale(ViewId, Vec3) override {}
  void SetRotation(ViewId, float) override {}
  void SetTint(ViewId, Color) override {}
  void SetSortingOrder(ViewId, int) override {}
  void SetText(ViewId, std::string_view) override {}
  void SetFont(ViewId, Font) override {}
  void SetPicture(ViewId, std::string_view) override {}
  void SetFloat(ViewId, std::string_view, float) override {}
  void Animate(ViewId, const Tween&) override {}
  void StopAnimations(ViewId) override {}
  void Vibrate() override {}
  bool Watched() const override { return false; }

 private:
  ViewId next_ = 0;
};

}  // namespace platform
