#include "AppThread.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

extern char** environ;

namespace zul {
namespace {

// Small owners of the spawn attributes.
struct SpawnAttr {
  posix_spawnattr_t attr;
  SpawnAttr() { posix_spawnattr_init(&attr); }
  ~SpawnAttr() { posix_spawnattr_destroy(&attr); }
};
struct SpawnActions {
  posix_spawn_file_actions_t actions;
  SpawnActions() { posix_spawn_file_actions_init(&actions); }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
};

int PidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

}  // namespace

std::unique_ptr<ChildProcess> ChildProcess::Spawn(const std::vector<std::string>& argv, std::string& error) {
  if (argv.empty() || argv[0].empty()) {
    error = "no program";
    return nullptr;
  }
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  SpawnAttr attr;
  // A group of its own, so the program and whatever it starts can be ended together; default
  // signal handling and an empty mask, whatever the driver's threads have set for themselves.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setflags(&attr.attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setpgroup(&attr.attr, 0);
  posix_spawnattr_setsigmask(&attr.attr, &none);
  posix_spawnattr_setsigdefault(&attr.attr, &all);
  SpawnActions actions;
  // Only the standard descriptors reach the program: not the log file, not the server's sockets.
  posix_spawn_file_actions_addclosefrom_np(&actions.actions, 3);

  pid_t pid = 0;
  const int rc = posix_spawn(&pid, args[0], &actions.actions, &attr.attr, args.data(), environ);
  if (rc != 0) {
    error = std::strerror(rc);
    return nullptr;
  }
  // Nobody else reaps our children, so the pid still names this child here.
  const int fd = PidfdOpen(pid);
  if (fd < 0) {
    error = std::string("pidfd_open: ") + std::strerror(errno);
    ::kill(-pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return nullptr;
  }
  return std::unique_ptr<ChildProcess>(new ChildProcess(pid, fd));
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
  // The group id is the child's pid, which cannot be handed out again before the child is reaped.
  if (reaped_) return;
  if (::kill(-pid_, sig) != 0) ::syscall(SYS_pidfd_send_signal, pidfd_, sig, nullptr, 0);
}

bool ChildProcess::Reap(uint32_t& exitCode) {
  if (reaped_) return true;
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &status, 0);
  } while (r < 0 && errno == EINTR);
  if (r != pid_) return false;
  reaped_ = true;  // from here on the pid may name another process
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
