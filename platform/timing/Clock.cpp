#include "Clock.h"

#include <ctime>

namespace zul {
namespace {

int64_t MonotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

}  // namespace

int64_t MonotonicClock::PerformanceCounter() { return MonotonicNs(); }

uint32_t MonotonicClock::TickCount() { return static_cast<uint32_t>(MonotonicNs() / 1000000); }

std::chrono::system_clock::time_point MonotonicClock::WallTime() {
  return std::chrono::system_clock::now();
}

IClock& SystemClock() {
  static MonotonicClock clock;
  return clock;
}

}  // namespace zul
