#include "platform/sdl/sdl_views.h"

#include <SDL_image.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <atomic>
#include <cstring>
#include <thread>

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
  drawnRevision_ = 0;  // the next frame is drawn whatever else changed, and drawn whole
  full_ = true;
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

SdlViews::Texture* SdlViews::PictureTexture(const Node& n, float pixelsW, float pixelsH,
                                            bool gather) {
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
    if (gather) {
      // Drawn with the frame's other new pictures, side by side (see RasterisePending).
      for (const Pending& p : pending_) {
        if (p.key == keyScratch_) return nullptr;
      }
      pending_.push_back({keyScratch_, n.picture, w, h, n.params, {}, false});
      return nullptr;
    }
    const double r0 = NowMs();
    const bool drawn = pictures_(n.picture, w, h, n.params, image);
    rasterMs_ += NowMs() - r0;
    ++newTextures_;
    if (!drawn || image.width <= 0 || image.height <= 0) return nullptr;
    Texture t;
    t.texture = Upload(image);
    if (t.texture == nullptr) return nullptr;
    t.serial = nextSerial_++;
    t.w = image.width;
    t.h = image.height;
    entry.sizes.push_back(t);
    best = &entry.sizes.back();
  }
  best->lastUsed = frames_;
  return best;
}

void SdlViews::RasterisePending() {
  if (pending_.empty()) return;
  const double r0 = NowMs();
  // Pictures are drawn by pure code that is safe to run on several threads at once.
  std::atomic<std::size_t> next{0};
  auto work = [this, &next] {
    for (std::size_t i = next++; i < pending_.size(); i = next++) {
      Pending& p = pending_[i];
      p.drawn = pictures_(p.picture, p.w, p.h, p.params, p.image) && p.image.width > 0 &&
                p.image.height > 0;
    }
  };
  const std::size_t threads = std::min<std::size_t>(pending_.size(), 4);
  std::vector<std::thread> pool;
  for (std::size_t t = 1; t < threads; ++t) pool.emplace_back(work);
  work();
  for (std::thread& t : pool) t.join();
  for (Pending& p : pending_) {
    ++newTextures_;
    if (!p.drawn) continue;
    Texture t;
    t.texture = Upload(p.image);
    if (t.texture == nullptr) continue;
    t.serial = nextSerial_++;
    t.w = p.image.width;
    t.h = p.image.height;
    t.lastUsed = frames_;
    pictureCache_[p.key].sizes.push_back(t);
  }
  pending_.clear();
  rasterMs_ += NowMs() - r0;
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
    const double r0 = NowMs();
    SDL_Surface* s = labels_(req);
    rasterMs_ += NowMs() - r0;
    ++newTextures_;
    if (s == nullptr) return nullptr;
    Texture t;
    t.texture = Upload(s);
    t.serial = nextSerial_++;
    t.w = s->w;
    t.h = s->h;
    SDL_FreeSurface(s);
    if (t.texture == nullptr) return nullptr;
    it = labelCache_.emplace(keyScratch_, t).first;
  }
  it->second.lastUsed = frames_;
  return &it->second;
}

bool SdlViews::MakeQuad(const Texture* texture, const Affine& m, float x0, float y0, float x1,
                        float y1, Color c, Vec3 shift, std::uint64_t key, const SDL_Rect& bounds,
                        bool world) {
  const SDL_Color col{ToByte(c.r), ToByte(c.g), ToByte(c.b), ToByte(c.a)};
  if (col.a == 0) return false;
  Quad q;
  q.key = key;
  q.texture = texture != nullptr ? texture->texture : nullptr;
  const Vec3 corners[4] = {m.Apply({x0, y1, 0}), m.Apply({x1, y1, 0}), m.Apply({x1, y0, 0}),
                           m.Apply({x0, y0, 0})};
  static constexpr float kU[4] = {0, 1, 1, 0};
  static constexpr float kV[4] = {0, 0, 1, 1};
  float minX = 1e9f, minY = 1e9f, maxX = -1e9f, maxY = -1e9f;
  std::uint64_t sig = 1469598103934665603ull ^ (texture != nullptr ? texture->serial : 0);
  auto mix = [&sig](std::int64_t v) { sig = (sig ^ static_cast<std::uint64_t>(v)) * 1099511628211ull; };
  for (int i = 0; i < 4; ++i) {
    const float x = corners[i].x + shift.x, y = corners[i].y + shift.y;
    q.v[i].position = {x, y};
    q.v[i].color = col;
    q.v[i].tex_coord = {kU[i], kV[i]};
    minX = std::min(minX, x);
    maxX = std::max(maxX, x);
    minY = std::min(minY, y);
    maxY = std::max(maxY, y);
    mix(std::lround(x * 16));
    mix(std::lround(y * 16));
  }
  mix((col.r << 24) | (col.g << 16) | (col.b << 8) | col.a);
  // The pixels it may touch, a pixel more for the filtered edge.
  const int bx0 = std::max(bounds.x, static_cast<int>(std::floor(minX)) - 1);
  const int by0 = std::max(bounds.y, static_cast<int>(std::floor(minY)) - 1);
  const int bx1 = std::min(bounds.x + bounds.w, static_cast<int>(std::ceil(maxX)) + 1);
  const int by1 = std::min(bounds.y + bounds.h, static_cast<int>(std::ceil(maxY)) + 1);
  if (bx1 <= bx0 || by1 <= by0) return false;  // off the window (or off the stage)
  q.box = {bx0, by0, bx1 - bx0, by1 - by0};
  q.world = world;
  q.sig = sig;
  quads_.push_back(q);
  return true;
}

namespace {

bool Overlap(const SDL_Rect& a, const SDL_Rect& b) {
  return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}
SDL_Rect Union(const SDL_Rect& a, const SDL_Rect& b) {
  const int x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
  const int x1 = std::max(a.x + a.w, b.x + b.w), y1 = std::max(a.y + a.h, b.y + b.h);
  return {x0, y0, x1 - x0, y1 - y0};
}
long long Area(const SDL_Rect& r) { return static_cast<long long>(r.w) * r.h; }

// A few rectangles covering every changed pixel: near or overlapping ones merged, and at most
// kMaxRects in all (each one redraws what lies under it).
constexpr std::size_t kMaxRects = 6;
void Merge(std::vector<SDL_Rect>& rects) {
  bool merged = true;
  while (merged) {
    merged = false;
    for (std::size_t i = 0; i < rects.size() && !merged; ++i) {
      for (std::size_t j = i + 1; j < rects.size() && !merged; ++j) {
        const SDL_Rect u = Union(rects[i], rects[j]);
        if (Overlap(rects[i], rects[j]) || Area(u) <= (Area(rects[i]) + Area(rects[j])) * 5 / 4) {
          rects[i] = u;
          rects.erase(rects.begin() + static_cast<std::ptrdiff_t>(j));
          merged = true;
        }
      }
    }
  }
  while (rects.size() > kMaxRects) {
    std::size_t bi = 0, bj = 1;
    long long best = -1;
    for (std::size_t i = 0; i < rects.size(); ++i) {
      for (std::size_t j = i + 1; j < rects.size(); ++j) {
        const long long extra = Area(Union(rects[i], rects[j])) - Area(rects[i]) - Area(rects[j]);
        if (best < 0 || extra < best) {
          best = extra;
          bi = i;
          bj = j;
        }
      }
    }
    rects[bi] = Union(rects[bi], rects[bj]);
    rects.erase(rects.begin() + static_cast<std::ptrdiff_t>(bj));
  }
}

}  // namespace

void SdlViews::DrawBackdrop(int w, int h) {
  if (backdrop_.texture == nullptr) {
    SDL_SetRenderDrawColor(renderer_, 12, 40, 28, 255);
    const SDL_Rect all{0, 0, w, h};
    SDL_RenderFillRect(renderer_, &all);
    return;
  }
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
  rasterMs_ = 0;
  newTextures_ = 0;
  const int sw = static_cast<int>(screen.Width()), sh = static_cast<int>(screen.Height());
  if (sw != drawnW_ || sh != drawnH_) {
    drawnW_ = sw;
    drawnH_ = sh;
    full_ = true;
  }
  // Whether the window keeps the last frame after a swap: two frames are marked in a corner
  // pixel, and the next frame reads which mark is there.
  if (probe_ == Probe::kMarked2) {
    std::uint8_t px[4] = {0, 0, 0, 0};
    const bool kept = ReadPixel(0, 0, px) && px[0] == 3 && px[1] == 2 && px[2] == 1;
    probe_ = kept && retainedAllowed_ ? Probe::kRetained : Probe::kFull;
    full_ = true;
  }

  Vec3 shift;
  if (shakeLeft_ > 0) {
    const float amp = 9.0f * screen.CanvasScale() * (shakeLeft_ / kShakeSeconds);
    shakeSeed_ ^= shakeSeed_ << 13;
    shakeSeed_ ^= shakeSeed_ >> 17;
    shakeSeed_ ^= shakeSeed_ << 5;
    const float a = static_cast<float>(shakeSeed_ % 6283) / 1000.0f;
    shift = {std::cos(a) * amp, std::sin(a) * amp, 0};
  }
  // The table world is drawn on the stage only; the interface on the whole window.
  const SDL_Rect window{0, 0, sw, sh};
  SDL_Rect stage{0, 0, 0, 0};
  {
    const Scene::Rect& st = scene_.Stage();
    const SDL_Rect shifted{static_cast<int>(std::floor(st.x0 + shift.x)),
                           static_cast<int>(std::floor(st.y0 + shift.y)), 0, 0};
    SDL_Rect r = shifted;
    r.w = static_cast<int>(std::ceil(st.x1 + shift.x)) - shifted.x;
    r.h = static_cast<int>(std::ceil(st.y1 + shift.y)) - shifted.y;
    if (SDL_IntersectRect(&r, &window, &stage) == SDL_FALSE) stage = {0, 0, 0, 0};
  }
  const std::size_t worldItems = scene_.WorldItems();
  // New pictures of this frame are found first and drawn side by side, the felt with them.
  std::thread felt;
  Rgba feltImage;
  bool feltDrawn = false;
  const int feltW = std::max(1, sw / 2), feltH = std::max(1, sh / 2);
  if (!backdropName_.empty() && pictures_ &&
      (backdrop_.texture == nullptr || backdrop_.forW != sw || backdrop_.forH != sh)) {
    felt = std::thread([&] { feltDrawn = pictures_(backdropName_, feltW, feltH, {}, feltImage); });
  }
  for (std::size_t i = 0; i < scene_.DrawList().size(); ++i) {
    const DrawItem& item = scene_.DrawList()[i];
    const Node* n = scene_.Get(item.id);
    if (n == nullptr || n->picture.empty()) continue;
    const float w = n->BoxW(), h = n->BoxH();
    if (w <= 0 || h <= 0 || n->tint.a <= 0.002f) continue;
    const std::size_t before = quads_.size();
    const bool world = i < worldItems;
    if (MakeQuad(nullptr, item.toScreen, -w / 2, -h / 2, w / 2, h / 2, n->tint, shift, 0,
                 world ? stage : window, world)) {
      quads_.resize(before);
      PictureTexture(*n, w * item.restPixels, h * item.restPixels, /*gather=*/true);
    }
  }
  RasterisePending();
  if (felt.joinable()) {
    const double r0 = NowMs();
    felt.join();
    rasterMs_ += NowMs() - r0;
    ++newTextures_;
    if (feltDrawn && feltImage.width > 0) {
      if (backdrop_.texture != nullptr) {
        SDL_DestroyTexture(backdrop_.texture);
        textureBytes_ -= static_cast<std::size_t>(backdrop_.w) * static_cast<std::size_t>(backdrop_.h) * 4;
      }
      // Soft all over, so half the pixels drawn and stretched look the same.
      backdrop_.texture = Upload(feltImage);
      backdrop_.w = feltImage.width;
      backdrop_.h = feltImage.height;
      backdrop_.forW = sw;
      backdrop_.forH = sh;
      full_ = true;
    }
  }
  std::swap(quads_, prevQuads_);
  quads_.clear();
  for (std::size_t i = 0; i < scene_.DrawList().size(); ++i) {
    const DrawItem& item = scene_.DrawList()[i];
    const Node* n = scene_.Get(item.id);
    if (n == nullptr) continue;
    const bool world = i < worldItems;
    const SDL_Rect& bounds = world ? stage : window;
    if (n->solid && n->width > 0 && n->height > 0) {
      const float w = n->width, h = n->height;
      MakeQuad(nullptr, item.toScreen, -w / 2, -h / 2, w / 2, h / 2, n->tint, shift,
               static_cast<std::uint64_t>(item.id) << 1, bounds, world);
    }
    if (!n->picture.empty()) {
      const float w = n->BoxW(), h = n->BoxH();
      if (w > 0 && h > 0 && n->tint.a > 0.002f) {
        // The texture only for a picture on the window: the cards waiting above the table are
        // not made until they come down.
        const std::size_t before = quads_.size();
        if (MakeQuad(nullptr, item.toScreen, -w / 2, -h / 2, w / 2, h / 2, n->tint, shift,
                     static_cast<std::uint64_t>(item.id) << 1, bounds, world)) {
          quads_.resize(before);
          if (Texture* t = PictureTexture(*n, w * item.restPixels, h * item.restPixels)) {
            MakeQuad(t, item.toScreen, -w / 2, -h / 2, w / 2, h / 2, n->tint, shift,
                     static_cast<std::uint64_t>(item.id) << 1, bounds, world);
          }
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
        float tw = static_cast<float>(t->w) / rest, th = static_cast<float>(t->h) / rest;
        if (n->style.fitWidth > 0 && tw > n->style.fitWidth) {
          th *= n->style.fitWidth / tw;
          tw = n->style.fitWidth;
        }
        const float box = n->width > 0 ? n->width : tw;
        float x0 = -tw / 2;
        if (n->style.align < 0) x0 = -box / 2;
        if (n->style.align > 0) x0 = box / 2 - tw;
        MakeQuad(t, item.toScreen, x0, -th / 2, x0 + tw, th / 2, c, shift,
                 (static_cast<std::uint64_t>(item.id) << 1) | 1, bounds, world);
      }
    }
  }

  // What changed since the last frame: quads that came, went, moved or look different.
  std::vector<SDL_Rect>& rects = dirty_;
  rects.clear();
  bool full = full_ || probe_ != Probe::kRetained || shift.x != 0 || shift.y != 0 ||
              shakeWasOn_;
  shakeWasOn_ = shift.x != 0 || shift.y != 0;
  if (!full) {
    prevIndex_.clear();
    for (std::size_t i = 0; i < prevQuads_.size(); ++i) prevIndex_.emplace(prevQuads_[i].key, i);
    std::vector<bool>& seen = prevSeen_;
    seen.assign(prevQuads_.size(), false);
    for (const Quad& q : quads_) {
      auto it = prevIndex_.find(q.key);
      if (it == prevIndex_.end()) {
        rects.push_back(q.box);
        continue;
      }
      const Quad& p = prevQuads_[it->second];
      seen[it->second] = true;
      if (p.sig != q.sig) {
        rects.push_back(q.box);
        rects.push_back(p.box);
      }
    }
    for (std::size_t i = 0; i < prevQuads_.size(); ++i) {
      if (!seen[i]) rects.push_back(prevQuads_[i].box);
    }
    if (repairCorner_) rects.push_back({0, 0, 2, 2});
    repairCorner_ = false;
    Merge(rects);
    long long area = 0;
    for (const SDL_Rect& r : rects) area += Area(r);
    // Redrawing most of the window piece by piece costs more than drawing it whole.
    if (area * 10 > static_cast<long long>(sw) * sh * 6) full = true;
  }
  if (full) {
    rects.assign(1, SDL_Rect{0, 0, sw, sh});
    SDL_SetRenderDrawColor(renderer_, 12, 40, 28, 255);
    SDL_RenderClear(renderer_);
  }
  static constexpr int kIndices[6] = {0, 1, 2, 0, 2, 3};
  bool clipped = false;
  for (const SDL_Rect& r : rects) {
    if (!full) SDL_RenderSetClipRect(renderer_, &r);
    clipped = !full;
    DrawBackdrop(sw, sh);
    // The world's quads come first; where the stage does not cover this part of the window,
    // they are cut at its edge.
    SDL_Rect onStage{0, 0, 0, 0};
    const bool stageHere = SDL_IntersectRect(&r, &stage, &onStage) == SDL_TRUE;
    const bool cut = !stageHere || onStage.w != r.w || onStage.h != r.h;
    bool inWorld = false;
    for (const Quad& q : quads_) {
      if (q.world != inWorld) {
        inWorld = q.world;
        if (cut) {
          SDL_RenderSetClipRect(renderer_, inWorld ? &onStage : full ? nullptr : &r);
          clipped = inWorld || !full;
        }
      }
      if (inWorld && !stageHere) continue;
      if (full || Overlap(q.box, r)) SDL_RenderGeometry(renderer_, q.texture, q.v, 4, kIndices, 6);
    }
  }
  if (clipped) SDL_RenderSetClipRect(renderer_, nullptr);
  if (probe_ == Probe::kUnknown || probe_ == Probe::kMarked1) {
    const bool first = probe_ == Probe::kUnknown;
    SDL_SetRenderDrawColor(renderer_, first ? 1 : 3, 2, first ? 3 : 1, 255);
    const SDL_Rect corner{0, 0, 1, 1};
    SDL_RenderFillRect(renderer_, &corner);
    probe_ = first ? Probe::kMarked1 : Probe::kMarked2;
    repairCorner_ = true;
  }
  full_ = false;
  lastFull_ = full;
  lastDirty_ = 0;
  for (const SDL_Rect& r : rects) lastDirty_ += static_cast<double>(Area(r));
  lastDirty_ /= static_cast<double>(std::max(1, sw * sh));
  const double t2 = NowMs();
  drawnRevision_ = scene_.Revision();
  ++frames_;
  if (present) SDL_RenderPresent(renderer_);
  const double t3 = NowMs();
  last_ = {t1 - t0, t2 - t1, t3 - t2, rasterMs_, newTextures_};
  // Labels come and go with their texts (scores, names): those not drawn for a while go. Pictures
  // go only when the textures outgrow their budget.
  if (frames_ % 120 == 0) EvictLabels();
  if (textureBytes_ > kTextureBudget) Evict();
}

void SdlViews::EvictLabels() {
  for (auto it = labelCache_.begin(); it != labelCache_.end();) {
    if (frames_ - it->second.lastUsed > kEvictAfterFrames) {
      textureBytes_ -= static_cast<std::size_t>(it->second.w) * static_cast<std::size_t>(it->second.h) * 4;
      SDL_DestroyTexture(it->second.texture);
      it = labelCache_.erase(it);
    } else {
      ++it;
    }
  }
}

void SdlViews::Evict() {
  EvictLabels();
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

bool SdlViews::ReadFrame(std::vector<std::uint8_t>& rgba, int* width, int* height) {
  int w = 0, h = 0;
  SDL_GetRendererOutputSize(renderer_, &w, &h);
  rgba.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
  *width = w;
  *height = h;
  return SDL_RenderReadPixels(renderer_, nullptr, SDL_PIXELFORMAT_RGBA32, rgba.data(), w * 4) == 0;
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
