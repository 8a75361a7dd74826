#pragma once
// The page-script hand-off: any thread hands a script to the main thread, which runs the scripts
// in the order they were handed over.
//
// Why an ordered queue under its own small lock, and not one pending slot under the exam lock: a
// caller on the main thread could not wait for a slot that only the main thread empties, and a
// script run while holding the exam lock deadlocks as soon as the script makes a synchronous
// request that needs the lock. So Run never waits, and the script timer's handler takes the queue
// and runs the scripts holding no lock at all.
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "ThreadTimer.h"

namespace zul {

class ScriptRunner {
 public:
  using Exec = std::function<void(const std::string& script)>;
  static constexpr uint32_t kInterval = 100;  // ms: the script timer

  // exec runs one script in the page, on the thread of context (nullptr: the default context).
  explicit ScriptRunner(Exec exec, GMainContext* context = nullptr);
  ScriptRunner(const ScriptRunner&) = delete;
  ScriptRunner& operator=(const ScriptRunner&) = delete;

  // Any thread: queues the script and switches the script timer on. Never waits.
  void Run(std::string script);
  // True while a script waits for the timer.
  bool Pending() const;

 private:
  void OnTimer();

  Exec exec_;
  mutable std::mutex mu_;
  std::deque<std::string> scripts_;
  ThreadTimer timer_;
};

// The idle reset from mouse activity over the page: at most one per second.
class IdleGate {
 public:
  static constexpr int64_t kMinSpacingMs = 1000;
  // True when more than a second has passed since the last activity that passed (the first
  // always passes); nowMs is a monotonic reading.
  bool Pass(int64_t nowMs) {
    std::lock_guard<std::mutex> g(mu_);
    if (passed_ && nowMs - last_ <= kMinSpacingMs) return false;
    passed_ = true;
    last_ = nowMs;
    return true;
  }

 private:
  std::mutex mu_;
  bool passed_ = false;
  int64_t last_ = 0;
};

}  // namespace zul
