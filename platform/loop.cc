#include "platform/loop.h"

#include <algorithm>
#include <cassert>
#include <chrono>
#include <cstring>
#include <exception>
#include <limits>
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

// Runs both when the body finishes and when the frame is destroyed early, so Running() turns false
// either way.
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
    // The sequence held before is let go, not stopped; it runs on.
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
  // The pending call holds this handle, so it must be cancelled before the frame goes, or it would
  // resume freed memory.
  if (p.loop != nullptr && p.pending != 0) p.loop->Cancel(p.pending);
  h.destroy();  // the promise destructor clears handle_
}

void Loop::WaitAwaiter::await_suspend(Sequence::Handle h) {
  auto& p = h.promise();
  p.loop = loop;
  loop->Link(&p);
  p.pending = loop->Invoke(seconds, [h]() mutable {
    auto& pr = h.promise();
    // Reset and unlinked before resuming: the body may wait again and set new values, or finish
    // and free pr.
    pr.pending = 0;
    pr.loop->Unlink(&pr);
    h.resume();
  });
}

// ---- Loop ----

Loop::Loop(ClockKind kind) : kind_(kind) {
  // realStart_ is still 0 here, so RealNow returns the raw steady time, which becomes the origin.
  if (kind_ == ClockKind::kReal) realStart_ = RealNow();
}

Loop::~Loop() {
  // Sequences still waiting can never resume; free their frames.
  while (suspended_ != nullptr) {
    // destroy() unlinks p through the promise destructor, which moves suspended_ on and so ends
    // this loop.
    auto* p = suspended_;
    p->pending = 0;
    Sequence::Handle::from_promise(*p).destroy();
  }
  // Calls that never came due still own their heap-held callables.
  for (Timer* t = first_; t != last_; ++t) Task(t->fn).Reset();
  if (begin_ != inlineTimers_) ::operator delete(begin_);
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

void Loop::MakeRoom() {
  const std::size_t waiting = static_cast<std::size_t>(last_ - first_);
  const std::size_t capacity = static_cast<std::size_t>(end_ - begin_);
  // With 16 slots, 8 waiting entries slide to the front, while 9 move to a new block of 64.
  if (waiting * 2 <= capacity && first_ != begin_) {
    std::memmove(static_cast<void*>(begin_), first_, waiting * sizeof(Timer));
  } else {
    const std::size_t grown = capacity * 4;
    auto* block = static_cast<Timer*>(::operator new(grown * sizeof(Timer)));
    if (waiting != 0) std::memcpy(static_cast<void*>(block), first_, waiting * sizeof(Timer));
    if (begin_ != inlineTimers_) ::operator delete(begin_);
    begin_ = block;
    end_ = block + grown;
  }
  first_ = begin_;
  last_ = begin_ + waiting;
}

void Loop::InsertSorted(const Timer& t) {
  if (last_ == end_) MakeRoom();
  // Taken after MakeRoom, which moves the entries. The strict comparison keeps equal dues in call
  // order: a new 2 put into 1, 2, 3 lands after the old 2.
  Timer* pos = last_;
  while (pos != first_ && pos[-1].due > t.due) --pos;
  std::memmove(static_cast<void*>(pos + 1), pos, static_cast<std::size_t>(last_ - pos) * sizeof(Timer));
  *pos = t;
  ++last_;
}

void Loop::SinkLast() {
  // A copy, since the shift in InsertSorted may overwrite this slot.
  const Timer t = last_[-1];
  --last_;
  InsertSorted(t);
}

void Loop::CancelEntry(Timer& t) {
  if (t.fn.call == nullptr) return;
  // The entry stays until it comes due; it is only marked dead here, before the callable is
  // freed: its destructor may schedule calls.
  const Task::Raw raw = t.fn;
  t.fn.call = nullptr;
  t.fn.drop = nullptr;
  ++cancelled_;
  Task(raw).Reset();
}

void Loop::Cancel(TimerId id) {
  if (id == 0) return;
  for (Timer* p = first_; p != last_; ++p) {
    if ((p->seq & kIdMask) == id) {
      CancelEntry(*p);
      return;
    }
  }
}

void Loop::JoinGroup(TimerGroup* g) {
  // Ids are reused once their group has gone; a live one is never handed out twice. Groups
  // are few, and linked through themselves, so none of this allocates.
  auto live = [this](GroupId id) {
    for (const TimerGroup* q = groups_; q != nullptr; q = q->next_) {
      if (q->id_ == id) return true;
    }
    return false;
  };
  do {
    lastGroup_ = static_cast<GroupId>(lastGroup_ == 0xffff ? 1 : lastGroup_ + 1);
  } while (live(lastGroup_));
  g->id_ = lastGroup_;
  g->next_ = groups_;
  if (groups_ != nullptr) groups_->prev_ = g;
  groups_ = g;
}

void Loop::LeaveGroup(TimerGroup* g) {
  if (g->prev_ != nullptr) {
    g->prev_->next_ = g->next_;
  } else {
    groups_ = g->next_;
  }
  if (g->next_ != nullptr) g->next_->prev_ = g->prev_;
  g->prev_ = g->next_ = nullptr;
}

void Loop::CancelGroup(GroupId group) {
  if (group == 0) return;
  // Index, not pointer: a cancelled callable's destructor may schedule a call and move the list.
  for (std::size_t i = 0; first_ + i < last_; ++i) {
    Timer& t = first_[i];
    if ((t.seq >> kGroupShift) == group) CancelEntry(t);
  }
}

// ---- TimerGroup ----

void TimerGroup::Keep(Sequence s) {
  if (!s.Running()) return;
  std::erase_if(sequences_, [](const Sequence& q) { return !q.Running(); });
  sequences_.push_back(std::move(s));
}

void TimerGroup::StopSequences() {
  for (Sequence& s : sequences_) s.Stop();
  sequences_.clear();
}

std::size_t TimerGroup::RunningSequences() const {
  return static_cast<std::size_t>(
      std::count_if(sequences_.begin(), sequences_.end(), [](const Sequence& q) { return q.Running(); }));
}

Loop::FrameId Loop::OnFrame(std::function<void(double)> fn) {
  const FrameId id = nextFrameId_++;
  (inFramePass_ ? addedFrames_ : frames_).emplace_back(id, std::move(fn));
  return id;
}

void Loop::TakeAddedFrames() {
  for (auto& f : addedFrames_) frames_.push_back(std::move(f));
  addedFrames_.clear();
}

void Loop::RemoveFrame(FrameId id) {
  if (id == 0) return;
  for (auto* list : {&frames_, &addedFrames_}) {
    for (auto& f : *list) {
      if (f.first == id) {
        // Only marked: the callable may be the one running now. It goes after the pass.
        f.first = 0;
        framesRemoved_ = true;
      }
    }
  }
  if (!inFramePass_) EraseRemovedFrames();
}

void Loop::Post(std::function<void()> fn) {
  {
    std::lock_guard<std::mutex> lock(postMutex_);
    posted_.push_back(std::move(fn));
    hasPosted_.store(true, std::memory_order_release);
  }
  if (postHook_) postHook_();
}

bool Loop::RunPosted() {
  if (!hasPosted_.load(std::memory_order_acquire)) return false;
  {
    std::lock_guard<std::mutex> lock(postMutex_);
    // Cleared under the lock, so a Post after the swap sets it again and is not missed.
    hasPosted_.store(false, std::memory_order_relaxed);
    if (posted_.empty()) return false;
    running_.swap(posted_);
  }
  // Run outside the lock so fn may call Post; such work waits for the next round.
  for (auto& fn : running_) fn();
  running_.clear();
  return true;
}

void Loop::EraseRemovedFrames() {
  framesRemoved_ = false;
  std::erase_if(frames_, [](const auto& f) { return f.first == 0; });
}

void Loop::Tick() {
  if (kind_ == ClockKind::kReal) now_ = RealNow();
  RunPosted();
  RunDue();
  RunFrame(now_ - lastFrame_);
  lastFrame_ = now_;
}

bool Loop::AdvancePosted() {
  if (RunPosted()) {
    RunDue();
    // The clock has not moved, so dt is 0 and lastFrame_ stays; the next timed step measures the
    // whole gap.
    RunFrame(0.0);
    return true;
  }
  return AdvanceTimers();
}

double Loop::NextDue() const {
  for (const Timer* t = first_; t != last_; ++t) {
    if (t->fn.call != nullptr) return t->due;
  }
  return std::numeric_limits<double>::infinity();
}

// The default of 1e18 means no limit; the clock then stays at the last call instead of jumping
// there.
void Loop::RunUntilIdle(double untilSeconds) {
  RunUntil(untilSeconds);
  // Running until a time means that time has come, even when nothing was due.
  if (!quit_ && untilSeconds < 1e17 && now_ < untilSeconds) now_ = untilSeconds;
}

void Loop::RunUntil(double untilSeconds) {
  while (!quit_) {
    // A cancelled call at the top must not hide that the next live one lies past the limit.
    while (first_ != last_ && first_->fn.call == nullptr) {
      // With limit 5, a dead 3 ahead of a live 9 would pass the test below, and Advance would jump
      // to 9.
      PopFront();
      --cancelled_;
    }
    if (first_ != last_ && first_->due > untilSeconds) {
      // Posted work has no due time, so it still runs when the next call lies past the limit.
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
    // At 50 fps a frame is 20 ms, so 5 ms of work leaves 15 to sleep; a late tick goes straight on
    // to the next.
    const double left = frame - (RealNow() - start);
    if (left > 0) std::this_thread::sleep_for(std::chrono::duration<double>(left));
  }
}

}  // namespace platform
