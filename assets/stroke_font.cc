#include "assets/stroke_font.h"

#include <array>

namespace assets {
namespace {

Path Line(Vec2 a, Vec2 b) { return {a, b}; }
Path Arc(Vec2 c, float rx, float ry, float a0, float a1) {
  Path p;
  ArcTo(p, c, rx, ry, a0, a1);
  return p;
}
Path Poly(std::initializer_list<Vec2> pts) { return Path(pts); }

// S as three cubic arcs, in a box `w` wide from `top` to `bottom`.
Path SCurve(float w, float top, float bottom) {
  const float h = bottom - top;
  auto at = [&](float x, float y) { return Vec2{x * w, top + y * h}; };
  Path p{at(0.93f, 0.13f)};
  CubicTo(p, at(0.78f, -0.03f), at(0.08f, -0.05f), at(0.08f, 0.25f));
  CubicTo(p, at(0.08f, 0.5f), at(0.95f, 0.44f), at(0.95f, 0.74f));
  CubicTo(p, at(0.95f, 1.04f), at(0.2f, 1.05f), at(0.04f, 0.86f));
  return p;
}

// 6 and 9 share one shape, half a turn apart.
std::vector<Path> Six() {
  Path hook{{0.52f, 0.06f}};
  QuadTo(hook, {0.02f, 0.12f}, {0.01f, 0.68f});
  return {Arc({0.3f, 0.68f}, 0.29f, 0.31f, 0, 360), hook};
}
std::vector<Path> Turned(std::vector<Path> strokes, float w) {
  for (Path& s : strokes) {
    for (Vec2& p : s) p = {w - p.x, 1 - p.y};
  }
  return strokes;
}

struct Entry {
  char c;
  Glyph glyph;
};

const std::vector<Entry>& Font() {
  static const std::vector<Entry> font = [] {
    std::vector<Entry> f;
    f.push_back({'0', {0.6f, {Arc({0.3f, 0.5f}, 0.3f, 0.5f, 0, 360)}}});
    f.push_back({'1', {0.42f, {Poly({{0.04f, 0.22f}, {0.3f, 0}, {0.3f, 1}})}}});
    {
      Path two = Arc({0.29f, 0.29f}, 0.29f, 0.29f, -165, 25);
      two.push_back({0.0f, 1.0f});
      two.push_back({0.6f, 1.0f});
      f.push_back({'2', {0.6f, {two}}});
    }
    f.push_back({'3',
                 {0.6f,
                  {Arc({0.28f, 0.265f}, 0.27f, 0.255f, -160, 90),
                   Arc({0.28f, 0.735f}, 0.31f, 0.265f, -90, 160)}}});
    f.push_back({'4', {0.62f, {Poly({{0.46f, 1}, {0.46f, 0}, {0, 0.7f}, {0.64f, 0.7f}})}}});
    {
      Path five = Poly({{0.55f, 0}, {0.09f, 0}, {0.05f, 0.46f}});
      Path bowl = Arc({0.3f, 0.68f}, 0.3f, 0.32f, -140, 150);
      five.insert(five.end(), bowl.begin(), bowl.end());
      f.push_back({'5', {0.6f, {five}}});
    }
    f.push_back({'6', {0.6f, Six()}});
    f.push_back({'7', {0.6f, {Poly({{0, 0}, {0.6f, 0}, {0.2f, 1}})}}});
    f.push_back({'8',
                 {0.6f,
                  {Arc({0.3f, 0.255f}, 0.25f, 0.255f, 0, 360),
                   Arc({0.3f, 0.735f}, 0.3f, 0.265f, 0, 360)}}});
    f.push_back({'9', {0.6f, Turned(Six(), 0.6f)}});
    f.push_back(
        {'A',
         {0.72f, {Poly({{0, 1}, {0.36f, 0}, {0.72f, 1}}), Line({0.13f, 0.64f}, {0.59f, 0.64f})}}});
    {
      Path d = Poly({{0.28f, 1}, {0, 1}, {0, 0}, {0.28f, 0}});
      Path bowl = Arc({0.28f, 0.5f}, 0.36f, 0.5f, -90, 90);
      d.insert(d.end(), bowl.begin(), bowl.end());
      f.push_back({'D', {0.64f, {d}}});
    }
    f.push_back(
        {'J', {0.5f, {Line({0.5f, 0}, {0.5f, 0.7f}), Arc({0.25f, 0.7f}, 0.25f, 0.3f, 0, 165)}}});
    f.push_back(
        {'K',
         {0.62f,
          {Line({0, 0}, {0, 1}), Line({0.6f, 0}, {0, 0.62f}), Line({0.2f, 0.44f}, {0.64f, 1})}}});
    {
      Path p = Poly({{0, 1}, {0, 0}, {0.3f, 0}});
      Path bowl = Arc({0.3f, 0.27f}, 0.28f, 0.27f, -90, 90);
      p.insert(p.end(), bowl.begin(), bowl.end());
      p.push_back({0, 0.54f});
      f.push_back({'P', {0.58f, {p}}});
    }
    f.push_back(
        {'Q',
         {0.82f, {Arc({0.41f, 0.5f}, 0.41f, 0.5f, 0, 360), Line({0.52f, 0.72f}, {0.84f, 1.04f})}}});
    f.push_back({'S', {0.6f, {SCurve(0.6f, 0, 1)}}});
    f.push_back({'T', {0.64f, {Line({0, 0}, {0.64f, 0}), Line({0.32f, 0}, {0.32f, 1})}}});
    {
      Path stem = Poly({{0.2f, 0.08f}, {0.2f, 0.84f}});
      Path foot = Arc({0.42f, 0.84f}, 0.22f, 0.16f, 180, 90);
      stem.insert(stem.end(), foot.begin() + 1, foot.end());
      stem.push_back({0.5f, 0.99f});
      f.push_back({'t', {0.5f, {stem, Line({0.02f, 0.34f}, {0.46f, 0.34f})}}});
    }
    f.push_back({'s', {0.5f, {SCurve(0.5f, 0.34f, 1)}}});
    return f;
  }();
  return font;
}

constexpr float kSpace = 0.34f;

}  // namespace

const Glyph* FindGlyph(char c) {
  for (const Entry& e : Font()) {
    if (e.c == c) return &e.glyph;
  }
  return nullptr;
}

float TextWidth(std::string_view text, float squeeze, float tracking) {
  float w = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const Glyph* g = FindGlyph(text[i]);
    w += g != nullptr ? g->width * squeeze : kSpace;
    if (i + 1 < text.size()) w += tracking;
  }
  return w;
}

StrokeText LayoutText(std::string_view text, Vec2 centre, float capHeight, float squeeze,
                      float tracking) {
  StrokeText out;
  const float width = TextWidth(text, squeeze, tracking) * capHeight;
  float x = centre.x - width / 2;
  const float top = centre.y - capHeight / 2;
  out.bounds = {x, top, x + width, top + capHeight};
  for (char c : text) {
    const Glyph* g = FindGlyph(c);
    std::vector<Path> strokes;
    if (g != nullptr) {
      for (const Path& s : g->strokes) {
        Path placed;
        placed.reserve(s.size());
        for (Vec2 p : s) placed.push_back({x + p.x * squeeze * capHeight, top + p.y * capHeight});
        strokes.push_back(std::move(placed));
      }
    }
    out.glyphs.push_back(std::move(strokes));
    x += ((g != nullptr ? g->width * squeeze : kSpace) + tracking) * capHeight;
  }
  return out;
}

void TurnHalf(StrokeText& text, Vec2 pivot) {
  for (auto& glyph : text.glyphs) {
    for (Path& s : glyph) {
      for (Vec2& p : s) p = {2 * pivot.x - p.x, 2 * pivot.y - p.y};
    }
  }
  const Box b = text.bounds;
  text.bounds = {2 * pivot.x - b.x1, 2 * pivot.y - b.y1, 2 * pivot.x - b.x0, 2 * pivot.y - b.y0};
}

}  // namespace assets
