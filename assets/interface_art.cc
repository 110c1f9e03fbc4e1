// The interface: panels, banner, buttons, emblems, icons and the window icon.
#include <array>
#include <cmath>

#include "assets/art.h"
#include "assets/stroke_font.h"

namespace assets::art {
namespace {

constexpr float kPi = 3.14159265f;

Vec2 Centre(const Canvas& c) { return {c.DesignWidth() / 2, c.DesignHeight() / 2}; }
Box Whole(const Canvas& c) { return {0, 0, c.DesignWidth(), c.DesignHeight()}; }

Rgba Grey(Rgba c) {
  const float l = 0.3f * c.r + 0.59f * c.g + 0.11f * c.b;
  return {l, l, l, c.a};
}

// A five-pointed star of outer radius r.
Path Star(Vec2 o, float r, float inner = 0.45f) {
  Path p;
  for (int i = 0; i < 10; ++i) {
    const float a = -kPi / 2 + static_cast<float>(i) * kPi / 5;
    const float rr = i % 2 == 0 ? r : r * inner;
    p.push_back({o.x + rr * std::cos(a), o.y + rr * std::sin(a)});
  }
  return p;
}

}  // namespace

void Panel(Canvas& c) {
  const float w = c.DesignWidth(), h = c.DesignHeight();
  const float m = 14, r = 34;
  const Box body{m, m, w - m, h - m};
  c.Fill(
      Whole(c),
      [&](Vec2 p) {
        return SdRoundBox(p, body.Centre() + Vec2{0, 6}, {body.Width() / 2, body.Height() / 2}, r);
      },
      Hex(0x000000, 0.45f), 10);
  c.Fill(
      body, [&](Vec2 p) { return SdRoundBox(p, body, r); },
      LinearGradient{{0, body.y0}, {0, body.y1}, Hex(0x24427E), Hex(0x121F42)});
  // A sheen over the upper part, and gold rims.
  c.Fill(
      body,
      [&](Vec2 p) {
        return std::max(SdRoundBox(p, body.Grown(-6), r - 6), p.y - (body.y0 + h * 0.3f));
      },
      [&](Vec2 p) { return Hex(0xFFFFFF, 0.07f * (1 - Clamp01((p.y - body.y0) / (h * 0.3f)))); });
  c.Fill(
      body.Grown(2), [&](Vec2 p) { return std::abs(SdRoundBox(p, body.Grown(-2), r - 2)) - 3; },
      LinearGradient{{0, body.y0}, {0, body.y1}, colour::kGoldLight, colour::kGoldDark});
  c.Fill(
      body, [&](Vec2 p) { return std::abs(SdRoundBox(p, body.Grown(-12), r - 10)) - 0.9f; },
      WithAlpha(colour::kGold, 0.6f));
}

void Banner(Canvas& c) {
  const float w = c.DesignWidth(), h = c.DesignHeight();
  const float tail = h * 0.55f;
  // The folded ends, behind and a little below the band.
  for (bool left : {true, false}) {
    const float x0 = left ? 0 : w, dir = left ? 1 : -1;
    const Path end{{x0, h * 0.3f},
                   {x0 + dir * tail * 1.4f, h * 0.3f},
                   {x0 + dir * tail * 1.4f, h * 0.96f},
                   {x0, h * 0.96f},
                   {x0 + dir * tail * 0.45f, h * 0.63f}};
    c.Fill(
        Bounds(end), [&](Vec2 p) { return SdPolygon(p, end); },
        LinearGradient{{0, h * 0.3f}, {0, h}, Hex(0x9E2328), Hex(0x5E1015)});
  }
  const Box band{tail * 0.9f, h * 0.06f, w - tail * 0.9f, h * 0.8f};
  c.Fill(
      band.Grown(4),
      [&](Vec2 p) {
        return SdRoundBox(p, band.Centre() + Vec2{0, 4}, {band.Width() / 2, band.Height() / 2}, 6);
      },
      Hex(0x000000, 0.4f), 4);
  c.Fill(
      band, [&](Vec2 p) { return SdRoundBox(p, band, 6); },
      LinearGradient{{0, band.y0}, {0, band.y1}, Hex(0xE0484D), Hex(0xA8242A)});
  for (float y : {band.y0 + h * 0.08f, band.y1 - h * 0.08f}) {
    c.Fill(
        band,
        [&](Vec2 p) { return std::max(std::abs(p.y - y) - h * 0.018f, SdRoundBox(p, band, 6)); },
        colour::kGold);
  }
}

void Button(Canvas& c, Rgba base, ButtonState state) {
  const float w = c.DesignWidth(), h = c.DesignHeight();
  const bool pressed = state == ButtonState::kPressed;
  const float drop = pressed ? 2.0f : 6.0f;  // a pressed button sits lower, its shadow shorter
  const Box body{4, 3 + (pressed ? 4.0f : 0.0f), w - 4, h - 9 + (pressed ? 4.0f : 0.0f)};
  const float r = body.Height() * 0.3f;
  Rgba fill = base;
  if (state == ButtonState::kHover) fill = Lighter(base, 0.16f);
  if (pressed) fill = Darker(base, 0.14f);
  if (state == ButtonState::kDisabled) fill = Mix(Grey(base), Hex(0x8A9099), 0.5f);
  c.Fill(
      Whole(c),
      [&](Vec2 p) {
        return SdRoundBox(p, body.Centre() + Vec2{0, drop}, {body.Width() / 2, body.Height() / 2},
                          r);
      },
      Hex(0x000000, state == ButtonState::kDisabled ? 0.2f : 0.45f), 3);
  // The side below the face gives it depth.
  c.Fill(
      Whole(c),
      [&](Vec2 p) {
        return SdRoundBox(p, body.Centre() + Vec2{0, drop * 0.6f},
                          {body.Width() / 2, body.Height() / 2}, r);
      },
      Darker(fill, 0.35f));
  c.Fill(
      body, [&](Vec2 p) { return SdRoundBox(p, body, r); },
      LinearGradient{{0, body.y0}, {0, body.y1}, Lighter(fill, 0.22f), Darker(fill, 0.12f)});
  // Gloss on the upper half, and a light rim.
  c.Fill(
      body,
      [&](Vec2 p) { return std::max(SdRoundBox(p, body.Grown(-3), r - 3), p.y - body.Centre().y); },
      [&](Vec2 p) {
        return Hex(0xFFFFFF, 0.22f * (1 - Clamp01((p.y - body.y0) / (body.Height() / 2))));
      });
  c.Fill(
      body, [&](Vec2 p) { return std::abs(SdRoundBox(p, body.Grown(-1.5f), r - 1.5f)) - 1.2f; },
      WithAlpha(Darker(fill, 0.4f), 0.8f));
  if (state == ButtonState::kDisabled) {
    c.Fill(
        body, [&](Vec2 p) { return SdRoundBox(p, body, r); }, Hex(0x2A2F36, 0.25f));
  }
}

void White(Canvas& c) {
  c.Fill(
      Whole(c), [](Vec2) { return -1e6f; }, Hex(0xFFFFFF));
}

namespace {

// A wreath of leaves along both sides of a circle, open at the top.
void Wreath(Canvas& c, Vec2 o, float r, Rgba leaf) {
  for (int side = -1; side <= 1; side += 2) {
    for (int i = 0; i < 8; ++i) {
      const float a = kPi / 2 + side * (0.35f + static_cast<float>(i) * 0.31f);
      const Vec2 at{o.x + r * std::cos(a), o.y + r * std::sin(a)};
      const float tilt = a + side * 0.9f;
      const Vec2 d{std::cos(tilt), std::sin(tilt)};
      c.Fill(
          Box::Around(at, 22, 22),
          [&](Vec2 p) {
            const Vec2 q = p - at;
            const Vec2 l{Dot(q, d), d.x * q.y - d.y * q.x};
            return SdEllipse(l, {0, 0}, 17, 7);
          },
          LinearGradient{at - Vec2{0, 10}, at + Vec2{0, 10}, Lighter(leaf, 0.25f),
                         Darker(leaf, 0.15f)});
    }
  }
}

void Trophy(Canvas& c, Vec2 o, Rgba light, Rgba dark) {
  const LinearGradient metal{o + Vec2{-60, 0}, o + Vec2{60, 0}, dark, light};
  const Vec2 rim = o + Vec2{0, -84};
  // Handles behind the cup, then the bowl (the lower half of an ellipse), its rim, the stem
  // and the foot.
  for (int side = -1; side <= 1; side += 2) {
    const Vec2 hc = o + Vec2{side * 56.0f, -50};
    c.Fill(
        Box::Around(hc, 26, 26),
        [&](Vec2 p) {
          return std::max(std::abs(SdCircle(p, hc, 19)) - 5, side * (hc.x - p.x) + 4);
        },
        metal);
  }
  c.Fill(
      Box::Around(o + Vec2{0, -40}, 62, 50),
      [&](Vec2 p) { return std::max(SdEllipse(p, rim, 60, 92), rim.y - p.y); }, metal);
  c.Fill(
      Box::Around(rim, 62, 10), [&](Vec2 p) { return SdEllipse(p, rim, 60, 8); },
      LinearGradient{rim - Vec2{0, 8}, rim + Vec2{0, 8}, Lighter(light, 0.3f), dark});
  c.Fill(
      Box::Around(o + Vec2{0, 20}, 14, 20),
      [&](Vec2 p) {
        return SdRoundBox(p, o + Vec2{0, 22}, {9, 18}, 4);
      },
      metal);
  c.Fill(
      Box::Around(o + Vec2{0, 40}, 34, 6),
      [&](Vec2 p) {
        return SdRoundBox(p, o + Vec2{0, 40}, {28, 4}, 2);
      },
      metal);
  c.Fill(
      Box::Around(o + Vec2{0, 54}, 48, 14),
      [&](Vec2 p) {
        return SdRoundBox(p, o + Vec2{0, 54}, {44, 11}, 5);
      },
      metal);
  // A shine down the cup.
  c.Fill(
      Box::Around(o + Vec2{-30, -50}, 10, 34),
      [&](Vec2 p) {
        return SdEllipse(p, o + Vec2{-30, -52}, 6, 28);
      },
      Hex(0xFFFFFF, 0.35f));
}

}  // namespace

void Emblem(Canvas& c, bool game, bool victory) {
  const Vec2 o = Centre(c);
  const Rgba steel = Hex(0x8C96A6);
  const Rgba leaf = victory ? Hex(0x4E9A45) : Hex(0x7C8794);
  // A soft disc of light behind a win, a dim one behind a loss.
  c.Fill(
      Whole(c), [&](Vec2 p) { return SdCircle(p, o, 118); },
      RadialGradient{o, 140, victory ? Hex(0xFFF3C4, 0.8f) : Hex(0x9AA6B8, 0.45f),
                     Hex(0xFFFFFF, 0)},
      18);
  if (!game) {
    Wreath(c, o + Vec2{0, 4}, 96, leaf);
    const Rgba top = victory ? colour::kGoldLight : Hex(0xC9D0DA);
    const Rgba bottom = victory ? colour::kGoldDark : Hex(0x5D6675);
    const Path star = Star(o + Vec2{0, -4}, 74);
    c.Fill(
        Bounds(star).Grown(8),
        [&](Vec2 p) {
          return SdPolygon(p - Vec2{0, 5}, star);
        },
        Hex(0x000000, 0.3f), 5);
    c.Fill(
        Bounds(star), [&](Vec2 p) { return SdPolygon(p, star); },
        LinearGradient{o - Vec2{0, 78}, o + Vec2{0, 60}, top, bottom});
    const Path inner = Star(o + Vec2{0, -4}, 52);
    c.Fill(
        Bounds(inner), [&](Vec2 p) { return std::abs(SdPolygon(p, inner)) - 1.6f; },
        WithAlpha(Lighter(top, 0.4f), 0.8f));
    if (!victory) {
      const Path crack{{o.x - 6, o.y - 70},
                       {o.x + 8, o.y - 30},
                       {o.x - 6, o.y - 4},
                       {o.x + 10, o.y + 30},
                       {o.x + 2, o.y + 48}};
      c.Fill(
          Bounds(crack).Grown(4), [&](Vec2 p) { return DistPolyline(p, crack) - 2.4f; },
          Hex(0x2E3440, 0.85f));
    }
  } else {
    if (victory) {
      for (int i = 0; i < 5; ++i) {
        const float a = -kPi / 2 + (static_cast<float>(i) - 2) * 0.42f;
        const Vec2 at{o.x + 118 * std::cos(a), o.y + 8 + 118 * std::sin(a)};
        const Path s = Star(at, i == 2 ? 16.0f : 11.0f);
        c.Fill(
            Bounds(s), [&](Vec2 p) { return SdPolygon(p, s); }, colour::kGoldLight);
      }
    }
    c.Fill(
        Whole(c),
        [&](Vec2 p) {
          return SdEllipse(p, o + Vec2{0, 70}, 70, 10);
        },
        Hex(0x000000, 0.3f), 6);
    Trophy(c, o + Vec2{0, 10}, victory ? colour::kGoldLight : Hex(0xD5DAE2),
           victory ? colour::kGoldDark : steel);
    if (!victory) {
      const Path crack{
          {o.x + 8, o.y - 72}, {o.x - 6, o.y - 50}, {o.x + 8, o.y - 30}, {o.x - 2, o.y - 10}};
      c.Fill(
          Bounds(crack).Grown(4), [&](Vec2 p) { return DistPolyline(p, crack) - 2.2f; },
          Hex(0x3B4250, 0.85f));
    }
  }
}

void Marriage(Canvas& c) {
  const Vec2 o = Centre(c);
  const float s = c.DesignWidth() / 190;
  // A heart, and two crowns tilted toward each other above it.
  const Vec2 heartAt = o + Vec2{0, 22 * s};
  const float heart = 110 * s;
  c.Fill(
      Box::Around(heartAt, heart * 0.6f, heart * 0.6f),
      [&](Vec2 p) {
        return SdSuit(1, (p - heartAt - Vec2{0, 4 * s}) * (1 / heart)) * heart;
      },
      Hex(0x000000, 0.35f), 5 * s);
  DrawSuit(c, 1, heartAt, heart, Hex(0xD8343C));
  c.Fill(
      Box::Around(heartAt, heart * 0.6f, heart * 0.6f),
      [&](Vec2 p) { return std::abs(SdSuit(1, (p - heartAt) * (1 / heart)) * heart) - 2 * s; },
      colour::kGold);
  for (int side = -1; side <= 1; side += 2) {
    const Vec2 at = o + Vec2{side * 36 * s, -48 * s};
    c.SetTransform(Affine::Translate(at)
                       .After(Affine::Rotation(side * -14.0f))
                       .After(Affine::Translate(at * -1)));
    Crown(c, Box::Around(at, 34 * s, 26 * s));
    c.SetTransform({});
  }
}

void IconButton(Canvas& c, Icon icon) {
  const Vec2 o = Centre(c);
  const float r = 42;
  c.Fill(
      Whole(c),
      [&](Vec2 p) {
        return SdCircle(p, o + Vec2{0, 3}, r);
      },
      Hex(0x000000, 0.4f), 3);
  c.Fill(
      Box::Around(o, r, r), [&](Vec2 p) { return SdCircle(p, o, r); },
      LinearGradient{o - Vec2{0, r}, o + Vec2{0, r}, Hex(0x2D4F8F), Hex(0x13224A)});
  c.Fill(
      Box::Around(o, r, r), [&](Vec2 p) { return std::abs(SdCircle(p, o, r - 2)) - 2; },
      LinearGradient{o - Vec2{0, r}, o + Vec2{0, r}, colour::kGoldLight, colour::kGoldDark});
  const Rgba ink = Hex(0xF5F7FB);
  switch (icon) {
    case Icon::kSoundOn:
    case Icon::kSoundOff: {
      const Path speaker{{o.x - 22, o.y - 8}, {o.x - 12, o.y - 8}, {o.x + 2, o.y - 20},
                         {o.x + 2, o.y + 20}, {o.x - 12, o.y + 8}, {o.x - 22, o.y + 8}};
      c.Fill(
          Bounds(speaker).Grown(2), [&](Vec2 p) { return SdPolygon(p, speaker) - 1.5f; }, ink);
      if (icon == Icon::kSoundOn) {
        for (float rr : {12.0f, 22.0f}) {
          Path wave;
          ArcTo(wave, {o.x + 2, o.y}, rr, rr, -45, 45);
          c.Fill(
              Bounds(wave).Grown(4), [&](Vec2 p) { return DistPolyline(p, wave) - 2.6f; }, ink);
        }
      } else {
        const Vec2 x0{o.x + 18, o.y};
        c.Fill(
            Box::Around(x0, 14, 14),
            [&](Vec2 p) {
              return std::min(DistSegment(p, x0 + Vec2{-8, -8}, x0 + Vec2{8, 8}),
                              DistSegment(p, x0 + Vec2{-8, 8}, x0 + Vec2{8, -8})) -
                     2.8f;
            },
            Hex(0xFF6B6B));
      }
      break;
    }
    case Icon::kPause:
      for (float x : {-9.0f, 9.0f}) {
        c.Fill(
            Box::Around(o + Vec2{x, 0}, 6, 20),
            [&](Vec2 p) {
              return SdRoundBox(p, o + Vec2{x, 0}, {5, 18}, 2.5f);
            },
            ink);
      }
      break;
    case Icon::kLastTrick: {
      // Two small cards, and an arrow curling back over them.
      for (int k = 0; k < 2; ++k) {
        const Vec2 at =
            o + Vec2{-6.0f + 10.0f * static_cast<float>(k), 8.0f - 3.0f * static_cast<float>(k)};
        c.Fill(
            Box::Around(at, 12, 16),
            [&](Vec2 p) {
              return SdRoundBox(p, at, {10, 14}, 2.5f);
            },
            Hex(0x13224A));
        c.Fill(
            Box::Around(at, 12, 16),
            [&](Vec2 p) {
              return SdRoundBox(p, at, {9, 13}, 2);
            },
            ink);
      }
      Path arrow;
      ArcTo(arrow, o + Vec2{0, -4}, 22, 18, -20, -160);
      c.Fill(
          Bounds(arrow).Grown(4), [&](Vec2 p) { return DistPolyline(p, arrow) - 2.6f; },
          colour::kGoldLight);
      const Vec2 tip = arrow.back();
      const Path head{tip + Vec2{-7, -2}, tip + Vec2{6, -6}, tip + Vec2{2, 8}};
      c.Fill(
          Bounds(head).Grown(2), [&](Vec2 p) { return SdPolygon(p, head); }, colour::kGoldLight);
      break;
    }
  }
}

void AppIcon(Canvas& c) {
  const float w = c.DesignWidth();
  const Box tile{6, 6, w - 6, w - 6};
  c.Fill(
      Whole(c), [&](Vec2 p) { return SdRoundBox(p, tile, w * 0.2f); },
      RadialGradient{{w * 0.5f, w * 0.4f}, w * 0.7f, Hex(0x2BA86A), colour::kFeltDark});
  c.Fill(
      Whole(c),
      [&](Vec2 p) { return std::abs(SdRoundBox(p, tile.Grown(-4), w * 0.2f - 4)) - 2.5f; },
      WithAlpha(colour::kGold, 0.8f));
  // Two cards fanned: a jack of spades over a nine of hearts.
  const float scale = w * 0.46f / kCardW;
  const std::array<std::pair<int, int>, 2> cards{{{1, 9}, {0, 11}}};
  for (std::size_t i = 0; i < cards.size(); ++i) {
    const float tilt = i == 0 ? -14.0f : 12.0f;
    const Vec2 at{w * (i == 0 ? 0.4f : 0.6f), w * 0.52f};
    // Canvas point to card point: undo the placement, the tilt and the scale.
    const Affine toCard = Affine::Translate({kCardW / 2, kCardH / 2})
                              .After(Affine::Scaling(1 / scale))
                              .After(Affine::Rotation(-tilt))
                              .After(Affine::Translate(at * -1));
    c.SetTransform(toCard);
    c.Fill(
        {-20, -20, kCardW + 20, kCardH + 20},
        [](Vec2 p) {
          return SdRoundBox(p, {kCardW / 2 + 6, kCardH / 2 + 10}, {kCardW / 2, kCardH / 2}, 16);
        },
        Hex(0x000000, 0.4f), 12);
    CardFace(c, cards[i].first, cards[i].second, false);
    c.SetTransform({});
  }
}

}  // namespace assets::art
