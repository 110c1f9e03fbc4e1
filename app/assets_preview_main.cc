// Writes what the project draws and synthesises to files a person can look at or listen to:
//   dorir29-assets-preview hindi FILE.tsv OUT.png   every Hindi string of the list, rendered
//   dorir29-assets-preview sounds DIR               every effect as NAME.wav, its figures
//                                                   printed, and their waveforms in waves.png
#include <SDL.h>
#include <SDL_image.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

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

int Usage() {
  std::fprintf(stderr,
               "usage: dorir29-assets-preview hindi FILE.tsv OUT.png\n"
               "       dorir29-assets-preview sounds DIR\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 3 && args[0] == "hindi") return HindiSheet(args[1], args[2]);
  if (args.size() == 2 && args[0] == "sounds") return Sounds(args[1]);
  return Usage();
}
