#include "platform/sdl/text.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/hindi.h"
#include "platform/log.h"
#include "platform/utf8.h"

namespace platform::sdl {
namespace {

struct SurfaceFree {
  void operator()(SDL_Surface* s) const { SDL_FreeSurface(s); }
};
using Surface = std::unique_ptr<SDL_Surface, SurfaceFree>;

std::uint8_t AlphaAt(const SDL_Surface* s, int x, int y) {
  return static_cast<const std::uint8_t*>(s->pixels)[y * s->pitch + 4 * x + 3];
}

// The box around every pixel with some ink, within rows [y0, y1).
struct Ink {
  int minX = 1 << 30, maxX = -1, count = 0;
};
Ink InkIn(const SDL_Surface* s, int y0, int y1) {
  Ink ink;
  for (int y = y0; y < y1; ++y) {
    for (int x = 0; x < s->w; ++x) {
      if (AlphaAt(s, x, y) > 64) {
        ink.minX = std::min(ink.minX, x);
        ink.maxX = std::max(ink.maxX, x);
        ++ink.count;
      }
    }
  }
  return ink;
}

TextStyle Style(Font font, float size = 32) {
  TextStyle s;
  s.font = font;
  s.pixelSize = size;
  s.color = {0.9f, 0.6f, 0.1f, 1};
  return s;
}

TEST(TextRenderer, DrawsEnglishAndHindiLabelsInTheirColour) {
  TextRenderer text;
  ASSERT_FALSE(text.RegularFile().empty());
  struct Case {
    const char* text;
    Font font;
  };
  const Case cases[] = {
      {"Blue Team Won", Font::kEnglish},
      {"7 Rounds Left", Font::kEnglish},
      {"nIlI $Im jIt gšR", Font::kHindi},
      {"bI@ 17", Font::kHindi},                      // digits inside Hindi
      {"\u0928\u0940\u0932\u0940", Font::kEnglish},  // Unicode Devanagari in an English label
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const TextStyle style = Style(c.font);
    Surface s(text.Render(c.text, style));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->format->format, SDL_PIXELFORMAT_RGBA32);
    const SDL_Point size = text.Measure(c.text, style);
    EXPECT_EQ(s->w, size.x);
    EXPECT_EQ(s->h, size.y);
    const Ink ink = InkIn(s.get(), 0, s->h);
    EXPECT_GT(ink.count, 40);
    EXPECT_LT(ink.count, s->w * s->h / 2);  // text, not a filled box
    // Straight alpha: every pixel carries the label's colour, the coverage only in alpha.
    const auto* p = static_cast<const std::uint8_t*>(s->pixels);
    EXPECT_EQ(p[0], 230);
    EXPECT_EQ(p[1], 153);
    EXPECT_EQ(p[2], 26);
  }
}

TEST(TextRenderer, EmptyTextGivesNoSurface) {
  TextRenderer text;
  for (const char* t : {"", "\n", "\n\n"}) {
    EXPECT_EQ(text.Render(t, Style(Font::kEnglish)), nullptr) << t;
    const SDL_Point size = text.Measure(t, Style(Font::kHindi));
    EXPECT_EQ(size.x, 0);
    EXPECT_EQ(size.y, 0);
  }
}

TEST(TextRenderer, ShapesHindiInTheDevanagariFont) {
  TextRenderer text;
  ASSERT_NE(text.DevanagariFile().find("Lohit-Devanagari"), std::string::npos);
  // प्रतीक्षा: conjuncts and vowel signs; shaped, it is narrower than its letters side by side.
  const char* legacy = "p[tI=a";
  const std::string unicode = HindiToUnicode(legacy);
  const int shaped = text.Measure(legacy, Style(Font::kHindi, 40)).x;

  TTF_Font* lohit = TTF_OpenFont(text.DevanagariFile().c_str(), 40);
  ASSERT_NE(lohit, nullptr);
  int unshaped = 0;
  std::size_t pos = 0;
  while (pos < unicode.size()) {
    const char32_t c = NextCodePoint(unicode, pos);
    int minx, maxx, miny, maxy, advance;
    ASSERT_EQ(TTF_GlyphMetrics32(lohit, c, &minx, &maxx, &miny, &maxy, &advance), 0);
    EXPECT_TRUE(TTF_GlyphIsProvided32(lohit, c));
    unshaped += advance;
  }
  TTF_CloseFont(lohit);
  EXPECT_LT(shaped, unshaped * 9 / 10) << "shaped " << shaped << ", letters " << unshaped;

  // Drawn in the Latin font instead (no Devanagari there), the width is another.
  FontFiles noDeva;
  noDeva.devanagari = "/nonexistent/shapes-test.ttf";
  noDeva.searchDir = "";
  TextRenderer fallback(noDeva);
  EXPECT_NE(fallback.Measure(legacy, Style(Font::kHindi, 40)).x, shaped);

  // Bold is wider, and larger sizes grow in proportion.
  TextStyle bold = Style(Font::kEnglish, 40);
  bold.bold = true;
  EXPECT_GT(text.Measure("Blue Team", bold).x,
            text.Measure("Blue Team", Style(Font::kEnglish, 40)).x);
  const int small = text.Measure("Blue Team", Style(Font::kEnglish, 20)).x;
  const int large = text.Measure("Blue Team", Style(Font::kEnglish, 60)).x;
  EXPECT_NEAR(large, 3 * small, small / 5);
}

TEST(TextRenderer, BreaksLinesAtLineBreaksAndWhenWrapping) {
  TextRenderer text;
  for (Font font : {Font::kEnglish, Font::kHindi}) {
    SCOPED_TRACE(font == Font::kEnglish ? "English" : "Hindi");
    const TextStyle style = Style(font);
    const SDL_Point one = text.Measure("bI@", style);
    Surface two(text.Render("bI@\n17", style));
    ASSERT_NE(two, nullptr);
    EXPECT_GT(two->h, one.y * 18 / 10);
    EXPECT_LT(two->h, one.y * 25 / 10);
    // Ink in both halves.
    EXPECT_GT(InkIn(two.get(), 0, two->h / 2).count, 20);
    EXPECT_GT(InkIn(two.get(), two->h / 2, two->h).count, 20);
    // A line break is no glyph: no wider than the wider line alone.
    EXPECT_LE(two->w, std::max(one.x, text.Measure("17", style).x));
  }

  TextStyle wrapped = Style(Font::kEnglish, 24);
  wrapped.wrapWidthPx = 200;
  const char* sentence = "The bidders gain game points when they make their bid";
  const SDL_Point plain = text.Measure(sentence, Style(Font::kEnglish, 24));
  const SDL_Point w = text.Measure(sentence, wrapped);
  EXPECT_GT(plain.x, 200);
  EXPECT_LE(w.x, 200);
  EXPECT_GE(w.y, plain.y * 2);
  // A word wider than the limit stands on its own line rather than being cut.
  wrapped.wrapWidthPx = 10;
  EXPECT_GT(text.Measure("Extraordinary", wrapped).x, 10);
}

TEST(TextRenderer, AlignsEachLineWithinTheBlock) {
  TextRenderer text;
  struct Case {
    Align align;
    double where;  // the short line's centre, as a fraction of the block's width
  };
  const Case cases[] = {{Align::kLeft, 0.1}, {Align::kCenter, 0.5}, {Align::kRight, 0.9}};
  for (const Case& c : cases) {
    TextStyle style = Style(Font::kEnglish);
    style.align = c.align;
    Surface s(text.Render("WWWWWWWWWW\nI", style));
    ASSERT_NE(s, nullptr);
    const Ink ink = InkIn(s.get(), s->h / 2, s->h);
    ASSERT_GT(ink.count, 0);
    EXPECT_NEAR((ink.minX + ink.maxX) / 2.0 / s->w, c.where, 0.1) << static_cast<int>(c.align);
  }
}

struct LogCapture {
  std::vector<std::string> warnings;
  static void Observe(LogLevel level, std::string_view line, void* self) {
    if (level >= LogLevel::kWarn) static_cast<LogCapture*>(self)->warnings.emplace_back(line);
  }
  LogCapture() { SetLogObserver(&Observe, this); }
  ~LogCapture() { SetLogObserver(nullptr, nullptr); }
  int Count(std::string_view part) const {
    int n = 0;
    for (const std::string& w : warnings) n += w.find(part) != std::string::npos;
    return n;
  }
};

TEST(TextRenderer, MissingFontsFallBackAndSaySoOnce) {
  LogCapture log;
  FontFiles files;
  files.devanagari = "/nonexistent/fallback-test-deva.ttf";
  files.bold = "/nonexistent/fallback-test-bold.ttf";
  for (int i = 0; i < 2; ++i) {
    TextRenderer text(files);
    TextStyle bold = Style(Font::kHindi);
    bold.bold = true;
    Surface hindi(text.Render("nIlI $Im", Style(Font::kHindi)));
    Surface heavy(text.Render("Blue Team", bold));
    EXPECT_NE(hindi, nullptr);
    EXPECT_NE(heavy, nullptr);
    EXPECT_FALSE(text.DevanagariFile().empty());
  }
  EXPECT_EQ(log.Count("fallback-test-deva.ttf"), 1);
  EXPECT_EQ(log.Count("fallback-test-bold.ttf"), 1);

  // The Latin face missing too: any font found under the search directory serves.
  FontFiles latin;
  latin.regular = "/nonexistent/fallback-test-regular.ttf";
  latin.searchDir = "/usr/share/fonts/truetype/dejavu";
  TextRenderer found(latin);
  EXPECT_NE(found.RegularFile().find("/usr/share/fonts/truetype/dejavu/"), std::string::npos);
  Surface s(found.Render("Blue Team", Style(Font::kEnglish)));
  EXPECT_NE(s, nullptr);
  EXPECT_EQ(log.Count("fallback-test-regular.ttf"), 1);

  // A damaged file is no font either.
  const std::string damaged =
      testing::TempDir() + "/fallback-test-damaged-" + std::to_string(getpid()) + ".ttf";
  {
    std::ofstream out(damaged, std::ios::binary);
    out << "not a font at all, just some bytes";
  }
  FontFiles broken;
  broken.devanagari = damaged;
  TextRenderer mended(broken);
  EXPECT_NE(mended.DevanagariFile(), damaged);
  Surface hindi(mended.Render("nIlI $Im", Style(Font::kHindi)));
  EXPECT_NE(hindi, nullptr);
  EXPECT_EQ(log.Count(damaged), 1);
  std::remove(damaged.c_str());

  // No font anywhere: nothing is drawn, nothing breaks.
  FontFiles none;
  none.regular = "/nonexistent/fallback-test-none.ttf";
  none.bold = none.devanagari = none.regular;
  none.searchDir = "/nonexistent";
  TextRenderer blind(none);
  EXPECT_EQ(blind.Render("Blue Team", Style(Font::kEnglish)), nullptr);
  EXPECT_EQ(blind.Measure("bI@", Style(Font::kHindi)).x, 0);
  EXPECT_EQ(log.Count("fallback-test-none.ttf"), 1);
}

TEST(TextRenderer, SurvivesOddInput) {
  TextRenderer text;
  struct Case {
    std::string text;
    float size;
  };
  const Case cases[] = {
      {"\xFF\xFE broken \xC3", 32},  // not UTF-8
      {"tab\there", 32},
      {"tiny", 0},
      {"negative", -5},
      {"huge", 1e9f},
      {"nan", std::nanf("")},
      {std::string(3, '\0') + "nul", 32},
  };
  for (const Case& c : cases) {
    for (Font font : {Font::kEnglish, Font::kHindi}) {
      TextStyle style = Style(font, c.size);
      Surface s(text.Render(c.text, style));
      const SDL_Point size = text.Measure(c.text, style);
      ASSERT_NE(s, nullptr) << c.text;
      EXPECT_EQ(s->w, size.x);
      EXPECT_EQ(s->h, size.y);
    }
  }
}

}  // namespace
}  // namespace platform::sdl
