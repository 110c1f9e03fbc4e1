#include "platform/loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace platform {
namespace {

TEST(LoopTest, VirtualClockRunsCallsInTimeThenOrder) {
  Loop loop;
  std::vector<std::pair<int, double>> seen;
  loop.Invoke(2.0, [&] { seen.push_back({1, loop.Now()}); });
  loop.Invoke(0.5, [&] { seen.push_back({2, loop.Now()}); });
  loop.Invoke(2.0, [&] { seen.push_back({3, loop.Now()}); });
  loop.Invoke(0.5, [&] {
    seen.push_back({4, loop.Now()});
    loop.Invoke(0, [&] { seen.push_back({5, loop.Now()}); });  // same batch
  });
  loop.RunUntilIdle();
  std::vector<std::pair<int, double>> want = {{2, 0.5}, {4, 0.5}, {5, 0.5}, {1, 2.0}, {3, 2.0}};
  EXPECT_EQ(seen, want);
  EXPECT_EQ(loop.Now(), 2.0);
}

TEST(LoopTest, CancelledCallNeverRunsAndDoesNotMoveTheClock) {
  Loop loop;
  bool ran = false;
  TimerId id = loop.Invoke(5.0, [&] { ran = true; });
  loop.Invoke(1.0, [] {});
  loop.Cancel(id);
  loop.RunUntilIdle();
  EXPECT_FALSE(ran);
  EXPECT_EQ(loop.Now(), 1.0);
  EXPECT_EQ(loop.PendingCalls(), 0u);
}

TEST(LoopTest, FrameRunsAfterEachBatchAndSeesItsEffects) {
  Loop loop;
  int flag = 0;
  std::vector<double> noticed;
  loop.OnFrame([&](double) {
    if (flag == 1) {
      flag = 2;
      noticed.push_back(loop.Now());
    }
  });
  loop.Invoke(1.0, [&] { flag = 1; });
  loop.RunUntilIdle();
  ASSERT_EQ(noticed.size(), 1u);
  EXPECT_EQ(noticed[0], 1.0);
}

TEST(LoopTest, RequestedFrameRunsWithNothingDue) {
  Loop loop;
  int frames = 0;
  loop.OnFrame([&](double) { ++frames; });
  EXPECT_FALSE(loop.Advance());
  loop.RequestFrame();
  EXPECT_TRUE(loop.Advance());
  EXPECT_EQ(frames, 1);
  EXPECT_FALSE(loop.Advance());
}

TEST(LoopTest, FramesRunInTheOrderAddedThroughRemovalsAndAdditions) {
  // More updates than the loop keeps inside itself, some removed (one by itself, one by
  // another) and one added during a pass: each pass runs the live ones in the order added.
  Loop loop;
  std::vector<int> ran;
  std::vector<Loop::FrameId> ids(7, 0);
  int pass = 0;
  for (int k = 0; k < 5; ++k) {
    ids[static_cast<std::size_t>(k)] = loop.OnFrame([&, k](double) {
      ran.push_back(k);
      if (pass == 0 && k == 1) loop.RemoveFrame(ids[1]);  // itself, after this pass
      if (pass == 0 && k == 2) loop.RemoveFrame(ids[4]);  // a later one, not run again
      if (pass == 1 && k == 3) {
        ids[5] = loop.OnFrame([&](double) { ran.push_back(5); });  // runs in this pass
      }
    });
  }
  for (; pass < 3; ++pass) {
    loop.RequestFrame();
    ASSERT_TRUE(loop.Advance());
    ran.push_back(-1);
  }
  const std::vector<int> want = {0, 1, 2, 3, -1, 0, 2, 3, 5, -1, 0, 2, 3, 5, -1};
  EXPECT_EQ(ran, want);
  loop.RemoveFrame(ids[0]);
  loop.RemoveFrame(ids[5]);
  ran.clear();
  loop.RequestFrame();
  ASSERT_TRUE(loop.Advance());
  loop.RequestFrame();
  ASSERT_TRUE(loop.Advance());
  EXPECT_EQ(ran, (std::vector<int>{2, 3, 2, 3}));
}

TEST(LoopTest, UpdateRemovingItselfKeepsItsCallableUntilThePassEnds) {
  Loop loop;
  auto token = std::make_shared<int>(0);
  Loop::FrameId id = 0;
  long heldDuringCall = 0;
  int calls = 0;
  id = loop.OnFrame([&, held = token](double) {
    ++calls;
    loop.RemoveFrame(id);
    heldDuringCall = token.use_count();  // the callable, and the copy it holds, still live
    *held += 1;
  });
  loop.RequestFrame();
  ASSERT_TRUE(loop.Advance());
  EXPECT_EQ(heldDuringCall, 2);
  EXPECT_EQ(token.use_count(), 1);  // gone once the pass ended
  loop.RequestFrame();
  ASSERT_TRUE(loop.Advance());
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(*token, 1);
}

Sequence Steps(Loop& loop, std::vector<double>& at) {
  at.push_back(loop.Now());
  co_await loop.Wait(0.5);
  at.push_back(loop.Now());
  co_await loop.Wait(2.0);
  at.push_back(loop.Now());
}

TEST(LoopTest, SequenceWaitsOnTheClock) {
  Loop loop;
  std::vector<double> at;
  Sequence s = Steps(loop, at);
  EXPECT_TRUE(s.Running());
  loop.RunUntilIdle();
  EXPECT_EQ(at, (std::vector<double>{0.0, 0.5, 2.5}));
  EXPECT_FALSE(s.Running());
}

TEST(LoopTest, StoppedSequenceNeverResumes) {
  Loop loop;
  std::vector<double> at;
  Sequence s = Steps(loop, at);
  loop.Invoke(1.0, [&] { s.Stop(); });
  loop.RunUntilIdle();
  EXPECT_EQ(at, (std::vector<double>{0.0, 0.5}));
  EXPECT_FALSE(s.Running());
}

TEST(LoopTest, LoopDestroyedWithWaitingSequenceFreesIt) {
  std::vector<double> at;
  {
    Loop loop;
    Steps(loop, at);  // dropped handle: keeps running until the loop goes
  }
  EXPECT_EQ(at.size(), 1u);  // leak checkers catch a frame left behind
}

TEST(LoopTest, EndedGroupCancelsOnlyItsOwnCallsAndStopsItsSequences) {
  // Two owners share one loop, as a table and the app around it do; one of them goes.
  Loop loop;
  std::vector<int> ran;
  std::vector<double> steps;
  auto token = std::make_shared<int>(0);
  TimerGroup keeper(loop);
  {
    TimerGroup gone(loop);
    loop.Invoke(1.0, [&] { ran.push_back(1); });
    gone.Invoke(1.0, [&] { ran.push_back(2); });
    keeper.Invoke(1.0, [&] { ran.push_back(3); });
    gone.Invoke(2.0, [&ran, token] { ran.push_back(4); });  // held on the heap
    gone.Keep(Steps(loop, steps));
    loop.RunUntilIdle(1.0);
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));  // grouped calls keep time and order
    EXPECT_EQ(gone.RunningSequences(), 1u);
    EXPECT_EQ(token.use_count(), 2);
  }
  EXPECT_EQ(token.use_count(), 1);  // freed when the group ended
  keeper.Invoke(0.5, [&] { ran.push_back(5); });
  loop.RunUntilIdle();
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3, 5}));
  EXPECT_EQ(steps, (std::vector<double>{0.0, 0.5}));  // stopped in its second wait
  EXPECT_EQ(loop.PendingCalls(), 0u);
}

TEST(LoopTest, GroupedCallsCancelByIdAndGroupIdsAreReusedOnlyOnceFree) {
  Loop loop;
  int runs = 0;
  TimerGroup a(loop);
  const TimerId id = a.Invoke(1.0, [&] { runs += 1; });
  a.Invoke(1.0, [&] { runs += 10; });
  loop.Cancel(id);
  a.CancelAll();
  a.Invoke(2.0, [&] { runs += 100; });  // a group lives on after CancelAll
  // More groups come and go than there are ids: each new one has an id no live group holds.
  int clashes = 0;
  for (int i = 0; i < 70000; ++i) {
    TimerGroup g(loop);
    clashes += g.Id() == 0 || g.Id() == a.Id() ? 1 : 0;
  }
  EXPECT_EQ(clashes, 0);
  TimerGroup b(loop);
  b.Invoke(2.0, [&] { runs += 1000000; });
  EXPECT_NE(b.Id(), a.Id());
  loop.RunUntilIdle();
  EXPECT_EQ(runs, 1000100);
}

TEST(LoopTest, PostedWorkFromAnotherThreadRunsOnTheLoop) {
  Loop loop;
  std::thread::id ranOn;
  std::thread t([&] { loop.Post([&] { ranOn = std::this_thread::get_id(); }); });
  t.join();
  EXPECT_TRUE(loop.Advance());
  EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST(LoopTest, HeapHeldCallsAreFreedWhenRunCancelledOrLeftPending) {
  // A callable too big or not plain to live inline is kept on the heap; every way out of the
  // timer list must free it exactly once.
  auto token = std::make_shared<int>(0);
  {
    Loop loop;
    loop.Invoke(1.0, [token] { ++*token; });  // runs
    const TimerId cancelled = loop.Invoke(2.0, [token] { *token += 10; });
    loop.Invoke(0.5, [token, pad = std::array<char, 40>{}] { *token += 100 + pad[0]; });
    loop.Invoke(9.0, [token] { *token += 1000; });  // left pending
    EXPECT_EQ(token.use_count(), 5);
    loop.Cancel(cancelled);
    EXPECT_EQ(token.use_count(), 4);
    EXPECT_EQ(loop.PendingCalls(), 3u);
    loop.RunUntilIdle(5.0);
    EXPECT_EQ(*token, 101);
    EXPECT_EQ(token.use_count(), 2);
    EXPECT_EQ(loop.PendingCalls(), 1u);
  }
  EXPECT_EQ(token.use_count(), 1);
  EXPECT_EQ(*token, 101);
}

TEST(LoopTest, ManyCallsOutOfOrderRunSortedByTimeThenOrder) {
  // Enough calls that consumed entries are compacted while others are still waiting.
  Loop loop;
  std::vector<std::pair<double, int>> seen;
  for (int i = 0; i < 300; ++i) {
    const double at = static_cast<double>((i * 37) % 50);
    loop.Invoke(at, [&seen, &loop, i] { seen.push_back({loop.Now(), i}); });
  }
  loop.RunUntilIdle();
  ASSERT_EQ(seen.size(), 300u);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  for (const auto& [at, i] : seen) EXPECT_EQ(at, static_cast<double>((i * 37) % 50));
}

TEST(LoopTest, CallsScheduledWhileOthersRunKeepTimeThenOrder) {
  // Every call schedules up to two more, some out of order and some cancelled, so the waiting
  // calls are reused from the front of their block, moved down and grown while calls run.
  Loop loop;
  struct Run {
    double due;
    TimerId seq;
    double now;
  };
  std::vector<Run> seen;
  std::vector<bool> cancelled(1, false);
  int scheduled = 0;
  int cancels = 0;
  std::function<void(double, TimerId)> body;
  auto schedule = [&](double delay) {
    const double due = loop.Now() + delay;
    auto id = std::make_shared<TimerId>(0);
    *id = loop.Invoke(delay, [&body, due, id] { body(due, *id); });
    cancelled.resize(static_cast<std::size_t>(*id) + 1, false);
    ++scheduled;
    if (*id % 9 == 0) {
      loop.Cancel(*id);
      cancelled[static_cast<std::size_t>(*id)] = true;
      ++cancels;
    }
  };
  body = [&](double due, TimerId id) {
    EXPECT_FALSE(cancelled[static_cast<std::size_t>(id)]);
    seen.push_back({due, id, loop.Now()});
    if (scheduled >= 3000) return;
    schedule(static_cast<double>((id * 7) % 5) * 0.5);
    if (id % 3 != 0) schedule(static_cast<double>((id * 3) % 4) * 0.25 + 0.1);
  };
  for (int i = 0; i < 4; ++i) schedule(1.0 - 0.25 * i);
  loop.RunUntilIdle();
  ASSERT_EQ(seen.size(), static_cast<std::size_t>(scheduled - cancels));
  EXPECT_GT(scheduled, 2000);
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].now, seen[i].due) << i;
    if (i == 0) continue;
    const bool inOrder = seen[i - 1].due < seen[i].due ||
                         (seen[i - 1].due == seen[i].due && seen[i - 1].seq < seen[i].seq);
    EXPECT_TRUE(inOrder) << i;
  }
  EXPECT_EQ(loop.PendingCalls(), 0u);
}

TEST(LoopTest, RealClockTickRunsDueCalls) {
  Loop loop(Loop::ClockKind::kReal);
  bool ran = false;
  loop.Invoke(0.01, [&] { ran = true; });
  for (int i = 0; i < 200 && !ran; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    loop.Tick();
  }
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace platform
