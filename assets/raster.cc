#include "assets/raster.h"

#include <limits>

namespace assets {

float SdPolygon(Vec2 p, std::span<const Vec2> v) {
  const std::size_t n = v.size();
  if (n < 3) return std::numeric_limits<float>::max();
  float d = Dot(p - v[0], p - v[0]);
  bool inside = false;
  for (std::size_t i = 0, j = n - 1; i < n; j = i, ++i) {
    const Vec2 e = v[j] - v[i];
    const Vec2 w = p - v[i];
    const float len2 = Dot(e, e);
    const float h = len2 > 0 ? Clamp01(Dot(w, e) / len2) : 0;
    const Vec2 b = w - e * h;
    d = std::min(d, Dot(b, b));
    // Even-odd crossing of a ray to the right.
    if ((v[i].y > p.y) != (v[j].y > p.y) &&
        p.x < (v[j].x - v[i].x) * (p.y - v[i].y) / (v[j].y - v[i].y) + v[i].x) {
      inside = !inside;
    }
  }
  return inside ? -std::sqrt(d) : std::sqrt(d);
}

float DistPolyline(Vec2 p, std::span<const Vec2> pts) {
  if (pts.empty()) return std::numeric_limits<float>::max();
  if (pts.size() == 1) return Length(p - pts[0]);
  float d = std::numeric_limits<float>::max();
  for (std::size_t i = 1; i < pts.size(); ++i) d = std::min(d, DistSegment(p, pts[i - 1], pts[i]));
  return d;
}

void CubicTo(Path& path, Vec2 c1, Vec2 c2, Vec2 to, int steps) {
  const Vec2 from = path.empty() ? Vec2{} : path.back();
  for (int i = 1; i <= steps; ++i) {
    const float t = static_cast<float>(i) / static_cast<float>(steps);
    const float u = 1 - t;
    path.push_back(from * (u * u * u) + c1 * (3 * u * u * t) + c2 * (3 * u * t * t) +
                   to * (t * t * t));
  }
}

void QuadTo(Path& path, Vec2 c, Vec2 to, int steps) {
  const Vec2 from = path.empty() ? Vec2{} : path.back();
  for (int i = 1; i <= steps; ++i) {
    const float t = static_cast<float>(i) / static_cast<float>(steps);
    const float u = 1 - t;
    path.push_back(from * (u * u) + c * (2 * u * t) + to * (t * t));
  }
}

void ArcTo(Path& path, Vec2 c, float rx, float ry, float a0, float a1, int steps) {
  if (steps <= 0) steps = std::max(4, static_cast<int>(std::abs(a1 - a0) / 10));
  constexpr float kRad = 3.14159265f / 180;
  for (int i = 0; i <= steps; ++i) {
    const float a = (a0 + (a1 - a0) * static_cast<float>(i) / static_cast<float>(steps)) * kRad;
    path.push_back({c.x + rx * std::cos(a), c.y + ry * std::sin(a)});
  }
}

Box Bounds(std::span<const Vec2> pts) {
  Box b{std::numeric_limits<float>::max(), std::numeric_limits<float>::max(),
        std::numeric_limits<float>::lowest(), std::numeric_limits<float>::lowest()};
  for (Vec2 p : pts) {
    b.x0 = std::min(b.x0, p.x);
    b.y0 = std::min(b.y0, p.y);
    b.x1 = std::max(b.x1, p.x);
    b.y1 = std::max(b.y1, p.y);
  }
  return b;
}

Canvas::Canvas(int widthPx, int heightPx, float designW, float designH)
    : w_(std::max(1, widthPx)),
      h_(std::max(1, heightPx)),
      dw_(designW),
      dh_(designH),
      sx_(static_cast<float>(w_) / designW),
      sy_(static_cast<float>(h_) / designH),
      pixel_(1 / std::min(sx_, sy_)),
      px_(static_cast<std::size_t>(w_) * h_ * 4, 0.0f) {}

void Canvas::Update() {
  toDraw_ = turned_ ? Affine{-1, 0, 0, -1, 2 * pivot_.x, 2 * pivot_.y}.After(base_) : base_;
  toCanvas_ = toDraw_.Inverse();
  drawScale_ = toDraw_.Scale();
  identity_ = toDraw_.a == 1 && toDraw_.b == 0 && toDraw_.c == 0 && toDraw_.d == 1 &&
              toDraw_.tx == 0 && toDraw_.ty == 0;
}

Box Canvas::ToCanvas(const Box& b) const {
  if (identity_) return b;
  const Vec2 corners[4] = {toCanvas_({b.x0, b.y0}), toCanvas_({b.x1, b.y0}),
                           toCanvas_({b.x0, b.y1}), toCanvas_({b.x1, b.y1})};
  return Bounds(corners);
}

std::vector<std::uint8_t> Canvas::Bytes() const {
  std::vector<std::uint8_t> out(px_.size());
  for (std::size_t i = 0; i < px_.size(); i += 4) {
    const float a = px_[i + 3];
    if (a <= 0.5f / 255) continue;  // transparent: all zero
    const float un = a >= 1 ? 255.0f : 255.0f / a;
    for (int k = 0; k < 3; ++k) {
      out[i + k] = static_cast<std::uint8_t>(std::min(255.0f, px_[i + k] * un) + 0.5f);
    }
    out[i + 3] = static_cast<std::uint8_t>(std::min(255.0f, a * 255) + 0.5f);
  }
  return out;
}

float Hash(int x, int y, std::uint32_t seed) {
  std::uint32_t h = seed * 0x9E3779B9u ^ static_cast<std::uint32_t>(x) * 0x85EBCA6Bu ^
                    static_cast<std::uint32_t>(y) * 0xC2B2AE35u;
  h ^= h >> 16;
  h *= 0x7FEB352Du;
  h ^= h >> 15;
  h *= 0x846CA68Bu;
  h ^= h >> 16;
  return static_cast<float>(h >> 8) / 16777216.0f;
}

float ValueNoise(float x, float y, std::uint32_t seed) {
  const float fx = std::floor(x), fy = std::floor(y);
  const int ix = static_cast<int>(fx), iy = static_cast<int>(fy);
  const float tx = x - fx, ty = y - fy;
  const float ux = tx * tx * (3 - 2 * tx), uy = ty * ty * (3 - 2 * ty);
  const float a = Hash(ix, iy, seed), b = Hash(ix + 1, iy, seed);
  const float c = Hash(ix, iy + 1, seed), d = Hash(ix + 1, iy + 1, seed);
  return a + (b - a) * ux + (c - a) * uy + (a - b - c + d) * ux * uy;
}

}  // namespace assets
