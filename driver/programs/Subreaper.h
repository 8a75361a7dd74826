#pragma once
// The driver as the reaper of whatever its programs start. A process that a program leaves
// behind (its parent has ended: a double fork, a daemon, a child that called setsid) is handed to
// the driver instead of init, so the driver can still end it: when the run it came from ends, and
// when the driver ends, whichever way (a fatal signal included). Only SIGKILL of the driver
// itself is out of reach; its direct children then get their parent-death signal.
//
// Processes of the driver's own making (the browser's helper processes) stay in the driver's
// process group and session; a program and everything it starts never do (a program starts in a
// group of its own), so a child of the driver outside its group or session is a program or
// something a program left behind.
#include <sys/types.h>

#include <mutex>

namespace zul::subreaper {

// Makes this process a child subreaper, starts the keeper thread that reaps (and, when their run
// ends, ends) what the programs leave behind, and installs the handlers through which every signal
// whose default action ends the process ends every descendant before the process dies. Once, on
// the main thread, before any program starts. False when the kernel refuses (nothing is then kept).
bool Become();

// Once the libraries have set up their own signal handlers (the browser engine's): a signal whose
// default action ends the process but that a library has taken for its own work still ends every
// descendant, and the process, when it comes from another process; sent within this process it
// goes to the library's handler as before. Checked again at each program's start and while
// programs or leftovers are known, as the engine sets some handlers later, from its main loop.
void GuardLibrarySignals();

// A signal that the driver answers itself, ending every program and then the process in its own
// way (from its main loop): GuardLibrarySignals leaves the handler the driver sets for it alone.
// Told before that handler is set.
void LeaveToTheDriver(int sig);

// Held around every signal sent to a pid or a group named by a pid, and every reap, by whoever
// owns the child: the driver's end (EndAllDescendants), which reaps whatever it finds, first waits
// until no such use is under way and lets none begin, so that no pid it reaps can be signalled by
// another thread after it was handed out again. A thread that comes to one while the process ends
// waits for the end.
class PidUse {
 public:
  PidUse();
  ~PidUse();
  PidUse(const PidUse&) = delete;
  PidUse& operator=(const PidUse&) = delete;

 private:
  bool counted_;
};

// Held around the start of a program and its ProgramStarted: the keeper never looks at the
// driver's children in between, where a program not yet known would look left behind.
std::unique_lock<std::mutex> HoldWhileStarting();
void ProgramStarted(pid_t pid);

// The program (ended, not reaped yet) ends its run: its process group is killed, and so is every
// process it left behind that no run still going on may have left; the wait is bounded (about
// 2 s). Then, just before the reap, ForgetGroup.
void EndLeftovers(pid_t pid);
void ForgetGroup(pid_t pid);

// Waits for the program to end and reaps it (waitpid's result and status), forgetting it in the
// same step, under the lock its start holds: a program started just after the reap may be given
// the same pid.
pid_t ReapProgram(pid_t pid, int& status);

// The end of the process: lets no other thread signal or reap a child from now on (see PidUse),
// kills the programs' groups and every descendant of this process, again and again while new
// orphans come in, until none is left or waitMs has passed; reaps them. Async-signal-safe: the
// fatal-signal handler runs it. A second end on another thread waits for the first one's.
void EndAllDescendants(int waitMs);

// Calls fn(pid, context) for each pid of a blank-separated list file (as /proc's children files
// are), however long the list. Async-signal-safe.
void ForEachListedPid(const char* path, void (*fn)(pid_t, void*), void* context);

}  // namespace zul::subreaper
