#include <gtest/gtest.h>
#include <glib.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "ThreadTimer.h"

namespace zul {
namespace {

using namespace std::chrono_literals;

// A private main context that the test thread runs, standing in for the driver's main thread.
class ThreadTimerTest : public ::testing::Test {
 protected:
  void SetUp() override { ctx_ = g_main_context_new(); }
  void TearDown() override { g_main_context_unref(ctx_); }

  // Runs the context for the given time.
  void RunFor(std::chrono::milliseconds span) {
    auto end = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < end) {
      g_main_context_iteration(ctx_, FALSE);
      std::this_thread::sleep_for(1ms);
    }
  }
  // Runs the context until done() holds, at most for the given time (a loaded machine may hold
  // a tick back well past its interval).
  template <typename Done>
  void RunUntil(Done done, std::chrono::milliseconds most = 5000ms) {
    auto end = std::chrono::steady_clock::now() + most;
    while (!done() && std::chrono::steady_clock::now() < end) {
      g_main_context_iteration(ctx_, FALSE);
      std::this_thread::sleep_for(1ms);
    }
  }
  // One pass over everything that is due now, without waiting.
  void Drain() {
    while (g_main_context_iteration(ctx_, FALSE)) {
    }
  }

  GMainContext* ctx_ = nullptr;
};

TEST_F(ThreadTimerTest, TicksRunOnTheContextThreadWhenEnabledFromAnother) {
  ThreadTimer timer(ctx_);
  std::atomic<int> ticks{0};
  std::thread::id tickThread;
  timer.SetInterval(10);
  timer.SetOnTimer([&] {
    tickThread = std::this_thread::get_id();
    ++ticks;
  });
  std::thread([&] { timer.SetEnabled(true); }).join();
  RunUntil([&] { return ticks.load() >= 3; });
  EXPECT_GE(ticks.load(), 3);
  EXPECT_EQ(tickThread, std::this_thread::get_id());
}

TEST_F(ThreadTimerTest, ABusyMainThreadGetsOneTickNotABurst) {
  ThreadTimer timer(ctx_);
  int ticks = 0;
  timer.SetInterval(10);
  timer.SetOnTimer([&] { ++ticks; });
  timer.SetEnabled(true);
  std::this_thread::sleep_for(120ms);  // twelve intervals with nobody running the context
  Drain();
  EXPECT_EQ(ticks, 1);
}

TEST_F(ThreadTimerTest, ATickDueBeforeDisableDoesNothingAfterIt) {
  ThreadTimer timer(ctx_);
  int ticks = 0;
  timer.SetInterval(5);
  timer.SetOnTimer([&] { ++ticks; });
  timer.SetEnabled(true);
  std::this_thread::sleep_for(30ms);  // the tick is due but not yet run
  std::thread([&] { timer.SetEnabled(false); }).join();
  RunFor(30ms);
  EXPECT_EQ(ticks, 0);
  EXPECT_FALSE(timer.Enabled());
}

TEST_F(ThreadTimerTest, AHandlerMayDisableItsOwnTimer) {
  ThreadTimer timer(ctx_);
  int ticks = 0;
  timer.SetInterval(5);
  timer.SetOnTimer([&] {
    ++ticks;
    timer.SetEnabled(false);
  });
  timer.SetEnabled(true);
  RunUntil([&] { return ticks > 0; });
  RunFor(60ms);  // a dozen intervals more: no second tick
  EXPECT_EQ(ticks, 1);
}

TEST_F(ThreadTimerTest, EnablingTwiceKeepsOneScheduleAndNewIntervalApplies) {
  ThreadTimer timer(ctx_);
  int ticks = 0;
  timer.SetInterval(1000);
  timer.SetOnTimer([&] { ++ticks; });
  timer.SetEnabled(true);
  timer.SetEnabled(true);
  RunFor(40ms);
  EXPECT_EQ(ticks, 0);
  timer.SetInterval(5);  // restarts the wait with the short interval
  // Three ticks come well within a second (the old interval would need three); waited for as
  // they come, since a busy machine may run the context late.
  const auto start = std::chrono::steady_clock::now();
  while (ticks < 3 && std::chrono::steady_clock::now() - start < 900ms) RunFor(5ms);
  EXPECT_GE(ticks, 3);
  EXPECT_EQ(timer.Interval(), 5u);
}

TEST_F(ThreadTimerTest, DestroyedTimerLeavesNoTickBehind) {
  int ticks = 0;
  {
    ThreadTimer timer(ctx_);
    timer.SetInterval(5);
    timer.SetOnTimer([&] { ++ticks; });
    timer.SetEnabled(true);
    std::this_thread::sleep_for(20ms);
  }
  RunFor(30ms);
  EXPECT_EQ(ticks, 0);
}

}  // namespace
}  // namespace zul
