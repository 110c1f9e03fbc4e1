#include "platform/sdl/text.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <set>
#include <system_error>

#include "platform/hindi.h"
#include "platform/log.h"
#include "platform/utf8.h"

namespace platform::sdl {
namespace {

// A window resize asks for many sizes in a row; the oldest opened sizes are closed past this.
constexpr std::size_t kMaxOpenFonts = 48;
constexpr int kMinPixels = 1;
constexpr int kMaxPixels = 1024;

// Each fallback is said once per process, however many renderers meet it.
void WarnOnce(const std::string& key, const std::string& line) {
  static std::mutex mutex;
  static std::set<std::string> said;
  std::lock_guard lock(mutex);
  if (said.insert(key).second) LogWarn(line);
}

// A file that is there but is no font counts as missing, so it is replaced like one.
bool Opens(const std::string& path) {
  std::error_code ec;
  if (path.empty() || !std::filesystem::is_regular_file(path, ec)) return false;
  TTF_Font* f = TTF_OpenFont(path.c_str(), 16);
  if (f == nullptr) return false;
  TTF_CloseFont(f);
  return true;
}

// A plain upright sans face reads best in labels; styled and symbol faces come last.
int Plainness(const std::string& path) {
  const std::string name = std::filesystem::path(path).filename().string();
  int score = name.find("Sans") != std::string::npos ? 0 : 1;
  for (const char* styled : {"Bold", "Italic", "Oblique", "Mono", "Math", "Condensed", "Light",
                             "Black", "Thin", "Serif"}) {
    if (name.find(styled) != std::string::npos) score += 2;
  }
  return score;
}

// Font files under `dir`, the plainest first and then by name, so the choice does not depend
// on the directory's order.
std::vector<std::string> FontFilesUnder(const std::string& dir) {
  std::vector<std::string> found;
  std::error_code ec;
  if (dir.empty() || !std::filesystem::is_directory(dir, ec)) return found;
  for (auto it = std::filesystem::recursive_directory_iterator(
           dir, std::filesystem::directory_options::skip_permission_denied, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    std::string ext = it->path().extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    if ((ext == ".ttf" || ext == ".otf") && it->is_regular_file(ec)) {
      found.push_back(it->path().string());
    }
  }
  std::sort(found.begin(), found.end());
  std::stable_sort(found.begin(), found.end(), [](const std::string& a, const std::string& b) {
    return Plainness(a) < Plainness(b);
  });
  return found;
}

// Opens the file just to ask whether it draws `probe`.
bool Provides(const std::string& path, char32_t probe) {
  TTF_Font* f = TTF_OpenFont(path.c_str(), 16);
  if (f == nullptr) return false;
  const bool has = TTF_GlyphIsProvided32(f, probe) != 0;
  TTF_CloseFont(f);
  return has;
}

bool IsDevanagari(char32_t c) {
  return (c >= 0x0900 && c <= 0x097F) || (c >= 0xA8E0 && c <= 0xA8FF) ||
         (c >= 0x1CD0 && c <= 0x1CFF) || c == 0x200C || c == 0x200D || c == 0x25CC;
}

bool IsSpace(char32_t c) { return c == ' ' || c == 0xA0 || c == '\t'; }

std::uint32_t Key(int face, int pixels, bool bold) {
  return (static_cast<std::uint32_t>(pixels) << 2) | (static_cast<std::uint32_t>(face) << 1) |
         (bold ? 1u : 0u);
}

std::uint8_t ToByte(float v) {
  return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f));
}

}  // namespace

TextRenderer::TextRenderer() : TextRenderer(FontFiles{}) {}

TextRenderer::TextRenderer(FontFiles files) : files_(std::move(files)) {
  if (TTF_Init() != 0) {
    WarnOnce("ttf-init", std::string("Text cannot be drawn: ") + TTF_GetError());
    return;
  }
  ttfReady_ = true;
  const std::vector<std::string>* any = nullptr;
  std::vector<std::string> listed;
  auto candidates = [&]() -> const std::vector<std::string>& {
    if (any == nullptr) {
      listed = FontFilesUnder(files_.searchDir);
      any = &listed;
    }
    return *any;
  };

  if (Opens(files_.regular)) {
    regular_ = files_.regular;
  } else {
    for (const std::string& f : candidates()) {
      if (Provides(f, U'A')) {
        regular_ = f;
        break;
      }
    }
    WarnOnce("font:" + files_.regular,
             "Font missing or unreadable: " + files_.regular + "; English text uses " +
                 (regular_.empty() ? std::string("no font and is not drawn") : regular_));
  }
  if (Opens(files_.bold)) {
    bold_ = files_.bold;
  } else if (!regular_.empty()) {
    WarnOnce("font:" + files_.bold, "Font missing or unreadable: " + files_.bold +
                                        "; bold text is drawn emboldened from " + regular_);
  }
  if (Opens(files_.devanagari)) {
    devanagari_ = files_.devanagari;
  } else {
    for (const std::string& f : candidates()) {
      if (Provides(f, U'\u0915')) {
        devanagari_ = f;
        break;
      }
    }
    if (devanagari_.empty()) devanagari_ = regular_;
    WarnOnce("font:" + files_.devanagari,
             "Font missing or unreadable: " + files_.devanagari + "; Hindi text uses " +
                 (devanagari_.empty() ? std::string("no font and is not drawn") : devanagari_));
  }
}

TextRenderer::~TextRenderer() {
  for (auto& [key, cached] : fonts_) TTF_CloseFont(cached.font);
  if (ttfReady_) TTF_Quit();
}

TTF_Font* TextRenderer::FontFor(Face face, int pixels, bool bold) {
  const std::uint32_t key = Key(static_cast<int>(face), pixels, bold);
  if (auto it = fonts_.find(key); it != fonts_.end()) {
    uses_.splice(uses_.end(), uses_, it->second.use);
    return it->second.font;
  }
  const bool ownBold = bold && face == Face::kLatin && !bold_.empty();
  const std::string& file = face == Face::kDevanagari ? devanagari_ : ownBold ? bold_ : regular_;
  if (file.empty()) return nullptr;
  TTF_Font* font = TTF_OpenFont(file.c_str(), pixels);
  if (font == nullptr) {
    WarnOnce("open:" + file, "Font cannot be opened: " + file + ": " + TTF_GetError());
    return nullptr;
  }
  if (bold && !ownBold) TTF_SetFontStyle(font, TTF_STYLE_BOLD);
  TTF_SetFontHinting(font, TTF_HINTING_LIGHT);
  TTF_SetFontDirection(font, TTF_DIRECTION_LTR);
  // Without the script HarfBuzz does not reorder or join Devanagari.
  if (face == Face::kDevanagari) TTF_SetFontScriptName(font, "Deva");
  if (fonts_.size() >= kMaxOpenFonts) {
    const std::uint32_t oldest = uses_.front();
    uses_.pop_front();
    TTF_CloseFont(fonts_[oldest].font);
    fonts_.erase(oldest);
  }
  uses_.push_back(key);
  fonts_[key] = CachedFont{font, std::prev(uses_.end())};
  return font;
}

// Devanagari in its font, everything else in the Latin one; spaces stay with the run before
// them (or the first run, at the start of a line).
std::vector<TextRenderer::Run> TextRenderer::SplitRuns(std::string_view unicode) const {
  std::vector<Run> runs;
  std::string pendingSpaces;
  std::size_t pos = 0;
  while (pos < unicode.size()) {
    char32_t c = NextCodePoint(unicode, pos);
    if (c == kNotUtf8) c = 0xFFFD;
    if (IsSpace(c)) {
      if (runs.empty()) {
        AppendUtf8(pendingSpaces, c == '\t' ? U' ' : c);
      } else {
        AppendUtf8(runs.back().utf8, c == '\t' ? U' ' : c);
      }
      continue;
    }
    if (c < 0x20 || c == 0x7F) continue;  // control characters draw nothing
    const Face face = IsDevanagari(c) ? Face::kDevanagari : Face::kLatin;
    if (runs.empty() || runs.back().face != face) {
      runs.push_back(Run{face, std::move(pendingSpaces), 0});
      pendingSpaces.clear();
    }
    AppendUtf8(runs.back().utf8, c);
  }
  if (runs.empty() && !pendingSpaces.empty()) runs.push_back(Run{Face::kLatin, pendingSpaces, 0});
  return runs;
}

int TextRenderer::RunsWidth(std::vector<Run>& runs, int pixels, bool bold) {
  int total = 0;
  for (Run& r : runs) {
    int w = 0, h = 0;
    TTF_Font* font = FontFor(r.face, pixels, bold);
    if (font != nullptr && TTF_SizeUTF8(font, r.utf8.c_str(), &w, &h) == 0) r.width = w;
    total += r.width;
  }
  return total;
}

bool TextRenderer::Lay(std::string_view text, const TextStyle& style, Layout& out) {
  if (!ttfReady_ || text.empty()) return false;
  const int pixels = std::clamp(
      static_cast<int>(std::lround(std::isfinite(style.pixelSize) ? style.pixelSize : 0)),
      kMinPixels, kMaxPixels);
  const std::string unicode =
      style.font == platform::Font::kHindi ? HindiToUnicode(text) : std::string(text);

  // The block's metrics come from every face the style may draw in, so a Hindi label keeps
  // its height whether or not a run of Latin letters is in it.
  bool devanagari = style.font == platform::Font::kHindi;
  if (!devanagari) {
    std::size_t pos = 0;
    while (pos < unicode.size() && !devanagari)
      devanagari = IsDevanagari(NextCodePoint(unicode, pos));
  }
  int ascent = 0, descent = 0, skip = 0;
  bool anyFont = false;
  for (Face face : {Face::kLatin, Face::kDevanagari}) {
    if (face == Face::kDevanagari && !devanagari) continue;
    TTF_Font* f = FontFor(face, pixels, style.bold);
    if (f == nullptr) continue;
    anyFont = true;
    ascent = std::max(ascent, TTF_FontAscent(f));
    descent = std::max(descent, -TTF_FontDescent(f));
    skip = std::max(skip, TTF_FontLineSkip(f));
  }
  if (!anyFont) return false;

  out = Layout{};
  out.ascent = ascent;
  out.lineSkip = std::max(skip, ascent + descent);
  std::size_t start = 0;
  while (start <= unicode.size()) {
    std::size_t end = unicode.find('\n', start);
    if (end == std::string::npos) end = unicode.size();
    std::string_view para(unicode.data() + start, end - start);
    if (!para.empty() && para.back() == '\r') para.remove_suffix(1);
    if (style.wrapWidthPx <= 0) {
      Line line{SplitRuns(para), 0};
      line.width = RunsWidth(line.runs, pixels, style.bold);
      out.lines.push_back(std::move(line));
    } else {
      // Greedy at spaces; a word wider than the limit stands alone on its line.
      std::string current;
      Line fitted;
      std::size_t w = 0;
      bool first = true;
      while (w <= para.size()) {
        std::size_t we = para.find(' ', w);
        if (we == std::string_view::npos) we = para.size();
        const std::string_view word = para.substr(w, we - w);
        w = we + 1;
        if (word.empty() && !first) continue;
        std::string candidate = first ? std::string(word) : current + " " + std::string(word);
        Line trial{SplitRuns(candidate), 0};
        trial.width = RunsWidth(trial.runs, pixels, style.bold);
        if (first || trial.width <= style.wrapWidthPx) {
          current = std::move(candidate);
          fitted = std::move(trial);
          first = false;
        } else {
          out.lines.push_back(std::move(fitted));
          current = std::string(word);
          fitted = Line{SplitRuns(current), 0};
          fitted.width = RunsWidth(fitted.runs, pixels, style.bold);
        }
      }
      out.lines.push_back(std::move(fitted));
    }
    start = end + 1;
  }
  for (const Line& l : out.lines) out.width = std::max(out.width, l.width);
  const int n = static_cast<int>(out.lines.size());
  out.height = (n - 1) * out.lineSkip + ascent + descent;
  return out.width > 0 && out.height > 0;
}

SDL_Point TextRenderer::Measure(std::string_view text, const TextStyle& style) {
  Layout layout;
  if (!Lay(text, style, layout)) return {0, 0};
  return {layout.width, layout.height};
}

SDL_Surface* TextRenderer::Render(std::string_view text, const TextStyle& style) {
  Layout layout;
  if (!Lay(text, style, layout)) return nullptr;
  SDL_Surface* out =
      SDL_CreateRGBSurfaceWithFormat(0, layout.width, layout.height, 32, SDL_PIXELFORMAT_RGBA32);
  if (out == nullptr) return nullptr;
  SDL_SetSurfaceBlendMode(out, SDL_BLENDMODE_BLEND);
  const std::uint8_t r = ToByte(style.color.r), g = ToByte(style.color.g),
                     b = ToByte(style.color.b);
  const float alpha = std::clamp(style.color.a, 0.0f, 1.0f);
  // Coverage first (runs of one label never differ in colour), colour and opacity last.
  std::vector<std::uint8_t> coverage(static_cast<std::size_t>(layout.width) * layout.height, 0);
  const int pixels = std::clamp(
      static_cast<int>(std::lround(std::isfinite(style.pixelSize) ? style.pixelSize : 0)),
      kMinPixels, kMaxPixels);
  for (std::size_t li = 0; li < layout.lines.size(); ++li) {
    const Line& line = layout.lines[li];
    int x = 0;
    if (style.align == Align::kCenter) x = (layout.width - line.width) / 2;
    if (style.align == Align::kRight) x = layout.width - line.width;
    const int top = static_cast<int>(li) * layout.lineSkip;
    for (const Run& run : line.runs) {
      TTF_Font* font = FontFor(run.face, pixels, style.bold);
      SDL_Surface* glyphs = font == nullptr ? nullptr
                                            : TTF_RenderUTF8_Blended(font, run.utf8.c_str(),
                                                                     SDL_Color{255, 255, 255, 255});
      if (glyphs != nullptr) {
        SDL_Surface* argb = glyphs->format->format == SDL_PIXELFORMAT_ARGB8888
                                ? glyphs
                                : SDL_ConvertSurfaceFormat(glyphs, SDL_PIXELFORMAT_ARGB8888, 0);
        if (argb != nullptr && SDL_LockSurface(argb) == 0) {
          const int y0 = top + layout.ascent - TTF_FontAscent(font);
          for (int sy = 0; sy < argb->h; ++sy) {
            const int dy = y0 + sy;
            if (dy < 0 || dy >= layout.height) continue;
            const auto* row = reinterpret_cast<const std::uint32_t*>(
                static_cast<const std::uint8_t*>(argb->pixels) + sy * argb->pitch);
            std::uint8_t* dst = &coverage[static_cast<std::size_t>(dy) * layout.width];
            for (int sx = 0; sx < argb->w; ++sx) {
              const int dx = x + sx;
              if (dx < 0 || dx >= layout.width) continue;
              const unsigned a = row[sx] >> 24;
              const unsigned d = dst[dx];
              dst[dx] = static_cast<std::uint8_t>(a + d - (a * d + 127) / 255);
            }
          }
          SDL_UnlockSurface(argb);
        }
        if (argb != glyphs) SDL_FreeSurface(argb);
        SDL_FreeSurface(glyphs);
      }
      x += run.width;
    }
  }
  SDL_LockSurface(out);
  for (int y = 0; y < layout.height; ++y) {
    auto* px = static_cast<std::uint8_t*>(out->pixels) + y * out->pitch;
    const std::uint8_t* cov = &coverage[static_cast<std::size_t>(y) * layout.width];
    for (int xx = 0; xx < layout.width; ++xx) {
      px[4 * xx + 0] = r;
      px[4 * xx + 1] = g;
      px[4 * xx + 2] = b;
      px[4 * xx + 3] = static_cast<std::uint8_t>(std::lround(cov[xx] * alpha));
    }
  }
  SDL_UnlockSurface(out);
  return out;
}

}  // namespace platform::sdl
