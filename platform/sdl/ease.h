// The named easing curves of value animation, over t in [0, 1] (the standard curves of those
// names: quadratic, cubic and circular in or out, back with overshoot 1.70158, and bounce).
#pragma once

#include <cmath>

#include "platform/views.h"

namespace platform::sdl {

inline float OutBounce(float t) {
  constexpr float n = 7.5625f, d = 2.75f;
  if (t < 1 / d) return n * t * t;
  if (t < 2 / d) {
    t -= 1.5f / d;
    return n * t * t + 0.75f;
  }
  if (t < 2.5f / d) {
    t -= 2.25f / d;
    return n * t * t + 0.9375f;
  }
  t -= 2.625f / d;
  return n * t * t + 0.984375f;
}

inline float ApplyEase(Ease ease, float t) {
  constexpr float c1 = 1.70158f, c3 = c1 + 1;
  switch (ease) {
    case Ease::kLinear: return t;
    case Ease::kOutQuad: return t * (2 - t);
    case Ease::kInCubic: return t * t * t;
    case Ease::kInCirc: return 1 - std::sqrt(std::fmax(0.0f, 1 - t * t));
    case Ease::kOutBack: {
      const float u = t - 1;
      return 1 + c3 * u * u * u + c1 * u * u;
    }
    case Ease::kInBack: return c3 * t * t * t - c1 * t * t;
    case Ease::kOutBounce: return OutBounce(t);
    case Ease::kInOutBounce:
      return t < 0.5f ? (1 - OutBounce(1 - 2 * t)) / 2 : (1 + OutBounce(2 * t - 1)) / 2;
  }
  return t;
}

}  // namespace platform::sdl
