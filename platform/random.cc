#include "platform/random.h"

namespace platform {
namespace {

std::uint64_t SplitMix(std::uint64_t& x) {
  std::uint64_t z = (x += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

__extension__ typedef unsigned __int128 Wide;

inline std::uint64_t Rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

}  // namespace

void Random::Seed(std::uint64_t seed) {
  std::uint64_t x = seed;
  for (auto& s : s_) s = SplitMix(x);
}

std::uint64_t Random::Next() {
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

int Random::Range(int lo, int hi) {
  if (hi <= lo) return lo;
  const std::uint64_t span = static_cast<std::uint64_t>(static_cast<std::int64_t>(hi) - lo) + 1;
  // Lemire's multiply-and-reject: every value equally likely, and almost never a division.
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

double Random::Range(double lo, double hi) {
  if (!(hi > lo)) return lo;
  // 53 random bits over [0, 1]: both ends reachable.
  const double u = static_cast<double>(Next() >> 11) / 9007199254740991.0;
  return lo + (hi - lo) * u;
}

std::uint64_t Random::Derive(std::uint64_t seed, std::uint64_t stream) {
  std::uint64_t x = seed ^ (stream * 0xD1B54A32D192ED03ULL);
  SplitMix(x);
  return SplitMix(x);
}

}  // namespace platform
