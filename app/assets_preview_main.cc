// Writes what the project draws and synthesises to files a person can look at or listen to:
//   dorir29-assets-preview hindi FILE.tsv OUT.png   every Hindi string of the list, rendered
#include <SDL.h>
#include <SDL_image.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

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

int Usage() {
  std::fprintf(stderr, "usage: dorir29-assets-preview hindi FILE.tsv OUT.png\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 3 && args[0] == "hindi") return HindiSheet(args[1], args[2]);
  return Usage();
}
