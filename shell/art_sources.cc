#include "shell/art_sources.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <string>

#if __has_include("assets/pictures.h")
#include "assets/pictures.h"
#define DORIR29_HAVE_PICTURES 1
#endif

namespace shell {

#if DORIR29_HAVE_PICTURES
platform::sdl::Scene::SizeOf PictureSizes() {
  return [](std::string_view name) -> std::optional<std::pair<float, float>> {
    auto s = assets::NaturalSize(name);
    if (!s) return std::nullopt;
    return std::pair{s->width, s->height};
  };
}

platform::sdl::PictureRasterizer PictureSource() {
  return [](std::string_view name, int w, int h,
            const std::vector<std::pair<std::string, float>>& params, platform::sdl::Rgba& out) {
    if (!assets::NaturalSize(name)) return false;
    std::map<std::string, float, std::less<>> p(params.begin(), params.end());
    assets::Image img = assets::DrawPicture(name, w, h, p);
    if (img.width <= 0 || img.height <= 0) return false;
    out.width = img.width;
    out.height = img.height;
    out.pixels = std::move(img.rgba);
    return true;
  };
}
#else
// Until the art lands: plain rounded shapes in a colour of the name.
platform::sdl::Scene::SizeOf PictureSizes() {
  return [](std::string_view name) -> std::optional<std::pair<float, float>> {
    if (name.rfind("card_", 0) == 0 || name == "card_back" || name == "BackCard" ||
        name.rfind("Trump", 0) == 0 || name == "NoTrump") {
      return std::pair{2.5f, 3.5f};
    }
    return std::pair{1.0f, 1.0f};
  };
}

platform::sdl::PictureRasterizer PictureSource() {
  return [](std::string_view name, int w, int h, const std::vector<std::pair<std::string, float>>&,
            platform::sdl::Rgba& out) {
    std::uint32_t hsh = 2166136261u;
    for (char c : name) hsh = (hsh ^ static_cast<unsigned char>(c)) * 16777619u;
    std::uint8_t r = 60 + hsh % 160, g = 60 + (hsh >> 8) % 160, b = 60 + (hsh >> 16) % 160;
    std::uint8_t a = 255;
    if (name == "felt") r = 20, g = 90, b = 55;
    if (name.rfind("card_", 0) == 0) r = g = b = 245;
    if (name == "backdrop") r = g = b = 255;
    out.width = w;
    out.height = h;
    out.pixels.assign(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4, 0);
    const float rad = std::min(w, h) * 0.12f;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const float dx = std::max({0.0f, rad - x, x - (w - 1 - rad)});
        const float dy = std::max({0.0f, rad - y, y - (h - 1 - rad)});
        const float cover = std::clamp(rad + 0.5f - std::sqrt(dx * dx + dy * dy), 0.0f, 1.0f);
        std::uint8_t* p = &out.pixels[(static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)) * 4];
        p[0] = r;
        p[1] = g;
        p[2] = b;
        p[3] = static_cast<std::uint8_t>(a * cover);
      }
    }
    return true;
  };
}
#endif

platform::sdl::LabelRasterizer LabelSource(platform::sdl::TextRenderer& text) {
  return [&text](const platform::sdl::LabelRequest& r) -> SDL_Surface* {
    platform::sdl::TextStyle style;
    style.font = r.font;
    style.pixelSize = r.pixelSize;
    style.bold = r.bold;
    style.align = r.align < 0   ? platform::sdl::Align::kLeft
                  : r.align > 0 ? platform::sdl::Align::kRight
                                : platform::sdl::Align::kCenter;
    style.wrapWidthPx = r.wrapWidthPx;
    return text.Render(r.text, style);
  };
}

}  // namespace shell
