#include "Subreaper.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <thread>
#include <type_traits>
#include <vector>

namespace zul::subreaper {

void ForEachListedPid(const char* path, void (*fn)(pid_t, void*), void* context) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  // Read piece by piece, a number carried over from one piece to the next: a list longer than
  // the buffer (a program that left hundreds of processes) must not yield the head of a pid cut
  // off, which would name some other process.
  char buf[4096];
  pid_t pid = 0;
  bool digits = false;
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      if (buf[i] >= '0' && buf[i] <= '9') {
        pid = pid * 10 + (buf[i] - '0');
        digits = true;
      } else {
        if (digits && pid > 0) fn(pid, context);
        pid = 0;
        digits = false;
      }
    }
  }
  if (digits && pid > 0) fn(pid, context);
  ::close(fd);
}

namespace {

using namespace std::chrono_literals;

constexpr auto kKeeperPeriod = 250ms;
constexpr auto kLeftoverWait = 2000ms;

std::atomic<bool> g_active{false};
pid_t g_ownGroup = 0;
pid_t g_ownSession = 0;

// The programs' process groups, for the fatal-signal handler: a fixed table of atomics, as a
// signal handler can take no lock.
constexpr int kMaxGroups = 1024;
std::atomic<pid_t> g_groups[kMaxGroups];

// ---- async-signal-safe reading of /proc (no allocation, no stdio) ---------------------------------

int ReadSmallFile(const char* path, char* buf, int size) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  int got = 0;
  while (got < size - 1) {
    const ssize_t n = ::read(fd, buf + got, static_cast<size_t>(size - 1 - got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<int>(n);
  }
  ::close(fd);
  buf[got] = '\0';
  return got;
}

// Writes "/proc/self/task/<tid>/children" into out.
void ChildrenPath(const char* tid, char* out, size_t size) {
  static const char kHead[] = "/proc/self/task/";
  static const char kTail[] = "/children";
  size_t n = 0;
  for (const char* p = kHead; *p && n + 1 < size; ++p) out[n++] = *p;
  for (const char* p = tid; *p && n + 1 < size; ++p) out[n++] = *p;
  for (const char* p = kTail; *p && n + 1 < size; ++p) out[n++] = *p;
  out[n] = '\0';
}

// Calls fn for every child of this process (of any of its threads), zombies included. A child
// forked or reparented while this runs may be missed; callers go round again.
template <typename Fn>
void ForEachChild(Fn&& fn) {
  const int dir = ::open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  alignas(8) char entries[4096];
  for (;;) {
    const long n = ::syscall(SYS_getdents64, dir, entries, sizeof entries);
    if (n <= 0) break;
    for (long at = 0; at < n;) {
      struct Entry {
        uint64_t ino;
        int64_t off;
        unsigned short reclen;
        unsigned char type;
        char name[1];
      };
      const auto* e = reinterpret_cast<const Entry*>(entries + at);
      at += e->reclen;
      if (e->name[0] < '0' || e->name[0] > '9') continue;
      char path[64];
      ChildrenPath(e->name, path, sizeof path);
      ForEachListedPid(path, [](pid_t pid, void* f) { (*static_cast<std::remove_reference_t<Fn>*>(f))(pid); }, &fn);
    }
  }
  ::close(dir);
}

struct ProcStat {
  char state = '?';
  pid_t pgrp = 0;
  pid_t session = 0;
  unsigned long long start = 0;  // clock ticks after boot (field 22)
};

bool ReadStat(pid_t pid, ProcStat& st) {
  char path[48];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  char buf[1024];
  if (ReadSmallFile(path, buf, sizeof buf) <= 0) return false;
  const char* close = std::strrchr(buf, ')');
  if (!close) return false;
  int ppid = 0, pgrp = 0, session = 0;
  char state = '?';
  unsigned long long start = 0;
  if (std::sscanf(close + 1, " %c %d %d %d %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d %*d %*d %*d %llu", &state,
                  &ppid, &pgrp, &session, &start) != 5)
    return false;
  st.state = state;
  st.pgrp = pgrp;
  st.session = session;
  st.start = start;
  return true;
}

int64_t NowMs() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t{t.tv_sec} * 1000 + t.tv_nsec / 1000000;
}

void SleepMs(long ms) {
  timespec t{0, ms * 1000000L};
  while (::nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

// ---- the keeper: which child came from which run -----------------------------------------------

// A child of the driver that a program left behind, and the runs it may have come from: the one
// whose group or session it is in, else those of a known leftover in its group (or session),
// else every run that was going on when it was first seen and had started by the time the child
// itself started (a process is never older than the program it comes from). It is ended once all
// of those runs have ended: a run still going on may rely on it.
struct Orphan {
  pid_t pgrp = 0;
  pid_t session = 0;
  std::vector<pid_t> runs;
  bool killed = false;
};

std::mutex g_mu;  // guards the three below; held while a program starts (HoldWhileStarting)
std::set<pid_t> g_programs;            // started programs, until reaped
std::map<pid_t, unsigned long long> g_running;  // programs whose run has not ended yet, with their start
std::map<pid_t, Orphan> g_orphans;     // left behind, until reaped here

std::vector<pid_t> RunsOf(const ProcStat& st) {
  if (g_programs.count(st.pgrp)) return {st.pgrp};
  if (g_programs.count(st.session)) return {st.session};
  // A child of a leftover (a daemon's own child) comes from where that leftover came from.
  for (const auto& [pid, o] : g_orphans)
    if (o.pgrp == st.pgrp) return o.runs;
  if (st.session != g_ownSession)
    for (const auto& [pid, o] : g_orphans)
      if (o.session == st.session) return o.runs;
  std::vector<pid_t> runs;
  for (const auto& [run, start] : g_running)
    if (start <= st.start) runs.push_back(run);  // a start in the same clock tick cannot be told apart
  return runs;
}

bool RunsEnded(const Orphan& o) {
  return std::none_of(o.runs.begin(), o.runs.end(), [](pid_t run) { return g_running.count(run) != 0; });
}

// Takes note of new orphans, ends those whose runs have all ended, and reaps the ended ones.
// Under g_mu.
void Scan() {
  std::vector<std::pair<pid_t, char>> children;
  ForEachChild([&](pid_t pid) {
    if (g_programs.count(pid)) return;
    ProcStat st;
    if (!ReadStat(pid, st)) return;
    children.emplace_back(pid, st.state);
    if (g_orphans.count(pid)) return;
    // The driver's own helpers (the browser's processes) never leave its group and session.
    if (st.pgrp == g_ownGroup && st.session == g_ownSession) return;
    Orphan o;
    o.pgrp = st.pgrp;
    o.session = st.session;
    o.runs = RunsOf(st);
    g_orphans.emplace(pid, std::move(o));
  });
  for (auto& [child, o] : g_orphans) {
    if (o.killed || !RunsEnded(o)) continue;
    // Not reaped yet, so the pid (and the group it may lead) is still this child's.
    PidUse use;
    ::kill(child, SIGKILL);
    if (o.pgrp == child) ::kill(-child, SIGKILL);
    o.killed = true;
  }
  for (const auto& [child, state] : children) {
    if (state != 'Z' || !g_orphans.count(child)) continue;
    int status = 0;
    PidUse use;
    if (::waitpid(child, &status, WNOHANG) == child) g_orphans.erase(child);
  }
}

std::condition_variable g_keeperWake;

// Looks while a program runs or a leftover is known; sleeps while there is neither, as nothing
// can then be left behind (the driver's own helpers are never looked at).
void Keeper() {
  std::unique_lock<std::mutex> lock(g_mu);
  for (;;) {
    if (g_programs.empty() && g_orphans.empty())
      g_keeperWake.wait(lock, [] { return !g_programs.empty() || !g_orphans.empty(); });
    else
      g_keeperWake.wait_for(lock, kKeeperPeriod);
    // The browser engine sets some handlers only once its main loop runs (SIGXCPU); while a
    // program or a leftover is known they are checked again.
    GuardLibrarySignals();
    Scan();
  }
}

// ---- the end: nobody else signals or reaps -------------------------------------------------------

std::atomic<int> g_uses{0};       // PidUse objects alive on threads other than the ending one
std::atomic<pid_t> g_ender{0};    // the thread that ends the process
thread_local int t_uses = 0;      // this thread's part of g_uses

pid_t ThisThread() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

// A thread that waits here never goes on with a use it had under way (a signal handler's wait
// may have interrupted one): the end need not wait for those.
[[noreturn]] void WaitForTheEnd() {
  if (t_uses > 0) g_uses.fetch_sub(t_uses);
  t_uses = 0;
  for (;;) ::pause();
}

// Makes this thread the one that ends the process, once every other thread's signal or reap under
// way is done; a thread that another one's end finds here waits for that end.
void TakeTheEnd() {
  const pid_t self = ThisThread();
  pid_t none = 0;
  if (!g_ender.compare_exchange_strong(none, self) && none != self) WaitForTheEnd();
  // A use is a kill or a reap of an ended process: it takes microseconds. The bound is for a
  // thread that a fault stopped inside one.
  for (const int64_t until = NowMs() + 1000; g_uses.load() > t_uses && NowMs() < until;) SleepMs(1);
}

// ---- signals that end the process ----------------------------------------------------------------

// Every signal whose default action ends the process (SIGKILL aside), the real-time ones added
// where they are walked.
constexpr int kEndingSignals[] = {SIGHUP,  SIGINT,    SIGQUIT, SIGILL,  SIGTRAP,   SIGABRT, SIGBUS, SIGFPE,
                                  SIGUSR1, SIGSEGV,   SIGUSR2, SIGPIPE, SIGALRM,   SIGTERM, SIGSTKFLT,
                                  SIGXCPU, SIGXFSZ,   SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSYS};

template <typename Fn>
void ForEachEndingSignal(Fn&& fn) {
  for (int sig : kEndingSignals) fn(sig);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) fn(sig);
}

// The handler stays in place while the end runs (no SA_RESETHAND): another copy of this signal, or
// of any other ending one, that comes meanwhile is taken by another thread, whose handler waits
// for this end (TakeTheEnd) instead of meeting the default action and ending the process before
// the programs.
void OnEndingSignal(int sig, siginfo_t*, void*) {
  const int saved = errno;
  EndAllDescendants(2000);
  errno = saved;
  // The default action only now, for the final raise, and set here rather than by SA_RESETHAND: a
  // handler installed later (the browser engine's) may call this one as its predecessor, and would
  // otherwise be called again by the signal raised here. The signal, blocked while a handler runs,
  // takes effect on return; a fault simply happens again. A copy that another thread meets from
  // here on finds every program ended.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
  ::raise(sig);
}

// The handlers that libraries had set for ending signals when GuardLibrarySignals ran.
struct sigaction g_library[NSIG];

// The signals whose handlers are the driver's own (LeaveToTheDriver).
std::atomic<bool> g_drivers[NSIG];

// Whether another process sent the signal: only kill, sigqueue and tgkill name a sender. For the
// process's own arrangements (a timer, a message queue, asynchronous I/O) the same place holds
// something else, a timer's id for one.
bool SentByAnotherProcess(const siginfo_t* info) {
  const int code = info->si_code;
  return (code == SI_USER || code == SI_QUEUE || code == SI_TKILL) && info->si_pid != ::getpid();
}

// A library's signal, sent by another process (kill, sigqueue or tgkill from outside), ends the
// process as its default action would have; made within it (the library's own use, its timers)
// or raised by the kernel, it goes to the library's handler.
void OnLibrarySignal(int sig, siginfo_t* info, void* context) {
  if (info && SentByAnotherProcess(info)) {
    OnEndingSignal(sig, info, context);
    return;
  }
  const struct sigaction& lib = g_library[sig];
  if (lib.sa_flags & SA_SIGINFO)
    lib.sa_sigaction(sig, info, context);
  else if (lib.sa_handler != SIG_DFL && lib.sa_handler != SIG_IGN)
    lib.sa_handler(sig);
}

// The browser engine takes SIGUSR1 for its own work (stopping its threads for the garbage
// collector) when it finds it free, and says so on stderr when it does not: it is left to the
// engine until GuardLibrarySignals.
constexpr int kBrowserEngineSignal = SIGUSR1;

void InstallEndingSignalHandler(int sig) {
  struct sigaction sa {};
  sa.sa_sigaction = OnEndingSignal;
  sigfillset(&sa.sa_mask);
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
  ::sigaction(sig, &sa, nullptr);
}

void InstallEndingSignalHandlers() {
  // Its own stack, so that a stack overflow of the main thread still ends the programs.
  static char altStack[64 * 1024];
  stack_t ss{};
  ss.ss_sp = altStack;
  ss.ss_size = sizeof altStack;
  ::sigaltstack(&ss, nullptr);
  ForEachEndingSignal([](int sig) {
    struct sigaction old {};
    if (sig == kBrowserEngineSignal || ::sigaction(sig, nullptr, &old) != 0 || old.sa_handler != SIG_DFL)
      return;  // somebody's own
    InstallEndingSignalHandler(sig);
  });
}

}  // namespace

bool Become() {
  if (g_active) return true;
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) return false;
  g_ownGroup = ::getpgrp();
  g_ownSession = ::getsid(0);
  g_active = true;
  std::thread keeper(Keeper);
  ::pthread_setname_np(keeper.native_handle(), "zul-keeper");  // named before anyone can look
  keeper.detach();  // never ends: the process's children are its to reap
  InstallEndingSignalHandlers();
  return true;
}

void GuardLibrarySignals() {
  // Once the end has begun the handlers are left as they are: the end sets a signal's default
  // action for its final raise, which must not be taken for one that nobody took.
  if (!g_active || g_ender.load() != 0) return;
  ForEachEndingSignal([](int sig) {
    struct sigaction now {};
    if (g_drivers[sig] || ::sigaction(sig, nullptr, &now) != 0 || now.sa_handler == SIG_IGN) return;
    if (now.sa_handler == SIG_DFL) {
      InstallEndingSignalHandler(sig);  // one nobody took
      return;
    }
    if ((now.sa_flags & SA_SIGINFO) &&
        (now.sa_sigaction == OnEndingSignal || now.sa_sigaction == OnLibrarySignal))
      return;
    g_library[sig] = now;
    struct sigaction sa = now;
    sa.sa_sigaction = OnLibrarySignal;
    sa.sa_flags = (now.sa_flags | SA_SIGINFO) & ~SA_RESETHAND;
    ::sigaction(sig, &sa, nullptr);
  });
}

void LeaveToTheDriver(int sig) {
  if (sig > 0 && sig < NSIG) g_drivers[sig] = true;
}

PidUse::PidUse() : counted_(false) {
  const pid_t ender = g_ender.load();
  if (ender != 0 && ender == ThisThread()) return;  // the end's own
  g_uses.fetch_add(1);
  if (g_ender.load() != 0) {
    g_uses.fetch_sub(1);
    WaitForTheEnd();
  }
  ++t_uses;
  counted_ = true;
}

PidUse::~PidUse() {
  if (!counted_) return;
  --t_uses;
  g_uses.fetch_sub(1);
}

std::unique_lock<std::mutex> HoldWhileStarting() { return std::unique_lock<std::mutex>(g_mu); }

void ProgramStarted(pid_t pid) {
  GuardLibrarySignals();
  // Not reaped yet: the pid is still the program's. Unread, it counts as the oldest possible.
  ProcStat st;
  if (!ReadStat(pid, st)) st.start = 0;
  g_programs.insert(pid);
  g_running.emplace(pid, st.start);
  g_keeperWake.notify_one();
  for (auto& slot : g_groups) {
    pid_t empty = 0;
    if (slot.compare_exchange_strong(empty, pid)) break;
  }
}

void EndLeftovers(pid_t pid) {
  // The group's id is the program's pid, which stays its own until the program is reaped.
  {
    PidUse use;
    ::kill(-pid, SIGKILL);
  }
  if (!g_active) return;
  std::unique_lock<std::mutex> lock(g_mu);
  // What the program left as it ended is taken note of while its run still counts: it may have
  // come from this run.
  Scan();
  g_running.erase(pid);
  // Round by round: a process killed here hands its own children to the driver, and they came
  // from this run too. The lock is let go between rounds, so that other programs can start.
  for (const int64_t until = NowMs() + kLeftoverWait.count();;) {
    Scan();
    const bool pending = std::any_of(g_orphans.begin(), g_orphans.end(),
                                     [](const auto& orphan) { return RunsEnded(orphan.second); });
    if (!pending || NowMs() >= until) break;
    {
      PidUse use;
      ::kill(-pid, SIGKILL);
    }
    lock.unlock();
    SleepMs(5);
    lock.lock();
  }
}

void ForgetGroup(pid_t pid) {
  for (auto& slot : g_groups) {
    pid_t expected = pid;
    if (slot.compare_exchange_strong(expected, 0)) break;
  }
}

pid_t ReapProgram(pid_t pid, int& status) {
  for (;;) {
    {
      // Reaped and forgotten in one step under the keeper's lock: a program started in between
      // may be given the same pid, and must not be forgotten in its place.
      std::lock_guard<std::mutex> g(g_mu);
      PidUse use;
      pid_t r;
      do {
        r = ::waitpid(pid, &status, WNOHANG);
      } while (r < 0 && errno == EINTR);
      if (r != 0) {
        g_programs.erase(pid);
        g_running.erase(pid);
        return r;
      }
    }
    // Not ended yet: wait for that without taking it.
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
  }
}

void EndAllDescendants(int waitMs) {
  TakeTheEnd();
  for (auto& slot : g_groups) {
    const pid_t group = slot.load();
    if (group > 0) ::kill(-group, SIGKILL);
  }
  const int64_t until = NowMs() + waitMs;
  for (;;) {
    int children = 0;
    ForEachChild([&children](pid_t pid) {
      ::kill(pid, SIGKILL);
      // A child that leads a group of its own takes the group with it; any other child names no
      // group, as a live or unreaped pid is never another group's id.
      ::kill(-pid, SIGKILL);
      ++children;
    });
    int status = 0;
    while (::waitpid(-1, &status, WNOHANG) > 0) {
    }
    if (children == 0 || NowMs() >= until) break;
    SleepMs(2);
  }
}

}  // namespace zul::subreaper
