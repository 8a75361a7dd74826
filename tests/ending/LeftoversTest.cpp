// Which run a process left behind is ended with, and what the driver's end lets other threads do,
// with the real process layer (the reaper, started programs) and real programs that leave a child
// in a session of its own. Each case runs in a process of its own, a stand-in driver: the reaper
// is a process's for good. Nothing is timed: each step waits for the event it needs.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "AppThread.h"
#include "Subreaper.h"

namespace zul::test {
namespace {

using namespace std::chrono_literals;

// What /proc tells of a process: its state and its start (clock ticks after boot); state '-' when
// there is no such process.
struct Seen {
  char state = '-';
  unsigned long long start = 0;
};

Seen Look(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  std::getline(in, stat);
  Seen seen;
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return seen;
  std::istringstream rest(stat.substr(close + 2));
  std::string field;
  rest >> seen.state;
  for (int i = 4; i < 22 && rest >> field; ++i) {
  }
  rest >> seen.start;
  return seen;
}

// The process that was seen as once: live, and not another process that took its pid since.
bool Lives(pid_t pid, const Seen& once) {
  const Seen now = Look(pid);
  return now.state != '-' && now.state != 'Z' && now.start == once.start;
}

// The only child of a single-threaded program; 0 when it has none.
pid_t OnlyChild(pid_t program) {
  std::ifstream in("/proc/" + std::to_string(program) + "/task/" + std::to_string(program) + "/children");
  pid_t child = 0;
  in >> child;
  return child;
}

// A stand-in program that runs until asked to end; with leave, it first leaves a child in a
// session of its own (which ignores SIGTERM), and says so on $ZUL_TESTAPP_LEFT.
std::unique_ptr<ChildProcess> StartProgram(bool leave) {
  std::string error;
  std::vector<std::string> argv = {ZUL_TESTAPP, "--mode=tool"};
  if (leave) argv.push_back("--leave=setsid");
  return ChildProcess::Spawn(argv, error);
}

// Once the leaving program has its child in place (each of the programs started so far has said so
// on $ZUL_TESTAPP_LEFT): the child, seen then.
pid_t LeftBy(ChildProcess& program, const std::string& leftFile, int programs, Seen& seen) {
  for (const auto until = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < until;) {
    std::ifstream left(leftFile);
    int lines = 0;
    for (std::string line; std::getline(left, line);) ++lines;
    if (lines >= programs) {
      const pid_t child = OnlyChild(program.Pid());
      seen = Look(child);
      return seen.state == '-' ? 0 : child;
    }
    std::this_thread::sleep_for(5ms);  // against a hang only
  }
  return 0;
}

// The program's run ends as the driver ends it: asked, then reaped (which ends what the run left).
bool EndRun(std::unique_ptr<ChildProcess>& program) {
  program->End(0);
  uint32_t code = 0;
  const bool reaped = program->Reap(code);
  program.reset();
  return reaped;
}

// Runs body in a process of its own and gives its exit code; -1 when it ended otherwise.
int InProcess(int (*body)(const std::string& leftFile)) {
  char dir[] = "/tmp/zul-leftovers-XXXXXX";
  if (!::mkdtemp(dir)) return -2;
  const std::string leftFile = std::string(dir) + "/left.log";
  const pid_t run = ::fork();
  if (run == 0) {
    ::setenv("ZUL_TESTAPP_LEFT", leftFile.c_str(), 1);
    const int code = subreaper::Become() ? body(leftFile) : 2;
    subreaper::EndAllDescendants(2000);  // whatever a failed case left running
    ::_exit(code);
  }
  int status = 0;
  const pid_t r = ::waitpid(run, &status, 0);
  std::remove(leftFile.c_str());
  ::rmdir(dir);
  if (r != run || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Two runs going on; the second one's program leaves a child that names neither (a session of its
// own), so it may have come from either: the end of the run it came from leaves it running while
// the other goes on, and the end of that one ends it.
int EndedOnceEveryRunItMayComeFromHasEnded(const std::string& leftFile) {
  auto first = StartProgram(false);
  auto second = StartProgram(true);
  if (!first || !second) return 3;
  Seen seen;
  const pid_t left = LeftBy(*second, leftFile, 2, seen);
  if (left == 0) return 4;
  if (!EndRun(second)) return 5;
  if (!Lives(left, seen)) return 6;
  if (!EndRun(first)) return 7;
  if (Lives(left, seen)) return 8;
  return 0;
}

TEST(Leftovers, EndOnceEveryRunTheyMayComeFromHasEnded) {
  EXPECT_EQ(InProcess(EndedOnceEveryRunItMayComeFromHasEnded), 0)
      << "2: no reaper, 3: no program, 4: nothing left, 5: no reap, 6: ended with one run of two, 7: no reap "
         "of the other, 8: it outlived both runs";
}

// The first run's program leaves its child; a second program starts after that child (in a later
// clock tick, so that the two starts can be told apart), and cannot have left it: the end of the
// first run ends the child while the second run goes on.
int NotTiedToARunThatStartedAfterIt(const std::string& leftFile) {
  auto first = StartProgram(true);
  if (!first) return 3;
  Seen seen;
  const pid_t left = LeftBy(*first, leftFile, 1, seen);
  if (left == 0) return 4;
  std::unique_ptr<ChildProcess> later;
  for (const auto until = std::chrono::steady_clock::now() + 30s;;) {
    if (std::chrono::steady_clock::now() > until) return 5;  // against a hang only
    later = StartProgram(false);
    if (!later) return 3;
    if (Look(later->Pid()).start > seen.start) break;
    if (!EndRun(later)) return 6;
  }
  if (!EndRun(first)) return 6;
  if (Lives(left, seen)) return 7;
  if (Look(later->Pid()).state == '-') return 8;
  if (!EndRun(later)) return 6;
  return 0;
}

TEST(Leftovers, AreNotTiedToARunThatStartedAfterThem) {
  EXPECT_EQ(InProcess(NotTiedToARunThatStartedAfterIt), 0)
      << "2: no reaper, 3: no program, 4: nothing left, 5: no later start, 6: no reap, 7: the child outlived its "
         "run, tied to the later one, 8: the later program ended";
}

// Whether the thread waits in pause (or the sigsuspend that stands for it).
bool Pausing(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
  long nr = -1;
  in >> nr;
#ifdef SYS_pause
  if (nr == SYS_pause) return true;
#endif
  return nr == SYS_rt_sigsuspend;
}

// Once the driver's end has begun, a thread that comes to signal a program's group waits for the
// end: the end may have reaped the program, and its pid may name another process by now. The
// signal is 0, which signals nothing, should the thread go on.
int NoUseBeginsOnceTheEndHasBegun(const std::string&) {
  // Never freed: freeing it signals its group, which the end has reaped.
  ChildProcess* program = StartProgram(false).release();
  if (!program) return 3;
  subreaper::EndAllDescendants(2000);  // the program ends and is reaped
  std::atomic<pid_t> tid{0};
  std::atomic<bool> signalled{false};
  std::thread([&] {
    tid = static_cast<pid_t>(::syscall(SYS_gettid));
    program->SignalGroup(0);
    signalled = true;
  }).detach();
  for (const auto until = std::chrono::steady_clock::now() + 30s;;) {
    if (signalled) return 4;
    if (tid != 0 && Pausing(tid)) break;
    if (std::chrono::steady_clock::now() > until) return 5;  // against a hang only
    std::this_thread::sleep_for(1ms);
  }
  return 0;
}

TEST(PidUse, NoneBeginsOnceTheDriversEndHasBegun) {
  EXPECT_EQ(InProcess(NoUseBeginsOnceTheEndHasBegun), 0)
      << "2: no reaper, 3: no program, 4: a group was signalled after the end began, 5: the thread neither "
         "waited nor signalled";
}

}  // namespace
}  // namespace zul::test
