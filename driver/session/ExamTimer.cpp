/*
 * Implements the exam's count-down and count-up timers on a shared base that turns each tick into
 * measured real time. A tick from the thread timer calls DoTick. Under the timer's mutex, DoTick
 * asks MeasureInterval how much time has passed since the stored reference and applies it to the
 * remaining or elapsed count. It then copies the handlers and raises them after the lock is
 * released.
 */
#include "ExamTimer.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace zul {

float CounterSpanMs(int64_t a, int64_t b, int64_t frequency) {
  int64_t diff = a > b ? a - b : b - a;
  // Example: readings 30,000,000 apart at 10,000,000 per second give 3000 ms.
  return static_cast<float>(static_cast<double>(diff) / static_cast<double>(frequency) * 1000.0);
}

std::string FormatDuration(uint32_t ms) {
  char buf[64];
  // Hours are not wrapped: 90,000,000 ms gives "25 hr.  0 min.  0 sec.".
  std::snprintf(buf, sizeof buf, "%2u hr. %2u min. %2u sec.", ms / 3600000u, (ms / 60000u) % 60u,
                (ms / 1000u) % 60u);
  return buf;
}

TExamTimer::TExamTimer(IClock& clock, GMainContext* context) : clock_(clock), timer_(context) {}

void TExamTimer::Attach() {
  // Called from the final constructors, because the lambda calls the virtual DoTick, which must
  // not run before the derived part is built.
  timer_.SetOnTimer([this] { DoTick(true); });
}

void TExamTimer::SetLastCounter(int64_t counter) {
  std::lock_guard<std::mutex> hold(mutex_);
  lastCounter_ = counter;
}

void TExamTimer::SetLastTickCount(uint32_t tick) {
  std::lock_guard<std::mutex> hold(mutex_);
  lastTick_ = tick;
}

void TExamTimer::SetReference(int64_t counter, uint32_t tick) {
  std::lock_guard<std::mutex> hold(mutex_);
  lastCounter_ = counter;
  lastTick_ = tick;
}

int64_t TExamTimer::LastCounter() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return lastCounter_;
}

uint32_t TExamTimer::MeasureInterval() {
  // Without a reference, the nominal interval is returned and no reference is set, so the next
  // tick again counts the nominal interval.
  if (lastCounter_ == 0) return timer_.Interval();
  int64_t now = clock_.PerformanceCounter();
  uint32_t tick = clock_.TickCount();
  // Round half to even, as the default floating-point rounding mode does.
  int64_t span = static_cast<int64_t>(
      std::nearbyint(CounterSpanMs(now, lastCounter_, clock_.CounterFrequency())));
  uint32_t delta = tick - lastTick_;  // wraps with the 32-bit tick count
  lastCounter_ = now;
  lastTick_ = tick;
  // Example: a tick delta of 1000 with a counter span of 1003 returns 1000, while a counter span
  // of 5200 against the same delta returns 5200. A last tick of 4294967000 and a tick of 200 give
  // a delta of 496.
  if (std::llabs(span - static_cast<int64_t>(delta)) < 1000) return delta;
  return span > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                      : static_cast<uint32_t>(span);
}

TCountDownTimer::TCountDownTimer(IClock& clock, GMainContext* context) : TExamTimer(clock, context) {
  Attach();
}

void TCountDownTimer::SetOnExpire(Event handler) {
  std::lock_guard<std::mutex> hold(mutex_);
  onExpire_ = std::move(handler);
}

void TCountDownTimer::SetOnTick(Event handler) {
  std::lock_guard<std::mutex> hold(mutex_);
  onTick_ = std::move(handler);
}

void TCountDownTimer::Reset() {
  std::lock_guard<std::mutex> hold(mutex_);
  remaining_ = resetValue_.load();
  expired_ = false;
}

void TCountDownTimer::SetRemaining(uint32_t ms) {
  std::lock_guard<std::mutex> hold(mutex_);
  remaining_ = ms;
}

void TCountDownTimer::SetResetValue(uint32_t ms) {
  std::lock_guard<std::mutex> hold(mutex_);
  resetValue_ = ms;
}

void TCountDownTimer::DoTick(bool onlyIfEnabled) {
  bool expire = false;
  Event onExpire, onTick;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (onlyIfEnabled && !Enabled()) return;
    uint32_t interval = MeasureInterval();
    uint32_t left = remaining_.load();
    // Example: 600 ms left and a 1000 ms interval reach 0 with expiry; exactly 1000 ms left also
    // expires.
    if (interval <= left) {
      left -= interval;
      expire = left == 0;
    } else {
      left = 0;  // overshoot: also every tick while the timer stays enabled at zero
      expire = true;
    }
    remaining_ = left;
    if (expire) expired_ = true;
    onExpire = onExpire_;
    onTick = onTick_;
  }
  // Expiry is raised before the tick handler, both outside the lock.
  if (expire && onExpire) onExpire(*this);
  if (onTick) onTick(*this);
}

TCountUpTimer::TCountUpTimer(IClock& clock, GMainContext* context) : TExamTimer(clock, context) {
  Attach();
}

void TCountUpTimer::SetOnLimit(Event handler) {
  std::lock_guard<std::mutex> hold(mutex_);
  onLimit_ = std::move(handler);
}

void TCountUpTimer::SetOnTick(Event handler) {
  std::lock_guard<std::mutex> hold(mutex_);
  onTick_ = std::move(handler);
}

void TCountUpTimer::SetElapsed(uint32_t ms) {
  std::lock_guard<std::mutex> hold(mutex_);
  elapsed_ = ms;
}

void TCountUpTimer::SetLimit(uint32_t ms) {
  std::lock_guard<std::mutex> hold(mutex_);
  limit_ = ms;
}

void TCountUpTimer::DoTick(bool onlyIfEnabled) {
  bool atLimit;
  Event onLimit, onTick;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (onlyIfEnabled && !Enabled()) return;
    uint32_t elapsed = elapsed_.load() + MeasureInterval();  // wraps at 32 bits
    elapsed_ = elapsed;
    // The limit event fires on every tick once elapsed reaches the limit, not only the first time;
    // a limit of 0 fires on each tick.
    atLimit = elapsed >= limit_.load();
    onLimit = onLimit_;
    onTick = onTick_;
  }
  if (atLimit && onLimit) onLimit(*this);
  if (onTick) onTick(*this);
}

}  // namespace zul
