#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "ExamLock.h"
#include "ScriptRunner.h"

namespace zul {
namespace {

using namespace std::chrono_literals;

class ScriptRunnerTest : public ::testing::Test {
 protected:
  void SetUp() override { ctx_ = g_main_context_new(); }
  void TearDown() override { g_main_context_unref(ctx_); }
  // Runs the context (the stand-in main thread) until done() or the limit.
  template <typename Done>
  void RunUntil(Done done, std::chrono::milliseconds limit = 3000ms) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < end) {
      g_main_context_iteration(ctx_, FALSE);
      std::this_thread::sleep_for(1ms);
    }
  }
  GMainContext* ctx_ = nullptr;
};

TEST_F(ScriptRunnerTest, RunsScriptsFromManyThreadsOnceEachInTheirOrder) {
  std::vector<std::string> ran;
  std::thread::id runThread;
  ScriptRunner runner([&](const std::string& s) { ran.push_back(s); runThread = std::this_thread::get_id(); }, ctx_);
  constexpr int kThreads = 4, kEach = 50;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&runner, t] {
      for (int i = 0; i < kEach; ++i) runner.Run(std::to_string(t) + ":" + std::to_string(i));
    });
  RunUntil([&] { return ran.size() == kThreads * kEach; });
  for (auto& th : threads) th.join();
  RunUntil([&] { return !runner.Pending(); }, 300ms);

  ASSERT_EQ(ran.size(), static_cast<size_t>(kThreads * kEach));
  EXPECT_EQ(runThread, std::this_thread::get_id());
  std::map<int, int> next;
  for (const auto& s : ran) {
    int t = std::stoi(s.substr(0, s.find(':'))), i = std::stoi(s.substr(s.find(':') + 1));
    EXPECT_EQ(i, next[t]) << s;  // each thread's scripts in the order it handed them over
    next[t] = i + 1;
  }
}

// A connection thread that holds the exam lock hands a script over and goes on: the script's
// synchronous request, served on another connection thread, needs that lock. A script may hand
// over the next one itself, and one handed over on the main thread waits for the timer too.
TEST_F(ScriptRunnerTest, AHolderOfTheExamLockHandsOverWithoutWaitingForTheScript) {
  auto examLock = std::make_shared<ExamLock>();
  std::vector<std::string> ran;
  ScriptRunner* self = nullptr;
  bool served = true;
  ScriptRunner runner(
      [&](const std::string& s) {
        ran.push_back(s);
        auto done = std::make_shared<std::atomic<bool>>(false);
        std::thread([examLock, done] {
          ExamGuard g(*examLock);
          *done = true;
        }).detach();
        const auto until = std::chrono::steady_clock::now() + 3s;
        while (!*done && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
        served = served && *done;
        if (s == "from a lock holder") self->Run("queued by the main thread");
      },
      ctx_);
  self = &runner;
  std::atomic<bool> handedOver{false};
  std::thread holder([&] {
    ExamGuard g(*examLock);
    runner.Run("from a lock holder");
    handedOver = true;
  });
  RunUntil([&] { return ran.size() == 2; }, 10000ms);
  holder.join();
  EXPECT_TRUE(handedOver);
  EXPECT_EQ(ran, (std::vector<std::string>{"from a lock holder", "queued by the main thread"}));
  EXPECT_TRUE(served) << "a script's request waited for the lock its caller held";
}

TEST_F(ScriptRunnerTest, WaitsForTheScriptTimer) {
  std::vector<std::string> ran;
  ScriptRunner runner([&](const std::string& s) { ran.push_back(s); }, ctx_);
  auto start = std::chrono::steady_clock::now();
  runner.Run("x");
  EXPECT_TRUE(runner.Pending());
  RunUntil([&] { return !ran.empty(); });
  EXPECT_GE(std::chrono::steady_clock::now() - start, 90ms);
  EXPECT_FALSE(runner.Pending());
}

TEST(IdleGate, LetsMouseActivityThroughAtMostOncePerSecond) {
  struct Case { int64_t at; bool passes; };
  const Case cases[] = {{5000, true}, {5400, false}, {6000, false}, {6100, true}, {7100, false}, {7101, true}};
  IdleGate gate;
  for (const auto& c : cases) EXPECT_EQ(gate.Pass(c.at), c.passes) << c.at;
}

}  // namespace
}  // namespace zul
