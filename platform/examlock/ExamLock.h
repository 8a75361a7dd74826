#pragma once
// The exam lock guards all exam state and every write to the outcome log.
//
// It is one recursive exclusive lock behind read and write guards: the thread that holds it may
// take it again, for reading or writing, any number of times (each release matching one take),
// and a reader that goes on to write cannot deadlock on the promotion, because readers are
// exclusive too. Reads are short (a reply, a record's attributes), so sharing them buys little.
//
// Rules: never wait for the main thread, the network or a child process while holding it. Lock
// order: the exam lock, then a timer's own lock, then the content manager's.
#include <atomic>
#include <mutex>
#include <thread>

namespace zul {

class ExamLock {
 public:
  void LockWrite();
  void UnlockWrite();
  void LockRead() { LockWrite(); }
  void UnlockRead() { UnlockWrite(); }
  // True when the calling thread holds the lock (for reading or writing).
  bool HeldByCurrentThread() const;

 private:
  std::recursive_mutex mutex_;
  std::atomic<std::thread::id> owner_{};
  int depth_ = 0;  // changed only by the owner
};

class ReadGuard {
 public:
  explicit ReadGuard(ExamLock& lock) : lock_(lock) { lock_.LockRead(); }
  ~ReadGuard() { lock_.UnlockRead(); }
  ReadGuard(const ReadGuard&) = delete;
  ReadGuard& operator=(const ReadGuard&) = delete;

 private:
  ExamLock& lock_;
};

class WriteGuard {
 public:
  explicit WriteGuard(ExamLock& lock) : lock_(lock) { lock_.LockWrite(); }
  ~WriteGuard() { lock_.UnlockWrite(); }
  WriteGuard(const WriteGuard&) = delete;
  WriteGuard& operator=(const WriteGuard&) = delete;

 private:
  ExamLock& lock_;
};

}  // namespace zul
