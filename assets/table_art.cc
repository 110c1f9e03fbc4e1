// The table: felt, glow, dealer marker, seat frames, the turn ring, avatars, crown, pass mark.
#include <array>
#include <cmath>

#include "assets/art.h"
#include "assets/stroke_font.h"

namespace assets::art {
namespace {

constexpr float kPi = 3.14159265f;

Vec2 Centre(const Canvas& c) { return {c.DesignWidth() / 2, c.DesignHeight() / 2}; }
Box Whole(const Canvas& c) { return {0, 0, c.DesignWidth(), c.DesignHeight()}; }


}  // namespace

void Felt(Canvas& c) {
  const float w = c.DesignWidth(), h = c.DesignHeight();
  const Vec2 o = Centre(c);
  const float reach = 0.62f * std::sqrt(w * w + h * h);
  const float grain = c.Pixel();  // the weave is as fine as the pixels, at any size
  c.Cover(
      4,
      [&](Vec2 p) {
        const float r =
            Length({(p.x - o.x) / (0.62f * w / h * 1.15f), (p.y - o.y) / 0.62f}) / (0.9f * h);
        Rgba base = Mix(Hex(0x23915C), colour::kFeltDark, Smooth(0.05f, 1.05f, r));
        base = Mix(base, Hex(0x06291A), 0.55f * Smooth(0.75f, 1.4f, Length(p - o) / reach * 1.4f));
        // Soft mottling keeps the baize from banding.
        const float k = 1 + 0.07f * (ValueNoise(p.x / 14, p.y / 14, 7) - 0.5f);
        return Rgba{base.r * k, base.g * k, base.b * k, 1};
      },
      [&](Vec2 p, Rgba base) {
        // And a fine weave.
        const float k =
            1 +
            0.035f * (Hash(static_cast<int>(p.x / grain), static_cast<int>(p.y / grain), 3) - 0.5f);
        return Rgba{Clamp01(base.r * k), Clamp01(base.g * k), Clamp01(base.b * k), 1};
      });
  // A faint rim line where a table's playing area would end.
  const Box inner{w * 0.06f, h * 0.07f, w * 0.94f, h * 0.93f};
  c.Fill(
      Whole(c),
      [&](Vec2 p) {
        return std::abs(SdRoundBox(p, inner, h * 0.36f)) - std::max(1.2f, c.Pixel() * 0.6f);
      },
      Hex(0xBFE3C9, 0.09f));
}

void Glow(Canvas& c) {
  const Vec2 o = Centre(c);
  const float w = c.DesignWidth(), h = c.DesignHeight();
  // A halo that is brightest at the card's edge and fades out; rays make it shimmer.
  c.Fill(
      Whole(c),
      [&](Vec2 p) {
        return SdRoundBox(p, o, {w * 0.3f, h * 0.36f}, w * 0.12f);
      },
      [&](Vec2 p) {
        const Vec2 q = p - o;
        const float a = std::atan2(q.y, q.x);
        const float rays = 0.9f + 0.1f * std::cos(a * 10);
        return Rgba{1, 1, 1, rays};
      },
      w * 0.2f);
}

void DealerMarker(Canvas& c) {
  const Vec2 o = Centre(c);
  const float r = c.DesignWidth() * 0.44f;
  c.Fill(
      Box::Around(o, r + 8, r + 8),
      [&](Vec2 p) {
        return SdCircle(p, o + Vec2{0, 3}, r);
      },
      Hex(0x000000, 0.4f), 4);
  c.Fill(
      Box::Around(o, r, r), [&](Vec2 p) { return SdCircle(p, o, r); },
      LinearGradient{o - Vec2{0, r}, o + Vec2{0, r}, colour::kGoldLight, colour::kGoldDark});
  // The chip's edge marks.
  c.Fill(
      Box::Around(o, r, r),
      [&](Vec2 p) {
        const Vec2 q = p - o;
        const float a = std::atan2(q.y, q.x) * 8 / kPi;
        const float mark = std::abs(a - std::round(a)) * Length(q) * kPi / 8 - 3.5f;
        return std::max({mark, SdCircle(p, o, r - 2), -(SdCircle(p, o, r * 0.78f))});
      },
      Hex(0xFFF8E6, 0.9f));
  c.Fill(
      Box::Around(o, r, r), [&](Vec2 p) { return SdCircle(p, o, r * 0.7f); },
      RadialGradient{o - Vec2{0, r * 0.3f}, r, Hex(0xFFF9EA), Hex(0xEAD9AE)});
  c.Fill(
      Box::Around(o, r, r), [&](Vec2 p) { return std::abs(SdCircle(p, o, r * 0.7f)) - 1.2f; },
      colour::kGoldDark);
  DrawText(c, LayoutText("D", o, r * 0.78f), r * 0.1f, Hex(0x5A3E0C));
}

void SeatFrame(Canvas& c, int team) {
  const Vec2 o = Centre(c);
  const float r = c.DesignWidth() * 0.48f;
  Rgba top = Hex(0xFFFFFF), bottom = Hex(0xC9CDD3);
  if (team == 1) top = Hex(0x7FB1FF), bottom = Hex(0x1F4FB8);
  if (team == 2) top = Hex(0xFF8A80), bottom = Hex(0xA3171C);
  c.Fill(
      Box::Around(o, r + 6, r + 6),
      [&](Vec2 p) {
        return std::abs(SdCircle(p, o + Vec2{0, 3}, r - 6)) - 7;
      },
      Hex(0x000000, 0.35f), 4);
  // A bevelled ring: light above, shaded below, a fine dark line on both rims.
  c.Fill(
      Box::Around(o, r, r), [&](Vec2 p) { return std::abs(SdCircle(p, o, r - 6)) - 6; },
      LinearGradient{o - Vec2{0, r}, o + Vec2{0, r}, top, bottom});
  c.Fill(
      Box::Around(o, r, r), [&](Vec2 p) { return std::abs(SdCircle(p, o, r - 3)) - 1.6f; },
      WithAlpha(Lighter(top, 0.5f), 0.8f));
  for (float rim : {r, r - 12}) {
    c.Fill(
        Box::Around(o, r + 1, r + 1), [&](Vec2 p) { return std::abs(SdCircle(p, o, rim)) - 0.9f; },
        Hex(0x1A1E26, 0.55f));
  }
}

void CountdownRing(Canvas& c, float used) {
  if (used >= 360) return;
  const Vec2 o = Centre(c);
  const float rc = c.DesignWidth() * 0.455f, half = c.DesignWidth() * 0.032f;
  const float start = std::max(0.0f, used) * kPi / 180;  // clockwise from twelve o'clock
  // Distance to the arc from `start` round to twelve o'clock, with round ends.
  const auto arc = [=](Vec2 p) {
    const Vec2 q = p - o;
    if (start <= 0) return std::abs(Length(q) - rc);
    float a = std::atan2(q.x, -q.y);
    if (a < 0) a += 2 * kPi;
    if (a >= start) return std::abs(Length(q) - rc);
    const Vec2 e0{o.x + rc * std::sin(start), o.y - rc * std::cos(start)};
    const Vec2 e1{o.x, o.y - rc};
    return std::min(Length(p - e0), Length(p - e1));
  };
  c.Fill(
      Whole(c), [&](Vec2 p) { return arc(p) - half * 1.6f; }, Hex(0xFFFFFF, 0.35f), half);
  c.Fill(
      Whole(c), [&](Vec2 p) { return arc(p) - half; }, Hex(0xFFFFFF));
}

namespace {

struct Look {
  Rgba ground, skin, hair, clothes;
  int hairStyle;  // 0 short, 1 long, 2 bun, 3 turban, 4 curly, 5 bald
  bool glasses, beard, bindi;
};

const std::array<Look, kAvatars>& Looks() {
  static const std::array<Look, kAvatars> looks{{
      {Hex(0x4F8EDB), Hex(0xF0C8A0), Hex(0x3B2A1E), Hex(0xE05A47), 0, false, false, false},
      {Hex(0xE9A23B), Hex(0xC68A5E), Hex(0x1C1410), Hex(0x2F7A5B), 1, false, false, true},
      {Hex(0x5DB37E), Hex(0x8D5A3B), Hex(0x1A1210), Hex(0xF2C94C), 4, false, false, false},
      {Hex(0xB266C9), Hex(0xF4D3B5), Hex(0xC9803A), Hex(0x3D5A99), 2, true, false, false},
      {Hex(0xE06C6C), Hex(0xD9A27A), Hex(0x2B2B2B), Hex(0x1F6F8B), 3, false, true, false},
      {Hex(0x46B5B1), Hex(0xB97C55), Hex(0x161010), Hex(0xD9534F), 0, true, false, false},
      {Hex(0xF0C05A), Hex(0xEFC7A4), Hex(0x6B3E23), Hex(0x7A4FC9), 1, false, false, false},
      {Hex(0x6C7AE0), Hex(0x7A4B31), Hex(0x0F0B0A), Hex(0xF08A4B), 5, false, true, false},
      {Hex(0xE58FB0), Hex(0xC48A62), Hex(0x241914), Hex(0x3A9D6B), 2, false, false, true},
      {Hex(0x8BC34A), Hex(0xF2D0B0), Hex(0xA0522D), Hex(0x455A9C), 4, true, false, false},
      {Hex(0x47A3E0), Hex(0x9E6A46), Hex(0x1E1E1E), Hex(0xC0392B), 3, false, false, false},
      {Hex(0xD98B4B), Hex(0xE8B894), Hex(0x777A80), Hex(0x2E7D6E), 5, true, true, false},
  }};
  return looks;
}

}  // namespace

void Avatar(Canvas& c, int index) {
  const Look& k = Looks()[static_cast<std::size_t>(index % kAvatars)];
  // Drawn on a 140 design box; cropped round at the end.
  const Vec2 o{70, 70};
  const Vec2 head{70, 62};
  c.Fill(
      Box::Around(o, 70, 70), [&](Vec2 p) { return SdCircle(p, o, 70); },
      RadialGradient{{52, 40}, 110, Lighter(k.ground, 0.25f), Darker(k.ground, 0.25f)});
  // Long hair and the bun sit behind the head.
  if (k.hairStyle == 1) {
    c.Fill(
        {32, 30, 108, 120},
        [&](Vec2 p) {
          return SdRoundBox(p, {70, 78}, {33, 44}, 30);
        },
        k.hair);
  }
  if (k.hairStyle == 2) {
    c.Fill(
        Box::Around({70, 26}, 14, 14),
        [](Vec2 p) {
          return SdCircle(p, {70, 27}, 12);
        },
        k.hair);
  }
  // Shoulders, neck, head, ears.
  c.Fill(
      {14, 96, 126, 140},
      [&](Vec2 p) {
        return SdRoundBox(p, {70, 136}, {50, 38}, 32);
      },
      LinearGradient{{0, 98}, {0, 140}, Lighter(k.clothes, 0.15f), Darker(k.clothes, 0.15f)});
  c.Fill(
      {60, 80, 80, 104},
      [](Vec2 p) {
        return SdRoundBox(p, {70, 94}, {9, 12}, 5);
      },
      Darker(k.skin, 0.12f));
  for (float x : {45.0f, 95.0f}) {
    c.Fill(
        Box::Around({x, 64}, 7, 9),
        [x](Vec2 p) {
          return SdEllipse(p, {x, 64}, 6, 8);
        },
        Darker(k.skin, 0.05f));
  }
  c.Fill(
      Box::Around(head, 26, 30), [&](Vec2 p) { return SdEllipse(p, head, 24, 28); },
      RadialGradient{{62, 52}, 40, Lighter(k.skin, 0.12f), Darker(k.skin, 0.08f)});
  // Hair on top.
  switch (k.hairStyle) {
    case 0:
    case 1:
    case 2:
      c.Fill(
          {40, 28, 100, 64},
          [&](Vec2 p) {
            return std::max(SdEllipse(p, {70, 52}, 26, 25),
                            p.y - 50 - 5 * std::sin((p.x - 48) / 7));
          },
          k.hair);
      break;
    case 3:  // a turban
      c.Fill(
          {40, 22, 100, 58},
          [&](Vec2 p) {
            return std::max(SdEllipse(p, {70, 46}, 29, 24), p.y - 54);
          },
          LinearGradient{{0, 24}, {0, 56}, Lighter(k.clothes, 0.3f), k.clothes});
      c.Fill(
          {42, 26, 98, 58},
          [&](Vec2 p) {
            const Path fold{{44, 52}, {70, 34}, {96, 50}};
            return std::max(DistPolyline(p, fold) - 1.6f, SdEllipse(p, {70, 46}, 28, 23));
          },
          Darker(k.clothes, 0.2f));
      c.Fill(
          Box::Around({70, 38}, 5, 5),
          [](Vec2 p) {
            return SdCircle(p, {70, 38}, 3.5f);
          },
          colour::kGold);
      break;
    case 4:  // curls
      for (int i = 0; i < 9; ++i) {
        const float a = kPi * (0.95f + 1.1f * static_cast<float>(i) / 8);
        const Vec2 at{70 + 24 * std::cos(a), 56 + 24 * std::sin(a)};
        c.Fill(
            Box::Around(at, 12, 12), [at](Vec2 p) { return SdCircle(p, at, 10.5f); }, k.hair);
      }
      break;
    default:  // bald, with a little at the sides
      for (float x : {48.5f, 91.5f}) {
        c.Fill(
            Box::Around({x, 52}, 5, 8),
            [x](Vec2 p) {
              return SdEllipse(p, {x, 52}, 3.5f, 6.5f);
            },
            k.hair);
      }
      break;
  }
  if (k.beard) {
    const Path beard{{47, 66}, {52, 88}, {70, 96}, {88, 88},
                     {93, 66}, {84, 76}, {70, 80}, {56, 76}};
    c.Fill(
        Bounds(beard), [&](Vec2 p) { return SdPolygon(p, beard); }, k.hair);
  }
  // Eyes, brows, smile, cheeks.
  for (float x : {60.0f, 80.0f}) {
    c.Fill(
        Box::Around({x, 64}, 5, 5),
        [x](Vec2 p) {
          return SdEllipse(p, {x, 64}, 3, 3.6f);
        },
        Hex(0x22170F));
    c.Fill(
        Box::Around({x + 1, 62.8f}, 2, 2),
        [x](Vec2 p) {
          return SdCircle(p, {x + 1, 62.8f}, 1);
        },
        Hex(0xFFFFFF, 0.9f));
    const Path brow{{x - 6, 56}, {x, 54}, {x + 6, 56}};
    c.Fill(
        {x - 8, 51, x + 8, 59}, [&](Vec2 p) { return DistPolyline(p, brow) - 1.3f; },
        Darker(k.hair, 0.1f));
    c.Fill(
        Box::Around({x + (x < 70 ? -6.0f : 6.0f), 75}, 7, 5),
        [x](Vec2 p) {
          return SdEllipse(p, {x + (x < 70 ? -6.0f : 6.0f), 75}, 5.5f, 3.5f);
        },
        Hex(0xE8798A, 0.35f));
  }
  Path smile;
  ArcTo(smile, {70, 72}, 9, 7, 30, 150);
  c.Fill(
      {58, 72, 82, 82}, [&](Vec2 p) { return DistPolyline(p, smile) - 1.6f; }, Hex(0x7A2E2A));
  if (k.glasses) {
    for (float x : {60.0f, 80.0f}) {
      c.Fill(
          Box::Around({x, 64}, 10, 10),
          [x](Vec2 p) {
            return std::abs(SdRoundBox(p, {x, 64}, {8, 6.5f}, 4)) - 1.3f;
          },
          Hex(0x1B1B1F));
    }
    c.Fill(
        {67, 61, 73, 65},
        [](Vec2 p) {
          return DistSegment(p, {68, 63}, {72, 63}) - 1.2f;
        },
        Hex(0x1B1B1F));
  }
  if (k.bindi) {
    c.Fill(
        Box::Around({70, 50}, 3, 3),
        [](Vec2 p) {
          return SdCircle(p, {70, 50}, 2.2f);
        },
        colour::kCrimson);
  }
  c.Mask([](Vec2 p) { return SdCircle(p, {70, 70}, 69.5f); });
}

void Crown(Canvas& c, const Box& at) {
  const float s = at.Width() / 160;
  const auto q = [&](float x, float y) { return Vec2{at.x0 + x * s, at.y0 + y * s}; };
  const Path crown{q(18, 96), q(10, 28), q(46, 62), q(80, 14), q(114, 62), q(150, 28), q(142, 96)};
  const Box b = Bounds(crown);
  c.Fill(
      b.Grown(6 * s),
      [&](Vec2 p) {
        return SdPolygon(p - Vec2{0, 4 * s}, crown);
      },
      Hex(0x000000, 0.35f), 3 * s);
  c.Fill(
      b, [&](Vec2 p) { return SdPolygon(p, crown); },
      LinearGradient{q(0, 14), q(0, 96), colour::kGoldLight, colour::kGoldDark});
  c.Fill(
      b, [&](Vec2 p) { return std::abs(SdPolygon(p, crown)) - 1.2f * s; }, Hex(0x6E5212, 0.8f));
  const Box band{at.x0 + 16 * s, at.y0 + 84 * s, at.x0 + 144 * s, at.y0 + 104 * s};
  c.Fill(
      band, [&](Vec2 p) { return SdRoundBox(p, band, 5 * s); },
      LinearGradient{{0, band.y0}, {0, band.y1}, colour::kGold, colour::kGoldDark});
  for (Vec2 tip : {q(10, 28), q(80, 14), q(150, 28)}) {
    c.Fill(
        Box::Around(tip, 9 * s, 9 * s), [&](Vec2 p) { return SdCircle(p, tip, 7 * s); },
        RadialGradient{tip - Vec2{2 * s, 2 * s}, 9 * s, Hex(0xFFFFFF), Hex(0xE0E4EA)});
  }
  const std::array<Vec2, 3> jewels{q(48, 94), q(80, 94), q(112, 94)};
  for (std::size_t i = 0; i < jewels.size(); ++i) {
    const Vec2 j = jewels[i];
    c.Fill(
        Box::Around(j, 8 * s, 8 * s), [&](Vec2 p) { return SdCircle(p, j, 6 * s); },
        RadialGradient{j - Vec2{2 * s, 2 * s}, 8 * s, i == 1 ? Hex(0xFF6B6B) : Hex(0x7FB8FF),
                       i == 1 ? colour::kCrimson : colour::kBlue});
  }
}

void PassMark(Canvas& c) {
  const float w = c.DesignWidth(), h = c.DesignHeight();
  const Box plate{4, 4, w - 4, h - 8};
  const float r = plate.Height() / 2;
  c.Fill(
      plate.Grown(4),
      [&](Vec2 p) {
        return SdRoundBox(p, plate.Centre() + Vec2{0, 4}, {plate.Width() / 2, r}, r);
      },
      Hex(0x000000, 0.4f), 3);
  c.Fill(
      plate, [&](Vec2 p) { return SdRoundBox(p, plate, r); },
      LinearGradient{{0, plate.y0}, {0, plate.y1}, Hex(0x6B7789), Hex(0x394355)});
  c.Fill(
      plate, [&](Vec2 p) { return std::abs(SdRoundBox(p, plate.Grown(-3), r - 3)) - 1; },
      Hex(0xFFFFFF, 0.25f));
  DrawText(c, LayoutText("PASS", plate.Centre(), plate.Height() * 0.4f, 1, 0.22f),
           plate.Height() * 0.045f, Hex(0xF4F6FA));
}

}  // namespace assets::art
