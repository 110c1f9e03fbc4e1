#include "platform/sdl/audio.h"

#include <SDL.h>
#include <SDL_mixer.h>

#include <algorithm>
#include <cstring>

#include "platform/log.h"

namespace platform::sdl {

Audio::Audio() {
  if (SDL_WasInit(SDL_INIT_AUDIO) == 0 && SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    LogWarn(std::string("no audio device (") + SDL_GetError() + "); the game runs silent");
    return;
  }
  if (Mix_OpenAudio(48000, MIX_DEFAULT_FORMAT, 2, 1024) != 0) {
    LogWarn(std::string("no audio device (") + Mix_GetError() + "); the game runs silent");
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return;
  }
  Mix_QuerySpec(&rate_, &format_, &channels_);
  Mix_AllocateChannels(2);
  open_ = true;
}

Audio::~Audio() {
  if (open_) {
    Mix_HaltChannel(-1);
    for (auto& [name, clip] : clips_) Mix_FreeChunk(clip.chunk);
    Mix_CloseAudio();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }
}

void Audio::Add(const std::string& name, const std::vector<std::int16_t>& samples, int sampleRate,
                int channels) {
  if (!open_ || samples.empty()) {
    clips_[name];  // known, silent
    return;
  }
  SDL_AudioCVT cvt;
  if (SDL_BuildAudioCVT(&cvt, AUDIO_S16SYS, static_cast<Uint8>(channels), sampleRate, format_,
                        static_cast<Uint8>(channels_), rate_) < 0) {
    LogWarn(std::string("cannot convert sound ") + name + ": " + SDL_GetError());
    return;
  }
  Clip clip;
  const int bytes = static_cast<int>(samples.size() * sizeof(std::int16_t));
  clip.data.resize(static_cast<std::size_t>(bytes) * static_cast<std::size_t>(std::max(1, cvt.len_mult)));
  std::memcpy(clip.data.data(), samples.data(), static_cast<std::size_t>(bytes));
  cvt.buf = clip.data.data();
  cvt.len = bytes;
  if (cvt.needed != 0 && SDL_ConvertAudio(&cvt) != 0) {
    LogWarn(std::string("cannot convert sound ") + name + ": " + SDL_GetError());
    return;
  }
  clip.data.resize(static_cast<std::size_t>(cvt.needed != 0 ? cvt.len_cvt : bytes));
  clip.chunk = Mix_QuickLoad_RAW(clip.data.data(), static_cast<Uint32>(clip.data.size()));
  auto it = clips_.find(name);
  if (it != clips_.end()) {
    Mix_HaltChannel(-1);
    if (it->second.chunk != nullptr) Mix_FreeChunk(it->second.chunk);
    clips_.erase(it);
  }
  clips_.emplace(name, std::move(clip));
}

bool Audio::Has(std::string_view name) const { return clips_.find(name) != clips_.end(); }

void Audio::Play(Player player, std::string_view name) {
  last_[player] = std::string(name);
  ++starts_;
  if (!open_) return;
  auto it = clips_.find(name);
  if (it == clips_.end() || it->second.chunk == nullptr) return;
  Mix_PlayChannel(player, it->second.chunk, 0);
}

bool Audio::Playing(Player player) const { return open_ && Mix_Playing(player) != 0; }

void Audio::SetVolume(Player player, float volume) {
  volume_[player] = std::clamp(volume, 0.0f, 1.0f);
  if (open_) Mix_Volume(player, static_cast<int>(volume_[player] * MIX_MAX_VOLUME));
}

}  // namespace platform::sdl
