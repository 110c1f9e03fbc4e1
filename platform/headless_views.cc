#include "platform/headless_views.h"

#include <cassert>
#include <cmath>
#include <numbers>

namespace platform {

HeadlessViews::State& HeadlessViews::At(ViewId id) {
  assert(id < views_.size());
  State& s = views_[id < views_.size() ? id : 0];
  if (!s.alive) ++callsOnDestroyed_;
  return s;
}

const HeadlessViews::State& HeadlessViews::Get(ViewId id) const {
  return views_[id < views_.size() ? id : 0];
}

ViewId HeadlessViews::Create(std::string_view name, ViewId parent, Space space) {
  State s;
  s.name = std::string(name);
  s.parent = parent;
  s.space = space;
  views_.push_back(std::move(s));
  // The placeholder already fills index 0, so the first view created gets id 1.
  return static_cast<ViewId>(views_.size() - 1);
}

bool HeadlessViews::Beneath(ViewId id, ViewId ancestor) const {
  for (ViewId p = Get(id).parent; p != kNoView; p = Get(p).parent) {
    if (p == ancestor) return true;
  }
  return false;
}

void HeadlessViews::Destroy(ViewId id) {
  At(id);  // counts a second destruction
  if (id == kNoView) return;
  for (std::size_t i = 1; i < views_.size(); ++i) {
    const auto v = static_cast<ViewId>(i);
    if (v == id || (views_[i].alive && Beneath(v, id))) views_[i].alive = views_[i].active = false;
  }
}

void HeadlessViews::SetActive(ViewId id, bool active) { At(id).active = active; }
void HeadlessViews::SetParent(ViewId id, ViewId parent) { At(id).parent = parent; }
void HeadlessViews::SetPosition(ViewId id, Vec3 local) { At(id).position = local; }
void HeadlessViews::SetScale(ViewId id, Vec3 scale) { At(id).scale = scale; }
void HeadlessViews::SetRotation(ViewId id, float degrees) { At(id).rotation = degrees; }
void HeadlessViews::SetTint(ViewId id, Color color) { At(id).tint = color; }
void HeadlessViews::SetSortingOrder(ViewId id, int order) { At(id).sortingOrder = order; }
void HeadlessViews::SetInteractable(ViewId id, bool interactable) {
  At(id).interactable = interactable;
}
void HeadlessViews::SetText(ViewId id, std::string_view text) { At(id).text = std::string(text); }
void HeadlessViews::SetFont(ViewId id, Font font) { At(id).font = font; }
void HeadlessViews::SetPicture(ViewId id, std::string_view picture) {
  At(id).picture = std::string(picture);
}
void HeadlessViews::SetFloat(ViewId id, std::string_view param, float value) {
  At(id).floats[std::string(param)] = value;
}

void HeadlessViews::Animate(ViewId id, const Tween& tween) {
  State& s = At(id);
  ++s.animations;
  AnimationRecord record{id, tween, s.parent, {}};
  switch (tween.kind) {
    case Tween::Kind::kMove: record.from = s.position; break;
    case Tween::Kind::kScale: record.from = s.scale; break;
    case Tween::Kind::kRotate: record.from = {s.rotation, 0, 0}; break;
    case Tween::Kind::kTint:
    case Tween::Kind::kShakeAnchor:
    case Tween::Kind::kFloat: break;
  }
  animations_.push_back(record);
  if (tween.pingPong) {
    s.looping = true;
    return;  // an endless loop has no end state
  }
  switch (tween.kind) {
    case Tween::Kind::kMove: s.position = tween.to; break;
    case Tween::Kind::kScale: s.scale = tween.to; break;
    case Tween::Kind::kRotate: s.rotation = tween.to.x; break;
    case Tween::Kind::kTint: s.tint = tween.color; break;
    case Tween::Kind::kShakeAnchor:
    case Tween::Kind::kFloat: break;
  }
}

void HeadlessViews::StopAnimations(ViewId id) { At(id).looping = false; }

ViewId HeadlessViews::Find(std::string_view name) const {
  // Starts past the placeholder. With duplicate names the live view created first wins.
  for (std::size_t i = 1; i < views_.size(); ++i) {
    if (views_[i].alive && views_[i].name == name) return static_cast<ViewId>(i);
  }
  return kNoView;
}

bool HeadlessViews::Visible(ViewId id) const {
  if (id == kNoView) return false;
  // Climbs until a parent is kNoView, so SetParent must not form a cycle.
  while (id != kNoView) {
    const State& s = Get(id);
    if (!s.alive || !s.active) return false;
    id = s.parent;
  }
  return true;
}

Vec3 HeadlessViews::PointIn(ViewId parent, Vec3 p) const {
  for (ViewId v = parent; v != kNoView; v = Get(v).parent) {
    const State& s = Get(v);
    const float r = s.rotation * std::numbers::pi_v<float> / 180.0f;
    const float x = p.x * s.scale.x;
    const float y = p.y * s.scale.y;
    p = {s.position.x + x * std::cos(r) - y * std::sin(r),
         s.position.y + x * std::sin(r) + y * std::cos(r), s.position.z + p.z * s.scale.z};
  }
  return p;
}

std::size_t HeadlessViews::LiveViews() const {
  std::size_t n = 0;
  for (std::size_t i = 1; i < views_.size(); ++i) n += views_[i].alive ? 1 : 0;
  return n;
}

}  // namespace platform
