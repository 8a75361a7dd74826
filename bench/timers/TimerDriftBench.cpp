// Timer drift: the DAY timer runs through the timer manager on the real GLib main loop while the
// main thread is kept busy (random stalls of 0 to 1500 ms, as long page builds would cause).
// At every tick the time the timer has counted is compared with the real time since its enable.
//   bench_timer_drift [seconds]   (default 60)
#include <glib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>

#include "TimerMgr.h"

int main(int argc, char** argv) {
  using namespace std::chrono;
  double seconds = argc > 1 ? std::atof(argv[1]) : 60.0;
  zul::IClock& clock = zul::SystemClock();
  zul::TTimerManager timers(clock);
  const uint32_t start = 10u * 3600u * 1000u;
  timers.SetDayRemaining(start);

  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  int64_t enabledAt = 0;
  double maxAbsDrift = 0, lastDrift = 0;
  long ticks = 0, lateTicks = 0;
  int64_t lastTickNs = 0;
  timers.Day().SetOnTick([&](zul::TCountDownTimer& t) {
    int64_t now = clock.PerformanceCounter();
    double realMs = (now - enabledAt) / 1e6;
    double countedMs = double(start - t.Remaining());
    lastDrift = countedMs - realMs;
    maxAbsDrift = std::max(maxAbsDrift, std::fabs(lastDrift));
    if (lastTickNs && now - lastTickNs > 600000000) ++lateTicks;
    lastTickNs = now;
    ++ticks;
  });

  // The busy main thread: every 300 ms a stall of up to 1500 ms, one in ten of them long.
  std::mt19937 rng(42);
  struct Busy {
    std::mt19937* rng;
  } busy{&rng};
  g_timeout_add(300, [](gpointer data) -> gboolean {
    auto* b = static_cast<Busy*>(data);
    int ms = std::uniform_int_distribution<int>(0, 150)(*b->rng);
    if (std::uniform_int_distribution<int>(0, 9)(*b->rng) == 0) ms *= 10;
    auto until = steady_clock::now() + milliseconds(ms);
    while (steady_clock::now() < until) {
    }
    return G_SOURCE_CONTINUE;
  }, &busy);
  g_timeout_add(static_cast<guint>(seconds * 1000), [](gpointer l) -> gboolean {
    g_main_loop_quit(static_cast<GMainLoop*>(l));
    return G_SOURCE_REMOVE;
  }, loop);

  enabledAt = clock.PerformanceCounter();
  timers.EnableDayTimer(true);
  g_main_loop_run(loop);
  timers.EnableDayTimer(false);
  g_main_loop_unref(loop);

  double minutes = seconds / 60.0;
  std::printf("ran %.1f min, %ld ticks (%ld more than 600 ms apart)\n", minutes, ticks, lateTicks);
  std::printf("drift at the last tick %+.3f ms, largest |drift| %.3f ms\n", lastDrift, maxAbsDrift);
  return 0;
}
