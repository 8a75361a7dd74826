#pragma once
// The exam's timers. A count-down timer counts a remaining time down to zero and raises its
// expiry event there (day, block, idle, application, break start, the exit timer); a count-up
// timer counts an elapsed time up (break, application duration).
//
// Each tick runs on the main thread (ThreadTimer) and measures the real time since the previous
// tick, so late or irregular ticks neither lose nor gain time: the tick-count delta, unless the
// performance counter disagrees with it by a second or more; the nominal interval when the timer
// has no reference reading (enabled directly rather than through the timer manager).
//
// Every counter is guarded by the timer's own lock, a leaf lock: the tick's read-modify-write and
// the setters are serialised, so a tick cannot undo a SetRemaining or a Reset. The events are
// raised after that lock is released, so a handler may take the exam lock and call any setter.
// Readers read the counters without the lock (each is one atomic 32-bit value).
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "Clock.h"
#include "ThreadTimer.h"

namespace zul {

// Milliseconds between two performance-counter readings (absolute difference), single precision.
float CounterSpanMs(int64_t a, int64_t b, int64_t frequency);

// "%2d hr. %2d min. %2d sec." for a duration in milliseconds; hours are not reduced.
std::string FormatDuration(uint32_t ms);

class TExamTimer {
 public:
  // context: the main context that runs the ticks (nullptr: the default one).
  explicit TExamTimer(IClock& clock = SystemClock(), GMainContext* context = nullptr);
  virtual ~TExamTimer() = default;
  TExamTimer(const TExamTimer&) = delete;
  TExamTimer& operator=(const TExamTimer&) = delete;

  void SetName(std::string name) { name_ = std::move(name); }
  const std::string& Name() const { return name_; }

  // Reference readings of the last tick or of the last enable/disable through the timer manager;
  // a last counter of 0 means no reference.
  void SetLastCounter(int64_t counter);
  void SetLastTickCount(uint32_t tick);
  // Both at once, as the timer manager does on every enable and disable.
  void SetReference(int64_t counter, uint32_t tick);
  int64_t LastCounter() const;

  // The thread timer's properties.
  void SetEnabled(bool enabled) { timer_.SetEnabled(enabled); }
  bool Enabled() const { return timer_.Enabled(); }
  void SetInterval(uint32_t ms) { timer_.SetInterval(ms); }
  uint32_t Interval() const { return timer_.Interval(); }

  // One tick, as the thread timer runs it (tests call it directly with a fake clock).
  void Tick() { DoTick(false); }

 protected:
  // Interval since the reference, then the reference moves to now. Called with mutex_ held.
  uint32_t MeasureInterval();
  // onlyIfEnabled: a tick from the thread timer that finds the timer disabled does nothing.
  virtual void DoTick(bool onlyIfEnabled) = 0;
  void Attach();  // hands DoTick to the thread timer; called by the final constructors

  mutable std::mutex mutex_;  // leaf lock: nothing else is taken while it is held

 private:
  IClock& clock_;
  ThreadTimer timer_;
  std::string name_;
  int64_t lastCounter_ = 0;
  uint32_t lastTick_ = 0;
};

class TCountDownTimer final : public TExamTimer {
 public:
  using Event = std::function<void(TCountDownTimer&)>;

  explicit TCountDownTimer(IClock& clock = SystemClock(), GMainContext* context = nullptr);

  void SetOnExpire(Event handler);
  void SetOnTick(Event handler);
  void Reset();  // remaining := reset value; expired := false
  void SetRemaining(uint32_t ms);
  void SetResetValue(uint32_t ms);

  uint32_t Remaining() const { return remaining_.load(); }
  uint32_t ResetValue() const { return resetValue_.load(); }
  bool Expired() const { return expired_.load(); }

 protected:
  void DoTick(bool onlyIfEnabled) override;

 private:
  friend class TExamSnapshot;

  Event onExpire_, onTick_;
  std::atomic<uint32_t> remaining_{0};
  std::atomic<uint32_t> resetValue_{0};
  std::atomic<bool> expired_{false};
};

class TCountUpTimer final : public TExamTimer {
 public:
  using Event = std::function<void(TCountUpTimer&)>;

  explicit TCountUpTimer(IClock& clock = SystemClock(), GMainContext* context = nullptr);

  void SetOnLimit(Event handler);
  void SetOnTick(Event handler);
  void ResetElapsed() { SetElapsed(0); }
  void SetElapsed(uint32_t ms);
  void SetLimit(uint32_t ms);

  uint32_t Elapsed() const { return elapsed_.load(); }
  uint32_t Limit() const { return limit_.load(); }

 protected:
  void DoTick(bool onlyIfEnabled) override;

 private:
  Event onLimit_, onTick_;
  std::atomic<uint32_t> elapsed_{0};
  std::atomic<uint32_t> limit_{0};
};

}  // namespace zul
