// The one frame loop of a client: per-frame updates, delayed calls, timed sequences written as
// coroutines, and completions posted from other threads. Game state is touched on the loop's
// thread only.
//
// The clock is injectable. A real loop follows the steady clock and is ticked once per frame; a
// virtual loop jumps straight to the next due call and runs one frame after every batch, so a
// whole match plays in microseconds and its timings can be asserted exactly.
#pragma once

#include <atomic>
#include <coroutine>
#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

namespace platform {

class Loop;

// Identifies a delayed call so it can be cancelled. Zero is "none".
using TimerId = std::uint64_t;

// A timed sequence. The coroutine starts at once and runs until its first wait. The returned
// object may be kept to stop the sequence; dropping it leaves the sequence running.
class Sequence {
 public:
  struct promise_type {
    Sequence* owner = nullptr;
    Loop* loop = nullptr;
    TimerId pending = 0;
    // Links of the loop's list of suspended sequences, destroyed with the loop.
    promise_type* prev = nullptr;
    promise_type* next = nullptr;
    Sequence get_return_object();
    std::suspend_never initial_suspend() noexcept { return {}; }
    std::suspend_never final_suspend() noexcept { return {}; }
    void return_void() noexcept {}
    void unhandled_exception() noexcept;
    ~promise_type();
  };
  using Handle = std::coroutine_handle<promise_type>;

  Sequence() = default;
  Sequence(Sequence&& other) noexcept;
  Sequence& operator=(Sequence&& other) noexcept;
  Sequence(const Sequence&) = delete;
  Sequence& operator=(const Sequence&) = delete;
  ~Sequence();

  // True while the coroutine is suspended in a wait.
  bool Running() const { return handle_ != nullptr; }
  // Ends the sequence where it waits; it never resumes.
  void Stop();

 private:
  friend struct promise_type;
  explicit Sequence(Handle h);
  void Detach();
  Handle handle_ = nullptr;
};

class Loop {
 public:
  enum class ClockKind { kReal, kVirtual };
  explicit Loop(ClockKind kind = ClockKind::kVirtual);
  ~Loop();
  Loop(const Loop&) = delete;
  Loop& operator=(const Loop&) = delete;

  // Seconds since the loop started, on its clock.
  double Now() const { return now_; }
  bool IsVirtual() const { return kind_ == ClockKind::kVirtual; }

  // Runs fn once, `seconds` from now (0 runs it within the current batch, before the next frame).
  TimerId Invoke(double seconds, std::function<void()> fn);
  void Cancel(TimerId id);

  // Per-frame updates, called with the seconds since the previous frame.
  using FrameId = std::uint32_t;
  FrameId OnFrame(std::function<void(double)> fn);
  void RemoveFrame(FrameId id);

  // Thread-safe: fn runs on the loop's thread at the start of the next tick.
  void Post(std::function<void()> fn);
  // Something changed outside the loop's own calls (a person's input): on a virtual clock the
  // next Advance runs a frame even when no call is due, so per-frame updates see the change.
  void RequestFrame() { frameRequested_ = true; }

  // `co_await loop.Wait(s)` inside a Sequence.
  struct WaitAwaiter {
    Loop* loop;
    double seconds;
    bool await_ready() const noexcept { return false; }
    void await_suspend(Sequence::Handle h);
    void await_resume() const noexcept {}
  };
  WaitAwaiter Wait(double seconds) { return WaitAwaiter{this, seconds}; }

  // Real clock: reads the clock and runs posted work, due calls, then one frame.
  void Tick();
  // Virtual clock: runs posted work; otherwise jumps to the next due call, runs every call due
  // then, and one frame. Returns false when nothing is left to run.
  bool Advance();
  // Virtual clock: Advance until idle, the time limit, or Quit; with a time limit the clock
  // then stands at that time.
  void RunUntilIdle(double untilSeconds = 1e18);
  // Real clock: ticks at about `fps` frames a second until Quit.
  void Run(double fps = 60.0);
  void Quit() { quit_ = true; }
  bool QuitRequested() const { return quit_; }
  void ClearQuit() { quit_ = false; }

  // Number of calls waiting; for tests and the simulator's bookkeeping.
  std::size_t PendingCalls() const { return heap_.size() - cancelled_; }

 private:
  struct Timer {
    double due;
    std::uint64_t seq;
    std::uint32_t slot;
  };
  struct Slot {
    std::function<void()> fn;
    std::uint64_t id = 0;  // 0 when free or cancelled
  };
  static bool Later(const Timer& a, const Timer& b) {
    return a.due > b.due || (a.due == b.due && a.seq > b.seq);
  }
  friend struct Sequence::promise_type;
  friend class Sequence;
  void Link(Sequence::promise_type* p);
  void Unlink(Sequence::promise_type* p);
  void RunUntil(double untilSeconds);
  void RunDue();
  void RunFrame(double dt);
  bool RunPosted();
  double RealNow() const;

  ClockKind kind_;
  double now_ = 0.0;
  double lastFrame_ = 0.0;
  double realStart_ = 0.0;
  bool quit_ = false;
  std::uint64_t nextSeq_ = 1;
  std::vector<Timer> heap_;
  std::vector<Slot> slots_;
  std::vector<std::uint32_t> freeSlots_;
  std::size_t cancelled_ = 0;
  std::vector<std::pair<FrameId, std::function<void(double)>>> frames_;
  FrameId nextFrameId_ = 1;
  std::mutex postMutex_;
  std::atomic<bool> hasPosted_{false};  // lets a tick skip the lock when nothing was posted
  bool framesRemoved_ = false;
  bool frameRequested_ = false;
  std::vector<std::function<void()>> posted_;
  std::vector<std::function<void()>> running_;
  Sequence::promise_type* suspended_ = nullptr;
};

}  // namespace platform
