#include "platform/cloud/push_key.h"

#include <chrono>

namespace platform::cloud {

PushKeyMaker::PushKeyMaker() : random_(std::random_device{}()) {}
PushKeyMaker::PushKeyMaker(std::uint64_t seed) : random_(seed) {}

std::string PushKeyMaker::Make() {
  return Make(std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count());
}

std::string PushKeyMaker::Make(std::int64_t nowMs) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A clock that steps back keeps the last time, so keys never go backwards.
  if (nowMs < lastMs_) nowMs = lastMs_;
  if (nowMs == lastMs_) {
    int i = 11;
    while (i >= 0 && last_[i] == 63) last_[i--] = 0;
    if (i >= 0) {
      ++last_[i];
    } else {
      ++nowMs;  // 64^12 keys in one millisecond: move on to the next one
    }
  }
  if (nowMs != lastMs_) {
    std::uniform_int_distribution<int> digit(0, 63);
    for (int& d : last_) d = digit(random_);
  }
  lastMs_ = nowMs;
  std::string key(20, '-');
  std::uint64_t t = static_cast<std::uint64_t>(nowMs);
  for (int i = 7; i >= 0; --i) {
    key[static_cast<std::size_t>(i)] = kPushKeyAlphabet[t % 64];
    t /= 64;
  }
  for (int i = 0; i < 12; ++i) key[static_cast<std::size_t>(8 + i)] = kPushKeyAlphabet[last_[i]];
  return key;
}

}  // namespace platform::cloud
