#pragma once
// A clock for tests: nothing moves until the test moves it. The counter and the tick count move
// separately, so a test can make them disagree.
#include <atomic>

#include "Clock.h"

namespace zul {

class FakeClock final : public IClock {
 public:
  explicit FakeClock(int64_t frequency = 1000000000) : frequency_(frequency) {}

  int64_t PerformanceCounter() override { return counter_; }
  int64_t CounterFrequency() override { return frequency_; }
  uint32_t TickCount() override { return tick_; }
  std::chrono::system_clock::time_point WallTime() override {
    return std::chrono::system_clock::time_point(std::chrono::milliseconds(wall_ms_.load()));
  }

  // Moves the counter and the tick count together by ms milliseconds (the wall time too).
  void Advance(int64_t ms) {
    AdvanceCounter(ms);
    AdvanceTick(ms);
    wall_ms_ += ms;
  }
  void AdvanceCounter(int64_t ms) { counter_ += ms * frequency_ / 1000; }
  void AdvanceTick(int64_t ms) { tick_ += static_cast<uint32_t>(ms); }
  void SetCounter(int64_t value) { counter_ = value; }
  void SetTick(uint32_t value) { tick_ = value; }
  // Wall time in milliseconds since 1970-01-01 UTC.
  void SetWallMs(int64_t ms) { wall_ms_ = ms; }

 private:
  int64_t frequency_;
  std::atomic<int64_t> counter_{1000000000};
  std::atomic<uint32_t> tick_{1000};
  std::atomic<int64_t> wall_ms_{0};
};

}  // namespace zul
