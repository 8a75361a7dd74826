#include "ProgramEnds.h"

#include <cstdio>
#include <cstdlib>

#include "ContentMgr.h"

namespace zul {

TProgramEnds::TProgramEnds(TContentManager& content, DesktopLockEnv lockEnv, std::function<void(int)> exitProcess)
    : content_(content), exitProcess_(std::move(exitProcess)), lock_(std::move(lockEnv)) {}

void TProgramEnds::EndPrograms() {
  // Every group first: a listed program killed alone would be reaped by its worker, and the
  // programs it started in its group would be lost to the group kill.
  ChildProcess::EndAll();
  processes_.TerminateAll();
}

void TProgramEnds::LockDesktop(bool orientation) { zul::LockDesktop(lock_, orientation); }

void TProgramEnds::RestoreDesktopAtEnd() {
  if (!content_.LocalFiles()) lock_.RestoreAll();
}

void TProgramEnds::Halt(int exitCode) {
  EndPrograms();
  lock_.RestoreAll();
  std::fflush(nullptr);
  if (exitProcess_) exitProcess_(exitCode);
  std::_Exit(exitCode);
}

void TProgramEnds::OrientationHalt() {
  lock_.DisableKey(115, 1);
  // The halt ends the listed programs, after every program's group: ended alone first, a listed
  // program would be reaped by its worker before its group was signalled.
  Halt(kExitNormal);
}

}  // namespace zul
