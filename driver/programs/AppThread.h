#pragma once
// The worker that starts one external program and, for an application, waits for its end.
//
// A program is started from an argument vector (never through a shell, never from a command line
// split up again), in a session and process group of its own, inheriting no descriptor but the standard
// three. While it runs it is known by a pidfd, so a signal can never hit another process that
// later gets the same pid; the pidfd is handed to the process registry (the list of programs
// ended at exit) and taken back before the child is reaped.
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zul {

// The data module's list of started programs, as pidfds.
class IProcessRegistry {
 public:
  virtual ~IProcessRegistry() = default;
  // The registry owns pidfd from now on.
  virtual void AddProcess(int pidfd) = 0;
  // Takes pidfd out of the registry; true when it was there (the caller owns it again). False when
  // the registry has already ended and closed it.
  virtual bool RemoveProcess(int pidfd) = 0;
};

// The data module's process list itself.
class ProcessList : public IProcessRegistry {
 public:
  ProcessList() = default;
  ~ProcessList() override;
  ProcessList(const ProcessList&) = delete;
  ProcessList& operator=(const ProcessList&) = delete;
  void AddProcess(int pidfd) override;
  bool RemoveProcess(int pidfd) override;
  // Kills every listed program through its pidfd and empties the list.
  void TerminateAll();
  size_t Count() const;

 private:
  mutable std::mutex mu_;
  std::vector<int> pidfds_;
};

// A started program in its own process group. Freeing it ends the group when the program has not
// been reaped yet, and reaps it. The reap ends what the program left running (Subreaper.h).
class ChildProcess {
 public:
  // Starts argv[0] (a path; no PATH search) with argv. Null with error set when it cannot start.
  static std::unique_ptr<ChildProcess> Spawn(const std::vector<std::string>& argv, std::string& error);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t Pid() const { return pid_; }
  int Pidfd() const { return pidfd_; }
  bool Reaped() const { return reaped_; }
  // Waits until the program has ended, without reaping it; timeoutMs < 0 waits for ever. False on
  // time-out or when the wait fails.
  bool WaitEnded(int timeoutMs);
  // Sends sig to the program's process group; does nothing once the program is reaped.
  void SignalGroup(int sig);
  // Reaps the ended program: its exit status, or 128 + the signal that ended it. False when the
  // wait fails.
  bool Reap(uint32_t& exitCode);
  // Asks the group to end (SIGTERM), then kills it after graceMs; returns once it has ended.
  void End(int graceMs);
  // Kills every started program that is not reaped yet, with its process group, and waits up to
  // waitMs for the programs to end. The driver's end, whichever way it comes.
  static void EndAll(int waitMs = 2000);

 private:
  ChildProcess(pid_t pid, int pidfd) : pid_(pid), pidfd_(pidfd) {}
  pid_t pid_;
  int pidfd_;
  std::mutex mu_;  // a signal to the group and the reap, never at once
  std::atomic<bool> reaped_{false};
};

// The worker of one run. Execute runs on the worker's own thread.
class TAppThread {
 public:
  struct Result {
    bool success = false;   // started and, when waited for, its exit code obtained
    uint32_t exitCode = 0;  // 99 when the wait failed; 0 when not waited for
    std::string error;      // "Error trying to run " + the command line when it did not start
  };
  using StartedHandler = std::function<void(ChildProcess&)>;

  // commandText: the command line as text, for messages only.
  TAppThread(std::vector<std::string> argv, std::string commandText, bool wait, IProcessRegistry* registry);

  // Starts the program; when waiting, registers it, waits for its end and reaps it. onStarted runs
  // once the program has started (before the wait). Not waited for, the child is left to the caller
  // through onStarted's ChildProcess, which it must take over (see TakeChild).
  Result Execute(const StartedHandler& onStarted = {});
  // The child of a run that was not waited for.
  std::unique_ptr<ChildProcess> TakeChild() { return std::move(child_); }

  const std::vector<std::string>& Argv() const { return argv_; }
  const std::string& CommandText() const { return commandText_; }

 private:
  std::vector<std::string> argv_;
  std::string commandText_;
  bool wait_;
  IProcessRegistry* registry_;
  std::unique_ptr<ChildProcess> child_;
};

}  // namespace zul
