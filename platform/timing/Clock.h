#pragma once
// The driver's clocks behind one small interface, so that timer arithmetic, time stamps and dates
// can be tested with a clock that the test moves by hand.
//
// Performance counter: CLOCK_MONOTONIC in nanoseconds (frequency 1000000000).
// Tick count: the same clock in milliseconds, truncated to 32 bits (it wraps after 49.7 days).
// Wall time: the real-time clock, for time stamps and dates.
#include <chrono>
#include <cstdint>

namespace zul {

class IClock {
 public:
  virtual ~IClock() = default;
  virtual int64_t PerformanceCounter() = 0;
  virtual int64_t CounterFrequency() = 0;
  virtual uint32_t TickCount() = 0;
  virtual std::chrono::system_clock::time_point WallTime() = 0;
};

class MonotonicClock final : public IClock {
 public:
  int64_t PerformanceCounter() override;
  int64_t CounterFrequency() override { return 1000000000; }
  uint32_t TickCount() override;
  std::chrono::system_clock::time_point WallTime() override;
};

// The process-wide real clock.
IClock& SystemClock();

}  // namespace zul
