#pragma once
// The exam lock guards all exam state and every write to the outcome log.
//
// It is one exclusive, recursive lock: one thread at a time holds it, whatever it does under it
// (reading a reply or a record's attributes as much as changing state), and the thread that holds
// it may take it again any number of times, each release matching one take. Holds are short, so
// letting readers share it would buy little.
//
// Rules: never wait for the main thread, the network or a child process while holding it: the
// main thread's timer handlers, a launcher or an application that calls the driver back all need
// it. The places that wait so check it with RequireNotHeld. Lock order: the exam's end-of-day
// mutex before the exam lock; then the exam lock, then a timer's own lock, then the content
// manager's.
#include <atomic>
#include <mutex>
#include <thread>

namespace zul {

class ExamLock {
 public:
  void Lock();
  void Unlock();
  // True when the calling thread holds the lock.
  bool HeldByCurrentThread() const;
  // For what must never run under the lock (see the rules above): throws std::logic_error naming
  // what when the calling thread holds it, so that a wrong caller fails at once instead of
  // deadlocking.
  void RequireNotHeld(const char* what) const;

 private:
  std::recursive_mutex mutex_;
  std::atomic<std::thread::id> owner_{};
  int depth_ = 0;  // changed only by the owner
};

// Holds the lock for its scope.
class ExamGuard {
 public:
  explicit ExamGuard(ExamLock& lock) : lock_(lock) { lock_.Lock(); }
  ~ExamGuard() { lock_.Unlock(); }
  ExamGuard(const ExamGuard&) = delete;
  ExamGuard& operator=(const ExamGuard&) = delete;

 private:
  ExamLock& lock_;
};

}  // namespace zul
