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
#include <cstring>
#include <functional>
#include <mutex>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace platform {

// A move-only callable for delayed calls. A whole match schedules hundreds of them, so small
// trivially copyable callables (a lambda capturing `this` or a coroutine handle) live inline and
// move as plain bytes; anything else is kept on the heap.
class Task {
 public:
  Task() = default;
  template <class F, class D = std::decay_t<F>>
    requires(!std::is_same_v<D, Task> && std::is_invocable_v<D&>)
  Task(F&& f) {  // NOLINT: converts from any callable, like std::function
    if constexpr (sizeof(D) <= kInline && alignof(D) <= alignof(void*) &&
                  std::is_trivially_copyable_v<D>) {
      ::new (static_cast<void*>(buf_)) D(std::forward<F>(f));
      call_ = [](Task& t) { (*std::launder(reinterpret_cast<D*>(t.buf_)))(); };
    } else {
      D* p = new D(std::forward<F>(f));
      std::memcpy(buf_, &p, sizeof p);
      call_ = [](Task& t) { (*Held<D>(t))(); };
      drop_ = [](Task& t) { delete Held<D>(t); };
    }
  }
  Task(Task&& o) noexcept : call_(o.call_), drop_(o.drop_) {
    std::memcpy(buf_, o.buf_, kInline);
    o.call_ = nullptr;
    o.drop_ = nullptr;
  }
  Task& operator=(Task&& o) noexcept {
    if (this != &o) {
      Reset();
      std::memcpy(buf_, o.buf_, kInline);
      call_ = o.call_;
      drop_ = o.drop_;
      o.call_ = nullptr;
      o.drop_ = nullptr;
    }
    return *this;
  }
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  ~Task() { Reset(); }

  void Reset() {
    if (drop_ != nullptr) drop_(*this);
    call_ = nullptr;
    drop_ = nullptr;
  }
  explicit operator bool() const { return call_ != nullptr; }
  void operator()() { call_(*this); }

 private:
  static constexpr std::size_t kInline = 16;
  template <class D>
  static D* Held(Task& t) {
    D* p;
    std::memcpy(&p, t.buf_, sizeof p);
    return p;
  }
  alignas(void*) unsigned char buf_[kInline] = {};
  void (*call_)(Task&) = nullptr;
  void (*drop_)(Task&) = nullptr;
};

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
  TimerId Invoke(double seconds, Task fn);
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
  std::size_t PendingCalls() const { return timers_.size() - head_ - cancelled_; }

 private:
  struct Timer {
    double due;
    std::uint64_t seq;
    Task fn;  // empty once cancelled
  };
  friend struct Sequence::promise_type;
  friend class Sequence;
  void Link(Sequence::promise_type* p);
  void Unlink(Sequence::promise_type* p);
  void RunUntil(double untilSeconds);
  void RunDue();
  void PopFront();
  void RunFrame(double dt);
  bool RunPosted();
  double RealNow() const;

  ClockKind kind_;
  double now_ = 0.0;
  double lastFrame_ = 0.0;
  double realStart_ = 0.0;
  bool quit_ = false;
  std::uint64_t nextSeq_ = 1;
  std::vector<Timer> timers_;  // sorted by (due, seq) from head_ on
  std::size_t head_ = 0;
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
