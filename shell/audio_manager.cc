#include "shell/audio_manager.h"

#include <string>

#include "assets/sounds.h"

namespace shell {

AudioManager* AudioManager::Instance = nullptr;

AudioManager::AudioManager(platform::sdl::Audio& audio, platform::DeviceSettings& settings)
    : audio_(audio), settings_(settings) {
  Instance = this;
  for (std::string_view name : assets::SoundNames()) {
    if (auto pcm = assets::Synthesize(name)) {
      audio_.Add(std::string(name), pcm->samples, pcm->sampleRate, pcm->channels);
    }
  }
  // The sound switch governs both effect players, at start-up as in the menu; the table has
  // no music, so the music switch is only kept.
  if (settings_.GetInt("SFX", 1) == 0) {
    IsSoundOn = false;
    audio_.SetVolume(platform::sdl::Audio::kEffects, 0);
    audio_.SetVolume(platform::sdl::Audio::kCardFlip, 0);
  }
  if (settings_.GetInt("Music", 1) == 0) IsMusicOn = false;
  if (settings_.GetInt("Vibration", 1) == 0) IsVibrationOn = false;
}

AudioManager::~AudioManager() {
  if (Instance == this) Instance = nullptr;
}

void AudioManager::TurnSoundOnOff(bool on) {
  IsSoundOn = on;
  audio_.SetVolume(platform::sdl::Audio::kEffects, on ? 1 : 0);
  audio_.SetVolume(platform::sdl::Audio::kCardFlip, on ? 1 : 0);
  settings_.SetInt("SFX", on ? 1 : 0);
  settings_.Save();
}

void AudioManager::TurnMusicOnOff(bool on) {
  IsMusicOn = on;
  settings_.SetInt("Music", on ? 1 : 0);
  settings_.Save();
}

void AudioManager::TurnVibrationOnOff(bool on) {
  IsVibrationOn = on;
  settings_.SetInt("Vibration", on ? 1 : 0);
  settings_.Save();
}

void AudioManager::Play(std::string_view effect) {
  audio_.Play(platform::sdl::Audio::kEffects, effect);
}

void AudioManager::PlayCardFlip() {
  if (audio_.Playing(platform::sdl::Audio::kCardFlip)) return;
  audio_.Play(platform::sdl::Audio::kCardFlip, "AudioCardFlip");
}

}  // namespace shell
