// Drawing the procedural pictures: the client draws each picture once per pixel size and keeps
// the texture, so these set how long a first frame or a window resize waits.
#include <benchmark/benchmark.h>

#include <string>

#include "assets/pictures.h"
#include "assets/sounds.h"

namespace {

void BM_DrawPicture(benchmark::State& state, const std::string& name, int w, int h) {
  for (auto _ : state) {
    assets::Image image = assets::DrawPicture(name, w, h);
    benchmark::DoNotOptimize(image.rgba.data());
  }
  state.SetItemsProcessed(state.iterations());
}
// A card as the hand shows it at 1920 x 1080, and larger.
BENCHMARK_CAPTURE(BM_DrawPicture, card_7_S_200x280, std::string("card_7_S"), 200, 280)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DrawPicture, card_T_H_200x280, std::string("card_T_H"), 200, 280)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DrawPicture, card_K_D_200x280, std::string("card_K_D"), 200, 280)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DrawPicture, card_back_200x280, std::string("card_back"), 200, 280)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DrawPicture, avatar_0_150x150, std::string("avatar_0"), 150, 150)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DrawPicture, panel_800x500, std::string("panel"), 800, 500)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DrawPicture, felt_1920x1080, std::string("felt"), 1920, 1080)
    ->Unit(benchmark::kMillisecond);

// Every picture once at hand size: what a cold start of the table costs if drawn up front.
void BM_WholeCatalogue(benchmark::State& state) {
  for (auto _ : state) {
    for (const std::string& name : assets::PictureNames()) {
      if (name == "felt") continue;
      const assets::PictureSize s = *assets::NaturalSize(name);
      assets::Image image = assets::DrawPicture(name, static_cast<int>(s.width * 57),
                                                static_cast<int>(s.height * 57));
      benchmark::DoNotOptimize(image.rgba.data());
    }
  }
}
BENCHMARK(BM_WholeCatalogue)->Unit(benchmark::kMillisecond);

void BM_SynthesizeAll(benchmark::State& state) {
  for (auto _ : state) {
    for (std::string_view name : assets::SoundNames()) {
      auto pcm = assets::Synthesize(name);
      benchmark::DoNotOptimize(pcm->samples.data());
    }
  }
}
BENCHMARK(BM_SynthesizeAll)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
