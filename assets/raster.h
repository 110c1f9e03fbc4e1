// A small painter for the procedural pictures: shapes given as signed distance functions
// (negative inside) are filled with analytic antialiasing over one pixel, or with a soft edge
// for shadows and glows, and composited "over" in premultiplied floating point.
//
// Drawings work in design units: the picture's own box (a card is 250 x 350) mapped onto the
// requested pixel size, so one drawing serves every resolution. y grows downward.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

namespace assets {

struct Vec2 {
  float x = 0, y = 0;
  Vec2 operator+(Vec2 o) const { return {x + o.x, y + o.y}; }
  Vec2 operator-(Vec2 o) const { return {x - o.x, y - o.y}; }
  Vec2 operator*(float s) const { return {x * s, y * s}; }
};
inline float Dot(Vec2 a, Vec2 b) { return a.x * b.x + a.y * b.y; }
inline float Length(Vec2 a) { return std::sqrt(Dot(a, a)); }
inline Vec2 Lerp(Vec2 a, Vec2 b, float t) { return a + (b - a) * t; }

// An axis-aligned box in design units.
struct Box {
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  static Box Around(Vec2 c, float rx, float ry) { return {c.x - rx, c.y - ry, c.x + rx, c.y + ry}; }
  Box Grown(float by) const { return {x0 - by, y0 - by, x1 + by, y1 + by}; }
  Vec2 Centre() const { return {(x0 + x1) / 2, (y0 + y1) / 2}; }
  float Width() const { return x1 - x0; }
  float Height() const { return y1 - y0; }
};

// p' = (a x + b y + tx, c x + d y + ty).
struct Affine {
  float a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
  Vec2 operator()(Vec2 p) const { return {a * p.x + b * p.y + tx, c * p.x + d * p.y + ty}; }
  // First `first`, then this.
  Affine After(const Affine& f) const {
    return {a * f.a + b * f.c, a * f.b + b * f.d,        c * f.a + d * f.c,
            c * f.b + d * f.d, a * f.tx + b * f.ty + tx, c * f.tx + d * f.ty + ty};
  }
  Affine Inverse() const {
    const float det = a * d - b * c;
    const float ia = d / det, ib = -b / det, ic = -c / det, id = a / det;
    return {ia, ib, ic, id, -(ia * tx + ib * ty), -(ic * tx + id * ty)};
  }
  float Scale() const { return std::sqrt(std::abs(a * d - b * c)); }
  static Affine Translate(Vec2 t) { return {1, 0, 0, 1, t.x, t.y}; }
  static Affine Scaling(float s) { return {s, 0, 0, s, 0, 0}; }
  static Affine Rotation(float degrees) {
    const float r = degrees * 3.14159265f / 180;
    return {std::cos(r), -std::sin(r), std::sin(r), std::cos(r), 0, 0};
  }
};

// Straight-alpha colour, 0..1.
struct Rgba {
  float r = 0, g = 0, b = 0, a = 1;
};
inline Rgba Hex(std::uint32_t rgb, float a = 1) {
  return {static_cast<float>((rgb >> 16) & 0xFF) / 255.0f,
          static_cast<float>((rgb >> 8) & 0xFF) / 255.0f, static_cast<float>(rgb & 0xFF) / 255.0f,
          a};
}
inline Rgba Mix(Rgba a, Rgba b, float t) {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t,
          a.a + (b.a - a.a) * t};
}
inline Rgba WithAlpha(Rgba c, float a) { return {c.r, c.g, c.b, a}; }
inline Rgba Lighter(Rgba c, float t) { return Mix(c, {1, 1, 1, c.a}, t); }
inline Rgba Darker(Rgba c, float t) { return Mix(c, {0, 0, 0, c.a}, t); }

inline float Clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }
inline float Smooth(float e0, float e1, float x) {
  const float t = Clamp01((x - e0) / (e1 - e0));
  return t * t * (3 - 2 * t);
}

// ---- Signed distances (design units) ----

inline float SdCircle(Vec2 p, Vec2 c, float r) { return Length(p - c) - r; }

// A rounded rectangle by its centre, half sizes and corner radius.
inline float SdRoundBox(Vec2 p, Vec2 c, Vec2 half, float r) {
  const float qx = std::abs(p.x - c.x) - half.x + r;
  const float qy = std::abs(p.y - c.y) - half.y + r;
  const float ox = std::max(qx, 0.0f), oy = std::max(qy, 0.0f);
  return std::sqrt(ox * ox + oy * oy) + std::min(std::max(qx, qy), 0.0f) - r;
}
inline float SdRoundBox(Vec2 p, const Box& b, float r) {
  return SdRoundBox(p, b.Centre(), {b.Width() / 2, b.Height() / 2}, r);
}

// An ellipse, approximately (exact on the axes, close elsewhere for moderate eccentricity).
inline float SdEllipse(Vec2 p, Vec2 c, float rx, float ry) {
  const Vec2 q{(p.x - c.x) / rx, (p.y - c.y) / ry};
  const float k0 = Length(q);
  const float k1 = Length({q.x / rx, q.y / ry});
  return k1 > 0 ? k0 * (k0 - 1) / k1 : -std::min(rx, ry);
}

// Distance to the segment ab (unsigned).
inline float DistSegment(Vec2 p, Vec2 a, Vec2 b) {
  const Vec2 pa = p - a, ba = b - a;
  const float len2 = Dot(ba, ba);
  const float h = len2 > 0 ? Clamp01(Dot(pa, ba) / len2) : 0;
  return Length(pa - ba * h);
}

// A closed polygon, any winding; the sign from the even-odd rule.
float SdPolygon(Vec2 p, std::span<const Vec2> pts);
// Distance to an open polyline (unsigned).
float DistPolyline(Vec2 p, std::span<const Vec2> pts);

// ---- Paths ----

using Path = std::vector<Vec2>;
// Appends a cubic Bézier from the path's last point (flattened).
void CubicTo(Path& path, Vec2 c1, Vec2 c2, Vec2 to, int steps = 16);
void QuadTo(Path& path, Vec2 c, Vec2 to, int steps = 12);
// Appends an elliptic arc around c from angle a0 to a1 (degrees, y down: 90 is below c).
void ArcTo(Path& path, Vec2 c, float rx, float ry, float a0, float a1, int steps = 0);
Box Bounds(std::span<const Vec2> pts);

// ---- Painting ----

class Canvas {
 public:
  // The design box [0, designW] x [0, designH] fills the pixel size.
  Canvas(int widthPx, int heightPx, float designW, float designH);

  int WidthPx() const { return w_; }
  int HeightPx() const { return h_; }
  float DesignWidth() const { return dw_; }
  float DesignHeight() const { return dh_; }
  // Drawing units per pixel (the smaller scale where the two axes differ).
  float Pixel() const { return pixel_ * drawScale_; }

  // Shapes are given in drawing coordinates: `canvasToDraw` maps the design box onto them (a
  // card drawn small and tilted on the window icon).
  void SetTransform(const Affine& canvasToDraw) {
    base_ = canvasToDraw;
    Update();
  }
  // While on, every shape is also turned half a turn about `pivot` (drawing coordinates): the
  // lower half of a card is its upper half turned, so one drawing serves both.
  void SetHalfTurn(bool on, Vec2 pivot = {}) {
    turned_ = on;
    pivot_ = pivot;
    Update();
  }

  // Fills where sdf(p) < 0 with paint(p) (straight alpha), within `bounds` (design units).
  // `feather` > 0 softens the edge over that many design units either side (shadows, glows).
  template <class Sdf, class Paint>
  void Fill(const Box& bounds, const Sdf& sdf, const Paint& paint, float feather = 0,
            float opacity = 1) {
    const float pix = pixel_ * drawScale_;  // one pixel in drawing units
    const float soft = std::max(feather, pix * 0.5f);
    const Box grown = ToCanvas(bounds.Grown(soft + pix));
    const int px0 = std::max(0, static_cast<int>(std::floor(grown.x0 * sx_)));
    const int px1 = std::min(w_, static_cast<int>(std::ceil(grown.x1 * sx_)));
    const int py0 = std::max(0, static_cast<int>(std::floor(grown.y0 * sy_)));
    const int py1 = std::min(h_, static_cast<int>(std::ceil(grown.y1 * sy_)));
    for (int py = py0; py < py1; ++py) {
      float* row = &px_[(static_cast<std::size_t>(py) * w_) * 4];
      const float y = (static_cast<float>(py) + 0.5f) / sy_;
      for (int px = px0; px < px1; ++px) {
        Vec2 p{(static_cast<float>(px) + 0.5f) / sx_, y};
        if (!identity_) p = toDraw_(p);
        const float d = sdf(p);
        float cov;
        if (feather > 0) {
          cov = 1 - Smooth(-soft, soft, d);
        } else {
          cov = Clamp01(0.5f - d / pix);
        }
        if (cov <= 0) continue;
        const Rgba c = paint(p);
        const float a = c.a * cov * opacity;
        if (a <= 0) continue;
        float* o = row + static_cast<std::size_t>(px) * 4;
        o[0] = c.r * a + o[0] * (1 - a);
        o[1] = c.g * a + o[1] * (1 - a);
        o[2] = c.b * a + o[2] * (1 - a);
        o[3] = a + o[3] * (1 - a);
      }
    }
  }
  template <class Sdf>
  void Fill(const Box& bounds, const Sdf& sdf, Rgba colour, float feather = 0) {
    Fill(
        bounds, sdf, [colour](Vec2) { return colour; }, feather);
  }

  // Covers the whole canvas, opaque: `smooth(p)` is worked out every `step` pixels and blended
  // between, then `detail(p, colour)` adds what changes from pixel to pixel. For large soft
  // backgrounds, where most of the cost would be the slowly changing part.
  template <class Smooth, class Detail>
  void Cover(int step, const Smooth& smooth, const Detail& detail) {
    step = std::max(1, step);
    const int gw = w_ / step + 2, gh = h_ / step + 2;
    std::vector<Rgba> grid(static_cast<std::size_t>(gw) * gh);
    for (int gy = 0; gy < gh; ++gy) {
      for (int gx = 0; gx < gw; ++gx) {
        grid[static_cast<std::size_t>(gy) * gw + gx] = smooth(
            toDraw_({static_cast<float>(gx * step) / sx_, static_cast<float>(gy * step) / sy_}));
      }
    }
    for (int py = 0; py < h_; ++py) {
      const int gy = py / step;
      const float ty = static_cast<float>(py - gy * step) / static_cast<float>(step);
      for (int px = 0; px < w_; ++px) {
        const int gx = px / step;
        const float tx = static_cast<float>(px - gx * step) / static_cast<float>(step);
        const Rgba* g0 = &grid[static_cast<std::size_t>(gy) * gw + gx];
        const Rgba* g1 = g0 + gw;
        const Rgba colour = Mix(Mix(g0[0], g0[1], tx), Mix(g1[0], g1[1], tx), ty);
        const Rgba c =
            detail(toDraw_({static_cast<float>(px) / sx_, static_cast<float>(py) / sy_}), colour);
        float* o = &px_[(static_cast<std::size_t>(py) * w_ + px) * 4];
        o[0] = c.r, o[1] = c.g, o[2] = c.b, o[3] = 1;
      }
    }
  }

  // Keeps only what lies inside the shape (antialiased; design coordinates): round crops.
  template <class Sdf>
  void Mask(const Sdf& sdf) {
    for (int py = 0; py < h_; ++py) {
      for (int px = 0; px < w_; ++px) {
        const Vec2 p{(static_cast<float>(px) + 0.5f) / sx_, (static_cast<float>(py) + 0.5f) / sy_};
        const float cov = Clamp01(0.5f - sdf(p) / pixel_);
        float* o = &px_[(static_cast<std::size_t>(py) * w_ + px) * 4];
        for (int k = 0; k < 4; ++k) o[k] *= cov;
      }
    }
  }

  // Straight-alpha bytes, rows top down.
  std::vector<std::uint8_t> Bytes() const;

 private:
  int w_, h_;
  float dw_, dh_;
  float sx_, sy_, pixel_;
  bool turned_ = false;
  Vec2 pivot_;
  Affine base_;
  Affine toDraw_;  // canvas to drawing coordinates: base_, then the half turn
  Affine toCanvas_;
  float drawScale_ = 1;
  bool identity_ = true;

  void Update();
  Box ToCanvas(const Box& b) const;
  std::vector<float> px_;  // premultiplied RGBA
};

// Paints.
struct LinearGradient {
  Vec2 from, to;
  Rgba a, b;
  Rgba operator()(Vec2 p) const {
    const Vec2 d = to - from;
    const float len2 = Dot(d, d);
    return Mix(a, b, len2 > 0 ? Clamp01(Dot(p - from, d) / len2) : 0);
  }
};
struct RadialGradient {
  Vec2 centre;
  float radius;
  Rgba inner, outer;
  Rgba operator()(Vec2 p) const { return Mix(inner, outer, Clamp01(Length(p - centre) / radius)); }
};

// A value in [0, 1) from integer coordinates and a seed: texture without a random generator.
float Hash(int x, int y, std::uint32_t seed);
// Smooth value noise in [0, 1].
float ValueNoise(float x, float y, std::uint32_t seed);

}  // namespace assets
