// The scene the desktop client draws: the views of platform::Views as a tree of nodes (parent,
// local position, scale and rotation, shown or hidden, sorting order, tint, text, picture,
// float parameters), the value-animation engine that plays every Tween, the layout of both
// spaces onto the window through ScreenSpace, the draw order and the pointer's hit test.
//
// Nothing here touches SDL: the window (sdl_views.h) rasterises what Layout() lists, and tests
// drive the engine and the hit test directly.
//
// Draw order: table-world nodes first, by sorting order (a node that never had one takes its
// parent's), then farther z before nearer, then tree order (a parent before its children); the
// interface canvas on top of them, depth first in the tree with siblings by sorting order, a
// child of negative order beneath its parent. Rotations animate by number: a turn
// from 180 to 360 degrees goes through 270.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/geometry.h"
#include "platform/screen_space.h"
#include "platform/views.h"

namespace platform::sdl {

// x' = a x + c y + tx, y' = b x + d y + ty.
struct Affine {
  float a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
  Vec3 Apply(Vec3 p) const { return {a * p.x + c * p.y + tx, b * p.x + d * p.y + ty, p.z}; }
  // This map followed by `outer`.
  Affine Then(const Affine& outer) const;
  std::optional<Affine> Inverse() const;
  // Translate, rotate (degrees, counter-clockwise with y up), scale.
  static Affine Trs(Vec3 position, float degrees, Vec3 scale);
  float ScaleX() const;
  float ScaleY() const;
};

// How a label is drawn: sizes in the units of the label's space (canvas or world units).
struct LabelStyle {
  float size = 40;
  Color color;
  int align = 0;         // -1 left, 0 centre, 1 right, within the node's width
  float wrapWidth = 0;   // 0: lines break only at '\n'
  bool bold = false;
  float fitWidth = 0;    // a longer label is drawn smaller to fit this width; 0: no limit
};

// What the pointer does over a node: nothing, hits it, or stops there (a dialog's backdrop).
enum class PointerRole : std::uint8_t { kNone, kTarget, kBlock };

struct Node {
  std::string name;
  ViewId id = kNoView;
  ViewId parent = kNoView;
  std::vector<ViewId> children;
  Space space = Space::kWorld;
  bool alive = false;
  bool active = true;
  bool orderSet = false;
  bool orderRelative = false;  // sortingOrder is added to the parent's (a card's shadow)
  Vec3 position;
  Vec3 scale{1, 1, 1};
  float rotation = 0;
  Color tint;
  int sortingOrder = 0;
  Vec3 shake;   // offset of a running anchor shake
  Vec3 offset;  // drawn offset that is not part of the position (the hover lift)
  std::string text;
  Font font = Font::kEnglish;      // for texts set from now on
  Font textFont = Font::kEnglish;  // the font `text` was written for
  LabelStyle style;
  std::string picture;
  std::vector<std::pair<std::string, float>> params;
  float width = 0, height = 0;  // box in the space's units; 0: the picture's natural size
  float naturalW = 0, naturalH = 0;
  PointerRole pointer = PointerRole::kNone;
  bool solid = false;  // a plain rectangle of its tint, no picture (a dialog's dim)
  std::uint64_t seq = 0;
  int scaleTweens = 0;
  float scaleHint = 0;  // the largest scale a running tween heads for
  std::function<void(bool)> onActive;

  float Param(std::string_view key, float fallback = 0) const;
  float BoxW() const { return width > 0 ? width : naturalW; }
  float BoxH() const { return height > 0 ? height : naturalH; }
};

// One thing to draw (or to hit) after Layout.
struct DrawItem {
  ViewId id = kNoView;
  Affine toScreen;       // local units to window pixels, the drawn offset included
  float restPixels = 0;  // pixels per local unit at the resting scale (textures are made for it)
};

class Scene {
 public:
  // The natural size of a picture in world units, or nothing for an unknown one.
  using SizeOf = std::function<std::optional<std::pair<float, float>>(std::string_view)>;
  explicit Scene(SizeOf sizeOf = {});

  ViewId Create(std::string_view name, ViewId parent, Space space);
  void Destroy(ViewId id);
  void SetActive(ViewId id, bool active);
  void SetParent(ViewId id, ViewId parent);
  void SetPosition(ViewId id, Vec3 local);
  void SetScale(ViewId id, Vec3 scale);
  void SetRotation(ViewId id, float degrees);
  void SetTint(ViewId id, Color color);
  void SetSortingOrder(ViewId id, int order);
  void SetText(ViewId id, std::string_view text);
  void SetFont(ViewId id, Font font);
  void SetPicture(ViewId id, std::string_view picture);
  void SetFloat(ViewId id, std::string_view param, float value);
  void Animate(ViewId id, const Tween& tween);
  void StopAnimations(ViewId id);

  // Dressing by the client.
  void SetSize(ViewId id, float width, float height);
  void SetLabelStyle(ViewId id, const LabelStyle& style);
  void SetPointer(ViewId id, PointerRole role);
  // Draws the node's box as a plain rectangle in its tint.
  void SetSolid(ViewId id, bool solid);
  // A sorting order that follows the parent's: the parent's plus `offset`.
  void SetRelativeOrder(ViewId id, int offset);
  void SetOffset(ViewId id, Vec3 offset);
  // Called when the node's own shown flag changes (not its parents').
  void OnActiveChange(ViewId id, std::function<void(bool)> fn);

  const Node* Get(ViewId id) const;
  // The first live node of that name (the first shown one when `shown`), or kNoView.
  ViewId Find(std::string_view name, bool shown = false) const;
  bool Visible(ViewId id) const;
  std::size_t LiveNodes() const { return live_; }
  // Destroys every node and stops every tween (a scene closes).
  void Clear();

  // Animation time: every running tween moves on by dt seconds.
  void Advance(double dt);
  // Tweens started from now on begin this many seconds in (a table step that ran late).
  void SetLag(double seconds) { lag_ = seconds > 0 ? static_cast<float>(seconds) : 0; }
  // Whether anything moves now; else the seconds until a waiting tween starts (infinity: none).
  bool Animating() const { return movingTweens_ > 0; }
  // Whether the only things moving are endless back-and-forth loops (a slow pulse).
  bool AmbientOnly() const;
  double NextTweenStart() const;
  std::size_t RunningTweens() const { return running_.size(); }
  // No tween runs or waits on the node or any of its parents: it is where it will stay.
  bool Settled(ViewId id) const;
  // Bumps on every change that can alter the picture.
  std::uint64_t Revision() const { return revision_; }

  // Places every shown node on a window of this size; fills the draw list.
  void Layout(const ScreenSpace& screen);
  const std::vector<DrawItem>& DrawList() const { return draw_; }
  // The table world's part of the draw list: its first WorldItems() items.
  std::size_t WorldItems() const { return worldItems_; }
  // The 16:9 stage in window pixels (after Layout). The table world is seen only there, so a
  // window taller or wider than the stage shows nothing that waits beside the table (the
  // face-up deck above it, a hand on its way in); the interface reaches the window's edges.
  struct Rect {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool Contains(Vec3 p) const { return p.x >= x0 && p.x <= x1 && p.y >= y0 && p.y <= y1; }
  };
  const Rect& Stage() const { return stage_; }
  // The topmost node with a pointer role under a window point (after Layout), or kNoView; a
  // world node only on the stage.
  ViewId HitTest(Vec3 screenPoint) const;
  // The four window corners of a laid-out node's box, or nothing when it is not drawn.
  std::optional<std::array<Vec3, 4>> ScreenCorners(ViewId id) const;

 private:
  struct Running {
    ViewId id = kNoView;
    Tween::Kind kind = Tween::Kind::kMove;
    Ease ease = Ease::kOutQuad;
    bool pingPong = false;
    bool started = false;
    float delay = 0, duration = 0, elapsed = 0;
    Vec3 from, to;
    Color cfrom, cto;
    std::string param;
    std::uint32_t seed = 0;
    std::array<Vec3, 16> points{};
    int pointCount = 0;
  };
  Node* At(ViewId id);
  const Node* At(ViewId id) const;
  void Touch() { ++revision_; }
  void Unlink(Node& n);
  void DestroyTree(ViewId id);
  bool Step(Running& r, float dt);  // false when done
  void Start(Running& r, Node& n);
  void EndScaleTween(Node& n);
  void InsertChild(Node& parent, ViewId child);
  void LayoutNode(const Node& n, const Affine& parent, float parentRest, float parentZ,
                  int parentOrder, bool canvas);
  Affine SpaceToScreen(Space space, const ScreenSpace& screen) const;

  SizeOf sizeOf_;
  std::vector<Node> nodes_;  // index 0 unused
  std::vector<std::uint32_t> free_;
  std::vector<ViewId> roots_;
  std::size_t live_ = 0;
  std::uint64_t nextSeq_ = 1;
  std::vector<Running> running_;
  int movingTweens_ = 0;
  float lag_ = 0;
  std::uint32_t shakeSeed_ = 0x9e3779b9u;
  std::uint64_t revision_ = 1;
  // Layout.
  struct Sorted {
    int order;
    float z;
    std::uint64_t seq;
    DrawItem item;
  };
  std::vector<Sorted> world_;
  std::vector<DrawItem> canvas_;
  std::vector<DrawItem> draw_;
  std::size_t worldItems_ = 0;
  Rect stage_;
  std::vector<ViewId> scratch_;
};

}  // namespace platform::sdl
