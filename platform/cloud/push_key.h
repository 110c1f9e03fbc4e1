// Push keys: 20 characters made on the device, unique and ordered by creation time. The first
// 8 characters are the time in milliseconds since 1970 in a 64-character alphabet whose ASCII
// order is its numeric order; the last 12 are random. Keys made within one millisecond reuse
// the random part plus one, so they stay strictly increasing.
#pragma once

#include <cstdint>
#include <mutex>
#include <random>
#include <string>

namespace platform::cloud {

inline constexpr char kPushKeyAlphabet[] =
    "-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz";

class PushKeyMaker {
 public:
  PushKeyMaker();
  explicit PushKeyMaker(std::uint64_t seed);
  // Thread-safe.
  std::string Make(std::int64_t nowMs);
  std::string Make();

 private:
  std::mutex mutex_;
  std::mt19937_64 random_;
  std::int64_t lastMs_ = -1;
  int last_[12] = {};
};

}  // namespace platform::cloud
