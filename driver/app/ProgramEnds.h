#pragma once
// The desktop lock, the programs the driver started, and the ways the process ends.
#include <functional>

#include "AppThread.h"
#include "DesktopLock.h"

namespace zul {

class TContentManager;

// Exit codes of the ways the program halts.
enum ExitCode : int {
  kExitNormal = 0,
  kExitNoDesktopLock = 1,      // the desktop-lock library cannot be loaded
  kExitMissingParameters = 2,  // fewer than two command-line parameters
  kExitNoErrorPage = 3,        // the error page itself cannot be read
  kExitNoDisplay = 4,          // no display to show the window on
  kExitStartupStopped = 5,     // start-up stopped; its message was shown and answered
  kExitWindowLost = 6,         // the exam window destroyed from outside, or the display lost
};

class TProgramEnds {
 public:
  // exitProcess ends the process at once with that exit code (may be empty: then _Exit).
  TProgramEnds(TContentManager& content, DesktopLockEnv lockEnv, std::function<void(int)> exitProcess);

  // Process list: programs that application threads wait for, as pidfds (owned from here on).
  ProcessList& Processes() { return processes_; }
  // Ends every program the driver started and that still runs: the listed ones, then all others
  // (tools, a hosted application whose wait was ended), each with its process group. Every way
  // the process ends runs it first.
  void EndPrograms();

  // The desktop lock of start-up, and the restore at the end of the message loop (skipped in the
  // local-files mode).
  void LockDesktop(bool orientation);
  void RestoreDesktopAtEnd();
  // Alt+F4 in orientation mode: disables that key, ends the waited-for programs, gives the desktop
  // back and ends the process.
  [[noreturn]] void OrientationHalt();
  // Ends the process at once; a locked desktop is given back first.
  [[noreturn]] void Halt(int exitCode);

 private:
  TContentManager& content_;
  std::function<void(int)> exitProcess_;
  ProcessList processes_;
  TDesktopLock lock_;
};

}  // namespace zul
