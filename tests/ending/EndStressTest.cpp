// The keeper of the programs' leftovers sleeps while no program runs and no leftover is known. A
// signal that a library takes for its own work reaches the library when the process makes it, and
// ends the process when another process sends it. And the driver's end never signals a process that is not its own, however fast pids come round
// again. In a pid namespace whose pids wrap within a few hundred, a stand-in driver (the real
// process layer: the reaper, started programs, a waiting thread per program that reaps it) is
// ended again and again while its threads start and reap short programs that leave processes
// behind; beside it, outside its descendants, bystanders are started and ended all the time, each
// leading a process group and a session of its own, so that a reused pid or group id names one of
// them. No bystander may end by a signal. The namespace has a /proc of its own: the reaper reads
// its children there, and a /proc of the outer namespace would name other processes.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "AppThread.h"
#include "Subreaper.h"

namespace zul::test {
namespace {

using namespace std::chrono_literals;

constexpr int kRounds = 40;
constexpr int kWaiters = 3;
constexpr int kBystanders = 40;
constexpr const char* kPidMax = "700";  // pids then come round within 300..699
constexpr int kSkip = 77;
constexpr int kProc = 78;

// A stand-in driver: its threads start programs that leave a process behind and reap them, until
// the end comes (the driver's end path: every listed program's group, then every descendant).
[[noreturn]] void DriverRound(unsigned seed) {
  if (!subreaper::Become()) ::_exit(3);
  for (int i = 0; i < kWaiters; ++i) {
    std::thread([i] {
      // Kinds that each run's end waits for alone (others wait for every run going on).
      const char* leave[] = {"--leave=group", "--leave=orphan", "--leave=pgid"};
      for (;;) {
        std::string error;
        auto child = ChildProcess::Spawn({ZUL_TESTAPP, "--mode=exit0", leave[i % 3]}, error);
        if (!child) {
          std::this_thread::sleep_for(1ms);  // out of pids for a moment
          continue;
        }
        uint32_t code = 0;
        child->WaitEnded(-1);
        child->Reap(code);
      }
    }).detach();
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(5 + seed % 40));
  ChildProcess::EndAll();
  subreaper::EndAllDescendants(2000);
  ::_exit(0);
}

// Keeps bystanders coming and going until stop is readable; writes how many ended by a signal.
[[noreturn]] void Bystanders(int stop, int report) {
  int started = 0, signalled = 0, live = 0;
  for (;;) {
    char byte;
    const bool stopping = ::read(stop, &byte, 1) == 0;
    for (int status = 0;;) {
      const pid_t p = ::waitpid(-1, &status, stopping && live > 0 ? 0 : WNOHANG);
      if (p <= 0) break;
      --live;
      if (WIFSIGNALED(status)) ++signalled;
    }
    if (stopping && live == 0) break;
    while (!stopping && live < kBystanders) {
      const pid_t p = ::fork();
      if (p < 0) break;  // out of pids for a moment
      if (p == 0) {
        ::setsid();
        ::usleep(static_cast<useconds_t>(200 + ::getpid() % 2000));
        ::_exit(0);
      }
      ++started;
      ++live;
    }
    ::usleep(100);
  }
  const std::string text = std::to_string(started) + " " + std::to_string(signalled) + "\n";
  (void)!::write(report, text.data(), text.size());
  ::_exit(0);
}

// The namespace's first process: bystanders beside the stand-in driver's rounds.
int RunNamespace(int report) {
  // Only where each namespace has a pid_max of its own (Linux 6.14 on): elsewhere the write would
  // set the whole machine's.
  utsname u{};
  int major = 0, minor = 0;
  if (::uname(&u) != 0 || std::sscanf(u.release, "%d.%d", &major, &minor) != 2 || major * 100 + minor < 614)
    return kSkip;
  {
    std::ofstream max("/proc/sys/kernel/pid_max");
    max << kPidMax;
    max.close();
    if (!max) return kSkip;  // a kernel without a pid_max of each namespace
  }
  int stop[2];
  if (::pipe(stop) != 0) return 2;
  ::fcntl(stop[0], F_SETFL, O_NONBLOCK);
  const pid_t bystanders = ::fork();
  if (bystanders == 0) {
    ::close(stop[1]);
    Bystanders(stop[0], report);
  }
  ::close(stop[0]);
  std::mt19937 random(12345);
  for (int round = 0; round < kRounds; ++round) {
    pid_t driver;
    while ((driver = ::fork()) < 0) ::usleep(100);
    if (driver == 0) DriverRound(static_cast<unsigned>(random()));
    // The first process of the namespace inherits whatever outlives a round: reaped here too.
    for (int status = 0;;) {
      const pid_t p = ::waitpid(-1, &status, __WALL);
      if (p == driver) break;
      if (p == bystanders) return 4;
    }
  }
  ::close(stop[1]);
  for (int status = 0;;) {
    const pid_t p = ::waitpid(-1, &status, __WALL);
    if (p == bystanders) return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 4;
    if (p < 0 && errno != EINTR) return 5;
  }
}

TEST(DriverEnd, SignalsNothingOutsideItsDescendantsWhilePidsComeRoundFast) {
  if (::geteuid() != 0) GTEST_SKIP() << "a pid namespace needs root";
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const pid_t outer = ::fork();
  if (outer == 0) {
    ::close(report[0]);
    if (::unshare(CLONE_NEWPID | CLONE_NEWNS) != 0) ::_exit(kSkip);
    const pid_t first = ::fork();
    if (first == 0) {
      if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          ::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0)
        ::_exit(kProc);
      ::_exit(RunNamespace(report[1]));
    }
    int status = 0;
    ::waitpid(first, &status, 0);
    ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 6);
  }
  ::close(report[1]);
  std::string text;
  char buf[64];
  for (ssize_t n; (n = ::read(report[0], buf, sizeof buf)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(report[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(outer, &status, 0), outer);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  if (WEXITSTATUS(status) == kSkip) GTEST_SKIP() << "no pid namespace with a pid_max of its own here";
  ASSERT_NE(WEXITSTATUS(status), kProc) << "no /proc of the namespace's own";
  ASSERT_EQ(WEXITSTATUS(status), 0);
  int started = 0, signalled = -1;
  ASSERT_EQ(std::sscanf(text.c_str(), "%d %d", &started, &signalled), 2) << text;
  EXPECT_GT(started, 1000) << "bystanders came and went";
  EXPECT_EQ(signalled, 0) << "of " << started << " bystanders, " << signalled << " were signalled";
}

// The keeper thread's count of wake-ups (voluntary context switches); -1 when it is not found.
long KeeperWakeUps() {
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name != "zul-keeper") continue;
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);)
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(24));
  }
  return -1;
}

// Whether the keeper stays asleep through three of its periods, in one of a few tries (a last look
// of a program's run may come in the first): a keeper that looks all the time never does.
bool KeeperSleeps() {
  for (int attempt = 0; attempt < 5; ++attempt) {
    const long before = KeeperWakeUps();
    std::this_thread::sleep_for(750ms);
    if (KeeperWakeUps() == before) return true;
  }
  return false;
}

// What the keeper does while nothing runs: it is woken by a program's start, looks while the
// program runs, and sleeps again once it is gone.
int KeeperRun() {
  if (!subreaper::Become()) return 2;
  if (KeeperWakeUps() < 0) return 3;
  if (!KeeperSleeps()) return 4;
  std::string error;
  auto child = ChildProcess::Spawn({ZUL_TESTAPP, "--mode=tool"}, error);
  if (!child) return 5;
  const auto until = std::chrono::steady_clock::now() + 30s;  // against a hang only
  for (const long before = KeeperWakeUps(); KeeperWakeUps() <= before + 2;) {
    if (std::chrono::steady_clock::now() > until) return 8;
    std::this_thread::sleep_for(10ms);
  }
  child->End(0);
  uint32_t code = 0;
  if (!child->Reap(code)) return 6;
  child.reset();
  return KeeperSleeps() ? 0 : 7;
}

TEST(Keeper, SleepsWhileNoProgramRunsAndNoLeftoverIsKnown) {
  const pid_t run = ::fork();  // in a process of its own: the reaper is this process's for good
  if (run == 0) ::_exit(KeeperRun());
  int status = 0;
  ASSERT_EQ(::waitpid(run, &status, 0), run);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0) << "2: no reaper, 3: no keeper, 4: it looked before any program, 5: no "
                                       "program, 6: no reap, 7: it looked after the program had gone, 8: it did not look while "
                                       "the program ran";
}

// A library's handler for a signal whose default action ends the process: it counts its calls.
std::atomic<int> g_libraryCalls{0};
void LibraryHandler(int) { ++g_libraryCalls; }

// How a signal reaches the process: made by the process itself, or sent by another one (the
// parent, told on the pipe that the process is ready).
enum class Sender { Timer, Raise, OtherProcess };

// In a process of its own: a library takes SIGALRM, then the reaper comes and guards it. 0 once
// the library's handler has had the signal; the signal's own end otherwise.
int LibrarySignalRun(Sender sender, int ready) {
  struct sigaction library {};
  library.sa_handler = LibraryHandler;
  sigemptyset(&library.sa_mask);
  if (::sigaction(SIGALRM, &library, nullptr) != 0) return 2;
  if (!subreaper::Become()) return 3;
  subreaper::GuardLibrarySignals();
  if (sender == Sender::Timer) {
    sigevent event{};
    event.sigev_notify = SIGEV_SIGNAL;
    event.sigev_signo = SIGALRM;
    timer_t timer;
    if (::timer_create(CLOCK_MONOTONIC, &event, &timer) != 0) return 4;
    const itimerspec once{{0, 0}, {0, 10'000'000}};
    if (::timer_settime(timer, 0, &once, nullptr) != 0) return 4;
  } else if (sender == Sender::Raise) {
    ::raise(SIGALRM);
  }
  (void)!::write(ready, "r", 1);
  for (const auto until = std::chrono::steady_clock::now() + 10s; g_libraryCalls == 0;) {
    if (std::chrono::steady_clock::now() > until) return 5;  // against a hang only
    std::this_thread::sleep_for(1ms);
  }
  return 0;
}

TEST(LibrarySignals, ReachTheLibraryFromWithinAndEndTheProcessFromOutside) {
  const struct {
    const char* what;
    Sender sender;
    bool ends;
  } cases[] = {
      {"a timer of the process", Sender::Timer, false},
      {"raised by the process", Sender::Raise, false},
      {"sent by another process", Sender::OtherProcess, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t run = ::fork();
    if (run == 0) {
      ::close(ready[0]);
      ::_exit(LibrarySignalRun(c.sender, ready[1]));
    }
    ::close(ready[1]);
    char byte;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    if (c.sender == Sender::OtherProcess) ::kill(run, SIGALRM);
    int status = 0;
    ASSERT_EQ(::waitpid(run, &status, 0), run);
    if (c.ends) {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM) << status;
    } else {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
          << status << " (2: no handler, 3: no reaper, 4: no timer, 5: the library never had it)";
    }
  }
}

}  // namespace
}  // namespace zul::test
