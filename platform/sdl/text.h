// Labels rasterised to surfaces on SDL_ttf (shaped by HarfBuzz). English is drawn in DejaVu
// Sans; Hindi arrives legacy-encoded, is converted to Unicode Devanagari and is shaped in Lohit
// Devanagari, with any Latin letters, digits and punctuation inside it drawn in DejaVu Sans
// (SDL_ttf has no font fallback, so a label is split into runs per font on one baseline).
#pragma once

#include <SDL.h>
#include <SDL_ttf.h>

#include <cstdint>
#include <list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/geometry.h"
#include "platform/views.h"

namespace platform::sdl {

enum class Align { kLeft, kCenter, kRight };

struct TextStyle {
  platform::Font font = platform::Font::kEnglish;
  float pixelSize = 32;  // the font's size in window pixels
  platform::Color color;
  Align align = Align::kCenter;  // of each line within the block
  int wrapWidthPx = 0;           // 0: break only at '\n'
  bool bold = false;
};

// Where the fonts are. A missing or unreadable file falls back: bold to the regular face drawn
// bold, the Devanagari face to any font under `searchDir` that has Devanagari and else to the
// regular face, the regular face to any TrueType font under `searchDir`.
struct FontFiles {
  std::string regular = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  std::string bold = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
  std::string devanagari = "/usr/share/fonts/truetype/lohit-devanagari/Lohit-Devanagari.ttf";
  std::string searchDir = "/usr/share/fonts";
};

class TextRenderer {
 public:
  TextRenderer();  // opens DejaVu Sans (+ Bold) and Lohit Devanagari from Debian's paths
  explicit TextRenderer(FontFiles files);
  ~TextRenderer();
  TextRenderer(const TextRenderer&) = delete;
  TextRenderer& operator=(const TextRenderer&) = delete;

  // One label as a surface in SDL_PIXELFORMAT_RGBA32 with straight alpha; '\n' breaks lines.
  // kHindi text is legacy-encoded (see platform/hindi.h). nullptr for empty text, or when no
  // font could be opened at all. The caller frees the surface.
  SDL_Surface* Render(std::string_view text, const TextStyle& style);
  // The size Render would produce, without drawing ({0, 0} where it gives nullptr).
  SDL_Point Measure(std::string_view text, const TextStyle& style);

  // The font files in use after fallback (empty: none found). For logs and tests.
  const std::string& RegularFile() const { return regular_; }
  const std::string& DevanagariFile() const { return devanagari_; }

 private:
  enum class Face : std::uint8_t { kLatin, kDevanagari };
  struct Run {
    Face face;
    std::string utf8;
    int width = 0;
  };
  struct Line {
    std::vector<Run> runs;
    int width = 0;
  };
  struct Layout {
    std::vector<Line> lines;
    int width = 0, height = 0;
    int ascent = 0;    // baseline below a line's top
    int lineSkip = 0;  // from one line's top to the next
  };
  struct CachedFont {
    TTF_Font* font;
    std::list<std::uint32_t>::iterator use;
  };

  bool Lay(std::string_view text, const TextStyle& style, Layout& out);
  TTF_Font* FontFor(Face face, int pixels, bool bold);
  std::vector<Run> SplitRuns(std::string_view unicode) const;
  int RunsWidth(std::vector<Run>& runs, int pixels, bool bold);

  FontFiles files_;
  bool ttfReady_ = false;
  std::string regular_;     // the file of the Latin face
  std::string bold_;        // empty: the Latin face drawn bold
  std::string devanagari_;  // the file of the Devanagari face
  // Opened fonts by face, size and weight, the least recently used first in `uses_`.
  std::unordered_map<std::uint32_t, CachedFont> fonts_;
  std::list<std::uint32_t> uses_;
};

}  // namespace platform::sdl
