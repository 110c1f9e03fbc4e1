// Records what a person would see, without a window: the state of every view (with each
// animation's end state applied at once) and a log of the animations started, so tests can
// ask which panel is up, what a label reads and where a card went.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/views.h"

namespace platform {

class HeadlessViews final : public Views {
 public:
  struct State {
    std::string name;
    ViewId parent = kNoView;
    Space space = Space::kWorld;
    bool alive = true;
    bool active = true;
    Vec3 position;
    Vec3 scale{1, 1, 1};
    float rotation = 0;
    Color tint;
    int sortingOrder = 0;
    bool interactable = true;
    std::string text;
    Font font = Font::kEnglish;
    std::string picture;
    std::map<std::string, float, std::less<>> floats;  // material parameters, by name
    int animations = 0;  // animations started on this view
    bool looping = false;
  };
  struct AnimationRecord {
    ViewId id;
    Tween tween;
    ViewId parent = kNoView;  // the view's parent when the animation started
    // The animated value when it started: the local position or scale, or the rotation in x.
    Vec3 from;
  };

  ViewId Create(std::string_view name, ViewId parent, Space space) override;
  void Destroy(ViewId id) override;
  void SetActive(ViewId id, bool active) override;
  void SetParent(ViewId id, ViewId parent) override;
  void SetPosition(ViewId id, Vec3 local) override;
  void SetScale(ViewId id, Vec3 scale) override;
  void SetRotation(ViewId id, float degrees) override;
  void SetTint(ViewId id, Color color) override;
  void SetSortingOrder(ViewId id, int order) override;
  void SetText(ViewId id, std::string_view text) override;
  void SetFont(ViewId id, Font font) override;
  void SetPicture(ViewId id, std::string_view picture) override;
  void SetFloat(ViewId id, std::string_view param, float value) override;
  void Animate(ViewId id, const Tween& tween) override;
  void StopAnimations(ViewId id) override;
  void SetInteractable(ViewId id, bool interactable) override;
  void Vibrate() override { ++vibrations_; }
  bool Watched() const override { return true; }

  const State& Get(ViewId id) const;
  // The first live view with this name, or kNoView.
  ViewId Find(std::string_view name) const;
  const State& Get(std::string_view name) const { return Get(Find(name)); }
  // Shown, and every parent shown too.
  bool Visible(ViewId id) const;
  bool Visible(std::string_view name) const { return Visible(Find(name)); }
  // Where a point given in the frame of `parent` lies in its space (the world or the canvas),
  // through every parent's position, rotation and scale as they stand now.
  Vec3 PointIn(ViewId parent, Vec3 local) const;
  Vec3 SpacePosition(ViewId id) const { return PointIn(Get(id).parent, Get(id).position); }
  // Views not destroyed.
  std::size_t LiveViews() const;
  // Calls made on a view after it was destroyed (its id may belong to another view in a real
  // backend): each one is a fault of the caller.
  int CallsOnDestroyed() const { return callsOnDestroyed_; }
  int Vibrations() const { return vibrations_; }
  const std::vector<AnimationRecord>& Animations() const { return animations_; }
  void ClearAnimations() { animations_.clear(); }

 private:
  State& At(ViewId id);
  bool Beneath(ViewId id, ViewId ancestor) const;
  std::vector<State> views_{State{}};  // index 0 is kNoView
  std::vector<AnimationRecord> animations_;
  int vibrations_ = 0;
  int callsOnDestroyed_ = 0;
};

}  // namespace platform
