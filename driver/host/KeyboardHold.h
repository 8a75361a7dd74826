#pragma once
// The exam window's hold on the keyboard while the desktop is locked.
//
// The lock library's passive grabs keep its combinations from other programs only where no other
// program grabbed them first; a window manager started before the driver already holds Alt+Tab,
// Alt+F4 and the like, and a passive grab on a held combination fails. So while the lock is on,
// the exam window also grabs the whole keyboard (an active grab, which wins over every passive
// one), takes it again whenever it is lost, and its key filter discards the combinations the lock
// lists. The grab is taken with owner events: the driver's own dialogs and message boxes still
// get their keys. A tool the driver started (a program with a window of its own beside the exam)
// is another program: while one runs and its window has the focus, the exam window lets the
// keyboard go, or the tool would get no key at all; it takes it back once the focus is the
// driver's again.
#include <functional>
#include <string>
#include <vector>

#include "DesktopLock.h"

typedef struct _GtkWidget GtkWidget;

namespace zul {

// The virtual key of a GDK key value as the lock numbers keys; 0 for a key it has no number for.
unsigned LockVirtualKeyOf(unsigned gdkKeyval);
// The lock's modifier bits of a GDK modifier state (Caps Lock and Num Lock left out).
int LockModifiersOf(unsigned gdkState);
// Whether the pressed combination is one of the locked ones: the same key with the same modifiers,
// or the key listed with any modifiers.
bool IsLockedCombination(const std::vector<LockedKey>& locked, unsigned key, int modifiers);

class TKeyboardHold {
 public:
  // How often a lost grab is looked for and taken again.
  static constexpr unsigned kCheckMs = 100;

  TKeyboardHold() = default;
  ~TKeyboardHold();
  TKeyboardHold(const TKeyboardHold&) = delete;
  TKeyboardHold& operator=(const TKeyboardHold&) = delete;

  // Holds the keyboard for the window from now on (taken as soon as the window is shown), and
  // again whenever the grab is lost; a grab that cannot be had is said on stderr. Main thread.
  void Start(GtkWidget* window);
  // Gives the keyboard back. Main thread.
  void Stop();
  // Whether a program the driver started runs (its window may have the focus). Main thread.
  void SetProgramsRunning(std::function<bool()> running) { programsRunning_ = std::move(running); }
  // The window holds the keyboard now.
  bool Holding() const;

 private:
  // Takes the grab when nothing of this program holds the keyboard.
  void Check();

  // The keyboard focus is in a window of another program.
  bool FocusElsewhere() const;

  GtkWidget* window_ = nullptr;
  std::function<bool()> programsRunning_;
  unsigned timer_ = 0;
  bool refusedTold_ = false;  // the last attempt failed and was said
};

}  // namespace zul
