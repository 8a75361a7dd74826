#include "AppThread.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "Subreaper.h"

extern char** environ;

namespace zul {
namespace {

int PidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// Starts argv[0] in a session (and so a process group) of its own with default signal handling,
// an empty signal mask and no descriptor but the standard three. Its own session: nothing it
// starts can join the driver's process group, where it would pass for one of the driver's own. The child gets SIGKILL when the thread that
// started it ends (the parent-death signal belongs to that thread), so this runs on the spawner
// thread below, which lives as long as the process: a driver killed outright takes its programs
// with it. The pid, or -1 with *error set to the errno of fork or exec.
pid_t ForkExec(char* const* argv, int* error) {
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    *error = errno;
    return -1;
  }
  // No signal handler of the driver may run in the child before its dispositions are reset.
  sigset_t all, old;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The child: async-signal-safe calls only.
    ::setsid();
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);  // the driver ended before the signal was armed
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);
    if (report[1] > 3) ::syscall(SYS_close_range, 3u, static_cast<unsigned>(report[1] - 1), 0u);
    ::syscall(SYS_close_range, static_cast<unsigned>(report[1] + 1), ~0u, 0u);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(argv[0], argv, environ);
    const int e = errno;
    (void)!::write(report[1], &e, sizeof e);
    ::_exit(127);
  }
  const int forkError = errno;
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ::close(report[1]);
  if (pid < 0) {
    ::close(report[0]);
    *error = forkError;
    return -1;
  }
  // The report pipe closes at the exec (after the setsid), or carries the errno of a failed exec.
  int e = 0;
  ssize_t n;
  do {
    n = ::read(report[0], &e, sizeof e);
  } while (n < 0 && errno == EINTR);
  ::close(report[0]);
  if (n == static_cast<ssize_t>(sizeof e)) {
    int status = 0;
    subreaper::PidUse use;
    ::waitpid(pid, &status, 0);
    *error = e;
    return -1;
  }
  return pid;
}

// The thread that starts every program. It is never ended: its end would kill every program.
class Spawner {
 public:
  static Spawner& Instance() {
    static Spawner* s = new Spawner;  // never freed, as its thread never ends
    return *s;
  }
  pid_t Start(char* const* argv, int* error) {
    Job job{argv};
    std::unique_lock<std::mutex> lock(mu_);
    jobs_.push_back(&job);
    cv_.notify_all();
    cv_.wait(lock, [&] { return job.done; });
    *error = job.error;
    return job.pid;
  }

 private:
  struct Job {
    char* const* argv;
    pid_t pid = -1;
    int error = 0;
    bool done = false;
  };
  Spawner() { std::thread([this] { Run(); }).detach(); }
  void Run() {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      cv_.wait(lock, [&] { return !jobs_.empty(); });
      Job* job = jobs_.front();
      jobs_.pop_front();
      lock.unlock();
      {
        // No program starts once the driver's end has begun, which would miss it.
        subreaper::PidUse use;
        job->pid = ForkExec(job->argv, &job->error);
      }
      lock.lock();
      job->done = true;
      cv_.notify_all();
    }
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Job*> jobs_;
};

// Every started program that is not reaped yet, by pid and pidfd (owned by its ChildProcess), so
// that the driver's end can end them all. An entry leaves before its program is reaped, and the
// list is signalled under its lock: a pid in it still names its program and its group.
std::mutex g_liveMu;
std::vector<std::pair<pid_t, int>> g_live;

}  // namespace

std::unique_ptr<ChildProcess> ChildProcess::Spawn(const std::vector<std::string>& argv, std::string& error) {
  if (argv.empty() || argv[0].empty()) {
    error = "no program";
    return nullptr;
  }
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  // A group of its own, so the program and whatever it starts can be ended together; only the
  // standard descriptors reach it: not the log file, not the server's sockets. Started and listed
  // under the list's lock: the driver's end, which signals every listed group, cannot fall between
  // the start and the listing and miss a program that is already running.
  std::lock_guard<std::mutex> g(g_liveMu);
  std::unique_lock<std::mutex> starting = subreaper::HoldWhileStarting();
  int rc = 0;
  const pid_t pid = Spawner::Instance().Start(args.data(), &rc);
  if (pid < 0) {
    error = std::strerror(rc);
    return nullptr;
  }
  // Nobody else reaps our children but the driver's end, which waits for this: the pid still
  // names this child here.
  subreaper::PidUse use;
  const int fd = PidfdOpen(pid);
  if (fd < 0) {
    error = std::string("pidfd_open: ") + std::strerror(errno);
    ::kill(-pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return nullptr;
  }
  g_live.emplace_back(pid, fd);
  subreaper::ProgramStarted(pid);
  return std::unique_ptr<ChildProcess>(new ChildProcess(pid, fd));
}

void ChildProcess::EndAll(int waitMs) {
  std::vector<int> ending;
  {
    std::lock_guard<std::mutex> g(g_liveMu);
    subreaper::PidUse use;
    for (const auto& [pid, fd] : g_live) {
      if (::kill(-pid, SIGKILL) != 0) ::syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0);
      const int dup = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
      if (dup >= 0) ending.push_back(dup);
    }
  }
  // The programs themselves are gone once their pidfds turn readable; what they started in their
  // groups has had its SIGKILL.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  for (int fd : ending) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() > 0) ::poll(&p, 1, static_cast<int>(left.count()));
    ::close(fd);
  }
}

ProcessList::~ProcessList() {
  for (int fd : pidfds_) ::close(fd);
}

void ProcessList::AddProcess(int pidfd) {
  std::lock_guard<std::mutex> g(mu_);
  pidfds_.push_back(pidfd);
}

bool ProcessList::RemoveProcess(int pidfd) {
  std::lock_guard<std::mutex> g(mu_);
  for (auto it = pidfds_.begin(); it != pidfds_.end(); ++it)
    if (*it == pidfd) {
      pidfds_.erase(it);
      return true;
    }
  return false;
}

void ProcessList::TerminateAll() {
  std::lock_guard<std::mutex> g(mu_);
  // A pidfd names its process for good: a process that has ended and been replaced under the
  // same pid is never hit.
  for (int fd : pidfds_) {
    ::syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0);
    ::close(fd);
  }
  pidfds_.clear();
}

size_t ProcessList::Count() const {
  std::lock_guard<std::mutex> g(mu_);
  return pidfds_.size();
}

ChildProcess::~ChildProcess() {
  if (!reaped_) {
    SignalGroup(SIGKILL);
    uint32_t code = 0;
    Reap(code);
  }
  ::close(pidfd_);
}

bool ChildProcess::WaitEnded(int timeoutMs) {
  if (reaped_) return true;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
  for (;;) {
    int wait = -1;
    if (timeoutMs >= 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      wait = left.count() < 0 ? 0 : static_cast<int>(left.count());
    }
    pollfd p{pidfd_, POLLIN, 0};
    const int n = ::poll(&p, 1, wait);
    if (n > 0) return true;
    if (n == 0) return false;
    if (errno != EINTR) return false;
  }
}

void ChildProcess::SignalGroup(int sig) {
  // The group id is the child's pid, which cannot be handed out again before the child is reaped:
  // the reap waits for this signal, and the driver's end for both.
  std::lock_guard<std::mutex> g(mu_);
  if (reaped_) return;
  subreaper::PidUse use;
  if (::kill(-pid_, sig) != 0) ::syscall(SYS_pidfd_send_signal, pidfd_, sig, nullptr, 0);
}

bool ChildProcess::Reap(uint32_t& exitCode) {
  if (reaped_) return true;
  // The run is over once the program has ended; what it leaves running ends with it.
  WaitEnded(-1);
  subreaper::EndLeftovers(pid_);
  {
    std::lock_guard<std::mutex> g(g_liveMu);
    for (auto it = g_live.begin(); it != g_live.end(); ++it)
      if (it->first == pid_) {
        g_live.erase(it);
        break;
      }
    subreaper::ForgetGroup(pid_);
  }
  int status = 0;
  pid_t r;
  {
    std::lock_guard<std::mutex> g(mu_);
    r = subreaper::ReapProgram(pid_, status);
    // From here on the pid may name another process, also when the reap failed (the driver's
    // end reaped it): it is never signalled again.
    reaped_ = true;
  }
  if (r != pid_) return false;
  if (WIFEXITED(status))
    exitCode = static_cast<uint32_t>(WEXITSTATUS(status));
  else if (WIFSIGNALED(status))
    exitCode = 128u + static_cast<uint32_t>(WTERMSIG(status));
  else
    return false;
  return true;
}

void ChildProcess::End(int graceMs) {
  if (reaped_) return;
  SignalGroup(SIGTERM);
  if (!WaitEnded(graceMs)) SignalGroup(SIGKILL);
  WaitEnded(-1);
}

TAppThread::TAppThread(std::vector<std::string> argv, std::string commandText, bool wait, IProcessRegistry* registry)
    : argv_(std::move(argv)), commandText_(std::move(commandText)), wait_(wait), registry_(registry) {}

TAppThread::Result TAppThread::Execute(const StartedHandler& onStarted) {
  Result result;
  std::string why;
  child_ = ChildProcess::Spawn(argv_, why);
  if (!child_) {
    result.error = "Error trying to run " + commandText_;
    return result;
  }
  if (onStarted) onStarted(*child_);
  if (!wait_) {
    result.success = true;
    return result;
  }
  // The registry gets a pidfd of its own, so that ending the programs at exit and this wait never
  // share a descriptor; it is taken back before the child is reaped.
  int registered = -1;
  if (registry_) {
    registered = ::fcntl(child_->Pidfd(), F_DUPFD_CLOEXEC, 0);
    if (registered >= 0) registry_->AddProcess(registered);
  }
  const bool ended = child_->WaitEnded(-1);
  if (registered >= 0 && registry_->RemoveProcess(registered)) ::close(registered);
  if (!ended) {
    result.exitCode = 99;
    child_.reset();  // ends and reaps it
    return result;
  }
  uint32_t code = 0;
  if (child_->Reap(code)) {
    result.success = true;
    result.exitCode = code;
  } else {
    result.exitCode = 99;
  }
  child_.reset();
  return result;
}

}  // namespace zul
