#include "assets/sounds.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <initializer_list>
#include <span>

namespace assets {
namespace {

constexpr double kTau = 6.283185307179586;

// Deterministic noise: the same effect on every machine and every call.
class Noise {
 public:
  explicit Noise(std::uint32_t seed) : state_(seed) {}
  double Next() {  // uniform in [-1, 1)
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return static_cast<double>(state_) / 2147483648.0 - 1.0;
  }

 private:
  std::uint32_t state_;
};

// A two-pole band-pass (the usual audio cookbook form) whose centre may move per sample.
class BandPass {
 public:
  double Run(double x, double centreHz, double q, double rate) {
    const double w = kTau * std::min(centreHz, rate * 0.45) / rate;
    const double alpha = std::sin(w) / (2 * q);
    const double a0 = 1 + alpha;
    const double y = (alpha * x - alpha * x2_ + 2 * std::cos(w) * y1_ - (1 - alpha) * y2_) / a0;
    x2_ = x1_, x1_ = x, y2_ = y1_, y1_ = y;
    return y;
  }

 private:
  double x1_ = 0, x2_ = 0, y1_ = 0, y2_ = 0;
};

class OnePoleLowPass {
 public:
  double Run(double x, double cutoffHz, double rate) {
    const double a = 1 - std::exp(-kTau * cutoffHz / rate);
    y_ += a * (x - y_);
    return y_;
  }

 private:
  double y_ = 0;
};

// A raised-cosine ramp from 0 to 1 over `len` seconds: no corner for the ear to hear as a click.
double Ramp(double t, double len) {
  if (t <= 0) return 0;
  if (t >= len) return 1;
  return 0.5 - 0.5 * std::cos(3.141592653589793 * t / len);
}

struct Partial {
  double ratio;  // of the note's frequency
  double gain;
  double decay;  // seconds to fall by 1/e
};

class Track {
 public:
  Track(int rate, double seconds)
      : rate_(rate), buf_(static_cast<std::size_t>(std::ceil(seconds * rate)), 0.0) {}

  int Rate() const { return rate_; }
  std::size_t Size() const { return buf_.size(); }
  double& At(std::size_t i) { return buf_[i]; }

  // A struck note: partials that each fade at their own pace, after a short attack.
  void Note(double start, double freq, double amp, std::span<const Partial> partials,
            double attack = 0.004, double length = 10) {
    const std::size_t from = static_cast<std::size_t>(std::max(0.0, start) * rate_);
    // Each partial is a phasor turned and shrunk a little every sample: no sin or exp per
    // sample, and over a second the drift stays far below 16-bit resolution.
    struct Osc {
      double re = 1, im = 0, turnRe, turnIm, shrink, gain;
    };
    std::vector<Osc> osc;
    for (const Partial& p : partials) {
      if (freq * p.ratio >= rate_ * 0.45) continue;  // no aliasing at low rates
      const double w = kTau * freq * p.ratio / rate_;
      osc.push_back({1, 0, std::cos(w), std::sin(w), std::exp(-1 / (p.decay * rate_)), p.gain});
    }
    for (std::size_t i = from; i < buf_.size(); ++i) {
      const double t = static_cast<double>(i - from) / rate_;
      if (t > length) break;
      double v = 0;
      for (Osc& o : osc) {
        v += o.gain * o.im;
        const double re = (o.re * o.turnRe - o.im * o.turnIm) * o.shrink;
        o.im = (o.re * o.turnIm + o.im * o.turnRe) * o.shrink;
        o.re = re;
      }
      buf_[i] += amp * Ramp(t, attack) * (1 - Ramp(t - (length - 0.01), 0.01)) * v;
    }
  }

  void Note(double start, double freq, double amp, std::initializer_list<Partial> partials,
            double attack = 0.004, double length = 10) {
    Note(start, freq, amp, std::span<const Partial>(partials.begin(), partials.size()), attack,
         length);
  }

  // A tone whose frequency follows `freqAt(t)`, shaped by `envAt(t)`.
  template <class FreqAt, class EnvAt>
  void Glide(double start, double length, const FreqAt& freqAt, const EnvAt& envAt,
             std::span<const Partial> partials) {
    const std::size_t from = static_cast<std::size_t>(start * rate_);
    double phase = 0;
    for (std::size_t i = from; i < buf_.size(); ++i) {
      const double t = static_cast<double>(i - from) / rate_;
      if (t > length) break;
      const double f = freqAt(t);
      double v = 0;
      for (const Partial& p : partials) {
        if (f * p.ratio >= rate_ * 0.45) continue;
        v += p.gain * std::exp(-t / p.decay) * std::sin(phase * p.ratio);
      }
      phase += kTau * f / rate_;
      buf_[i] += envAt(t) * v;
    }
  }

  // Noise through a band-pass whose centre follows `centreAt(t)`, shaped by `envAt(t)`.
  template <class CentreAt, class EnvAt>
  void Hiss(double start, double length, std::uint32_t seed, double q, const CentreAt& centreAt,
            const EnvAt& envAt) {
    Noise noise(seed);
    BandPass bp;
    const std::size_t from = static_cast<std::size_t>(start * rate_);
    for (std::size_t i = from; i < buf_.size(); ++i) {
      const double t = static_cast<double>(i - from) / rate_;
      if (t > length) break;
      buf_[i] += envAt(t) * bp.Run(noise.Next(), centreAt(t), q, rate_);
    }
  }

  // Scales to `peak` of full scale, fades both ends and rounds to 16 bits.
  std::vector<std::int16_t> Finish(double peak) {
    const double total = static_cast<double>(buf_.size()) / rate_;
    // Long ringing tails are eased out over their last stretch rather than cut.
    const double fadeIn = 0.0015, fadeOut = std::clamp(0.12 * total, 0.008, 0.1);
    double top = 0;
    for (std::size_t i = 0; i < buf_.size(); ++i) {
      const double t = static_cast<double>(i) / rate_;
      buf_[i] *= Ramp(t, fadeIn) * Ramp(total - t, fadeOut);
      top = std::max(top, std::abs(buf_[i]));
    }
    std::vector<std::int16_t> out(buf_.size());
    const double gain = top > 0 ? peak * 32767.0 / top : 0;
    for (std::size_t i = 0; i < buf_.size(); ++i) {
      out[i] =
          static_cast<std::int16_t>(std::lround(std::clamp(buf_[i] * gain, -32767.0, 32767.0)));
    }
    return out;
  }

 private:
  int rate_;
  std::vector<double> buf_;
};

// Equal-tempered note frequencies by name, for the melodic effects.
constexpr double kC5 = 523.25, kE5 = 659.26, kG5 = 783.99, kC6 = 1046.50, kE6 = 1318.51,
                 kA6 = 1760.00, kA4 = 440.00, kE4 = 329.63, kG6 = 1567.98, kB6 = 1975.53;

// A bell: the partials of a struck bar, the upper ones short.
constexpr Partial kBell[] = {
    {1, 1, 0.35}, {2.0, 0.25, 0.18}, {2.76, 0.35, 0.12}, {5.4, 0.12, 0.05}};

std::vector<std::int16_t> Button(int rate) {
  Track k(rate, 0.07);
  k.Note(0, 1850, 0.6, {{1, 1, 0.012}, {2.3, 0.3, 0.006}}, 0.0008);
  k.Hiss(
      0, 0.02, 11, 1.2, [](double) { return 4200.0; },
      [](double t) { return Ramp(t, 0.0005) * std::exp(-t / 0.003); });
  return k.Finish(0.42);
}

std::vector<std::int16_t> CardUse(int rate) {
  Track k(rate, 0.16);
  // The snap of card on felt: a bright crack, and the knock of the table under it.
  k.Hiss(
      0, 0.12, 29, 0.9, [](double t) { return 3200.0 - 9000.0 * t; },
      [](double t) { return 2.5 * Ramp(t, 0.0008) * std::exp(-t / 0.012); });
  const Partial knock[] = {{1, 1, 1}, {2, 0.2, 1}};
  k.Glide(
      0, 0.15, [](double t) { return 210.0 - 500.0 * t; },
      [](double t) { return 0.5 * Ramp(t, 0.002) * std::exp(-t / 0.03); }, knock);
  return k.Finish(0.7);
}

std::vector<std::int16_t> CardFlip(int rate) {
  Track k(rate, 0.2);
  // Air past a moving card: a band of noise rising in pitch, then the tick of its edge.
  k.Hiss(
      0, 0.16, 47, 2.0, [](double t) { return 1400.0 + 26000.0 * t; },
      [](double t) { return Ramp(t, 0.06) * (1 - Ramp(t - 0.09, 0.07)); });
  k.Hiss(
      0.145, 0.05, 53, 1.5, [](double) { return 5200.0; },
      [](double t) { return 0.8 * Ramp(t, 0.0006) * std::exp(-t / 0.004); });
  return k.Finish(0.5);
}

std::vector<std::int16_t> WonTrick(int rate) {
  Track k(rate, 0.75);
  k.Note(0, kE6, 0.7, kBell);
  k.Note(0.09, kB6, 0.45, kBell);
  return k.Finish(0.55);
}

std::vector<std::int16_t> WinRound(int rate) {
  Track k(rate, 0.95);
  const std::array<double, 5> notes{kC5, kE5, kG5, kC6, kE6};
  for (std::size_t i = 0; i < notes.size(); ++i) {
    const double start = 0.09 * static_cast<double>(i);
    k.Note(start, notes[i], 0.55 + 0.08 * static_cast<double>(i),
           {{1, 1, 0.32}, {2, 0.3, 0.16}, {3, 0.12, 0.08}, {4.1, 0.05, 0.04}});
  }
  // The last note rings on with its octave.
  k.Note(0.36, kC6 * 2, 0.18, {{1, 1, 0.25}});
  return k.Finish(0.62);
}

std::vector<std::int16_t> CardCantUse(int rate) {
  Track k(rate, 0.3);
  // Two detuned low tones with odd harmonics: a muted buzz, not a harsh one.
  const Partial buzz[] = {{1, 1, 10}, {3, 0.45, 10}, {5, 0.22, 10}, {7, 0.1, 10}};
  const auto env = [](double t) { return Ramp(t, 0.015) * (1 - Ramp(t - 0.2, 0.07)); };
  k.Glide(
      0, 0.28, [](double) { return 110.0; }, env, buzz);
  k.Glide(
      0, 0.28, [](double) { return 116.5; }, env, buzz);
  OnePoleLowPass lp;
  for (std::size_t i = 0; i < k.Size(); ++i) k.At(i) = lp.Run(k.At(i), 1400, rate);
  // A sustained tone sounds louder than a struck one of the same peak.
  return k.Finish(0.36);
}

std::vector<std::int16_t> Marriage(int rate) {
  Track k(rate, 0.9);
  const Partial bright[] = {{1, 1, 0.4}, {2, 0.5, 0.25}, {3, 0.25, 0.15}, {4.2, 0.1, 0.08}};
  k.Note(0, kE6, 0.6, bright);
  k.Note(0.16, kA6, 0.7, bright);
  k.Note(0.16, kE6, 0.25, bright);
  return k.Finish(0.6);
}

std::vector<std::int16_t> Bid(int rate) {
  Track k(rate, 0.2);
  // A wooden tok whose pitch leaps up, like a counter laid down with intent.
  const Partial wood[] = {{1, 1, 0.045}, {2.57, 0.35, 0.02}, {4.1, 0.1, 0.01}};
  k.Note(0, kG5, 0.7, wood, 0.002, 0.1);
  k.Note(0.07, kC6, 0.8, wood, 0.002, 0.12);
  return k.Finish(0.5);
}

std::vector<std::int16_t> Pass(int rate) {
  Track k(rate, 0.38);
  const Partial soft[] = {{1, 1, 0.12}, {2, 0.15, 0.06}};
  k.Note(0, kA4, 0.6, soft, 0.006, 0.2);
  k.Note(0.12, kE4, 0.7, soft, 0.006, 0.25);
  return k.Finish(0.45);
}

constexpr std::array<std::string_view, 9> kNames{
    "AudioButton",      "AudioCardUse",  "AudioCardFlip", "AudioWonTrick", "AudioWinRound",
    "AudioCardCantUse", "AudioMarriage", "AudioBid",      "AudioPass"};

using Maker = std::vector<std::int16_t> (*)(int);
constexpr std::array<Maker, 9> kMakers{Button,      CardUse,  CardFlip, WonTrick, WinRound,
                                       CardCantUse, Marriage, Bid,      Pass};

}  // namespace

std::span<const std::string_view> SoundNames() { return kNames; }

std::optional<Pcm> Synthesize(std::string_view name, int sampleRate) {
  if (sampleRate < 8000 || sampleRate > 192000) return std::nullopt;
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    if (kNames[i] == name) return Pcm{sampleRate, 1, kMakers[i](sampleRate)};
  }
  return std::nullopt;
}

}  // namespace assets
