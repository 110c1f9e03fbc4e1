// The cards: faces, back, trump faces, the deck stack and the shadow.
#include <array>
#include <cmath>
#include <string>

#include "assets/art.h"
#include "assets/stroke_font.h"

namespace assets::art {
namespace {

constexpr float kPi = 3.14159265f;
constexpr float kCorner = 16;  // the card's corner radius
const Vec2 kCardCentre{kCardW / 2, kCardH / 2};

// Unit suit outlines, built once.
struct SuitShapes {
  Path heart, spadeBody, stem, diamond;
};
const SuitShapes& Shapes() {
  static const SuitShapes shapes = [] {
    SuitShapes s;
    // The classic heart curve, 32 wide and 29 tall, scaled to width 1 and centred.
    for (int i = 0; i < 96; ++i) {
      const float t = 2 * kPi * static_cast<float>(i) / 96;
      const float st = std::sin(t);
      const float x = 16 * st * st * st;
      const float y =
          -(13 * std::cos(t) - 5 * std::cos(2 * t) - 2 * std::cos(3 * t) - std::cos(4 * t));
      s.heart.push_back({x / 32, (y - 2.5f) / 30});
    }
    // The spade's body is the heart upside down, lifted to leave room for the stem.
    for (Vec2 p : s.heart) s.spadeBody.push_back({p.x, -p.y * 0.98f - 0.1f});
    s.stem = {{-0.035f, 0.12f}};
    QuadTo(s.stem, {-0.05f, 0.38f}, {-0.2f, 0.5f});
    s.stem.push_back({0.2f, 0.5f});
    QuadTo(s.stem, {0.05f, 0.38f}, {0.035f, 0.12f});
    s.diamond = {{0, -0.55f}};
    QuadTo(s.diamond, {0.18f, -0.26f}, {0.41f, 0});
    QuadTo(s.diamond, {0.18f, 0.26f}, {0, 0.55f});
    QuadTo(s.diamond, {-0.18f, 0.26f}, {-0.41f, 0});
    QuadTo(s.diamond, {-0.18f, -0.26f}, {0, -0.55f});
    return s;
  }();
  return shapes;
}

float ExactSdSuit(int suit, Vec2 p) {
  const SuitShapes& s = Shapes();
  switch (suit) {
    case 0:
      return std::min(SdPolygon(p, s.spadeBody), SdPolygon(p, s.stem));
    case 1:
      return SdPolygon(p, s.heart);
    case 2: {
      float d = SdPolygon(p, s.stem);
      d = std::min(d, SdCircle(p, {0, -0.25f}, 0.235f));
      d = std::min(d, SdCircle(p, {-0.255f, 0.1f}, 0.235f));
      d = std::min(d, SdCircle(p, {0.255f, 0.1f}, 0.235f));
      return std::min(d, SdCircle(p, {0, 0.04f}, 0.13f));
    }
    default:
      return SdPolygon(p, s.diamond);
  }
}

// The suit's distance sampled once on a grid: a pip then costs a lookup per pixel instead of a
// walk round a hundred edges (a card of ten pips would otherwise take over ten milliseconds).
class SuitGrid {
 public:
  explicit SuitGrid(int suit) : suit_(suit), d_(static_cast<std::size_t>(kN) * kN) {
    for (int y = 0; y < kN; ++y) {
      for (int x = 0; x < kN; ++x) {
        d_[static_cast<std::size_t>(y) * kN + x] = ExactSdSuit(
            suit, {kLo + static_cast<float>(x) * kStep, kLo + static_cast<float>(y) * kStep});
      }
    }
  }
  float operator()(Vec2 p) const {
    const float gx = (p.x - kLo) / kStep, gy = (p.y - kLo) / kStep;
    if (gx < 0 || gy < 0 || gx >= kN - 1 || gy >= kN - 1) return ExactSdSuit(suit_, p);
    const int ix = static_cast<int>(gx), iy = static_cast<int>(gy);
    const float tx = gx - static_cast<float>(ix), ty = gy - static_cast<float>(iy);
    const float* r0 = &d_[static_cast<std::size_t>(iy) * kN + ix];
    const float* r1 = r0 + kN;
    const float top = r0[0] + (r0[1] - r0[0]) * tx;
    const float bottom = r1[0] + (r1[1] - r1[0]) * tx;
    return top + (bottom - top) * ty;
  }

 private:
  static constexpr int kN = 160;
  static constexpr float kLo = -0.7f, kStep = 1.4f / (kN - 1);
  int suit_;
  std::vector<float> d_;
};

}  // namespace

float SdSuit(int suit, Vec2 p) {
  switch (suit) {
    case 0: {
      static const SuitGrid g(0);
      return g(p);
    }
    case 1: {
      static const SuitGrid g(1);
      return g(p);
    }
    case 2: {
      static const SuitGrid g(2);
      return g(p);
    }
    default: {
      static const SuitGrid g(3);
      return g(p);
    }
  }
}

void DrawSuit(Canvas& c, int suit, Vec2 centre, float size, Rgba colour) {
  const Box box = Box::Around(centre, size * 0.55f, size * 0.6f);
  const auto sd = [=](Vec2 p) { return SdSuit(suit, (p - centre) * (1 / size)) * size; };
  c.Fill(box, sd,
         LinearGradient{{centre.x, centre.y - size * 0.5f},
                        {centre.x, centre.y + size * 0.5f},
                        Lighter(colour, 0.18f),
                        Darker(colour, 0.12f)});
}

void CardBlank(Canvas& c, const Box& at) {
  const float r = kCorner * at.Width() / kCardW;
  c.Fill(
      at, [&](Vec2 p) { return SdRoundBox(p, at, r); },
      LinearGradient{{0, at.y0}, {0, at.y1}, colour::kPaper, colour::kPaperShade});
  // A fine edge, darker at the bottom as if lit from above.
  const float w = std::max(0.9f, c.Pixel() * 0.8f);
  c.Fill(
      at, [&](Vec2 p) { return std::abs(SdRoundBox(p, at.Grown(-w), r - w)) - w; },
      LinearGradient{{0, at.y0}, {0, at.y1}, Lighter(colour::kEdge, 0.3f), colour::kEdge});
}

namespace {

// The rank as the corner shows it.
std::string RankText(int rank) {
  switch (rank) {
    case 11:
      return "J";
    case 12:
      return "Q";
    case 13:
      return "K";
    case 14:
      return "A";
    default:
      return std::to_string(rank);
  }
}

int Points(int rank) {
  switch (rank) {
    case 11:
      return 3;
    case 9:
      return 2;
    case 14:
    case 10:
      return 1;
    default:
      return 0;
  }
}

void CornerIndex(Canvas& c, int suit, int rank) {
  const Rgba ink = SuitColour(suit);
  const std::string text = RankText(rank);
  const float squeeze = text.size() > 1 ? 0.72f : 1;
  for (bool turned : {false, true}) {
    c.SetHalfTurn(turned, kCardCentre);
    DrawText(c, LayoutText(text, {28, 38}, 34, squeeze, 0.08f), 3.7f, ink);
    DrawSuit(c, suit, {28, 76}, 27, ink);
  }
  c.SetHalfTurn(false);
}

// Pip places for the number cards: columns at 78, 125, 172, rows from 82 to 268 (centre 175).
struct Pip {
  float x, y;
};
std::vector<Pip> PipLayout(int rank) {
  const float l = 80, m = 125, r = 170;
  std::vector<Pip> pips;
  auto sides = [&](std::initializer_list<float> ys) {
    for (float y : ys) {
      pips.push_back({l, y});
      pips.push_back({r, y});
    }
  };
  switch (rank) {
    case 7:
      sides({82, 175, 268});
      pips.push_back({m, 128.5f});
      break;
    case 8:
      sides({82, 175, 268});
      pips.push_back({m, 128.5f});
      pips.push_back({m, 221.5f});
      break;
    case 9:
      sides({82, 144, 206, 268});
      pips.push_back({m, 175});
      break;
    case 10:
      sides({82, 144, 206, 268});
      pips.push_back({m, 113});
      pips.push_back({m, 237});
      break;
    default:
      break;
  }
  return pips;
}

void NumberPips(Canvas& c, int suit, int rank) {
  const Rgba ink = SuitColour(suit);
  for (const Pip& p : PipLayout(rank)) {
    // Pips below the middle are drawn upside down, as on printed cards.
    const bool turned = p.y > kCardCentre.y + 1;
    c.SetHalfTurn(turned, kCardCentre);
    const Vec2 at = turned ? Vec2{kCardW - p.x, kCardH - p.y} : Vec2{p.x, p.y};
    DrawSuit(c, suit, at, 46, ink);
  }
  c.SetHalfTurn(false);
}

void AcePip(Canvas& c, int suit) {
  const Rgba ink = SuitColour(suit);
  // A fine gold ring behind the large pip.
  c.Fill(
      Box::Around(kCardCentre, 66, 66),
      [](Vec2 p) { return std::abs(SdCircle(p, kCardCentre, 62)) - 1.2f; }, colour::kGold);
  c.Fill(
      Box::Around(kCardCentre, 66, 66),
      [](Vec2 p) { return std::abs(SdCircle(p, kCardCentre, 57)) - 0.6f; },
      WithAlpha(colour::kGold, 0.7f));
  DrawSuit(c, suit, kCardCentre, 84, ink);
}

// ---- Court figures: one half of the double-ended picture, drawn above the middle ----

constexpr float kMid = kCardH / 2;

// Keeps a shape to the upper half of the court frame.
float Upper(float d, Vec2 p) { return std::max(d, p.y - kMid); }

void Figure(Canvas& c, int suit, int rank) {
  const bool red = IsRed(suit);
  const Rgba robe = red ? Hex(0xB3262C) : Hex(0x223259);
  const Rgba robeLight = red ? Hex(0xE25A5E) : Hex(0x4F69A0);
  const Rgba hair = rank == 12 ? Hex(0x5B341C) : rank == 13 ? Hex(0x9497A0) : Hex(0x3A2414);
  const Rgba ink = Hex(0x2A1D14);
  const Vec2 head{125, 104};
  const auto robeShape = [](Vec2 p) { return SdRoundBox(p, {125, 180}, {56, 46}, 36); };

  // The queen's hair falls behind her shoulders.
  if (rank == 12) {
    c.Fill(
        Box::Around({125, 124}, 32, 44),
        [&](Vec2 p) {
          return Upper(SdEllipse(p, {125, 126}, 29, 42), p);
        },
        LinearGradient{{0, 90}, {0, 170}, Lighter(hair, 0.15f), hair});
  }
  // Shoulders and robe, with a gold trim down the front.
  c.Fill(
      {64, 128, 186, kMid}, [&](Vec2 p) { return Upper(robeShape(p), p); },
      LinearGradient{{72, 140}, {178, 175}, robeLight, robe});
  c.Fill(
      {118, 132, 132, kMid},
      [&](Vec2 p) { return Upper(std::max(std::abs(p.x - 125) - 4.5f, robeShape(p)), p); },
      colour::kGold);
  if (rank == 11) {
    for (float y : {152.0f, 166.0f}) {
      c.Fill(
          Box::Around({125, y}, 4, 4),
          [y](Vec2 p) {
            return SdCircle(p, {125, y}, 2.6f);
          },
          colour::kGoldDark);
    }
  }
  // Neck and head, cheeks and nose.
  c.Fill(
      Box::Around({125, 130}, 9, 9),
      [](Vec2 p) {
        return SdRoundBox(p, {125, 130}, {8, 8}, 3);
      },
      Darker(colour::kSkin, 0.1f));
  c.Fill(
      Box::Around(head, 22, 26), [&](Vec2 p) { return SdEllipse(p, head, 20, 24); },
      RadialGradient{{119, 95}, 30, Lighter(colour::kSkin, 0.18f), Darker(colour::kSkin, 0.08f)});
  for (float x : {113.0f, 137.0f}) {
    c.Fill(
        Box::Around({x, 112}, 6, 5),
        [x](Vec2 p) {
          return SdEllipse(p, {x, 112}, 5, 3.5f);
        },
        Hex(0xE8898A, 0.45f));
  }
  const Path nose{{125, 104}, {123, 112}, {126, 113}};
  c.Fill(
      {119, 101, 130, 116}, [&](Vec2 p) { return DistPolyline(p, nose) - 0.9f; },
      Darker(colour::kSkin, 0.3f));
  // Collar: ermine for the king and queen, a gold ruff for the jack.
  if (rank == 11) {
    const Path ruff{{100, 136}, {108, 142}, {116, 136}, {125, 143},
                    {134, 136}, {142, 142}, {150, 136}};
    c.Fill(
        {94, 130, 156, 150}, [&](Vec2 p) { return DistPolyline(p, ruff) - 3.5f; }, colour::kGold);
  } else {
    c.Fill(
        Box::Around({125, 139}, 34, 10),
        [](Vec2 p) {
          return SdEllipse(p, {125, 139}, 32, 8);
        },
        Hex(0xFAF8F2));
    for (float x : {104.0f, 116.0f, 134.0f, 146.0f}) {
      c.Fill(
          Box::Around({x, 139}, 2, 3),
          [x](Vec2 p) {
            return SdEllipse(p, {x, 139}, 1.3f, 2.4f);
          },
          ink);
    }
  }
  // Hair and beard.
  if (rank == 13) {
    const Path beard{{106, 108}, {109, 126}, {125, 140}, {141, 126},
                     {144, 108}, {136, 118}, {125, 121}, {114, 118}};
    c.Fill(
        Bounds(beard), [&](Vec2 p) { return SdPolygon(p, beard); },
        LinearGradient{{0, 108}, {0, 140}, Lighter(hair, 0.25f), hair});
    const Path moustache{{115, 117}, {125, 114}, {135, 117}};
    c.Fill(
        {110, 110, 140, 122}, [&](Vec2 p) { return DistPolyline(p, moustache) - 2.2f; },
        Darker(hair, 0.15f));
  } else {
    c.Fill(
        Box::Around({125, 90}, 22, 14),
        [&](Vec2 p) {
          return std::max(SdEllipse(p, {125, 96}, 21, 17),
                          p.y - 93 - 4 * std::cos((p.x - 125) / 6));
        },
        hair);
  }
  // Eyes, brows and mouth.
  for (float x : {117.5f, 132.5f}) {
    c.Fill(
        Box::Around({x, 104}, 3, 3),
        [x](Vec2 p) {
          return SdEllipse(p, {x, 104}, 2.1f, 2.5f);
        },
        ink);
    const Path brow{{x - 4.5f, 98.5f}, {x, 97}, {x + 4.5f, 98.5f}};
    c.Fill(
        {x - 6, 95, x + 6, 101}, [&](Vec2 p) { return DistPolyline(p, brow) - 0.9f; },
        Darker(hair, 0.2f));
  }
  if (rank != 13) {
    const Path mouth{{120, 118}, {125, 120.5f}, {130, 118}};
    c.Fill(
        {116, 114, 134, 124}, [&](Vec2 p) { return DistPolyline(p, mouth) - 1.4f; },
        rank == 12 ? Hex(0xC0343C) : Hex(0x9A5A44));
  }
  if (rank == 11) {
    const Path moustache{{117, 115.5f}, {125, 113.5f}, {133, 115.5f}};
    c.Fill(
        {113, 110, 137, 119}, [&](Vec2 p) { return DistPolyline(p, moustache) - 1.5f; }, hair);
  }
  // Headgear: the king's crown, the queen's tiara, the jack's cap with a feather.
  if (rank == 13) {
    const Path crown{{103, 88}, {101, 62}, {113, 74}, {125, 56}, {137, 74}, {149, 62}, {147, 88}};
    c.Fill(
        Bounds(crown), [&](Vec2 p) { return SdPolygon(p, crown); },
        LinearGradient{{0, 58}, {0, 88}, colour::kGoldLight, colour::kGold});
    c.Fill(
        {101, 82, 149, 90},
        [](Vec2 p) {
          return SdRoundBox(p, {125, 86}, {23, 3}, 1.5f);
        },
        colour::kGoldDark);
    for (Vec2 j : {Vec2{113, 80}, Vec2{125, 78}, Vec2{137, 80}}) {
      c.Fill(
          Box::Around(j, 4, 4), [j](Vec2 p) { return SdCircle(p, j, 2.9f); },
          j.x == 125 ? colour::kCrimson : colour::kBlue);
    }
  } else if (rank == 12) {
    const Path tiara{{107, 86}, {111, 74}, {118, 80}, {125, 66}, {132, 80}, {139, 74}, {143, 86}};
    c.Fill(
        Bounds(tiara), [&](Vec2 p) { return SdPolygon(p, tiara); },
        LinearGradient{{0, 66}, {0, 86}, colour::kGoldLight, colour::kGold});
    for (Vec2 j : {Vec2{111, 73}, Vec2{125, 65}, Vec2{139, 73}}) {
      c.Fill(
          Box::Around(j, 4, 4), [j](Vec2 p) { return SdCircle(p, j, 2.8f); }, Hex(0xF4F1EA));
    }
  } else {
    c.Fill(
        Box::Around({125, 82}, 28, 14),
        [](Vec2 p) {
          return std::max(SdEllipse(p, {125, 87}, 26, 14), p.y - 89);
        },
        LinearGradient{{0, 73}, {0, 89}, robeLight, robe});
    c.Fill(
        {101, 85, 149, 93},
        [](Vec2 p) {
          return SdRoundBox(p, {125, 89}, {24, 3}, 2);
        },
        colour::kGold);
    Path feather{{134, 77}};
    QuadTo(feather, {150, 70}, {156, 60});
    c.Fill(
        {130, 56, 160, 82}, [&](Vec2 p) { return DistPolyline(p, feather) - 3.2f; },
        colour::kGoldLight);
  }
  // What each holds at the side: the king a sword, the queen a flower.
  if (rank == 13) {
    c.Fill(
        {157, 92, 163, kMid},
        [](Vec2 p) {
          return Upper(SdRoundBox(p, {160, 140}, {2.2f, 46}, 1), p);
        },
        LinearGradient{{157, 0}, {163, 0}, Hex(0xF0F2F5), Hex(0x9AA3AE)});
    c.Fill(
        {150, 130, 170, 138},
        [](Vec2 p) {
          return SdRoundBox(p, {160, 134}, {10, 2.5f}, 1.5f);
        },
        colour::kGold);
  } else if (rank == 12) {
    const Path stem{{160, 172}, {158, 146}, {161, 128}};
    c.Fill(
        {154, 124, 166, kMid}, [&](Vec2 p) { return Upper(DistPolyline(p, stem) - 1.6f, p); },
        Hex(0x3C7A3A));
    for (int k = 0; k < 5; ++k) {
      const float a = static_cast<float>(k) * 2 * kPi / 5;
      const Vec2 at{161 + 5 * std::sin(a), 124 - 5 * std::cos(a)};
      c.Fill(
          Box::Around(at, 4, 4), [at](Vec2 p) { return SdCircle(p, at, 3.4f); },
          red ? Hex(0xF4F1EA) : colour::kCrimson);
    }
    c.Fill(
        Box::Around({161, 124}, 3, 3),
        [](Vec2 p) {
          return SdCircle(p, {161, 124}, 2.4f);
        },
        colour::kGold);
  }
  // The suit, in the corner of the picture.
  DrawSuit(c, suit, {76, 76}, 24, SuitColour(suit));
}

void Court(Canvas& c, int suit, int rank) {
  const Box frame{52, 56, 198, 294};
  const bool red = IsRed(suit);
  const Rgba wash = red ? Hex(0xFBEDE4) : Hex(0xEAF0F8);
  c.Fill(
      frame, [&](Vec2 p) { return SdRoundBox(p, frame, 8); },
      RadialGradient{kCardCentre, 150, wash, Darker(wash, 0.06f)});
  for (bool turned : {false, true}) {
    c.SetHalfTurn(turned, kCardCentre);
    Figure(c, suit, rank);
  }
  c.SetHalfTurn(false);
  // The divide between the two halves, and the gold frame.
  c.Fill(
      {frame.x0, kMid - 2, frame.x1, kMid + 2},
      [&](Vec2 p) { return std::max(std::abs(p.y - kMid) - 1.2f, SdRoundBox(p, frame, 8)); },
      colour::kGoldDark);
  c.Fill(
      frame.Grown(2), [&](Vec2 p) { return std::abs(SdRoundBox(p, frame, 8)) - 1.8f; },
      colour::kGold);
  c.Fill(
      frame, [&](Vec2 p) { return std::abs(SdRoundBox(p, frame.Grown(-5), 5)) - 0.7f; },
      WithAlpha(colour::kGoldDark, 0.8f));
}

void PointsLabel(Canvas& c, int points) {
  const std::string text = std::to_string(points) + " Pts";
  const float cap = 14;
  const float half = TextWidth(text) * cap / 2 + 12;
  const Vec2 at{kCardCentre.x, 319};
  const Box pill = Box::Around(at, half, 12.5f);
  c.Fill(
      pill.Grown(3),
      [&](Vec2 p) {
        return SdRoundBox(p, pill.Centre() + Vec2{0, 1.5f}, {half, 12.5f}, 12.5f);
      },
      Hex(0x000000, 0.18f), 2.5f);
  c.Fill(
      pill,
      [&](Vec2 p) {
        return SdRoundBox(p, at, {half, 12.5f}, 12.5f);
      },
      LinearGradient{{0, pill.y0}, {0, pill.y1}, colour::kGoldLight, colour::kGold});
  DrawText(c, LayoutText(text, at, cap, 1, 0.14f), 1.9f, Hex(0x4A3510));
}

// The card back's pattern and medallion inside the box `in`.
void BackDesign(Canvas& c, const Box& in) {
  const float s = in.Width() / kCardW;  // the back may sit in a smaller box (the stack)
  const Box inner = in.Grown(-12 * s);
  const float r = 10 * s;
  c.Fill(
      inner, [&](Vec2 p) { return SdRoundBox(p, inner, r); },
      RadialGradient{inner.Centre(), 200 * s, colour::kNavy, colour::kNavyDark});
  // A lattice of fine diagonal lines, with a dot where they cross.
  const float step = 17 * s;
  const Vec2 o = inner.Centre();
  c.Fill(
      inner,
      [&](Vec2 p) {
        const float u = (p.x - o.x + p.y - o.y) * 0.7071f, v = (p.x - o.x - p.y + o.y) * 0.7071f;
        const float du = std::abs(u - step * std::round(u / step));
        const float dv = std::abs(v - step * std::round(v / step));
        return std::max(std::min(du, dv) - 0.7f * s, SdRoundBox(p, inner.Grown(-5 * s), r * 0.6f));
      },
      Hex(0x3D63B5, 0.75f));
  c.Fill(
      inner,
      [&](Vec2 p) {
        const float u = (p.x - o.x + p.y - o.y) * 0.7071f, v = (p.x - o.x - p.y + o.y) * 0.7071f;
        const Vec2 q{u - step * std::round(u / step), v - step * std::round(v / step)};
        return std::max(Length(q) - 1.8f * s, SdRoundBox(p, inner.Grown(-5 * s), r * 0.6f));
      },
      Hex(0x6E8FD6, 0.9f));
  // Gold rules along the border.
  c.Fill(
      inner,
      [&](Vec2 p) { return std::abs(SdRoundBox(p, inner.Grown(-5 * s), r * 0.6f)) - 1.1f * s; },
      colour::kGold);
  // The medallion with "29".
  const float mr = 46 * s;
  c.Fill(
      Box::Around(o, mr + 6 * s, mr + 6 * s),
      [&](Vec2 p) {
        return SdCircle(p, o + Vec2{0, 2 * s}, mr + 2 * s);
      },
      Hex(0x000000, 0.35f), 4 * s);
  c.Fill(
      Box::Around(o, mr, mr), [&](Vec2 p) { return SdCircle(p, o, mr); },
      RadialGradient{o - Vec2{0, 12 * s}, mr * 1.4f, Hex(0x2A4C96), colour::kNavyDark});
  c.Fill(
      Box::Around(o, mr + 1, mr + 1),
      [&](Vec2 p) { return std::abs(SdCircle(p, o, mr - 2 * s)) - 2.4f * s; },
      LinearGradient{{0, o.y - mr}, {0, o.y + mr}, colour::kGoldLight, colour::kGoldDark});
  DrawText(c, LayoutText("29", o, 36 * s, 1, 0.12f), 4.2f * s,
           LinearGradient{{0, o.y - 18 * s}, {0, o.y + 18 * s}, colour::kGoldLight, colour::kGold});
}

}  // namespace

void CardFace(Canvas& c, int suit, int rank, bool pointsLabel) {
  CardBlank(c, {0, 0, kCardW, kCardH});
  CornerIndex(c, suit, rank);
  if (rank >= 11 && rank <= 13) {
    Court(c, suit, rank);
  } else if (rank == 14) {
    AcePip(c, suit);
  } else {
    NumberPips(c, suit, rank);
  }
  if (pointsLabel && Points(rank) > 0) PointsLabel(c, Points(rank));
}

void CardBack(Canvas& c) {
  const Box card{0, 0, kCardW, kCardH};
  CardBlank(c, card);
  BackDesign(c, card);
}

void TrumpFace(Canvas& c, int suit) {
  const Box card{0, 0, kCardW, kCardH};
  CardBlank(c, card);
  const Box frame = card.Grown(-14);
  c.Fill(
      frame, [&](Vec2 p) { return SdRoundBox(p, frame, 9); },
      RadialGradient{kCardCentre, 210, Hex(0xFFF8E4), Hex(0xF0DDB0)});
  c.Fill(
      frame.Grown(2), [&](Vec2 p) { return std::abs(SdRoundBox(p, frame, 9)) - 3; },
      LinearGradient{{0, 0}, {0, kCardH}, colour::kGoldLight, colour::kGoldDark});
  c.Fill(
      frame, [&](Vec2 p) { return std::abs(SdRoundBox(p, frame.Grown(-8), 5)) - 0.9f; },
      colour::kGold);
  // Rays behind the suit.
  c.Fill(
      frame.Grown(-9),
      [&](Vec2 p) {
        const Vec2 q = p - kCardCentre;
        const float a = std::atan2(q.y, q.x) * 12 / kPi;
        const float ray = std::abs(a - std::round(a)) * Length(q) * kPi / 12 - 2.5f;
        return std::max(ray, SdRoundBox(p, frame.Grown(-9), 5));
      },
      [&](Vec2 p) { return Hex(0xE9C777, 0.5f * (1 - Clamp01(Length(p - kCardCentre) / 170))); });
  if (suit >= 0) {
    c.Fill(
        Box::Around(kCardCentre + Vec2{0, 5}, 80, 80),
        [&](Vec2 p) {
          return SdSuit(suit, (p - kCardCentre - Vec2{0, 5}) * (1.0f / 140)) * 140;
        },
        Hex(0x000000, 0.25f), 6);
    DrawSuit(c, suit, kCardCentre, 140, SuitColour(suit));
    return;
  }
  for (int s = 0; s < 4; ++s) {
    const Vec2 at{s % 2 == 0 ? 92.0f : 158.0f, s < 2 ? 140.0f : 210.0f};
    DrawSuit(c, s, at, 54, SuitColour(s));
  }
  // The ring and bar of "none".
  const Vec2 o = kCardCentre;
  c.Fill(
      Box::Around(o, 92, 92),
      [&](Vec2 p) {
        const float ring = std::abs(SdCircle(p, o, 80)) - 7;
        const Vec2 d{0.7071f, 0.7071f};
        const Vec2 q = p - o;
        const float bar = std::max(std::abs(q.x * d.y - q.y * d.x) - 7, std::abs(Dot(q, d)) - 80);
        return std::min(ring, bar);
      },
      WithAlpha(colour::kCrimson, 0.92f));
}

void CardStack(Canvas& c) {
  // Five cards, each a little up and to the right of the one below; only the top shows its
  // design, the others their edges.
  const float dx = (c.DesignWidth() - kCardW) / 4, dy = (c.DesignHeight() - kCardH) / 4;
  for (int k = 0; k < 5; ++k) {
    const Box at{dx * static_cast<float>(k), dy * static_cast<float>(4 - k),
                 dx * static_cast<float>(k) + kCardW, dy * static_cast<float>(4 - k) + kCardH};
    c.Fill(
        at.Grown(3),
        [&](Vec2 p) {
          return SdRoundBox(p, at.Centre() + Vec2{-1, 2}, {kCardW / 2, kCardH / 2}, kCorner);
        },
        Hex(0x000000, 0.22f), 2.5f);
    CardBlank(c, at);
    if (k == 4) {
      BackDesign(c, at);
    } else {
      const Box inner = at.Grown(-12);
      c.Fill(
          inner, [&](Vec2 p) { return SdRoundBox(p, inner, 10); }, colour::kNavyDark);
    }
  }
}

void CardShadow(Canvas& c) {
  const Vec2 o{c.DesignWidth() / 2, c.DesignHeight() / 2};
  const float grow = (c.DesignWidth() - kCardW) / 2;
  c.Fill(
      {0, 0, c.DesignWidth(), c.DesignHeight()},
      [&](Vec2 p) {
        return SdRoundBox(p, o, {kCardW / 2 - grow * 0.3f, kCardH / 2 - grow * 0.3f},
                          kCorner + grow * 0.3f);
      },
      Hex(0x000000, 0.55f), grow * 0.7f);
}

void PointsBadge(Canvas& c) {
  const float w = c.DesignWidth(), h = c.DesignHeight();
  const Box pill{0, 0, w, h};
  const float r = std::min(w, h) / 2;
  c.Fill(
      pill, [&](Vec2 p) { return SdRoundBox(p, pill.Grown(-0.5f), r - 0.5f); },
      LinearGradient{{0, 0}, {0, h}, colour::kGoldLight, colour::kGold});
  c.Fill(
      pill,
      [&](Vec2 p) {
        return std::abs(SdRoundBox(p, pill.Grown(-0.5f - h * 0.04f), r - h * 0.04f)) - h * 0.03f;
      },
      colour::kGoldDark);
}

}  // namespace assets::art
