#pragma once
// The exam timers' thread timer: each tick runs its handler on the thread that runs the GLib main
// context (the driver's main thread), so counting, expiry handling and the records they write all
// happen there, as with a timer thread that hands every tick to the main thread and waits.
//
// Rules callers rely on:
// - At most one tick per timer is outstanding: a busy main thread delays ticks, it never queues
//   a burst of them.
// - A tick that comes due after the timer was disabled does nothing.
// - Setting Enabled to the value it already has changes nothing; setting the interval while
//   enabled restarts the wait with the new interval.
// - Enabled, Interval and the handler may be set from any thread. Destroy the timer on the main
//   thread (a tick in progress there would otherwise outlive its handler's object).
#include <cstdint>
#include <functional>
#include <memory>

typedef struct _GMainContext GMainContext;

namespace zul {

class ThreadTimer {
 public:
  using Handler = std::function<void()>;

  // context: the main context that runs the ticks; nullptr means the default main context.
  explicit ThreadTimer(GMainContext* context = nullptr);
  ~ThreadTimer();
  ThreadTimer(const ThreadTimer&) = delete;
  ThreadTimer& operator=(const ThreadTimer&) = delete;

  void SetOnTimer(Handler handler);
  void SetInterval(uint32_t ms);
  uint32_t Interval() const;
  void SetEnabled(bool enabled);
  bool Enabled() const;

  struct State;  // shared with the pending tick; opaque

 private:
  std::shared_ptr<State> state_;
};

}  // namespace zul
