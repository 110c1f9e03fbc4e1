// The game's sound effects, synthesised: no recordings. Each is short (under a second), mono,
// peaks well below full scale and fades in and out, so it can start or be cut at any moment
// without a click. The same name and rate always give the same samples.
//
//   "AudioButton"       a soft click
//   "AudioCardUse"      a card snapped onto the table
//   "AudioCardFlip"     a card dealt: a short swish with a tick
//   "AudioWonTrick"     a bell chime
//   "AudioWinRound"     a rising arpeggio
//   "AudioCardCantUse"  a low buzz
//   "AudioMarriage"     a bright two-note chime
//   "AudioBid"          a wooden tok, rising
//   "AudioPass"         a soft falling two-note
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace assets {

struct Pcm {
  int sampleRate = 48000;
  int channels = 1;
  std::vector<std::int16_t> samples;
};

// Every effect name, in the order above.
std::span<const std::string_view> SoundNames();

// nullopt for an unknown name, or a rate outside 8000..192000 Hz.
std::optional<Pcm> Synthesize(std::string_view name, int sampleRate = 48000);

}  // namespace assets
