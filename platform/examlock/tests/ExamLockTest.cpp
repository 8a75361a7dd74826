#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

#include "ExamLock.h"

namespace zul {
namespace {

using namespace std::chrono_literals;

// The holder takes it again without deadlock: the item page writes a record while it builds the
// page under the lock.
TEST(ExamLock, HolderTakesItAgain) {
  ExamLock lock;
  ExamGuard g1(lock);
  {
    ExamGuard g2(lock);
    ExamGuard g3(lock);
    EXPECT_TRUE(lock.HeldByCurrentThread());
  }
  EXPECT_TRUE(lock.HeldByCurrentThread());
}

TEST(ExamLock, RequireNotHeldThrowsOnlyForTheHolder) {
  ExamLock lock;
  EXPECT_NO_THROW(lock.RequireNotHeld("EndDay"));
  ExamGuard g(lock);
  std::thread([&] { EXPECT_NO_THROW(lock.RequireNotHeld("EndDay")); }).join();
  try {
    lock.RequireNotHeld("EndDay");
    ADD_FAILURE() << "no error for the holder";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "EndDay while holding the exam lock");
  }
}

TEST(ExamLock, OtherThreadsWaitUntilTheLastReleaseMatchesTheFirstTake) {
  ExamLock lock;
  std::atomic<bool> got{false};
  lock.Lock();
  lock.Lock();
  std::thread other([&] {
    ExamGuard g(lock);
    got = true;
  });
  lock.Unlock();
  std::this_thread::sleep_for(30ms);
  EXPECT_FALSE(got.load());  // still held once
  EXPECT_TRUE(lock.HeldByCurrentThread());
  lock.Unlock();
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
        ExamGuard g1(lock);
        ExamGuard g2(lock);
        counter = counter + 1;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 8 * 20000);
}

}  // namespace
}  // namespace zul
