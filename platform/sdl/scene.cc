#include "platform/sdl/scene.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/sdl/ease.h"

namespace platform::sdl {

namespace {

constexpr std::uint32_t kIndexBits = 20;
constexpr std::uint32_t kIndexMask = (1u << kIndexBits) - 1;
constexpr float kPi = 3.14159265358979f;

std::uint32_t IndexOf(ViewId id) { return id & kIndexMask; }
std::uint32_t GenerationOf(ViewId id) { return id >> kIndexBits; }

Vec3 Lerp(Vec3 a, Vec3 b, float t) {
  return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t};
}
Color Lerp(Color a, Color b, float t) {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t,
          a.a + (b.a - a.a) * t};
}

// A small generator of our own for the shake's directions: presentation only, so it never
// draws from the table's random source.
std::uint32_t NextRandom(std::uint32_t& s) {
  s ^= s << 13;
  s ^= s >> 17;
  s ^= s << 5;
  return s;
}
float UnitRandom(std::uint32_t& s) { return static_cast<float>(NextRandom(s) >> 8) / 16777216.0f; }

bool ChildBefore(const Node& a, const Node& b) {
  if (a.sortingOrder != b.sortingOrder) return a.sortingOrder < b.sortingOrder;
  return a.seq < b.seq;
}

}  // namespace

// ---- Affine ----

Affine Affine::Then(const Affine& o) const {
  Affine r;
  r.a = o.a * a + o.c * b;
  r.b = o.b * a + o.d * b;
  r.c = o.a * c + o.c * d;
  r.d = o.b * c + o.d * d;
  r.tx = o.a * tx + o.c * ty + o.tx;
  r.ty = o.b * tx + o.d * ty + o.ty;
  return r;
}

std::optional<Affine> Affine::Inverse() const {
  const float det = a * d - b * c;
  if (std::fabs(det) < 1e-12f) return std::nullopt;
  Affine r;
  r.a = d / det;
  r.b = -b / det;
  r.c = -c / det;
  r.d = a / det;
  r.tx = -(r.a * tx + r.c * ty);
  r.ty = -(r.b * tx + r.d * ty);
  return r;
}

Affine Affine::Trs(Vec3 p, float degrees, Vec3 s) {
  const float rad = degrees * kPi / 180.0f;
  const float cs = std::cos(rad), sn = std::sin(rad);
  Affine r;
  r.a = cs * s.x;
  r.b = sn * s.x;
  r.c = -sn * s.y;
  r.d = cs * s.y;
  r.tx = p.x;
  r.ty = p.y;
  return r;
}

float Affine::ScaleX() const { return std::hypot(a, b); }
float Affine::ScaleY() const { return std::hypot(c, d); }

float Node::Param(std::string_view key, float fallback) const {
  for (const auto& [k, v] : params) {
    if (k == key) return v;
  }
  return fallback;
}

// ---- Nodes ----

Scene::Scene(SizeOf sizeOf) : sizeOf_(std::move(sizeOf)) { nodes_.emplace_back(); }

Node* Scene::At(ViewId id) {
  const std::uint32_t i = IndexOf(id);
  if (i == 0 || i >= nodes_.size()) return nullptr;
  Node& n = nodes_[i];
  return n.alive && n.id == id ? &n : nullptr;
}

const Node* Scene::At(ViewId id) const { return const_cast<Scene*>(this)->At(id); }

const Node* Scene::Get(ViewId id) const { return At(id); }

ViewId Scene::Create(std::string_view name, ViewId parent, Space space) {
  std::uint32_t index;
  std::uint32_t generation = 1;
  if (!free_.empty()) {
    index = free_.back();
    free_.pop_back();
    generation = (GenerationOf(nodes_[index].id) + 1) & ((1u << (32 - kIndexBits)) - 1);
    if (generation == 0) generation = 1;
  } else {
    index = static_cast<std::uint32_t>(nodes_.size());
    nodes_.emplace_back();
  }
  Node& n = nodes_[index];
  n = Node{};
  n.name = std::string(name);
  n.id = (generation << kIndexBits) | index;
  n.space = space;
  if (space == Space::kWorld) n.style.size = 0.35f;  // a label's size is in its space's units
  n.alive = true;
  n.seq = nextSeq_++;
  ++live_;
  const ViewId id = n.id;
  if (parent != kNoView && At(parent) != nullptr) {
    n.parent = parent;
    InsertChild(*At(parent), id);
  } else {
    roots_.push_back(id);
  }
  Touch();
  return id;
}

void Scene::Unlink(Node& n) {
  auto& list = n.parent != kNoView && At(n.parent) != nullptr ? At(n.parent)->children : roots_;
  list.erase(std::remove(list.begin(), list.end(), n.id), list.end());
  n.parent = kNoView;
}

void Scene::DestroyTree(ViewId id) {
  Node* n = At(id);
  if (n == nullptr) return;
  // Children first; the list is moved out as destroying them edits it.
  std::vector<ViewId> children = std::move(n->children);
  for (ViewId c : children) DestroyTree(c);
  n = At(id);
  if (n->scaleTweens > 0) n->scaleTweens = 0;
  n->alive = false;
  n->onActive = nullptr;
  n->name.clear();
  n->text.clear();
  n->picture.clear();
  n->params.clear();
  free_.push_back(IndexOf(id));
  --live_;
}

void Scene::Destroy(ViewId id) {
  Node* n = At(id);
  if (n == nullptr) return;
  Unlink(*n);
  DestroyTree(id);
  // Tweens of the destroyed nodes find them gone on the next step.
  Touch();
}

void Scene::Clear() {
  const std::vector<ViewId> roots = roots_;
  for (ViewId id : roots) Destroy(id);
  running_.clear();
  movingTweens_ = 0;
  Touch();
}

void Scene::SetActive(ViewId id, bool active) {
  Node* n = At(id);
  if (n == nullptr || n->active == active) return;
  n->active = active;
  Touch();
  if (n->onActive) {
    auto fn = n->onActive;  // it may replace itself
    fn(active);
  }
}

void Scene::SetParent(ViewId id, ViewId parent) {
  Node* n = At(id);
  if (n == nullptr || n->parent == parent) return;
  // A node never becomes its own ancestor.
  for (ViewId p = parent; p != kNoView;) {
    if (p == id) return;
    const Node* pn = At(p);
    p = pn != nullptr ? pn->parent : kNoView;
  }
  Unlink(*n);
  Node* p = At(parent);
  if (p != nullptr) {
    n->parent = parent;
    InsertChild(*p, id);
  } else {
    roots_.push_back(id);
  }
  Touch();
}

void Scene::InsertChild(Node& parent, ViewId child) {
  auto& list = parent.children;
  const Node& c = *At(child);
  // After every sibling of a lower or equal order: the newest sorts last among equals.
  auto at = std::upper_bound(list.begin(), list.end(), child,
                             [this, &c](ViewId, ViewId b) { return ChildBefore(c, *At(b)); });
  list.insert(at, child);
}

void Scene::SetPosition(ViewId id, Vec3 local) {
  if (Node* n = At(id); n != nullptr && !(n->position == local)) {
    n->position = local;
    Touch();
  }
}

void Scene::SetScale(ViewId id, Vec3 scale) {
  if (Node* n = At(id); n != nullptr && !(n->scale == scale)) {
    n->scale = scale;
    Touch();
  }
}

void Scene::SetRotation(ViewId id, float degrees) {
  if (Node* n = At(id); n != nullptr && n->rotation != degrees) {
    n->rotation = degrees;
    Touch();
  }
}

void Scene::SetTint(ViewId id, Color color) {
  if (Node* n = At(id); n != nullptr && !(n->tint == color)) {
    n->tint = color;
    Touch();
  }
}

void Scene::SetSortingOrder(ViewId id, int order) {
  Node* n = At(id);
  if (n == nullptr || (n->orderSet && n->sortingOrder == order)) return;
  n->sortingOrder = order;
  n->orderSet = true;
  n->orderRelative = false;
  if (Node* p = At(n->parent)) {
    std::stable_sort(p->children.begin(), p->children.end(),
                     [this](ViewId a, ViewId b) { return ChildBefore(*At(a), *At(b)); });
  }
  Touch();
}

void Scene::SetText(ViewId id, std::string_view text) {
  Node* n = At(id);
  if (n == nullptr) return;
  n->textFont = n->font;
  if (n->text == text) return;
  n->text = std::string(text);
  Touch();
}

void Scene::SetFont(ViewId id, Font font) {
  Node* n = At(id);
  if (n == nullptr) return;
  n->font = font;
  // A text already shown keeps the font it was written for until it is written again: a
  // switch of language leaves labels readable until their texts are rebuilt.
  if (n->text.empty() && n->textFont != font) {
    n->textFont = font;
    Touch();
  }
}

void Scene::SetPicture(ViewId id, std::string_view picture) {
  Node* n = At(id);
  if (n == nullptr || n->picture == picture) return;
  n->picture = std::string(picture);
  n->naturalW = n->naturalH = 0;
  if (!n->picture.empty() && sizeOf_) {
    if (auto s = sizeOf_(n->picture)) {
      n->naturalW = s->first;
      n->naturalH = s->second;
      if (n->space == Space::kCanvas) {
        n->naturalW *= kCanvasUnitsPerWorldUnit;
        n->naturalH *= kCanvasUnitsPerWorldUnit;
      }
    }
  }
  Touch();
}

void Scene::SetFloat(ViewId id, std::string_view param, float value) {
  Node* n = At(id);
  if (n == nullptr) return;
  for (auto& [k, v] : n->params) {
    if (k == param) {
      if (v != value) {
        v = value;
        Touch();
      }
      return;
    }
  }
  n->params.emplace_back(std::string(param), value);
  Touch();
}

void Scene::SetSize(ViewId id, float width, float height) {
  if (Node* n = At(id); n != nullptr && (n->width != width || n->height != height)) {
    n->width = width;
    n->height = height;
    Touch();
  }
}

void Scene::SetLabelStyle(ViewId id, const LabelStyle& style) {
  Node* n = At(id);
  const LabelStyle& o = n != nullptr ? n->style : style;
  const bool same = o.size == style.size && o.color == style.color && o.align == style.align &&
                    o.wrapWidth == style.wrapWidth && o.bold == style.bold &&
                    o.fitWidth == style.fitWidth;
  if (n != nullptr && !same) {
    n->style = style;
    Touch();
  }
}

void Scene::SetSolid(ViewId id, bool solid) {
  Node* n = At(id);
  if (n == nullptr || n->solid == solid) return;
  n->solid = solid;
  Touch();
}

void Scene::SetRelativeOrder(ViewId id, int offset) {
  SetSortingOrder(id, offset);
  if (Node* n = At(id)) n->orderRelative = true;
}

void Scene::SetPointer(ViewId id, PointerRole role) {
  if (Node* n = At(id)) n->pointer = role;
}

void Scene::SetOffset(ViewId id, Vec3 offset) {
  Node* n = At(id);
  if (n == nullptr || n->offset == offset) return;
  n->offset = offset;
  Touch();
}

void Scene::OnActiveChange(ViewId id, std::function<void(bool)> fn) {
  if (Node* n = At(id)) n->onActive = std::move(fn);
}

ViewId Scene::Find(std::string_view name, bool shown) const {
  for (std::size_t i = 1; i < nodes_.size(); ++i) {
    const Node& n = nodes_[i];
    if (n.alive && n.name == name && (!shown || Visible(n.id))) return n.id;
  }
  return kNoView;
}

bool Scene::Visible(ViewId id) const {
  const Node* n = At(id);
  if (n == nullptr) return false;
  while (n != nullptr) {
    if (!n->active) return false;
    if (n->parent == kNoView) return true;
    n = At(n->parent);
  }
  return false;  // a parent is gone
}

// ---- Tweens ----

void Scene::Animate(ViewId id, const Tween& tween) {
  Node* n = At(id);
  if (n == nullptr) return;
  Running r;
  r.id = id;
  r.kind = tween.kind;
  r.ease = tween.ease;
  r.pingPong = tween.pingPong;
  r.delay = std::max(0.0f, tween.delay);
  r.duration = std::max(0.0f, tween.duration);
  r.elapsed = lag_;
  r.to = tween.to;
  r.cto = tween.color;
  if (tween.kind == Tween::Kind::kFloat) r.param = std::string(tween.param);
  if (tween.kind == Tween::Kind::kShakeAnchor) r.seed = NextRandom(shakeSeed_) | 1u;
  if (tween.kind == Tween::Kind::kScale) {
    ++n->scaleTweens;
    n->scaleHint = std::max({n->scaleHint, std::fabs(tween.to.x), std::fabs(tween.to.y),
                             std::fabs(n->scale.x), std::fabs(n->scale.y)});
  }
  running_.push_back(std::move(r));
  Touch();
}

void Scene::EndScaleTween(Node& n) {
  if (n.scaleTweens > 0 && --n.scaleTweens == 0) n.scaleHint = 0;
}

void Scene::StopAnimations(ViewId id) {
  Node* n = At(id);
  if (n == nullptr) return;
  for (Running& r : running_) {
    if (r.id != id) continue;
    if (r.started) --movingTweens_;
    if (r.kind == Tween::Kind::kScale) EndScaleTween(*n);
    r.id = kNoView;  // dropped on the next step
  }
  n->shake = {};
  Touch();
}

void Scene::Start(Running& r, Node& n) {
  r.started = true;
  ++movingTweens_;
  switch (r.kind) {
    case Tween::Kind::kMove: r.from = n.position; break;
    case Tween::Kind::kScale: r.from = n.scale; break;
    case Tween::Kind::kRotate: r.from = {n.rotation, 0, 0}; break;
    case Tween::Kind::kTint: r.cfrom = n.tint; break;
    case Tween::Kind::kFloat: r.from = {n.Param(r.param), 0, 0}; break;
    case Tween::Kind::kShakeAnchor: {
      // Strength, vibrato (shakes a second) and randomness (degrees) as the Tween gives them:
      // waypoints in directions near the opposite of the last, fading to rest.
      const float strength = r.to.x;
      const float randomness = r.to.z;
      int count = static_cast<int>(r.to.y * r.duration);
      count = std::clamp(count, 2, static_cast<int>(r.points.size()));
      float angle = UnitRandom(r.seed) * 360.0f;
      for (int i = 0; i < count - 1; ++i) {
        const float fade = strength * (1.0f - static_cast<float>(i) / static_cast<float>(count));
        angle += 180.0f + (UnitRandom(r.seed) * 2 - 1) * randomness;
        const float rad = angle * kPi / 180.0f;
        r.points[static_cast<std::size_t>(i)] = {std::cos(rad) * fade, std::sin(rad) * fade, 0};
      }
      r.points[static_cast<std::size_t>(count - 1)] = {};
      r.pointCount = count;
      break;
    }
  }
}

bool Scene::Step(Running& r, float dt) {
  Node* n = At(r.id);
  if (n == nullptr) return false;
  r.elapsed += dt;
  if (r.elapsed < r.delay) return true;
  if (!r.started) Start(r, *n);
  float t = r.duration > 0 ? (r.elapsed - r.delay) / r.duration : 1.0f;
  bool done = false;
  if (r.pingPong) {
    const float cycles = std::floor(t);
    const float frac = t - cycles;
    t = static_cast<long long>(cycles) % 2 == 0 ? frac : 1 - frac;
  } else if (t >= 1) {
    t = 1;
    done = true;
  }
  const float e = ApplyEase(r.ease, t);
  switch (r.kind) {
    case Tween::Kind::kMove: n->position = Lerp(r.from, r.to, e); break;
    case Tween::Kind::kScale: n->scale = Lerp(r.from, r.to, e); break;
    case Tween::Kind::kRotate: n->rotation = r.from.x + (r.to.x - r.from.x) * e; break;
    case Tween::Kind::kTint: n->tint = Lerp(r.cfrom, r.cto, e); break;
    case Tween::Kind::kFloat: {
      const float v = r.from.x + (r.to.x - r.from.x) * e;
      bool found = false;
      for (auto& [k, value] : n->params) {
        if (k == r.param) {
          value = v;
          found = true;
        }
      }
      if (!found) n->params.emplace_back(r.param, v);
      break;
    }
    case Tween::Kind::kShakeAnchor: {
      // Straight runs between the waypoints, from rest to the first and on to the last.
      const float pos = t * static_cast<float>(r.pointCount);
      const int seg = std::min(static_cast<int>(pos), r.pointCount - 1);
      const float f = pos - static_cast<float>(seg);
      const Vec3 a = seg == 0 ? Vec3{} : r.points[static_cast<std::size_t>(seg - 1)];
      n->shake = done ? Vec3{} : Lerp(a, r.points[static_cast<std::size_t>(seg)], f);
      break;
    }
  }
  if (done) {
    --movingTweens_;
    if (r.kind == Tween::Kind::kScale) EndScaleTween(*n);
  }
  return !done;
}

void Scene::Advance(double dt) {
  if (running_.empty()) return;
  const float step = static_cast<float>(std::max(0.0, dt));
  std::size_t keep = 0;
  // Tweens started during this pass (none: steps set values only) keep their order; a later
  // tween on the same value wins, as it was started later.
  for (std::size_t i = 0; i < running_.size(); ++i) {
    Running& r = running_[i];
    const bool wasStarted = r.started;
    bool alive = r.id != kNoView && Step(r, step);
    if (!alive && r.id != kNoView && At(r.id) == nullptr && wasStarted) --movingTweens_;
    if (alive) {
      if (keep != i) running_[keep] = std::move(r);
      ++keep;
    }
  }
  running_.resize(keep);
  Touch();
}

bool Scene::AmbientOnly() const {
  if (movingTweens_ == 0) return false;
  for (const Running& r : running_) {
    if (r.id != kNoView && r.started && !r.pingPong) return false;
  }
  return true;
}

bool Scene::Settled(ViewId id) const {
  for (const Running& r : running_) {
    if (r.id == kNoView || r.pingPong) continue;
    for (ViewId p = id; p != kNoView;) {
      if (p == r.id) return false;
      const Node* n = At(p);
      p = n != nullptr ? n->parent : kNoView;
    }
  }
  return true;
}

double Scene::NextTweenStart() const {
  double next = std::numeric_limits<double>::infinity();
  for (const Running& r : running_) {
    if (r.id == kNoView) continue;
    if (r.started) return 0;
    next = std::min(next, static_cast<double>(r.delay - r.elapsed));
  }
  return std::max(0.0, next);
}

// ---- Layout ----

Affine Scene::SpaceToScreen(Space space, const ScreenSpace& screen) const {
  const float k = space == Space::kWorld ? screen.WorldScale() : screen.CanvasScale();
  Affine a;
  a.a = k;
  a.d = -k;
  a.tx = screen.Width() / 2;
  a.ty = screen.Height() / 2;
  return a;
}

void Scene::Layout(const ScreenSpace& screen) {
  world_.clear();
  canvas_.clear();
  // Roots in drawing order too: canvas roots by sorting order, then creation.
  scratch_ = roots_;
  std::stable_sort(scratch_.begin(), scratch_.end(),
                   [this](ViewId a, ViewId b) { return ChildBefore(*At(a), *At(b)); });
  for (ViewId id : scratch_) {
    const Node* n = At(id);
    if (n == nullptr || !n->active) continue;
    const float unit = n->space == Space::kWorld ? screen.WorldScale() : screen.CanvasScale();
    LayoutNode(*n, SpaceToScreen(n->space, screen), unit, 0, 0, n->space == Space::kCanvas);
  }
  std::stable_sort(world_.begin(), world_.end(), [](const Sorted& a, const Sorted& b) {
    if (a.order != b.order) return a.order < b.order;
    if (a.z != b.z) return a.z > b.z;  // farther first
    return a.seq < b.seq;
  });
  draw_.clear();
  draw_.reserve(world_.size() + canvas_.size());
  for (const Sorted& s : world_) draw_.push_back(s.item);
  worldItems_ = world_.size();
  const float sw = kCanvasWidth * screen.CanvasScale(), sh = kCanvasHeight * screen.CanvasScale();
  stage_ = {(screen.Width() - sw) / 2, (screen.Height() - sh) / 2, (screen.Width() + sw) / 2,
            (screen.Height() + sh) / 2};
  draw_.insert(draw_.end(), canvas_.begin(), canvas_.end());
}

void Scene::LayoutNode(const Node& n, const Affine& parent, float parentRest, float parentZ,
                       int parentOrder, bool canvas) {
  const Vec3 place = n.position + n.offset + n.shake;
  const Affine local = Affine::Trs(place, n.rotation, n.scale);
  const Affine toScreen = local.Then(parent);
  const float restScale = std::max({std::fabs(n.scale.x), std::fabs(n.scale.y), n.scaleHint});
  const float rest = parentRest * restScale;
  const float z = parentZ + n.position.z;
  const int order = !n.orderSet ? parentOrder
                    : n.orderRelative ? parentOrder + n.sortingOrder
                                      : n.sortingOrder;
  const bool draws =
      !n.picture.empty() || !n.text.empty() || n.solid || n.pointer != PointerRole::kNone;
  // On the canvas a child with a negative sorting order goes beneath its parent (a plate under
  // its label); the children are kept sorted, so those come first.
  std::size_t next = 0;
  if (canvas) {
    for (; next < n.children.size(); ++next) {
      const Node* child = At(n.children[next]);
      if (child == nullptr || child->sortingOrder >= 0) break;
      if (child->active) LayoutNode(*child, toScreen, rest, z, order, canvas);
    }
  }
  if (draws) {
    DrawItem item{n.id, toScreen, rest};
    if (canvas) {
      canvas_.push_back(item);
    } else {
      world_.push_back({order, z, static_cast<std::uint64_t>(world_.size()), item});
    }
  }
  for (; next < n.children.size(); ++next) {
    const Node* child = At(n.children[next]);
    if (child == nullptr || !child->active) continue;
    LayoutNode(*child, toScreen, rest, z, order, canvas);
  }
}

ViewId Scene::HitTest(Vec3 p) const {
  const bool onStage = stage_.Contains(p);
  for (auto it = draw_.rbegin(); it != draw_.rend(); ++it) {
    const bool world = static_cast<std::size_t>(draw_.rend() - it) <= worldItems_;
    if (world && !onStage) break;  // the world's items are the list's first
    const Node* found = At(it->id);
    if (found == nullptr) continue;
    const Node& n = *found;
    if (n.pointer == PointerRole::kNone) continue;
    const float w = n.BoxW(), h = n.BoxH();
    if (w <= 0 || h <= 0) continue;
    const auto inv = it->toScreen.Inverse();
    if (!inv) continue;
    const Vec3 l = inv->Apply(p);
    if (std::fabs(l.x) <= w / 2 && std::fabs(l.y) <= h / 2) return n.id;
  }
  return kNoView;
}

std::optional<std::array<Vec3, 4>> Scene::ScreenCorners(ViewId id) const {
  const Node* n = At(id);
  if (n == nullptr) return std::nullopt;
  for (const DrawItem& item : draw_) {
    if (item.id != id) continue;
    const float w = n->BoxW() / 2, h = n->BoxH() / 2;
    return std::array<Vec3, 4>{item.toScreen.Apply({-w, h, 0}), item.toScreen.Apply({w, h, 0}),
                               item.toScreen.Apply({w, -h, 0}), item.toScreen.Apply({-w, -h, 0})};
  }
  return std::nullopt;
}

}  // namespace platform::sdl
