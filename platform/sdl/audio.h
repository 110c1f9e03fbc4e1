// Sound playback through SDL2_mixer: named clips of 16-bit PCM played on two players, the effect
// player (a new effect cuts the one playing) and the card-flip player beside it. With no audio
// device the players stay silent and the game runs on; that is logged once.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

struct Mix_Chunk;

namespace platform::sdl {

class Audio {
 public:
  enum Player { kEffects = 0, kCardFlip = 1 };
  Audio();
  ~Audio();
  Audio(const Audio&) = delete;
  Audio& operator=(const Audio&) = delete;

  bool Available() const { return open_; }
  // Adds a clip of interleaved samples; replaces one of the same name.
  void Add(const std::string& name, const std::vector<std::int16_t>& samples, int sampleRate,
           int channels);
  bool Has(std::string_view name) const;
  // Starts a clip on a player, cutting what that player was playing.
  void Play(Player player, std::string_view name);
  bool Playing(Player player) const;
  // 0 silences a player, 1 is full volume.
  void SetVolume(Player player, float volume);
  float Volume(Player player) const { return volume_[player]; }
  // What was started, for tests on machines without sound: the last clip per player.
  const std::string& LastStarted(Player player) const { return last_[player]; }
  int Starts() const { return starts_; }

 private:
  struct Clip {
    Mix_Chunk* chunk = nullptr;
    std::vector<std::uint8_t> data;
  };
  bool open_ = false;
  int rate_ = 48000;
  std::uint16_t format_ = 0;
  int channels_ = 2;
  std::map<std::string, Clip, std::less<>> clips_;
  float volume_[2] = {1, 1};
  std::string last_[2];
  int starts_ = 0;
};

}  // namespace platform::sdl
