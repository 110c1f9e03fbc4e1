// The three spaces a view can be placed in, and the conversions between them.
//
// - Screen: window pixels, origin top left, y down.
// - World: the table, seen by an orthographic camera; origin at the window's centre, y up.
// - Canvas: the interface, 1920 x 1080 reference units; origin at the window's centre, y up.
//
// Both the table and the interface are a 16:9 stage scaled uniformly to fit the window, so
// nothing is distorted or cut off at any size: a wider window shows more felt at the sides, a
// taller one more above and below. One world unit is always 108 canvas units, and the stage is
// 10 world units tall.
#pragma once

#include <algorithm>

#include "platform/geometry.h"

namespace platform {

inline constexpr float kCanvasWidth = 1920;
inline constexpr float kCanvasHeight = 1080;
inline constexpr float kWorldHeight = 10;
inline constexpr float kCanvasUnitsPerWorldUnit = kCanvasHeight / kWorldHeight;

class ScreenSpace {
 public:
  ScreenSpace() = default;
  ScreenSpace(float widthPx, float heightPx) : width_(widthPx), height_(heightPx) {}

  float Width() const { return width_; }
  float Height() const { return height_; }
  // Pixels per canvas unit.
  float CanvasScale() const { return std::min(width_ / kCanvasWidth, height_ / kCanvasHeight); }
  // Pixels per world unit.
  float WorldScale() const { return CanvasScale() * kCanvasUnitsPerWorldUnit; }

  Vec3 WorldToScreen(Vec3 w) const { return FromCentred(w, WorldScale()); }
  Vec3 ScreenToWorld(Vec3 s) const { return ToCentred(s, WorldScale()); }
  Vec3 CanvasToScreen(Vec3 c) const { return FromCentred(c, CanvasScale()); }
  Vec3 ScreenToCanvas(Vec3 s) const { return ToCentred(s, CanvasScale()); }
  // These two do not depend on the window size.
  static Vec3 WorldToCanvas(Vec3 w) {
    return {w.x * kCanvasUnitsPerWorldUnit, w.y * kCanvasUnitsPerWorldUnit, 0};
  }
  static Vec3 CanvasToWorld(Vec3 c) {
    return {c.x / kCanvasUnitsPerWorldUnit, c.y / kCanvasUnitsPerWorldUnit, 0};
  }

 private:
  Vec3 FromCentred(Vec3 p, float scale) const {
    return {width_ / 2 + p.x * scale, height_ / 2 - p.y * scale, 0};
  }
  Vec3 ToCentred(Vec3 s, float scale) const {
    return {(s.x - width_ / 2) / scale, (height_ / 2 - s.y) / scale, 0};
  }
  float width_ = kCanvasWidth;
  float height_ = kCanvasHeight;
};

}  // namespace platform
