#include "platform/sdl/sdl_views.h"

#include <SDL_image.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "platform/log.h"

namespace platform::sdl {

namespace {

constexpr std::size_t kTextureBudget = 160u << 20;  // bytes of textures kept before eviction
constexpr std::uint64_t kEvictAfterFrames = 600;
constexpr float kShakeSeconds = 0.3f;

double NowMs() {
  using namespace std::chrono;
  return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

std::uint8_t ToByte(float v) {
  return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f));
}

}  // namespace

bool InitVideo(std::string* error) {
  if (SDL_WasInit(SDL_INIT_VIDEO) != 0) return true;
  SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
  SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
    if (error != nullptr) *error = std::string("cannot start SDL video: ") + SDL_GetError();
    return false;
  }
  return true;
}

std::unique_ptr<SdlViews> SdlViews::Open(const WindowOptions& options, Scene::SizeOf sizeOf,
                                         PictureRasterizer pictures, LabelRasterizer labels,
                                         std::string* error) {
  if (!InitVideo(error)) return nullptr;
  // Linear filtering: pictures are drawn near their own size, rotated cards stay smooth.
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "1");
  Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
  flags |= options.hidden ? SDL_WINDOW_HIDDEN : SDL_WINDOW_SHOWN;
  SDL_Window* window = SDL_CreateWindow(options.title.c_str(), SDL_WINDOWPOS_CENTERED,
                                        SDL_WINDOWPOS_CENTERED, options.width, options.height,
                                        flags);
  if (window == nullptr) {
    if (error != nullptr) *error = std::string("cannot open a window: ") + SDL_GetError();
    return nullptr;
  }
  SDL_SetWindowMinimumSize(window, 480, 270);
  Uint32 rflags = SDL_RENDERER_ACCELERATED | SDL_RENDERER_TARGETTEXTURE;
  if (options.vsync) rflags |= SDL_RENDERER_PRESENTVSYNC;
  SDL_Renderer* renderer = SDL_CreateRenderer(window, -1, rflags);
  if (renderer == nullptr) {
    LogWarn(std::string("no accelerated renderer (") + SDL_GetError() + "); drawing in software");
    renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
  }
  if (renderer == nullptr) {
    if (error != nullptr) *error = std::string("cannot create a renderer: ") + SDL_GetError();
    SDL_DestroyWindow(window);
    return nullptr;
  }
  SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_BLEND);
  return std::unique_ptr<SdlViews>(new SdlViews(window, renderer, std::move(sizeOf),
                                                std::move(pictures), std::move(labels)));
}

SdlViews::SdlViews(SDL_Window* window, SDL_Renderer* renderer, Scene::SizeOf sizeOf,
                   PictureRasterizer pictures, LabelRasterizer labels)
    : scene_(std::move(sizeOf)),
      window_(window),
      renderer_(renderer),
      pictures_(std::move(pictures)),
      labels_(std::move(labels)) {
  SDL_RendererInfo info;
  if (SDL_GetRendererInfo(renderer_, &info) == 0) rendererName_ = info.name;
}

SdlViews::~SdlViews() {
  for (auto& [key, entry] : pictureCache_) {
    for (Texture& t : entry.sizes) SDL_DestroyTexture(t.texture);
  }
  for (auto& [key, t] : labelCache_) SDL_DestroyTexture(t.texture);
  if (backdrop_.texture != nullptr) SDL_DestroyTexture(backdrop_.texture);
  SDL_DestroyRenderer(renderer_);
  SDL_DestroyWindow(window_);
}

ScreenSpace SdlViews::Screen() const {
  int w = 0, h = 0;
  SDL_GetRendererOutputSize(renderer_, &w, &h);
  return ScreenSpace(static_cast<float>(std::max(w, 1)), static_cast<float>(std::max(h, 1)));
}

Vec3 SdlViews::WindowToPixels(float x, float y) const {
  int ww = 1, wh = 1, dw = 1, dh = 1;
  SDL_GetWindowSize(window_, &ww, &wh);
  SDL_GetRendererOutputSize(renderer_, &dw, &dh);
  return {x * static_cast<float>(dw) / static_cast<float>(std::max(ww, 1)),
          y * static_cast<float>(dh) / static_cast<float>(std::max(wh, 1)), 0};
}

Vec3 SdlViews::PixelsToWindow(Vec3 p) const {
  int ww = 1, wh = 1, dw = 1, dh = 1;
  SDL_GetWindowSize(window_, &ww, &wh);
  SDL_GetRendererOutputSize(renderer_, &dw, &dh);
  return {p.x * static_cast<float>(ww) / static_cast<float>(std::max(dw, 1)),
          p.y * static_cast<float>(wh) / static_cast<float>(std::max(dh, 1)), 0};
}

void SdlViews::ToggleFullscreen() {
  const bool full = (SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0;
  SDL_SetWindowFullscreen(window_, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
  OnResized();
}

void SdlViews::SetBackdrop(std::string_view picture) {
  backdropName_ = std::string(picture);
  OnResized();
}

void SdlViews::SetIcon(const Rgba& icon) {
  if (icon.width <= 0 || icon.height <= 0) return;
  SDL_Surface* s = SDL_CreateRGBSurfaceWithFormatFrom(
      const_cast<std::uint8_t*>(icon.pixels.data()), icon.width, icon.height, 32, icon.width * 4,
      SDL_PIXELFORMAT_RGBA32);
  if (s == nullptr) return;
  SDL_SetWindowIcon(window_, s);
  SDL_FreeSurface(s);
}

void SdlViews::OnResized() {
  drawnRevision_ = 0;  // the next frame is drawn whatever else changed
}

void SdlViews::Vibrate() {
  shakeLeft_ = kShakeSeconds;
  drawnRevision_ = 0;
}

void SdlViews::Advance(double dt) {
  scene_.Advance(dt);
  if (shakeLeft_ > 0) {
    shakeLeft_ = std::max(0.0f, shakeLeft_ - static_cast<float>(dt));
    drawnRevision_ = 0;  // one more frame puts the table back in place
  }
}

bool SdlViews::NeedsFrame() const {
  return drawnRevision_ != scene_.Revision() || scene_.Animating() || shakeLeft_ > 0;
}

double SdlViews::NextWake() const {
  if (shakeLeft_ > 0) return 0;
  return scene_.NextTweenStart();
}

std::size_t SdlViews::TextureCount() const {
  std::size_t n = labelCache_.size();
  for (const auto& [key, entry] : pictureCache_) n += entry.sizes.size();
  return n;
}

SDL_Texture* SdlViews::Upload(const Rgba& image) {
  SDL_Texture* t = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGBA32, SDL_TEXTUREACCESS_STATIC,
                                     image.width, image.height);
  if (t == nullptr) return nullptr;
  SDL_UpdateTexture(t, nullptr, image.pixels.data(), image.width * 4);
  SDL_SetTextureBlendMode(t, SDL_BLENDMODE_BLEND);
  textureBytes_ += static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4;
  return t;
}

SDL_Texture* SdlViews::Upload(SDL_Surface* surface) {
  SDL_Texture* t = SDL_CreateTextureFromSurface(renderer_, surface);
  if (t == nullptr) return nullptr;
  SDL_SetTextureBlendMode(t, SDL_BLENDMODE_BLEND);
  textureBytes_ += static_cast<std::size_t>(surface->w) * static_cast<std::size_t>(surface->h) * 4;
  return t;
}

SdlViews::Texture* SdlViews::PictureTexture(const Node& n, float pixelsW, float pixelsH) {
  if (!pictures_) return nullptr;
  const int wantW = std::clamp(static_cast<int>(std::ceil(pixelsW)), 1, 4096);
  const int wantH = std::clamp(static_cast<int>(std::ceil(pixelsH)), 1, 4096);
  keyScratch_ = n.picture;
  for (const auto& [k, v] : n.params) {
    keyScratch_ += '|';
    keyScratch_ += k;
    keyScratch_ += '=';
    keyScratch_ += std::to_string(std::lround(v * 1024));
  }
  PictureEntry& entry = pictureCache_[keyScratch_];
  // The smallest texture at least this big and not so much bigger that it would alias.
  Texture* best = nullptr;
  for (Texture& t : entry.sizes) {
    const bool fits = t.w >= wantW * 0.97f && t.h >= wantH * 0.97f && t.w <= wantW * 2.2f &&
                      t.h <= wantH * 2.2f;
    if (fits && (best == nullptr || t.w < best->w)) best = &t;
  }
  if (best == nullptr) {
    Rgba image;
    // A little headroom, so a card that grows a few percent keeps its texture.
    const int w = std::min(4096, static_cast<int>(std::ceil(wantW * 1.05f)));
    const int h = std::min(4096, static_cast<int>(std::ceil(wantH * 1.05f)));
    if (!pictures_(n.picture, w, h, n.params, image) || image.width <= 0 || image.height <= 0) {
      return nullptr;
    }
    Texture t;
    t.texture = Upload(image);
    if (t.texture == nullptr) return nullptr;
    t.w = image.width;
    t.h = image.height;
    entry.sizes.push_back(t);
    best = &entry.sizes.back();
  }
  best->lastUsed = frames_;
  return best;
}

SdlViews::Texture* SdlViews::LabelTexture(const Node& n, float pixelSize, int wrapPx) {
  if (!labels_ || n.text.empty()) return nullptr;
  const float px = std::clamp(std::round(pixelSize * 2) / 2, 4.0f, 400.0f);
  keyScratch_ = n.text;
  keyScratch_ += '\x1f';
  keyScratch_ += std::to_string(static_cast<int>(n.textFont));
  keyScratch_ += n.style.bold ? 'b' : 'r';
  keyScratch_ += std::to_string(n.style.align);
  keyScratch_ += '/';
  keyScratch_ += std::to_string(wrapPx);
  keyScratch_ += '/';
  keyScratch_ += std::to_string(static_cast<int>(px * 2));
  auto it = labelCache_.find(keyScratch_);
  if (it == labelCache_.end()) {
    LabelRequest req{n.text, n.textFont, px, n.style.bold, n.style.align, wrapPx};
    SDL_Surface* s = labels_(req);
    if (s == nullptr) return nullptr;
    Texture t;
    t.texture = Upload(s);
    t.w = s->w;
    t.h = s->h;
    SDL_FreeSurface(s);
    if (t.texture == nullptr) return nullptr;
    it = labelCache_.emplace(keyScratch_, t).first;
  }
  it->second.lastUsed = frames_;
  return &it->second;
}

void SdlViews::DrawQuad(SDL_Texture* texture, const Affine& m, float x0, float y0, float x1,
                        float y1, Color c, Vec3 shift) {
  const SDL_Color col{ToByte(c.r), ToByte(c.g), ToByte(c.b), ToByte(c.a)};
  if (col.a == 0) return;
  const Vec3 corners[4] = {m.Apply({x0, y1, 0}), m.Apply({x1, y1, 0}), m.Apply({x1, y0, 0}),
                           m.Apply({x0, y0, 0})};
  static constexpr float kU[4] = {0, 1, 1, 0};
  static constexpr float kV[4] = {0, 0, 1, 1};
  SDL_Vertex v[4];
  for (int i = 0; i < 4; ++i) {
    v[i].position = {corners[i].x + shift.x, corners[i].y + shift.y};
    v[i].color = col;
    v[i].tex_coord = {kU[i], kV[i]};
  }
  static constexpr int kIndices[6] = {0, 1, 2, 0, 2, 3};
  SDL_RenderGeometry(renderer_, texture, v, 4, kIndices, 6);
}

void SdlViews::DrawBackdrop() {
  if (backdropName_.empty() || !pictures_) return;
  int w = 0, h = 0;
  SDL_GetRendererOutputSize(renderer_, &w, &h);
  if (backdrop_.texture == nullptr || backdrop_.w != w || backdrop_.h != h) {
    Rgba image;
    if (pictures_(backdropName_, w, h, {}, image) && image.width > 0) {
      if (backdrop_.texture != nullptr) {
        SDL_DestroyTexture(backdrop_.texture);
        textureBytes_ -= static_cast<std::size_t>(backdrop_.w) * static_cast<std::size_t>(backdrop_.h) * 4;
      }
      backdrop_.texture = Upload(image);
      backdrop_.w = image.width;
      backdrop_.h = image.height;
    }
  }
  if (backdrop_.texture == nullptr) return;
  // As geometry, like everything else drawn, so the renderer's batch keeps one kind of call.
  const float fw = static_cast<float>(w), fh = static_cast<float>(h);
  const SDL_Color white{255, 255, 255, 255};
  const SDL_Vertex v[4] = {{{0, 0}, white, {0, 0}}, {{fw, 0}, white, {1, 0}},
                           {{fw, fh}, white, {1, 1}}, {{0, fh}, white, {0, 1}}};
  static constexpr int kIndices[6] = {0, 1, 2, 0, 2, 3};
  SDL_RenderGeometry(renderer_, backdrop_.texture, v, 4, kIndices, 6);
}

void SdlViews::Draw(bool present) {
  const double t0 = NowMs();
  const ScreenSpace screen = Screen();
  scene_.Layout(screen);
  const double t1 = NowMs();

  Vec3 shift;
  if (shakeLeft_ > 0) {
    const float amp = 9.0f * screen.CanvasScale() * (shakeLeft_ / kShakeSeconds);
    shakeSeed_ ^= shakeSeed_ << 13;
    shakeSeed_ ^= shakeSeed_ >> 17;
    shakeSeed_ ^= shakeSeed_ << 5;
    const float a = static_cast<float>(shakeSeed_ % 6283) / 1000.0f;
    shift = {std::cos(a) * amp, std::sin(a) * amp, 0};
  }
  SDL_SetRenderDrawColor(renderer_, 12, 40, 28, 255);
  SDL_RenderClear(renderer_);
  DrawBackdrop();
  const float sw = screen.Width(), sh = screen.Height();
  // Whether a box of the item lies wholly off the window (the cards waiting above the table).
  auto offWindow = [sw, sh](const Affine& m, float x0, float y0, float x1, float y1) {
    const Vec3 c[4] = {m.Apply({x0, y0, 0}), m.Apply({x1, y0, 0}), m.Apply({x1, y1, 0}),
                       m.Apply({x0, y1, 0})};
    float minX = c[0].x, maxX = c[0].x, minY = c[0].y, maxY = c[0].y;
    for (const Vec3& p : c) {
      minX = std::min(minX, p.x);
      maxX = std::max(maxX, p.x);
      minY = std::min(minY, p.y);
      maxY = std::max(maxY, p.y);
    }
    return maxX < 0 || minX > sw || maxY < 0 || minY > sh;
  };
  for (const DrawItem& item : scene_.DrawList()) {
    const Node* n = scene_.Get(item.id);
    if (n == nullptr) continue;
    if (!n->picture.empty()) {
      const float w = n->BoxW(), h = n->BoxH();
      if (w > 0 && h > 0 && n->tint.a > 0.002f &&
          !offWindow(item.toScreen, -w / 2, -h / 2, w / 2, h / 2)) {
        if (Texture* t = PictureTexture(*n, w * item.restPixels, h * item.restPixels)) {
          DrawQuad(t->texture, item.toScreen, -w / 2, -h / 2, w / 2, h / 2, n->tint, shift);
        }
      }
    }
    if (!n->text.empty()) {
      const Color c{n->style.color.r * n->tint.r, n->style.color.g * n->tint.g,
                    n->style.color.b * n->tint.b, n->style.color.a * n->tint.a};
      if (c.a <= 0.002f) continue;
      const float rest = std::max(item.restPixels, 1e-6f);
      const int wrapPx = n->style.wrapWidth > 0
                             ? static_cast<int>(std::lround(n->style.wrapWidth * rest))
                             : 0;
      if (Texture* t = LabelTexture(*n, n->style.size * rest, wrapPx)) {
        const float tw = static_cast<float>(t->w) / rest, th = static_cast<float>(t->h) / rest;
        const float box = n->width > 0 ? n->width : tw;
        float x0 = -tw / 2;
        if (n->style.align < 0) x0 = -box / 2;
        if (n->style.align > 0) x0 = box / 2 - tw;
        DrawQuad(t->texture, item.toScreen, x0, -th / 2, x0 + tw, th / 2, c, shift);
      }
    }
  }
  const double t2 = NowMs();
  drawnRevision_ = scene_.Revision();
  ++frames_;
  if (present) SDL_RenderPresent(renderer_);
  const double t3 = NowMs();
  last_ = {t1 - t0, t2 - t1, t3 - t2};
  if (textureBytes_ > kTextureBudget) Evict();
}

void SdlViews::Evict() {
  for (auto it = labelCache_.begin(); it != labelCache_.end();) {
    if (frames_ - it->second.lastUsed > kEvictAfterFrames) {
      textureBytes_ -= static_cast<std::size_t>(it->second.w) * static_cast<std::size_t>(it->second.h) * 4;
      SDL_DestroyTexture(it->second.texture);
      it = labelCache_.erase(it);
    } else {
      ++it;
    }
  }
  for (auto& [key, entry] : pictureCache_) {
    std::erase_if(entry.sizes, [this](Texture& t) {
      if (frames_ - t.lastUsed <= kEvictAfterFrames) return false;
      textureBytes_ -= static_cast<std::size_t>(t.w) * static_cast<std::size_t>(t.h) * 4;
      SDL_DestroyTexture(t.texture);
      return true;
    });
  }
}

void SdlViews::Present() {
  const double t0 = NowMs();
  SDL_RenderPresent(renderer_);
  last_.presentMs += NowMs() - t0;
}

bool SdlViews::ReadPixel(int x, int y, std::uint8_t rgba[4]) {
  SDL_Rect r{x, y, 1, 1};
  return SDL_RenderReadPixels(renderer_, &r, SDL_PIXELFORMAT_RGBA32, rgba, 4) == 0;
}

bool SdlViews::SaveScreenshot(const std::filesystem::path& file, std::string* error) {
  int w = 0, h = 0;
  SDL_GetRendererOutputSize(renderer_, &w, &h);
  SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_RGBA32);
  if (s == nullptr) {
    if (error != nullptr) *error = SDL_GetError();
    return false;
  }
  bool ok = SDL_RenderReadPixels(renderer_, nullptr, SDL_PIXELFORMAT_RGBA32, s->pixels, s->pitch) == 0;
  if (ok) ok = IMG_SavePNG(s, file.string().c_str()) == 0;
  if (!ok && error != nullptr) *error = SDL_GetError();
  SDL_FreeSurface(s);
  return ok;
}

}  // namespace platform::sdl
