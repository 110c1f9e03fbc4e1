// Counts attempts per key in fixed windows; thread-safe. Kept in memory: a restart forgets.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

namespace server::signin {

class RateLimiter {
 public:
  // At most `limit` attempts per key in each window of `windowSeconds`; 0 means no limit.
  RateLimiter(int limit, std::int64_t windowSeconds) : limit_(limit), window_(windowSeconds) {}

  // Counts one attempt; false when the key is over its limit.
  bool Allow(const std::string& key, std::int64_t nowSeconds) {
    if (limit_ <= 0) return true;
    std::lock_guard<std::mutex> lock(mutex_);
    if (counts_.size() > 100000) Sweep(nowSeconds);
    Entry& e = counts_[key];
    if (nowSeconds - e.start >= window_) e = Entry{nowSeconds, 0};
    if (e.count >= limit_) return false;
    ++e.count;
    return true;
  }

 private:
  struct Entry {
    std::int64_t start = 0;
    int count = 0;
  };
  void Sweep(std::int64_t now) {
    for (auto it = counts_.begin(); it != counts_.end();) {
      it = now - it->second.start >= window_ ? counts_.erase(it) : std::next(it);
    }
  }
  int limit_;
  std::int64_t window_;
  std::mutex mutex_;
  std::unordered_map<std::string, Entry> counts_;
};

}  // namespace server::signin
