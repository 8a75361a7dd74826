#include <gtest/gtest.h>

#include <thread>

#include "Clock.h"
#include "FakeClock.h"

namespace zul {
namespace {

TEST(MonotonicClock, CounterTickAndFrequencyAgree) {
  IClock& clock = SystemClock();
  ASSERT_EQ(clock.CounterFrequency(), 1000000000);
  int64_t c0 = clock.PerformanceCounter();
  uint32_t t0 = clock.TickCount();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  int64_t spanMs = (clock.PerformanceCounter() - c0) / 1000000;
  uint32_t ticks = clock.TickCount() - t0;
  EXPECT_GE(spanMs, 30);
  EXPECT_LE(std::llabs(int64_t(ticks) - spanMs), 1);
}

TEST(MonotonicClock, TickCountIsCounterMillisecondsTruncatedTo32Bits) {
  IClock& clock = SystemClock();
  uint32_t tick = clock.TickCount();
  int64_t counter = clock.PerformanceCounter();
  EXPECT_LE(static_cast<uint32_t>(counter / 1000000) - tick, 1u);
}

TEST(FakeClock, CounterAndTickMoveApartWhenAsked) {
  FakeClock clock;
  int64_t c0 = clock.PerformanceCounter();
  uint32_t t0 = clock.TickCount();
  clock.Advance(500);
  clock.AdvanceTick(4000);
  EXPECT_EQ(clock.PerformanceCounter() - c0, 500000000);
  EXPECT_EQ(clock.TickCount() - t0, 4500u);
  clock.SetTick(0xFFFFFF00u);
  clock.AdvanceTick(0x200);
  EXPECT_EQ(clock.TickCount(), 0x100u);  // wraps like the 32-bit tick count
}

}  // namespace
}  // namespace zul
