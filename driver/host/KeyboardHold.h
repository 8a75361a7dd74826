#pragma once
// The exam window's hold on the desktop while it is locked.
//
// The lock library's passive grabs keep its combinations from other programs only where no other
// program grabbed them first; a window manager started before the driver already holds Alt+Tab,
// Alt+F4 and the like, and a passive grab on a held combination fails. So while the lock is on,
// the exam window also grabs the whole keyboard and the pointer (active grabs, which win over every
// passive one, so no key or mouse binding of the window manager fires), takes them again whenever
// the X server does not give them to it, and its key filter discards the combinations the lock
// lists. The grabs are taken with owner events: the exam's pages and the driver's own dialogs and
// message boxes still get every key and mouse event. The window stays full screen, on every
// desktop, above the others, and shows itself again at once when it is minimised, unmapped or
// hidden; another program's window stacked over it (a window manager that does not keep the exam
// in front, or none: one that has ended leaves its windows where they were) is looked for whenever
// the stacking changes, and the exam is put above it.
//
// A tool the driver started (a program with a window of its own beside the exam) is another
// program: while its window (of the driver's process or a descendant, as the X server says) has
// the focus, the exam window lets the keyboard and the pointer go, or the tool would get no input
// at all; while the pointer is over such a window, the pointer is the tool's, so that a click
// gives it the focus. The moment the focus is anywhere else, the exam window takes the input back
// and comes to the front.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "DesktopLock.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _GdkWindow GdkWindow;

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
  // How often a lost grab is looked for and taken again, while anything may have changed.
  static constexpr unsigned kCheckMs = 100;
  // While nothing has changed (no event on the exam window or the root window, no program of the
  // driver running, nothing under way), how many of those ticks pass without asking the X server.
  static constexpr unsigned kQuietTicks = 10;
  // How long an unmapped window may stay kept by its window manager before it is withdrawn.
  static constexpr int64_t kWithdrawAfterMs = 300;
  // How long after the hold showed or withdrew the window a window manager may still be at work on
  // it, and how long a window that no window manager holds must stay so in that time before it is
  // withdrawn and shown again.
  static constexpr int64_t kSettleMs = 1000;
  static constexpr int64_t kGivenUpAfterMs = 300;
  // How often in a row the exam is put above the same window before that window is left to a
  // window manager that keeps it there.
  static constexpr int kMostRestacks = 3;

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
  // The window holds the keyboard now (as the toolkit knows it).
  bool Holding() const;

 private:
  enum class Focus { Exam, Program, Elsewhere };

  // Watches the events of the exam window and of the root window (its children mapped, unmapped,
  // restacked, reparented; its properties): any of them may call for a check.
  void Watch();
  void Unwatch();
  // The timer's tick: a check when something may have changed, or every kQuietTicks ticks.
  void Tick();

  // Shows the window again when it is hidden, and takes the grabs when the focus is not a
  // program's of the driver and nothing of this program holds the keyboard.
  void Check();
  // Where the keyboard focus is: a window of this process's toolkit, one of a program the
  // driver started, or anything else (another program, the window manager, none).
  Focus FocusNow() const;
  // The window is a child of the root (no window manager's frame holds it).
  bool ParentIsRoot(GdkWindow* own) const;
  // The window is not among the windows the running window manager says it manages
  // (_NET_CLIENT_LIST); false when no window manager runs that says which it manages.
  bool Unlisted(GdkWindow* own) const;
  // A window manager manages the window: its WM_STATE is not withdrawn, and not normal while the
  // window is unmapped on the root window (what a window manager may leave behind when it lets the
  // window go).
  bool Managed(GdkWindow* own) const;
  // The pointer is over a window of a program the driver started.
  bool PointerOverProgram() const;
  // Puts the shown windows that no window manager manages (override-redirect: popups, notices) of
  // other programs that are stacked above the exam window below everything: a window manager keeps
  // the exam above the windows it manages, never above these.
  void LowerUnmanagedAbove(GdkWindow* own) const;
  // Full screen, on every desktop, above the others unless a tool of the driver runs.
  void Place(bool above);
  // Told of every change in the stacking of the root window's children (another window mapped,
  // raised, moved, given up by its window manager) while the hold is on.
  void WatchStacking(bool on);
  void StackingChanged();
  // Puts the exam window above the highest window of another program that is stacked above it and
  // over it (shown, not the driver's own or one of its programs'): a window manager may not keep it
  // in front, and none does once it has ended. A popup that no window manager manages is
  // LowerUnmanagedAbove's.
  void KeepAboveOthers();
  // The states of Place again when the window manager dropped them.
  void KeepPlace();
  // Shown, in front, with the focus.
  void Front();
  void LetGo();

  GtkWidget* window_ = nullptr;
  std::function<bool()> programsRunning_;
  unsigned timer_ = 0;
  bool refusedTold_ = false;  // the last attempt failed and was said
  bool above_ = false;        // kept above the other windows
  bool shown_ = false;        // viewable once since the hold began
  bool managedOnce_ = false;  // managed by a window manager once since the hold began
  int64_t keptSince_ = 0;     // unmapped but still kept by its window manager since then (0: not)
  int64_t nobodysSince_ = 0;  // counted as shown and held by no window manager since then, ms (0: not)
  int64_t shownOrHiddenAt_ = 0;  // last shown or withdrawn by the hold, ms
  int64_t takenSince_ = 0;    // inside a window of another client since then, ms (0: not)
  bool watchingStacking_ = false;
  unsigned stackingCheck_ = 0;     // a look at the stacking is due
  unsigned long restackedAbove_ = 0;  // the window the exam was last put above
  int restacksInARow_ = 0;            // how often in a row above that window
  int64_t restackedAt_ = 0;           // ms
  friend struct StackingWatch;
  bool changed_ = true;       // an event that may call for a check came since the last one
  unsigned quietTicks_ = 0;   // ticks without a check since the last one
  bool watching_ = false;
};

// Whether the process is the driver's own or one it started (a descendant, whatever its parent
// now is: the driver reaps what its programs leave behind).
bool IsOwnOrDescendantProcess(long pid);

}  // namespace zul
