// The one frame loop of a client: per-frame updates, delayed calls, timed sequences written as
// coroutines, and completions posted from other threads. Game state is touched on the loop's
// thread only.
//
// The clock is injectable. A real loop follows the steady clock and is ticked once per frame; a
// virtual loop jumps straight to the next due call and runs one frame after every batch, so a
// whole match plays in microseconds and its timings can be asserted exactly.
#pragma once

#include <atomic>
#include <cassert>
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
    if constexpr (kFitsInline<D>) {
      EmplaceInline(r_, std::forward<F>(f));
    } else {
      D* p = new D(std::forward<F>(f));
      std::memcpy(r_.buf, &p, sizeof p);
      r_.call = [](Raw& r) { (*Held<D>(r))(); };
      r_.drop = [](Raw& r) { delete Held<D>(r); };
    }
  }
  Task(Task&& o) noexcept : r_(o.Release()) {}
  Task& operator=(Task&& o) noexcept {
    if (this != &o) {
      Reset();
      r_ = o.Release();
    }
    return *this;
  }
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  ~Task() { Reset(); }

  void Reset() {
    if (r_.drop != nullptr) r_.drop(r_);
    r_.call = nullptr;
    r_.drop = nullptr;
  }
  explicit operator bool() const { return r_.call != nullptr; }
  void operator()() { r_.call(r_); }

 private:
  friend class Loop;
  static constexpr std::size_t kInline = 16;
  template <class D>
  static constexpr bool kFitsInline =
      sizeof(D) <= kInline && alignof(D) <= alignof(void*) && std::is_trivially_copyable_v<D>;
  // The plain bytes of a task: the loop's timer list holds these, so it can be grown, shifted
  // and emptied without running a destructor per entry.
  struct Raw {
    alignas(void*) unsigned char buf[kInline];
    void (*call)(Raw&);
    void (*drop)(Raw&);
  };
  static_assert(std::is_trivially_copyable_v<Raw>);
  explicit Task(const Raw& r) : r_(r) {}
  template <class F, class D = std::decay_t<F>>
  static void EmplaceInline(Raw& r, F&& f) {
    ::new (static_cast<void*>(r.buf)) D(std::forward<F>(f));
    r.call = [](Raw& raw) { (*std::launder(reinterpret_cast<D*>(raw.buf)))(); };
    r.drop = nullptr;
  }
  static void CopyWords(const Raw& from, Raw& to) {
    std::uint64_t w0;
    std::uint64_t w1;
    std::memcpy(&w0, from.buf, sizeof w0);
    std::memcpy(&w1, from.buf + sizeof w0, sizeof w1);
    auto* call = from.call;
    auto* drop = from.drop;
    // Kept apart so the four copies stay four word-sized moves.
    asm("" : "+r"(w0), "+r"(w1), "+r"(call), "+r"(drop));
    std::memcpy(to.buf, &w0, sizeof w0);
    std::memcpy(to.buf + sizeof w0, &w1, sizeof w1);
    to.call = call;
    to.drop = drop;
  }
  // Runs the callable held in r and frees it, as a Task holding r would.
  static void RunAndDrop(Raw& r) {
    struct Drop {
      Raw& r;
      ~Drop() {
        if (r.drop != nullptr) r.drop(r);
      }
    } drop{r};
    r.call(r);
  }
  static_assert(kInline == 2 * sizeof(std::uint64_t));
  Raw Release() {
    Raw out = r_;
    r_.call = nullptr;
    r_.drop = nullptr;
    return out;
  }
  template <class D>
  static D* Held(Raw& r) {
    D* p;
    std::memcpy(&p, r.buf, sizeof p);
    return p;
  }
  Raw r_{{}, nullptr, nullptr};
};

class Loop;
class TimerGroup;

// Identifies a delayed call so it can be cancelled. Zero is "none".
using TimerId = std::uint64_t;
// A set of delayed calls cancelled together (see TimerGroup). Zero is "no group".
using GroupId = std::uint16_t;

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
  TimerId Invoke(double seconds, Task fn, GroupId group = 0) {
    if (!(seconds > 0.0)) seconds = 0.0;  // also catches NaN
    const std::uint64_t seq = nextSeq_++;
    const double due = now_ + seconds;
    const std::uint64_t tagged = seq | GroupBits(group);
    // Kept sorted by (due, seq); a new call is nearly always the latest, so this is an append.
    if (first_ == last_ || !(last_[-1].due > due)) [[likely]] {
      *Append() = Timer{due, tagged, fn.Release()};
    } else {
      InsertSorted(Timer{due, tagged, fn.Release()});
    }
    return seq;
  }
  // The same for a small plain callable, built straight into its entry: no task is built on the
  // stack and copied, a copy whose wide loads would wait on the narrow stores that built it.
  template <class F, class D = std::decay_t<F>>
    requires(!std::is_same_v<D, Task> && std::is_invocable_v<D&> && Task::kFitsInline<D>)
  TimerId Invoke(double seconds, F&& f, GroupId group = 0) {
    if (!(seconds > 0.0)) seconds = 0.0;  // also catches NaN
    const std::uint64_t seq = nextSeq_++;
    const double due = now_ + seconds;
    const bool inOrder = first_ == last_ || !(last_[-1].due > due);
    Timer& t = *Append();
    t.due = due;
    t.seq = seq | GroupBits(group);
    Task::EmplaceInline(t.fn, std::forward<F>(f));
    if (!inOrder) [[unlikely]] {
      SinkLast();
    }
    return seq;
  }
  void Cancel(TimerId id);

  // Cancels every waiting call of a group (TimerGroup); the group lives on.
  void CancelGroup(GroupId group);

  // Per-frame updates, called with the seconds since the previous frame.
  using FrameId = std::uint32_t;
  FrameId OnFrame(std::function<void(double)> fn);
  void RemoveFrame(FrameId id);

  // Thread-safe: fn runs on the loop's thread at the start of the next tick.
  void Post(std::function<void()> fn);
  // Called on the posting thread after each Post, so an owner that sleeps between ticks can
  // wake at once. Set it before any other thread posts.
  void SetPostHook(std::function<void()> hook) { postHook_ = std::move(hook); }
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
  bool Advance() {
    assert(kind_ == ClockKind::kVirtual);
    if (hasPosted_.load(std::memory_order_acquire)) [[unlikely]] {
      return AdvancePosted();
    }
    return AdvanceTimers();
  }
  // Virtual clock: Advance until idle, the time limit, or Quit; with a time limit the clock
  // then stands at that time.
  void RunUntilIdle(double untilSeconds = 1e18);
  // Real clock: ticks at about `fps` frames a second until Quit.
  void Run(double fps = 60.0);
  void Quit() { quit_ = true; }
  bool QuitRequested() const { return quit_; }
  void ClearQuit() { quit_ = false; }

  // When the next live call is due on the loop's clock; infinity when none waits. A paced
  // virtual clock (the desktop's table, following real time) steps one batch at a time up to
  // this, so every call still runs at exactly its due time.
  double NextDue() const;

  // Number of calls waiting; for tests and the simulator's bookkeeping.
  std::size_t PendingCalls() const {
    return static_cast<std::size_t>(last_ - first_) - cancelled_;
  }

 private:
  // Plain bytes, so the list grows, shifts and empties without a destructor per entry; the
  // loop frees a heap-held callable itself when its entry is cancelled or the loop goes.
  struct Timer {
    double due;
    std::uint64_t seq;  // the call's id, with its group in the top bits
    Task::Raw fn;       // call is null once cancelled
  };
  // Ids count up from 1 and never reach the group bits in any run.
  static constexpr int kGroupShift = 48;
  static constexpr std::uint64_t kIdMask = (std::uint64_t{1} << kGroupShift) - 1;
  static std::uint64_t GroupBits(GroupId group) {
    return static_cast<std::uint64_t>(group) << kGroupShift;
  }
  void CancelEntry(Timer& t);
  static_assert(std::is_trivially_copyable_v<Timer>);
  friend struct Sequence::promise_type;
  friend class Sequence;
  friend class TimerGroup;
  // A live group's id: one no other live group holds.
  void JoinGroup(TimerGroup* g);
  void LeaveGroup(TimerGroup* g);
  void Link(Sequence::promise_type* p);
  void Unlink(Sequence::promise_type* p);
  void InsertSorted(const Timer& t);
  void SinkLast();
  void RunUntil(double untilSeconds);
  bool AdvancePosted();
  bool AdvanceTimers() {
    // Drop cancelled entries at the top so the clock never jumps to a dead call.
    while (first_ != last_ && first_->fn.call == nullptr) {
      PopFront();
      --cancelled_;
    }
    if (frameRequested_) [[unlikely]] {
      frameRequested_ = false;
      RunDue();
      RunFrame(0.0);
      return true;
    }
    if (first_ == last_) return false;
    const double due = first_->due;
    if (due > now_) now_ = due;
    RunDue();
    RunFrame(now_ - lastFrame_);
    lastFrame_ = now_;
    return true;
  }
  void RunDue() {
    while (first_ != last_ && first_->due <= now_) {
      // The entry's bytes now belong to this call. They were written a moment ago with
      // word-sized stores, so they are read back word by word: a wider load would have to
      // wait for those stores to drain.
      Task::Raw raw;
      Task::CopyWords(first_->fn, raw);
      PopFront();
      if (raw.call == nullptr) {
        --cancelled_;
        continue;
      }
      Task::RunAndDrop(raw);
      if (quit_) return;
    }
  }
  void PopFront() {
    if (++first_ == last_) first_ = last_ = begin_;  // empty: start again at the front
  }
  // The place for one more entry at the end, made by moving the waiting entries to the front
  // or by a larger block.
  Timer* Append() {
    if (last_ == end_) [[unlikely]] {
      MakeRoom();
    }
    return last_++;
  }
  void MakeRoom();
  void RunFrame(double dt) {
    frameRequested_ = false;
    // Index loop: a frame callback may register another, which runs in this pass too. It waits
    // in addedFrames_ until the callback returns, as growing frames_ would move the running
    // callable; a removed one keeps its callable until the pass ends for the same reason.
    inFramePass_ = true;
    for (std::size_t i = 0; i < frames_.size(); ++i) {
      if (frames_[i].first != 0 && frames_[i].second) frames_[i].second(dt);
      if (!addedFrames_.empty()) [[unlikely]] {
        TakeAddedFrames();
      }
    }
    inFramePass_ = false;
    if (framesRemoved_) [[unlikely]] {
      EraseRemovedFrames();
    }
  }
  void TakeAddedFrames();
  void EraseRemovedFrames();
  bool RunPosted();
  double RealNow() const;

  ClockKind kind_;
  double now_ = 0.0;
  double lastFrame_ = 0.0;
  double realStart_ = 0.0;
  bool quit_ = false;
  std::uint64_t nextSeq_ = 1;
  // The waiting calls, sorted by (due, seq), are first_..last_ inside the block begin_..end_.
  // Plain pointers rather than a vector: the loop's hot path then needs no size arithmetic.
  // The block starts inside the loop, which is room enough for a table nobody watches (a
  // handful of calls wait at a time), so a simulated match allocates none.
  static constexpr std::size_t kInlineTimers = 16;
  Timer inlineTimers_[kInlineTimers];
  Timer* begin_ = inlineTimers_;
  Timer* end_ = inlineTimers_ + kInlineTimers;
  Timer* first_ = inlineTimers_;
  Timer* last_ = inlineTimers_;
  std::size_t cancelled_ = 0;
  // Id 0 marks one removed, erased once no frame pass runs.
  std::vector<std::pair<FrameId, std::function<void(double)>>> frames_;
  std::vector<std::pair<FrameId, std::function<void(double)>>> addedFrames_;
  bool inFramePass_ = false;
  FrameId nextFrameId_ = 1;
  std::mutex postMutex_;
  std::function<void()> postHook_;
  std::atomic<bool> hasPosted_{false};  // lets a tick skip the lock when nothing was posted
  bool framesRemoved_ = false;
  bool frameRequested_ = false;
  std::vector<std::function<void()>> posted_;
  std::vector<std::function<void()>> running_;
  Sequence::promise_type* suspended_ = nullptr;
  TimerGroup* groups_ = nullptr;  // the live groups, linked through themselves
  GroupId lastGroup_ = 0;
};

// Everything an owner schedules on a loop that may outlive it (a table closed while the app's
// loop runs on): its delayed calls and its timed sequences. Destroying the group cancels the
// calls still waiting and stops the sequences, so none of them runs after its owner. A group
// goes before its loop.
class TimerGroup {
 public:
  explicit TimerGroup(Loop& loop) : loop_(&loop) { loop.JoinGroup(this); }
  ~TimerGroup() {
    StopSequences();
    loop_->CancelGroup(id_);
    loop_->LeaveGroup(this);
  }
  TimerGroup(const TimerGroup&) = delete;
  TimerGroup& operator=(const TimerGroup&) = delete;

  template <class F>
  TimerId Invoke(double seconds, F&& f) {
    return loop_->Invoke(seconds, std::forward<F>(f), id_);
  }
  // Keeps a sequence of the owner so that CancelAll stops it; finished ones are let go here.
  void Keep(Sequence s);
  // Cancels every waiting call and stops every kept sequence; the group can be used again.
  void CancelAll() {
    StopSequences();
    loop_->CancelGroup(id_);
  }
  Loop& loop() const { return *loop_; }
  GroupId Id() const { return id_; }
  std::size_t RunningSequences() const;

 private:
  friend class Loop;
  void StopSequences();
  Loop* loop_;
  GroupId id_ = 0;
  TimerGroup* prev_ = nullptr;
  TimerGroup* next_ = nullptr;
  std::vector<Sequence> sequences_;
};

}  // namespace platform
