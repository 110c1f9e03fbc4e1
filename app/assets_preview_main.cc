// Writes what the project draws and synthesises to files a person can look at or listen to:
//   dorir29-assets-preview hindi FILE.tsv OUT.png   every Hindi string of the list, rendered
//   dorir29-assets-preview pictures OUT.png [CELL [NAME...]]   every picture (or those named)
//                                                   on one sheet, CELL pixels tall
//   dorir29-assets-preview picture NAME W H OUT.png  one picture at W x H pixels
//   dorir29-assets-preview sounds DIR               every effect as NAME.wav, its figures
//                                                   printed, and their waveforms in waves.png
#include <SDL.h>
#include <SDL_image.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "assets/pictures.h"
#include "assets/sounds.h"
#include "platform/sdl/text.h"

namespace {

struct SurfaceFree {
  void operator()(SDL_Surface* s) const { SDL_FreeSurface(s); }
};
using Surface = std::unique_ptr<SDL_Surface, SurfaceFree>;

Surface Blank(int w, int h, SDL_Color fill) {
  Surface s(SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_RGBA32));
  if (s) SDL_FillRect(s.get(), nullptr, SDL_MapRGBA(s->format, fill.r, fill.g, fill.b, fill.a));
  return s;
}

void Blit(SDL_Surface* label, SDL_Surface* onto, int x, int y) {
  if (label == nullptr) return;
  SDL_Rect at{x, y, label->w, label->h};
  SDL_BlitSurface(label, nullptr, onto, &at);
}

bool Save(SDL_Surface* s, const std::string& path) {
  if (IMG_SavePNG(s, path.c_str()) != 0) {
    std::fprintf(stderr, "cannot write %s: %s\n", path.c_str(), IMG_GetError());
    return false;
  }
  std::printf("wrote %s (%d x %d)\n", path.c_str(), s->w, s->h);
  return true;
}

// One numbered line per string; a line break shows as a bar, as in the reference picture.
int HindiSheet(const std::string& tsv, const std::string& out) {
  std::ifstream in(tsv);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", tsv.c_str());
    return 2;
  }
  std::vector<std::string> rows;
  std::string line;
  while (std::getline(in, line)) {
    const std::string cell = line.substr(0, line.find('\t'));
    std::string legacy;
    for (std::size_t i = 0; i < cell.size(); ++i) {
      const bool lineBreak = cell[i] == '\\' && i + 1 < cell.size() && cell[i + 1] == 'n';
      legacy += lineBreak ? '|' : cell[i];
      i += lineBreak ? 1 : 0;
    }
    rows.push_back(legacy);
  }
  // Numbers are joined to the converted fragments, as the game builds "bid 150" and the coin
  // message.
  if (rows.size() == 26) {
    rows[0] += "150";
    rows[24] += "500" + rows[25];
  }
  platform::sdl::TextRenderer text;
  platform::sdl::TextStyle hindi;
  hindi.font = platform::Font::kHindi;
  hindi.pixelSize = 28;
  hindi.color = {0, 0, 0, 1};
  hindi.align = platform::sdl::Align::kLeft;
  platform::sdl::TextStyle number = hindi;
  number.font = platform::Font::kEnglish;
  number.align = platform::sdl::Align::kRight;
  const int lineHeight = 40;
  Surface sheet =
      Blank(1100, lineHeight * static_cast<int>(rows.size()) + 16, {255, 255, 255, 255});
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const int y = 8 + lineHeight * static_cast<int>(i);
    const std::string n = std::to_string(i + 1) + ".";
    Surface num(text.Render(n, number));
    if (num) Blit(num.get(), sheet.get(), 48 - num->w, y);
    Surface label(text.Render(rows[i], hindi));
    Blit(label.get(), sheet.get(), 56, y);
  }
  return Save(sheet.get(), out) ? 0 : 1;
}

void PutLe(std::ofstream& out, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.put(static_cast<char>((v >> (8 * i)) & 0xFF));
}

bool WriteWav(const assets::Pcm& pcm, const std::string& path) {
  std::ofstream out(path, std::ios::binary);
  const auto data = static_cast<std::uint32_t>(pcm.samples.size() * 2);
  out.write("RIFF", 4);
  PutLe(out, 36 + data, 4);
  out.write("WAVEfmt ", 8);
  PutLe(out, 16, 4);
  PutLe(out, 1, 2);  // PCM
  PutLe(out, static_cast<std::uint32_t>(pcm.channels), 2);
  PutLe(out, static_cast<std::uint32_t>(pcm.sampleRate), 4);
  PutLe(out, static_cast<std::uint32_t>(pcm.sampleRate * pcm.channels * 2), 4);
  PutLe(out, static_cast<std::uint32_t>(pcm.channels * 2), 2);
  PutLe(out, 16, 2);
  out.write("data", 4);
  PutLe(out, data, 4);
  for (std::int16_t v : pcm.samples) PutLe(out, static_cast<std::uint16_t>(v), 2);
  return static_cast<bool>(out);
}

int Sounds(const std::string& dir) {
  const auto names = assets::SoundNames();
  const int rowH = 90, width = 1000;
  Surface waves = Blank(width, rowH * static_cast<int>(names.size()), {20, 24, 28, 255});
  std::printf("%-18s %8s %8s %9s %9s\n", "effect", "ms", "peak", "peak dB", "RMS dB");
  int row = 0;
  for (std::string_view name : names) {
    const assets::Pcm pcm = *assets::Synthesize(name);
    const std::string file = dir + "/" + std::string(name) + ".wav";
    if (!WriteWav(pcm, file)) {
      std::fprintf(stderr, "cannot write %s\n", file.c_str());
      return 1;
    }
    int peak = 0;
    double sum = 0;
    for (std::int16_t v : pcm.samples) {
      peak = std::max(peak, std::abs(int{v}));
      sum += static_cast<double>(v) * v;
    }
    const double rms = std::sqrt(sum / static_cast<double>(pcm.samples.size()));
    std::printf("%-18s %8.0f %8d %9.1f %9.1f\n", std::string(name).c_str(),
                1000.0 * static_cast<double>(pcm.samples.size()) / pcm.sampleRate, peak,
                20 * std::log10(peak / 32767.0), 20 * std::log10(rms / 32767.0));
    // One second across the picture: the envelope of each column's samples.
    const double perColumn = pcm.sampleRate / static_cast<double>(width);
    for (int x = 0; x < width; ++x) {
      const auto from = static_cast<std::size_t>(x * perColumn);
      const auto to = std::min(pcm.samples.size(), static_cast<std::size_t>((x + 1) * perColumn));
      int lo = 0, hi = 0;
      for (std::size_t i = from; i < to; ++i) {
        lo = std::min(lo, int{pcm.samples[i]});
        hi = std::max(hi, int{pcm.samples[i]});
      }
      const int mid = row * rowH + rowH / 2;
      SDL_Rect bar{x, mid - hi * (rowH / 2 - 4) / 32767, 1,
                   std::max(1, (hi - lo) * (rowH / 2 - 4) / 32767)};
      SDL_FillRect(waves.get(), &bar, SDL_MapRGBA(waves->format, 120, 210, 160, 255));
    }
    ++row;
  }
  return Save(waves.get(), dir + "/waves.png") ? 0 : 1;
}

// An assets::Image as a surface of its own pixels.
Surface FromImage(const assets::Image& image) {
  Surface s(
      SDL_CreateRGBSurfaceWithFormat(0, image.width, image.height, 32, SDL_PIXELFORMAT_RGBA32));
  if (!s) return s;
  for (int y = 0; y < image.height; ++y) {
    std::copy_n(&image.rgba[static_cast<std::size_t>(y) * image.width * 4], image.width * 4,
                static_cast<std::uint8_t*>(s->pixels) + y * s->pitch);
  }
  SDL_SetSurfaceBlendMode(s.get(), SDL_BLENDMODE_BLEND);
  return s;
}

int OnePicture(const std::string& name, int w, int h, const std::string& out) {
  const assets::Image image = assets::DrawPicture(name, w, h);
  if (image.width == 0) {
    std::fprintf(stderr, "unknown picture or size: %s %d x %d\n", name.c_str(), w, h);
    return 2;
  }
  Surface s = FromImage(image);
  return Save(s.get(), out) ? 0 : 1;
}

// Every picture at its natural aspect, CELL pixels tall (wide ones as wide as two cells), on
// felt-coloured ground with its name below.
int PictureSheet(const std::string& out, int cell, std::vector<std::string> names) {
  platform::sdl::TextRenderer text;
  platform::sdl::TextStyle style;
  style.pixelSize = 13;
  style.color = {1, 1, 1, 0.85f};
  const int pad = 10, label = 18;
  const int cellW = cell * 5 / 7 + pad;
  if (names.empty()) names = assets::PictureNames();
  for (const std::string& n : names) {
    if (!assets::NaturalSize(n)) {
      std::fprintf(stderr, "unknown picture: %s\n", n.c_str());
      return 2;
    }
  }
  const int columns = std::min<int>(8, static_cast<int>(names.size()));
  struct Placed {
    std::string name;
    int x, y, w, h;
  };
  std::vector<Placed> placed;
  int x = pad, y = pad, rowH = 0;
  for (const std::string& name : names) {
    const assets::PictureSize size = *assets::NaturalSize(name);
    int h = cell, w = static_cast<int>(std::lround(cell * size.width / size.height));
    const int maxW = 2 * cellW - pad;
    if (w > maxW) {
      w = maxW;
      h = static_cast<int>(std::lround(w * size.height / size.width));
    }
    const int span = w > cellW - pad ? 2 : 1;
    if (x + span * cellW > pad + columns * cellW) {
      x = pad;
      y += rowH + label + pad;
      rowH = 0;
    }
    placed.push_back({name, x + (span * cellW - pad - w) / 2, y, w, h});
    rowH = std::max(rowH, h);
    x += span * cellW;
  }
  const int height = y + rowH + label + pad;
  Surface sheet = Blank(pad + columns * cellW, height, {24, 92, 58, 255});
  for (const Placed& p : placed) {
    Surface pic = FromImage(assets::DrawPicture(p.name, p.w, p.h));
    Blit(pic.get(), sheet.get(), p.x, p.y);
    Surface name(text.Render(p.name, style));
    if (name) Blit(name.get(), sheet.get(), p.x + p.w / 2 - name->w / 2, p.y + p.h + 2);
  }
  return Save(sheet.get(), out) ? 0 : 1;
}

int Usage() {
  std::fprintf(stderr,
               "usage: dorir29-assets-preview hindi FILE.tsv OUT.png\n"
               "       dorir29-assets-preview pictures OUT.png [CELL [NAME...]]\n"
               "       dorir29-assets-preview picture NAME W H OUT.png\n"
               "       dorir29-assets-preview sounds DIR\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 3 && args[0] == "hindi") return HindiSheet(args[1], args[2]);
  if (args.size() == 2 && args[0] == "sounds") return Sounds(args[1]);
  if (args.size() >= 2 && args[0] == "pictures") {
    const int cell = args.size() >= 3 ? std::max(40, std::atoi(args[2].c_str())) : 196;
    return PictureSheet(
        args[1], cell,
        std::vector<std::string>(args.begin() + std::min<std::size_t>(3, args.size()), args.end()));
  }
  if (args.size() == 5 && args[0] == "picture") {
    return OnePicture(args[1], std::atoi(args[2].c_str()), std::atoi(args[3].c_str()), args[4]);
  }
  return Usage();
}
