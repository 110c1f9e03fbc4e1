// Delayed calls on the presentation clock: the interface's own effects (a pop-up that hides
// itself, a dialog that closes) run on this clock, which keeps going while the table's clock
// is held (a pause, or a scripted press on its way).
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

namespace shell {

class Timers {
 public:
  using Id = std::uint64_t;
  Id Invoke(double seconds, std::function<void()> fn) {
    const Id id = next_++;
    calls_.push_back({now_ + (seconds > 0 ? seconds : 0), id, std::move(fn)});
    return id;
  }
  void Cancel(Id id) {
    for (Call& c : calls_) {
      if (c.id == id) c.fn = nullptr;
    }
  }
  // Moves the clock on and runs what came due, in time then call order.
  void Advance(double dt) {
    now_ += dt > 0 ? dt : 0;
    for (;;) {
      std::size_t best = calls_.size();
      for (std::size_t i = 0; i < calls_.size(); ++i) {
        if (calls_[i].due > now_) continue;
        if (best == calls_.size() || calls_[i].due < calls_[best].due ||
            (calls_[i].due == calls_[best].due && calls_[i].id < calls_[best].id)) {
          best = i;
        }
      }
      if (best == calls_.size()) break;
      std::function<void()> fn = std::move(calls_[best].fn);
      calls_.erase(calls_.begin() + static_cast<std::ptrdiff_t>(best));
      if (fn) fn();
    }
  }
  // Seconds until the next live call (infinity when none).
  double NextDue() const {
    double next = std::numeric_limits<double>::infinity();
    for (const Call& c : calls_) {
      if (c.fn && c.due - now_ < next) next = c.due - now_;
    }
    return next < 0 ? 0 : next;
  }
  double Now() const { return now_; }
  void Clear() { calls_.clear(); }

 private:
  struct Call {
    double due;
    Id id;
    std::function<void()> fn;
  };
  double now_ = 0;
  Id next_ = 1;
  std::vector<Call> calls_;
};

}  // namespace shell
