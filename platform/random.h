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

  std::uint64_t Next();
  // Uniform whole number in [lo, hi]; lo when hi < lo.
  int Range(int lo, int hi);
  // Uniform real number in [lo, hi].
  double Range(double lo, double hi);
  float Range(float lo, float hi) { return static_cast<float>(Range(double{lo}, double{hi})); }

  // Mixes a seed with a stream number, e.g. the match index of a simulation.
  static std::uint64_t Derive(std::uint64_t seed, std::uint64_t stream);

 private:
  std::uint64_t s_[4];
};

}  // namespace platform
