#include "platform/headless_views.h"

#include <cassert>

namespace platform {

HeadlessViews::State& HeadlessViews::At(ViewId id) {
  assert(id < views_.size());
  return views_[id < views_.size() ? id : 0];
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
  return static_cast<ViewId>(views_.size() - 1);
}

void HeadlessViews::Destroy(ViewId id) {
  At(id).alive = false;
  At(id).active = false;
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
void HeadlessViews::SetFloat(ViewId, std::string_view, float) {}

void HeadlessViews::Animate(ViewId id, const Tween& tween) {
  State& s = At(id);
  ++s.animations;
  animations_.push_back({id, tween});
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
  for (std::size_t i = 1; i < views_.size(); ++i) {
    if (views_[i].alive && views_[i].name == name) return static_cast<ViewId>(i);
  }
  return kNoView;
}

bool HeadlessViews::Visible(ViewId id) const {
  if (id == kNoView) return false;
  while (id != kNoView) {
    const State& s = Get(id);
    if (!s.alive || !s.active) return false;
    id = s.parent;
  }
  return true;
}

}  // namespace platform
