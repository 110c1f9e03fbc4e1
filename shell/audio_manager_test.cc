// The sound switches, kept on the device, and the two players, on SDL's silent audio driver.
#include "shell/audio_manager.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace shell {
namespace {

namespace fs = std::filesystem;

class AudioManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    file_ = fs::path(::testing::TempDir()) /
            ("dorir29_audio_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
             ".json");
    fs::remove(file_);
  }
  void TearDown() override { SDL_Quit(); }
  fs::path file_;
};

TEST_F(AudioManagerTest, SoundOffIsKeptAcrossARestartAndSilencesBothPlayers) {
  {
    platform::sdl::Audio audio;
    ASSERT_TRUE(audio.Available());
    platform::DeviceSettings settings(file_);
    AudioManager m(audio, settings);
    EXPECT_TRUE(m.IsSoundOn && m.IsMusicOn && m.IsVibrationOn);  // absent settings count as on
    m.TurnSoundOnOff(false);
  }
  platform::sdl::Audio audio;
  platform::DeviceSettings settings(file_);
  EXPECT_EQ(settings.GetInt("SFX", 1), 0);
  AudioManager m(audio, settings);
  EXPECT_FALSE(m.IsSoundOn);
  EXPECT_EQ(audio.Volume(platform::sdl::Audio::kEffects), 0);
  EXPECT_EQ(audio.Volume(platform::sdl::Audio::kCardFlip), 0);
  m.TurnSoundOnOff(true);
  EXPECT_EQ(audio.Volume(platform::sdl::Audio::kEffects), 1);
  EXPECT_EQ(settings.GetInt("SFX", 0), 1);
}

TEST_F(AudioManagerTest, VibrationOnWithSoundOffStaysOnAfterARestart) {
  {
    platform::sdl::Audio audio;
    platform::DeviceSettings settings(file_);
    AudioManager m(audio, settings);
    m.TurnSoundOnOff(false);
    m.TurnVibrationOnOff(false);
    m.TurnVibrationOnOff(true);
  }
  platform::sdl::Audio audio;
  platform::DeviceSettings settings(file_);
  AudioManager m(audio, settings);
  EXPECT_TRUE(m.IsVibrationOn);
  EXPECT_FALSE(m.IsSoundOn);
  EXPECT_EQ(settings.GetInt("Vibration", 0), 1);
}

TEST_F(AudioManagerTest, ASecondEffectCutsTheFirstAndTheFlipWaitsForItself) {
  platform::sdl::Audio audio;
  ASSERT_TRUE(audio.Available());
  platform::DeviceSettings settings(file_);
  AudioManager m(audio, settings);
  for (const char* effect : {"AudioButton", "AudioCardUse", "AudioWinRound", "AudioCardCantUse",
                             "AudioMarriage", "AudioWonTrick", "AudioBid", "AudioPass"}) {
    EXPECT_TRUE(audio.Has(effect)) << effect;
  }
  m.Play("AudioWinRound");
  EXPECT_TRUE(audio.Playing(platform::sdl::Audio::kEffects));
  m.Play("AudioBid");
  EXPECT_EQ(audio.LastStarted(platform::sdl::Audio::kEffects), "AudioBid");
  EXPECT_TRUE(audio.Playing(platform::sdl::Audio::kEffects));  // one player, the new effect on it
  // The deal's flips: a new one only once the last has finished.
  m.PlayCardFlip();
  const int starts = audio.Starts();
  m.PlayCardFlip();
  EXPECT_EQ(audio.Starts(), starts);
  EXPECT_TRUE(audio.Playing(platform::sdl::Audio::kCardFlip));
}

}  // namespace
}  // namespace shell
