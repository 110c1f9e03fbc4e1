// The few letters the pictures carry themselves (card indices, "N Pts", "PASS", the dealer's
// "D", the "29" of the card back), drawn as rounded strokes so they are crisp at any size with
// no font file: digits 0-9, A D J K P Q S T, and lowercase s t.
#pragma once

#include <string_view>
#include <vector>

#include "assets/raster.h"

namespace assets {

// One glyph: its strokes for the glyph's own box, cap height 1, y down, and its width.
struct Glyph {
  float width = 0;
  std::vector<Path> strokes;
};
// nullptr for a character the font lacks (drawn as a space).
const Glyph* FindGlyph(char c);

// Strokes of a laid-out text in design units, one group per glyph.
struct StrokeText {
  std::vector<std::vector<Path>> glyphs;
  Box bounds;
};

// `text` centred on `centre` with the given cap height; `squeeze` narrows the glyphs (two-digit
// indices), `tracking` is the gap between glyphs in cap heights.
StrokeText LayoutText(std::string_view text, Vec2 centre, float capHeight, float squeeze = 1,
                      float tracking = 0.16f);
// Turns the whole text half a turn about `pivot` (the rotated corner of a card).
void TurnHalf(StrokeText& text, Vec2 pivot);
// The width the text would take, in cap heights.
float TextWidth(std::string_view text, float squeeze = 1, float tracking = 0.16f);

template <class Paint>
void DrawText(Canvas& canvas, const StrokeText& text, float strokeRadius, const Paint& paint,
              float feather = 0) {
  for (const std::vector<Path>& glyph : text.glyphs) {
    if (glyph.empty()) continue;
    Box b = Bounds(glyph.front());
    for (const Path& s : glyph) {
      const Box sb = Bounds(s);
      b = {std::min(b.x0, sb.x0), std::min(b.y0, sb.y0), std::max(b.x1, sb.x1),
           std::max(b.y1, sb.y1)};
    }
    canvas.Fill(
        b.Grown(strokeRadius),
        [&glyph, strokeRadius](Vec2 p) {
          float d = 1e30f;
          for (const Path& s : glyph) d = std::min(d, DistPolyline(p, s));
          return d - strokeRadius;
        },
        paint, feather);
  }
}
inline void DrawText(Canvas& canvas, const StrokeText& text, float strokeRadius, Rgba colour,
                     float feather = 0) {
  DrawText(
      canvas, text, strokeRadius, [colour](Vec2) { return colour; }, feather);
}

}  // namespace assets
