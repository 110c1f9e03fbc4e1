// One seedable random source with a fixed generator (xoshiro256**, seeded through splitmix64)
// and our own uniform draws over closed ranges, so one seed gives the same sequence with every
// compiler and standard library.
#pragma once

#include <cstdint>

namespace platform {

class Random {
 public:
  explicit Random(std::uint64_t seed = 1) { Seed(seed); }
  void Seed(std::uint64_t seed);

  // Inline: the computer players draw on every decision.
  std::uint64_t Next() {
    const std::uint64_t result = Rotl(s_[1] * 5, 7) * 9;
    const std::uint64_t t = s_[1] << 17;
    s_[2] ^= s_[0];
    s_[3] ^= s_[1];
    s_[1] ^= s_[2];
    s_[0] ^= s_[3];
    s_[2] ^= t;
    s_[3] = Rotl(s_[3], 45);
    return result;
  }
  // Uniform whole number in [lo, hi]; lo when hi < lo.
  int Range(int lo, int hi) {
    if (hi <= lo) return lo;
    const std::uint64_t span =
        static_cast<std::uint64_t>(static_cast<std::int64_t>(hi) - lo) + 1;
    // Lemire's multiply-and-reject: every value equally likely, and almost never a division.
    __extension__ typedef unsigned __int128 Wide;
    Wide m = static_cast<Wide>(Next()) * span;
    std::uint64_t low = static_cast<std::uint64_t>(m);
    if (low < span) {
      const std::uint64_t threshold = (0 - span) % span;
      while (low < threshold) {
        m = static_cast<Wide>(Next()) * span;
        low = static_cast<std::uint64_t>(m);
      }
    }
    return static_cast<int>(lo + static_cast<std::int64_t>(m >> 64));
  }
  // Uniform real number in [lo, hi].
  double Range(double lo, double hi) {
    if (!(hi > lo)) return lo;
    // 53 random bits over [0, 1]: both ends reachable. A multiply, not a division: every
    // computer decision draws a delay.
    double u = static_cast<double>(Next() >> 11) * (1.0 / 9007199254740991.0);
    if (u > 1.0) u = 1.0;
    return lo + (hi - lo) * u;
  }
  float Range(float lo, float hi) { return static_cast<float>(Range(double{lo}, double{hi})); }

  // Mixes a seed with a stream number, e.g. the match index of a simulation.
  static std::uint64_t Derive(std::uint64_t seed, std::uint64_t stream);

 private:
  static std::uint64_t Rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
  std::uint64_t s_[4];
};

}  // namespace platform
