#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "ExamLock.h"

namespace zul {
namespace {

using namespace std::chrono_literals;

TEST(ExamLock, WriterReentersForWritingAndReading) {
  ExamLock lock;
  WriteGuard w1(lock);
  {
    WriteGuard w2(lock);
    ReadGuard r(lock);
    EXPECT_TRUE(lock.HeldByCurrentThread());
  }
  EXPECT_TRUE(lock.HeldByCurrentThread());
}

TEST(ExamLock, ReaderPromotesToWriterWithoutDeadlock) {
  ExamLock lock;
  ReadGuard r(lock);
  WriteGuard w(lock);  // the item page writes a record while building under a read lock
  EXPECT_TRUE(lock.HeldByCurrentThread());
}

TEST(ExamLock, OtherThreadsWaitUntilTheLastReleaseMatchesTheFirstTake) {
  ExamLock lock;
  std::atomic<bool> got{false};
  lock.LockWrite();
  lock.LockRead();
  std::thread other([&] {
    WriteGuard w(lock);
    got = true;
  });
  lock.UnlockRead();
  std::this_thread::sleep_for(30ms);
  EXPECT_FALSE(got.load());  // still held once
  EXPECT_TRUE(lock.HeldByCurrentThread());
  lock.UnlockWrite();
  other.join();
  EXPECT_TRUE(got.load());
  EXPECT_FALSE(lock.HeldByCurrentThread());
}

TEST(ExamLock, GuardsSerialiseReadModifyWrite) {
  ExamLock lock;
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        WriteGuard w(lock);
        ReadGuard r(lock);
        counter = counter + 1;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 8 * 20000);
}

}  // namespace
}  // namespace zul
