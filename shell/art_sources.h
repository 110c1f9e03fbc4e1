// The window's rasterisers, wired to the project's own art (assets/pictures.h) and text
// (platform/sdl/text.h).
#pragma once

#include "platform/sdl/scene.h"
#include "platform/sdl/sdl_views.h"
#include "platform/sdl/text.h"

namespace shell {

platform::sdl::Scene::SizeOf PictureSizes();
platform::sdl::PictureRasterizer PictureSource();
platform::sdl::LabelRasterizer LabelSource(platform::sdl::TextRenderer& text);

}  // namespace shell
