/*
 * Drives the countdown and count-up timers against a fake clock and checks how each tick turns the
 * measured interval into time taken off or added. A table of countdown cases runs through one
 * parameterized test. Each case is a series of steps that advance the performance counter and the
 * 32-bit tick count. The remaining tests cover tick-count wrap, reset, the locking between a tick
 * and a setter or the expiry handler, ticks dispatched on a GLib main context, and the helpers
 * FormatDuration and CounterSpanMs.
 */
#include <gtest/gtest.h>
#include <glib.h>

#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "ExamTimer.h"
#include "FakeClock.h"

namespace zul {
namespace {

using namespace std::chrono_literals;

// One tick: how far the performance counter and the tick count moved since the previous one.
struct Step {
  int64_t counterNs;
  uint32_t tickMs;
};
// One row of the table. remainingAfter and expiriesAfter need one entry per step, because the test
// indexes them by step; expiriesAfter is a running total, not a per-tick count.
struct CountDownCase {
  const char* name;
  uint32_t remaining;
  bool reference;  // enabled through the manager (reference readings set) or directly
  std::vector<Step> steps;
  std::vector<uint32_t> remainingAfter;
  std::vector<int> expiriesAfter;
};

constexpr int64_t kMs = 1000000;  // counter counts per millisecond at 1 GHz

// The rows fix which clock is believed. In Disagreement999 the tick count moves 1499 ms against
// 500 ms of counter, 999 apart, so 1499 is subtracted (10000 to 8501). At 1000 apart the counter's
// 500 is used instead. In CounterSpanRoundsHalfToEven, 500.5 ms rounds to 500 and 501.5 ms rounds
// to 502, giving 9500 and then 8998.
const CountDownCase kCountDownCases[] = {
    {"ExpiresAtZeroThenAgainEachTick", 1000, true,
     {{500 * kMs, 500}, {500 * kMs, 500}, {500 * kMs, 500}}, {500, 0, 0}, {0, 1, 2}},
    {"OvershootClampsToZero", 1200, true,
     {{500 * kMs, 500}, {500 * kMs, 500}, {500 * kMs, 500}}, {700, 200, 0}, {0, 0, 1}},
    {"LateTickSubtractsRealTime", 10000, true, {{2600 * kMs, 2600}}, {7400}, {0}},
    {"TickCountJumpUsesCounter", 10000, true, {{500 * kMs, 5000}}, {9500}, {0}},
    {"Disagreement999UsesTickCount", 10000, true, {{500 * kMs, 1499}}, {8501}, {0}},
    {"Disagreement1000UsesCounter", 10000, true, {{500 * kMs, 1500}}, {9500}, {0}},
    {"CounterSpanRoundsHalfToEven", 10000, true,
     {{500 * kMs + kMs / 2, 5000}, {501 * kMs + kMs / 2, 5000}}, {9500, 8998}, {0, 0}},
    {"NoReferenceCountsNominalInterval", 10000, false,
     {{3000 * kMs, 3000}, {3000 * kMs, 3000}}, {9500, 9000}, {0, 0}},
};

// gtest calls this to print a parameter, so a failure names the row instead of dumping its bytes.
void PrintTo(const CountDownCase& c, std::ostream* os) { *os << c.name; }

class CountDownTicks : public ::testing::TestWithParam<CountDownCase> {};

TEST_P(CountDownTicks, FollowTheMeasuredInterval) {
  const CountDownCase& c = GetParam();
  FakeClock clock;
  GMainContext* ctx = g_main_context_new();
  {
    // The timer lives in an inner scope so that it is destroyed before the context's reference is
    // dropped.
    TCountDownTimer timer(clock, ctx);
    timer.SetInterval(500);
    timer.SetRemaining(c.remaining);
    int expiries = 0;
    timer.SetOnExpire([&](TCountDownTimer& t) {
      ++expiries;
      EXPECT_TRUE(t.Expired());
    });
    // Without reference readings the timer counts the nominal 500 ms per tick, however much time
    // passed: 3000 ms of clock still takes off only 500.
    if (c.reference) timer.SetReference(clock.PerformanceCounter(), clock.TickCount());
    for (size_t i = 0; i < c.steps.size(); ++i) {
      // counterNs is added to the current reading, so each step's counter value is a delta, not an
      // absolute reading.
      clock.SetCounter(clock.PerformanceCounter() + c.steps[i].counterNs);
      clock.AdvanceTick(c.steps[i].tickMs);
      timer.Tick();
      EXPECT_EQ(timer.Remaining(), c.remainingAfter[i]) << "after tick " << i + 1;
      EXPECT_EQ(expiries, c.expiriesAfter[i]) << "after tick " << i + 1;
    }
  }
  g_main_context_unref(ctx);
}

// Each row's name becomes the test's suffix, so names must be unique and valid as test names.
INSTANTIATE_TEST_SUITE_P(Cases, CountDownTicks, ::testing::ValuesIn(kCountDownCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CountDownTimer, TickCountWrapsAt32Bits) {
  FakeClock clock;
  // 0xFFFFFE00 is 512 ms short of the 32-bit wrap, so advancing 1000 ms carries the tick count
  // past zero; 4000 remaining shows the span is still taken as 1000.
  clock.SetTick(0xFFFFFE00u);
  TCountDownTimer timer(clock);
  timer.SetRemaining(5000);
  timer.SetReference(clock.PerformanceCounter(), clock.TickCount());
  clock.Advance(1000);
  timer.Tick();
  EXPECT_EQ(timer.Remaining(), 4000u);
}

TEST(CountDownTimer, ResetAfterExpiryRestoresResetValueAndClearsExpired) {
  FakeClock clock;
  TCountDownTimer timer(clock);
  timer.SetInterval(500);
  // The reset value is kept apart from the remaining time. The tick takes the nominal 500 ms from
  // 100, clamps at zero and expires, and Reset restores 30000, not 100.
  timer.SetResetValue(30000);
  timer.SetRemaining(100);
  timer.Tick();
  ASSERT_TRUE(timer.Expired());
  timer.Reset();
  EXPECT_EQ(timer.Remaining(), 30000u);
  EXPECT_FALSE(timer.Expired());
}

// Stands in for the clock while a tick runs: lets another thread call a setter in the middle of
// the tick's read-modify-write.
class InterleavingClock : public IClock {
 public:
  // Calls during once, on the first counter read after armed_ is set, and then advances 500 ms per
  // read. The tick count is derived from the counter, so the two never disagree.
  explicit InterleavingClock(std::function<void()> during) : during_(std::move(during)) {}
  int64_t PerformanceCounter() override {
    if (armed_) {
      armed_ = false;
      during_();
    }
    counter_ += 500 * kMs;
    return counter_;
  }
  int64_t CounterFrequency() override { return 1000000000; }
  uint32_t TickCount() override { return static_cast<uint32_t>(counter_ / kMs); }
  std::chrono::system_clock::time_point WallTime() override { return {}; }
  bool armed_ = false;

 private:
  std::function<void()> during_;
  int64_t counter_ = 1000 * kMs;
};

TEST(CountDownTimer, ASetterDuringATickIsNotUndoneByIt) {
  // The hook reaches the timer through this pointer because the timer is built after the clock.
  TCountDownTimer* timer = nullptr;
  std::thread setter;
  InterleavingClock clock([&] {
    setter = std::thread([&] { timer->SetRemaining(777777); });
    std::this_thread::sleep_for(30ms);  // without the timer's lock the setter finishes here
  });
  TCountDownTimer t(clock);
  timer = &t;
  t.SetRemaining(60000);
  // This read happens while the clock is unarmed, so the hook fires only on the read inside Tick.
  t.SetReference(clock.PerformanceCounter(), clock.TickCount());
  clock.armed_ = true;
  t.Tick();
  setter.join();
  // 777777 at the end shows the setter waited for the tick and applied its value afterwards,
  // instead of being overwritten by the tick's write-back.
  EXPECT_EQ(t.Remaining(), 777777u);
}

TEST(CountDownTimer, OnExpireRunsAfterTheTimersLockIsReleased) {
  FakeClock clock;
  TCountDownTimer timer(clock);
  timer.SetInterval(500);
  timer.SetRemaining(100);
  bool setterFinished = false;
  timer.SetOnExpire([&](TCountDownTimer& t) {
    // An expiry handler on the main thread while a connection thread sets the timer.
    auto other = std::async(std::launch::async, [&t] { t.SetRemaining(9000); });
    // If Tick still held the timer's lock while running the handler, this wait would time out and
    // setterFinished would stay false.
    setterFinished = other.wait_for(2s) == std::future_status::ready;
  });
  timer.Tick();
  EXPECT_TRUE(setterFinished);
  EXPECT_EQ(timer.Remaining(), 9000u);
}

TEST(CountUpTimer, AddsIntervalsAndRaisesOnLimitEachTickAtOrAboveLimit) {
  FakeClock clock;
  TCountUpTimer timer(clock);
  int limits = 0;
  timer.SetOnLimit([&](TCountUpTimer&) { ++limits; });
  timer.SetReference(clock.PerformanceCounter(), clock.TickCount());
  clock.Advance(700);
  timer.Tick();
  clock.Advance(800);
  timer.Tick();
  EXPECT_EQ(timer.Elapsed(), 1500u);
  EXPECT_EQ(limits, 2);  // limit 0: every tick
  // After the limit is set, 1500 + 400 = 1900 stays below it and raises nothing; the next 100
  // reaches exactly 2000, and that raises.
  timer.SetLimit(2000);
  clock.Advance(400);
  timer.Tick();
  EXPECT_EQ(limits, 2);
  clock.Advance(100);
  timer.Tick();
  EXPECT_EQ(limits, 3);
  // 0xFFFFFF00 is 256 below 2^32, so adding 512 wraps to 256.
  timer.SetElapsed(0xFFFFFF00u);
  clock.Advance(512);
  timer.Tick();
  EXPECT_EQ(timer.Elapsed(), 0x100u);  // 32-bit wrap
}

TEST(ExamTimer, ThreadTimerTickOnDisabledTimerDoesNothing) {
  FakeClock clock;
  GMainContext* ctx = g_main_context_new();
  {
    TCountDownTimer timer(clock, ctx);
    timer.SetInterval(5);
    timer.SetRemaining(100000);
    timer.SetEnabled(true);
    g_main_context_iteration(ctx, TRUE);  // waits for the first tick and runs it alone
    EXPECT_EQ(timer.Remaining(), 99995u);  // no reference: the nominal interval, one tick
    timer.SetEnabled(false);
    // The pause spans four 5 ms intervals, so any tick already due is dispatched by the draining
    // loop; the unchanged value shows that such a tick does nothing once the timer is disabled.
    std::this_thread::sleep_for(20ms);
    while (g_main_context_iteration(ctx, FALSE)) {
    }
    EXPECT_EQ(timer.Remaining(), 99995u);
  }
  g_main_context_unref(ctx);
}

TEST(FormatDuration, HoursAreNotReducedAndFieldsAreTwoWide) {
  struct Case {
    uint32_t ms;
    const char* text;
  } cases[] = {
      {3723000, " 1 hr.  2 min.  3 sec."},
      {90000000, "25 hr.  0 min.  0 sec."},
      {0, " 0 hr.  0 min.  0 sec."},
      {4294967295u, "1193 hr.  2 min. 47 sec."},
  };
  // 4294967295 ms is 4294967 s: 1193 h (4294800 s) plus 167 s, which is 2 min 47 s. Hours are not
  // taken modulo 24, and a field longer than two digits simply widens.
  for (const Case& c : cases) EXPECT_EQ(FormatDuration(c.ms), c.text) << c.ms;
}

TEST(CounterSpanMs, IsAbsoluteAndInMilliseconds) {
  // The span is the absolute difference divided by the frequency, in ms. 2e9 counts at 1e9 per
  // second gives 2000 in either order, and a count equal to the frequency gives 1000.
  EXPECT_FLOAT_EQ(CounterSpanMs(3000000000, 1000000000, 1000000000), 2000.0f);
  EXPECT_FLOAT_EQ(CounterSpanMs(1000000000, 3000000000, 1000000000), 2000.0f);
  EXPECT_FLOAT_EQ(CounterSpanMs(0, 3579545, 3579545), 1000.0f);
}

}  // namespace
}  // namespace zul
