// The game's sound effects and the three switches (sound, music, vibration), kept in the device
// settings under "SFX", "Music" and "Vibration" (1 on, 0 off; absent counts as on). One
// instance lives for the whole run. Effects go through the effect player, where a new effect
// cuts the one playing; the card flip of dealing has a player of its own.
#pragma once

#include <string_view>

#include "platform/sdl/audio.h"
#include "platform/settings.h"

namespace shell {

class AudioManager {
 public:
  static AudioManager* Instance;

  // Makes the effects (synthesised) and reads the stored switches before any effect plays.
  AudioManager(platform::sdl::Audio& audio, platform::DeviceSettings& settings);
  ~AudioManager();

  void TurnSoundOnOff(bool on);
  void TurnMusicOnOff(bool on);
  void TurnVibrationOnOff(bool on);

  // One effect on the effect player ("AudioButton", "AudioCardUse", ...).
  void Play(std::string_view effect);
  // The deal's card flip, unless the flip sound is still playing.
  void PlayCardFlip();

  bool IsSoundOn = true;
  bool IsMusicOn = true;
  bool IsVibrationOn = true;

 private:
  platform::sdl::Audio& audio_;
  platform::DeviceSettings& settings_;
};

}  // namespace shell
