// platform::Views in a real SDL window: the scene (scene.h) drawn with SDL's renderer onto a
// resizable, high-DPI aware window. Pictures and labels are rasterised by functions the client
// hands in (the project's own art and text) and kept as textures per picture and pixel size,
// and per label; a vibration is a short shake of the drawn frame.
//
// Frames are drawn only on request (Draw); NeedsFrame says whether anything changed or moves,
// so an idle table draws nothing at all.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/screen_space.h"
#include "platform/sdl/scene.h"
#include "platform/views.h"

namespace platform::sdl {

struct Rgba {
  int width = 0, height = 0;
  std::vector<std::uint8_t> pixels;  // straight alpha, rows top down
};

// Draws a named picture at a pixel size with the node's float parameters; false when unknown.
using PictureRasterizer = std::function<bool(
    std::string_view name, int widthPx, int heightPx,
    const std::vector<std::pair<std::string, float>>& params, Rgba& out)>;

// A label as an RGBA32 surface (white or coloured glyphs; the caller frees it), or nullptr.
struct LabelRequest {
  std::string_view text;
  Font font = Font::kEnglish;
  float pixelSize = 32;
  bool bold = false;
  int align = 0;
  int wrapWidthPx = 0;
};
using LabelRasterizer = std::function<SDL_Surface*(const LabelRequest&)>;

struct WindowOptions {
  std::string title = "Dorir29";
  int width = 1280;
  int height = 720;
  bool hidden = false;   // tests that only read pixels back
  bool vsync = true;
};

class SdlViews final : public Views {
 public:
  // Opens the window and its renderer; nullptr with `error` set when SDL cannot.
  static std::unique_ptr<SdlViews> Open(const WindowOptions& options, Scene::SizeOf sizeOf,
                                        PictureRasterizer pictures, LabelRasterizer labels,
                                        std::string* error);
  ~SdlViews() override;
  SdlViews(const SdlViews&) = delete;
  SdlViews& operator=(const SdlViews&) = delete;

  // ---- platform::Views ----
  ViewId Create(std::string_view name, ViewId parent, Space space) override {
    return scene_.Create(name, parent, space);
  }
  void Destroy(ViewId id) override { scene_.Destroy(id); }
  void SetActive(ViewId id, bool active) override { scene_.SetActive(id, active); }
  void SetParent(ViewId id, ViewId parent) override { scene_.SetParent(id, parent); }
  void SetPosition(ViewId id, Vec3 local) override { scene_.SetPosition(id, local); }
  void SetScale(ViewId id, Vec3 scale) override { scene_.SetScale(id, scale); }
  void SetRotation(ViewId id, float degrees) override { scene_.SetRotation(id, degrees); }
  void SetTint(ViewId id, Color color) override { scene_.SetTint(id, color); }
  void SetSortingOrder(ViewId id, int order) override { scene_.SetSortingOrder(id, order); }
  void SetText(ViewId id, std::string_view text) override { scene_.SetText(id, text); }
  void SetFont(ViewId id, Font font) override { scene_.SetFont(id, font); }
  void SetPicture(ViewId id, std::string_view picture) override {
    scene_.SetPicture(id, picture);
  }
  void SetFloat(ViewId id, std::string_view param, float value) override {
    scene_.SetFloat(id, param, value);
  }
  void Animate(ViewId id, const Tween& tween) override { scene_.Animate(id, tween); }
  void StopAnimations(ViewId id) override { scene_.StopAnimations(id); }
  void Vibrate() override;
  bool Watched() const override { return true; }

  Scene& GetScene() { return scene_; }
  const Scene& GetScene() const { return scene_; }
  SDL_Window* Window() const { return window_; }
  SDL_Renderer* Renderer() const { return renderer_; }

  // The window's drawable pixels (more than its size on a high-DPI screen).
  ScreenSpace Screen() const;
  // A mouse or touch position in window coordinates, in drawable pixels.
  Vec3 WindowToPixels(float x, float y) const;
  // Drawable pixels back to window coordinates (where an injected press must land).
  Vec3 PixelsToWindow(Vec3 p) const;
  void ToggleFullscreen();
  // A full-window picture drawn beneath everything (the felt), made at the window's size.
  void SetBackdrop(std::string_view picture);
  void SetIcon(const Rgba& icon);

  // Presentation time: tweens and the vibration shake move on by dt seconds.
  void Advance(double dt);
  // Something changed since the last frame, or something moves.
  bool NeedsFrame() const;
  // The next frame is drawn even if nothing changed (a screenshot is due).
  void Invalidate() { drawnRevision_ = 0; }
  // Seconds until a waiting tween starts (infinity: none); 0 while anything moves.
  double NextWake() const;
  // Lays the scene out and draws a frame; presents it unless `present` is false.
  void Draw(bool present = true);
  // Shows a frame drawn with Draw(false).
  void Present();
  // The last drawn frame as a PNG (call after Draw(false) or Draw()).
  bool SaveScreenshot(const std::filesystem::path& file, std::string* error);
  // Reads one pixel of the last drawn frame (before it was presented).
  bool ReadPixel(int x, int y, std::uint8_t rgba[4]);
  // The whole last drawn frame, RGBA rows top down.
  bool ReadFrame(std::vector<std::uint8_t>& rgba, int* width, int* height);
  // The window size changed (or may have): drop what depends on it.
  void OnResized();

  struct FrameTimes {
    double layoutMs = 0;   // the scene's own work: layout and the draw list
    double submitMs = 0;   // textures looked up or made, geometry handed to the renderer
    double presentMs = 0;  // the renderer's flush and the swap
    double rasterMs = 0;   // of submitMs: pictures and labels drawn into new textures
    int newTextures = 0;
  };
  const FrameTimes& LastFrame() const { return last_; }
  std::uint64_t FramesDrawn() const { return frames_; }
  std::size_t TextureBytes() const { return textureBytes_; }
  std::size_t TextureCount() const;
  const std::string& RendererName() const { return rendererName_; }
  // Where the window keeps its last frame, only what changed is drawn again; otherwise (or
  // when not allowed, as tests compare both) every frame is drawn whole.
  void AllowRetainedFrames(bool allow) {
    retainedAllowed_ = allow;
    if (!allow && probe_ == Probe::kRetained) probe_ = Probe::kFull;
    full_ = true;
  }
  bool RetainedFrames() const { return probe_ == Probe::kRetained; }
  // The last frame: drawn whole, or the part of the window it drew again (0..1).
  bool LastFrameWhole() const { return lastFull_; }
  double LastFrameDirty() const { return lastDirty_; }

 private:
  SdlViews(SDL_Window* window, SDL_Renderer* renderer, Scene::SizeOf sizeOf,
           PictureRasterizer pictures, LabelRasterizer labels);
  struct Texture {
    SDL_Texture* texture = nullptr;
    int w = 0, h = 0;
    std::uint64_t lastUsed = 0;
    std::uint64_t serial = 0;  // which texture it is, even where a freed one's address comes back
  };
  // Pictures: per name and parameters, a few textures of different pixel sizes.
  struct PictureEntry {
    std::vector<Texture> sizes;
  };
  // `gather`: a missing texture is only noted, to be made by RasterisePending.
  Texture* PictureTexture(const Node& n, float pixelsW, float pixelsH, bool gather = false);
  void RasterisePending();
  struct Pending {
    std::string key, picture;
    int w = 0, h = 0;
    std::vector<std::pair<std::string, float>> params;
    Rgba image;
    bool drawn = false;
  };
  std::vector<Pending> pending_;
  Texture* LabelTexture(const Node& n, float pixelSize, int wrapPx);
  SDL_Texture* Upload(const Rgba& image);
  SDL_Texture* Upload(SDL_Surface* surface);
  // One textured quad of this frame, with the pixels it may touch and what it looks like.
  struct Quad {
    std::uint64_t key = 0;  // the view, and whether it is its picture or its label
    SDL_Texture* texture = nullptr;
    SDL_Vertex v[4];
    SDL_Rect box{};
    std::uint64_t sig = 0;
    bool world = false;  // a table view, drawn on the stage only
  };
  // False when it falls outside `bounds` (the window, or the stage for a world view).
  bool MakeQuad(const Texture* texture, const Affine& toScreen, float x0, float y0, float x1,
                float y1, Color color, Vec3 shift, std::uint64_t key, const SDL_Rect& bounds,
                bool world);
  void DrawBackdrop(int w, int h);
  void Evict();
  void EvictLabels();

  Scene scene_;
  SDL_Window* window_;
  SDL_Renderer* renderer_;
  PictureRasterizer pictures_;
  LabelRasterizer labels_;
  std::string rendererName_;
  std::unordered_map<std::string, PictureEntry> pictureCache_;
  std::unordered_map<std::string, Texture> labelCache_;
  std::size_t textureBytes_ = 0;
  std::string backdropName_;
  struct Backdrop : Texture {
    int forW = 0, forH = 0;  // the window size it was made for
  };
  Backdrop backdrop_;
  std::uint64_t drawnRevision_ = 0;
  std::uint64_t nextSerial_ = 1;
  double rasterMs_ = 0;
  int newTextures_ = 0;
  std::uint64_t frames_ = 0;
  int drawnW_ = 0, drawnH_ = 0;
  float shakeLeft_ = 0;
  std::uint32_t shakeSeed_ = 0x2545f491u;
  FrameTimes last_;
  std::string keyScratch_;
  enum class Probe { kUnknown, kMarked1, kMarked2, kRetained, kFull };
  Probe probe_ = Probe::kUnknown;
  bool retainedAllowed_ = true;
  bool full_ = true;
  bool repairCorner_ = false;
  bool shakeWasOn_ = false;
  bool lastFull_ = true;
  double lastDirty_ = 1;
  std::vector<Quad> quads_, prevQuads_;
  std::unordered_map<std::uint64_t, std::size_t> prevIndex_;
  std::vector<bool> prevSeen_;
  std::vector<SDL_Rect> dirty_;
};

// SDL's video and events, opened once for the process (and closed at exit).
bool InitVideo(std::string* error);

}  // namespace platform::sdl
