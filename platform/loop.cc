#include "platform/loop.h"

#include <algorithm>
#include <cassert>
#include <chrono>
#include <exception>
#include <thread>

#include "platform/log.h"

namespace platform {

// ---- Sequence ----

Sequence Sequence::promise_type::get_return_object() {
  return Sequence(Handle::from_promise(*this));
}

void Sequence::promise_type::unhandled_exception() noexcept {
  // A timed sequence has nobody to report to; failing loudly beats running on in a bad state.
  LogError("a timed sequence threw an exception");
  std::terminate();
}

Sequence::promise_type::~promise_type() {
  if (owner != nullptr) owner->handle_ = nullptr;
  if (loop != nullptr) loop->Unlink(this);
}

Sequence::Sequence(Handle h) : handle_(h) { h.promise().owner = this; }

Sequence::Sequence(Sequence&& other) noexcept : handle_(other.handle_) {
  other.handle_ = nullptr;
  if (handle_) handle_.promise().owner = this;
}

Sequence& Sequence::operator=(Sequence&& other) noexcept {
  if (this != &other) {
    Detach();
    handle_ = other.handle_;
    other.handle_ = nullptr;
    if (handle_) handle_.promise().owner = this;
  }
  return *this;
}

Sequence::~Sequence() { Detach(); }

void Sequence::Detach() {
  if (handle_) handle_.promise().owner = nullptr;
  handle_ = nullptr;
}

void Sequence::Stop() {
  if (!handle_) return;
  Handle h = handle_;
  auto& p = h.promise();
  if (p.loop != nullptr && p.pending != 0) p.loop->Cancel(p.pending);
  h.destroy();  // the promise destructor clears handle_
}

void Loop::WaitAwaiter::await_suspend(Sequence::Handle h) {
  auto& p = h.promise();
  p.loop = loop;
  loop->Link(&p);
  p.pending = loop->Invoke(seconds, [h]() mutable {
    auto& pr = h.promise();
    pr.pending = 0;
    pr.loop->Unlink(&pr);
    h.resume();
  });
}

// ---- Loop ----

Loop::Loop(ClockKind kind) : kind_(kind) {
  if (kind_ == ClockKind::kReal) realStart_ = RealNow();
  heap_.reserve(64);
  slots_.reserve(64);
}

Loop::~Loop() {
  // Sequences still waiting can never resume; free their frames.
  while (suspended_ != nullptr) {
    auto* p = suspended_;
    p->pending = 0;
    Sequence::Handle::from_promise(*p).destroy();
  }
}

void Loop::Link(Sequence::promise_type* p) {
  if (p->prev != nullptr || suspended_ == p) return;
  p->next = suspended_;
  if (suspended_ != nullptr) suspended_->prev = p;
  suspended_ = p;
}

void Loop::Unlink(Sequence::promise_type* p) {
  if (p->prev != nullptr) {
    p->prev->next = p->next;
  } else if (suspended_ == p) {
    suspended_ = p->next;
  } else {
    return;  // not linked
  }
  if (p->next != nullptr) p->next->prev = p->prev;
  p->prev = p->next = nullptr;
}

double Loop::RealNow() const {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count() - realStart_;
}

TimerId Loop::Invoke(double seconds, std::function<void()> fn) {
  if (!(seconds > 0.0)) seconds = 0.0;  // also catches NaN
  std::uint32_t slot;
  if (!freeSlots_.empty()) {
    slot = freeSlots_.back();
    freeSlots_.pop_back();
  } else {
    slot = static_cast<std::uint32_t>(slots_.size());
    slots_.emplace_back();
  }
  const std::uint64_t seq = nextSeq_++;
  slots_[slot].fn = std::move(fn);
  slots_[slot].id = seq;
  heap_.push_back(Timer{now_ + seconds, seq, slot});
  std::push_heap(heap_.begin(), heap_.end(), Later);
  return seq;
}

void Loop::Cancel(TimerId id) {
  if (id == 0) return;
  // The heap entry stays until it comes due; its slot is marked dead here.
  for (auto& t : heap_) {
    if (t.seq == id) {
      Slot& s = slots_[t.slot];
      if (s.id == id) {
        s.id = 0;
        s.fn = nullptr;
        ++cancelled_;
      }
      return;
    }
  }
}

Loop::FrameId Loop::OnFrame(std::function<void(double)> fn) {
  const FrameId id = nextFrameId_++;
  frames_.emplace_back(id, std::move(fn));
  return id;
}

void Loop::RemoveFrame(FrameId id) {
  for (auto& f : frames_) {
    if (f.first == id) {
      f.second = nullptr;  // erased after the current frame pass
      framesRemoved_ = true;
    }
  }
}

void Loop::Post(std::function<void()> fn) {
  std::lock_guard<std::mutex> lock(postMutex_);
  posted_.push_back(std::move(fn));
  hasPosted_.store(true, std::memory_order_release);
}

bool Loop::RunPosted() {
  if (!hasPosted_.load(std::memory_order_acquire)) return false;
  {
    std::lock_guard<std::mutex> lock(postMutex_);
    hasPosted_.store(false, std::memory_order_relaxed);
    if (posted_.empty()) return false;
    running_.swap(posted_);
  }
  for (auto& fn : running_) fn();
  running_.clear();
  return true;
}

void Loop::RunDue() {
  while (!heap_.empty() && heap_.front().due <= now_) {
    std::pop_heap(heap_.begin(), heap_.end(), Later);
    const Timer t = heap_.back();
    heap_.pop_back();
    Slot& s = slots_[t.slot];
    if (s.id != t.seq) {
      --cancelled_;
      freeSlots_.push_back(t.slot);
      continue;
    }
    std::function<void()> fn = std::move(s.fn);
    s.fn = nullptr;
    s.id = 0;
    freeSlots_.push_back(t.slot);
    fn();
    if (quit_) return;
  }
}

void Loop::RunFrame(double dt) {
  frameRequested_ = false;
  // Index loop: a frame callback may register another.
  for (std::size_t i = 0; i < frames_.size(); ++i) {
    if (frames_[i].second) {
      auto& fn = frames_[i].second;
      fn(dt);
    }
  }
  if (framesRemoved_) {
    framesRemoved_ = false;
    std::erase_if(frames_, [](const auto& f) { return !f.second; });
  }
}

void Loop::Tick() {
  if (kind_ == ClockKind::kReal) now_ = RealNow();
  RunPosted();
  RunDue();
  RunFrame(now_ - lastFrame_);
  lastFrame_ = now_;
}

bool Loop::Advance() {
  assert(kind_ == ClockKind::kVirtual);
  if (RunPosted()) {
    RunDue();
    RunFrame(0.0);
    return true;
  }
  // Drop cancelled entries at the top so the clock never jumps to a dead call.
  while (!heap_.empty() && slots_[heap_.front().slot].id != heap_.front().seq) {
    std::pop_heap(heap_.begin(), heap_.end(), Later);
    freeSlots_.push_back(heap_.back().slot);
    heap_.pop_back();
    --cancelled_;
  }
  if (frameRequested_) {
    frameRequested_ = false;
    RunDue();
    RunFrame(0.0);
    return true;
  }
  if (heap_.empty()) return false;
  const double due = heap_.front().due;
  if (due > now_) now_ = due;
  RunDue();
  RunFrame(now_ - lastFrame_);
  lastFrame_ = now_;
  return true;
}

void Loop::RunUntilIdle(double untilSeconds) {
  RunUntil(untilSeconds);
  // Running until a time means that time has come, even when nothing was due.
  if (!quit_ && untilSeconds < 1e17 && now_ < untilSeconds) now_ = untilSeconds;
}

void Loop::RunUntil(double untilSeconds) {
  while (!quit_) {
    if (!heap_.empty() && heap_.front().due > untilSeconds) {
      if (!hasPosted_.load(std::memory_order_acquire)) break;
    }
    if (!Advance()) break;
  }
}

void Loop::Run(double fps) {
  const double frame = 1.0 / (fps > 0 ? fps : 60.0);
  while (!quit_) {
    const double start = RealNow();
    Tick();
    const double left = frame - (RealNow() - start);
    if (left > 0) std::this_thread::sleep_for(std::chrono::duration<double>(left));
  }
}

}  // namespace platform
