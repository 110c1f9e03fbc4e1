#include "assets/sounds.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

namespace assets {
namespace {

double Rms(const std::vector<std::int16_t>& s) {
  double sum = 0;
  for (std::int16_t v : s) sum += static_cast<double>(v) * v;
  return s.empty() ? 0 : std::sqrt(sum / static_cast<double>(s.size()));
}

int Peak(const std::vector<std::int16_t>& s, std::size_t from, std::size_t to) {
  int peak = 0;
  for (std::size_t i = from; i < to && i < s.size(); ++i)
    peak = std::max(peak, std::abs(int{s[i]}));
  return peak;
}

// The largest step between neighbouring samples: a cut-off sound ends in a step far larger
// than its own motion.
int LargestStep(const std::vector<std::int16_t>& s, std::size_t from, std::size_t to) {
  int step = 0;
  for (std::size_t i = from + 1; i < to && i < s.size(); ++i) {
    step = std::max(step, std::abs(int{s[i]} - int{s[i - 1]}));
  }
  return step;
}

TEST(Sounds, EveryEffectIsShortAudibleUnclippedAndFadesAtBothEnds) {
  ASSERT_EQ(SoundNames().size(), 9u);
  for (std::string_view name : SoundNames()) {
    for (int rate : {48000, 44100, 22050}) {
      SCOPED_TRACE(std::string(name) + " at " + std::to_string(rate));
      const std::optional<Pcm> pcm = Synthesize(name, rate);
      ASSERT_TRUE(pcm.has_value());
      EXPECT_EQ(pcm->sampleRate, rate);
      EXPECT_EQ(pcm->channels, 1);
      const auto& s = pcm->samples;
      ASSERT_GT(s.size(), static_cast<std::size_t>(rate) / 50);  // over 20 ms
      EXPECT_LT(s.size(), static_cast<std::size_t>(rate));       // under a second
      const int peak = Peak(s, 0, s.size());
      EXPECT_GT(peak, 32767 / 4);       // well audible
      EXPECT_LT(peak, 32767 * 9 / 10);  // headroom: nothing reaches full scale
      EXPECT_GT(Rms(s), 500);
      EXPECT_GT(*std::min_element(s.begin(), s.end()), -32768);
      // Ends near silence, reached gently.
      EXPECT_LT(std::abs(int{s.front()}), 200);
      EXPECT_LT(std::abs(int{s.back()}), 200);
      const std::size_t ms = static_cast<std::size_t>(rate) / 1000;
      EXPECT_LT(Peak(s, s.size() - ms, s.size()), peak / 4);
      // A snap may rise fast, but not in its first quarter millisecond.
      EXPECT_LT(Peak(s, 0, ms / 4), peak / 3);
      EXPECT_LT(LargestStep(s, s.size() - 2 * ms, s.size()), peak / 4);
    }
  }
}

TEST(Sounds, EffectsAreDeterministicAndDistinct) {
  std::vector<std::vector<std::int16_t>> all;
  for (std::string_view name : SoundNames()) {
    const std::optional<Pcm> a = Synthesize(name);
    const std::optional<Pcm> b = Synthesize(name);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->samples, b->samples) << name;
    // The same sound at another rate lasts as long.
    const std::optional<Pcm> low = Synthesize(name, 24000);
    ASSERT_TRUE(low);
    EXPECT_NEAR(static_cast<double>(low->samples.size()) * 2,
                static_cast<double>(a->samples.size()), 2)
        << name;
    for (const auto& other : all) EXPECT_NE(other, a->samples) << name;
    all.push_back(a->samples);
  }
}

TEST(Sounds, RefusesUnknownNamesAndRates) {
  for (std::string_view name : {"", "AudioButto", "audiobutton", "AudioButton ", "AudioMusic"}) {
    EXPECT_FALSE(Synthesize(name).has_value()) << name;
  }
  for (int rate : {0, -48000, 7999, 192001}) {
    EXPECT_FALSE(Synthesize("AudioButton", rate).has_value()) << rate;
  }
  EXPECT_TRUE(Synthesize("AudioButton", 8000).has_value());
  EXPECT_TRUE(Synthesize("AudioButton", 192000).has_value());
}

}  // namespace
}  // namespace assets
