/*
 * Tests the keyboard decision table in FilterKey, the missing-folder message, the shift-click rule
 * and the mapping from GDK key values to virtual keys. RecordingHost records each action FilterKey
 * asks for and counts confirmations, messages and proctor dialogs. Its answers to those questions
 * are set for each case. Exam and Viewer build the starting states, and With applies a one-off
 * change to a copy.
 */
#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KeyTable.h"

namespace zul {
namespace {

using A = KeyAction;
using O = KeyOutcome;

// Defaults: the capture folder exists, confirmations answer Yes, and the proctor dialog does not
// shut the program down.
struct RecordingHost : IKeyHost {
  bool folder = true, yes = true, proctorShutsDown = false;
  std::vector<KeyAction> actions;
  int questions = 0, messages = 0, dialogs = 0;
  std::string folderName = "/srv/caps/", lastMessage;
  void Do(KeyAction a) override { actions.push_back(a); }
  bool CaptureFolderExists() override { return folder; }
  std::string CaptureFolder() override { return folderName; }
  bool Confirm(const std::string&) override { ++questions; return yes; }
  void Message(const std::string& text) override {
    ++messages;
    lastMessage = text;
  }
  bool RunProctorDialog() override { ++dialogs; return proctorShutsDown; }
};

// State presets: a normal exam inside a block, and the same in the viewer (local files).
KeyState Exam(unsigned key) {
  KeyState s;
  s.key = key;
  s.hasExam = true;
  s.hasCurrentBlock = true;
  return s;
}
// The viewer state is the exam state with local files turned on.
KeyState Viewer(unsigned key) {
  KeyState s = Exam(key);
  s.localFiles = true;
  return s;
}
// Takes the state by value and returns the changed copy; the non-capturing lambdas in the table
// convert to the function pointer.
KeyState With(KeyState s, void (*change)(KeyState&)) {
  change(s);
  return s;
}

// Each row gives a state, the host's answers, and the expected outcome, actions and counts. In the
// table F7 to F12 act only in the viewer, F8 and F11 ask first, and a missing folder gives one
// message and no action. With Ctrl held while the APP timer runs, a viewer key acts and then
// passes on.
TEST(KeyTable, DecidesEveryRow) {
  struct Case {
    const char* what;
    KeyState state;
    bool folder, yes, proctorShutsDown;
    std::vector<KeyAction> actions;
    KeyOutcome outcome;
    int questions, messages, dialogs;
  };
  const Case cases[] = {
      {"Esc in an exam passes on untouched", Exam(kVkEscape), true, true, false, {}, O::PassOn, 0, 0, 0},
      {"Esc in the viewer refreshes and passes on", Viewer(kVkEscape), true, true, false,
       {A::RefreshBlock}, O::PassOn, 0, 0, 0},
      {"Esc in the viewer between blocks", With(Viewer(kVkEscape), [](KeyState& s) { s.hasCurrentBlock = false; }),
       true, true, false, {}, O::PassOn, 0, 0, 0},
      {"Alt+F4 in orientation quits", With(Exam(kVkF4), [](KeyState& s) { s.alt = true; s.runMode = 1; }),
       true, true, false, {A::QuitOrientation}, O::Swallow, 0, 0, 0},
      {"Alt+F4 in a normal exam goes on to default", With(Exam(kVkF4), [](KeyState& s) { s.alt = true; }),
       true, true, false, {}, O::Default, 0, 0, 0},
      {"F4 without Alt in orientation", With(Exam(kVkF4), [](KeyState& s) { s.runMode = 1; }),
       true, true, false, {}, O::Default, 0, 0, 0},
      {"F9 copies the item id in the viewer", Viewer(kVkF9), true, true, false, {A::CopyItemId}, O::Default, 0, 0, 0},
      {"F9 in an exam passes on", Exam(kVkF9), true, true, false, {}, O::PassOn, 0, 0, 0},
      {"F7 saves the screen", Viewer(kVkF7), true, true, false, {A::SaveScreen}, O::Default, 0, 0, 0},
      {"F7 without the folder", Viewer(kVkF7), false, true, false, {}, O::PassOn, 0, 1, 0},
      {"F7 in an exam", Exam(kVkF7), true, true, false, {}, O::PassOn, 0, 0, 0},
      {"F8 asks, then saves all", Viewer(kVkF8), true, true, false, {A::SaveAllScreens}, O::Default, 1, 0, 0},
      {"F8 answered No", Viewer(kVkF8), true, false, false, {}, O::PassOn, 1, 0, 0},
      {"F8 Yes without the folder", Viewer(kVkF8), false, true, false, {}, O::PassOn, 1, 1, 0},
      {"F8 in an exam asks nothing", Exam(kVkF8), true, true, false, {}, O::PassOn, 0, 0, 0},
      {"F10 prints the screen", Viewer(kVkF10), true, true, false, {A::PrintScreen}, O::Default, 0, 0, 0},
      {"F10 in an exam", Exam(kVkF10), true, true, false, {}, O::PassOn, 0, 0, 0},
      {"F11 asks, then prints all", Viewer(kVkF11), true, true, false, {A::PrintAllScreens}, O::Default, 1, 0, 0},
      {"F11 answered No", Viewer(kVkF11), true, false, false, {}, O::PassOn, 1, 0, 0},
      {"F12 shows the answer in the viewer even between blocks",
       With(Viewer(kVkF12), [](KeyState& s) { s.hasCurrentBlock = false; }), true, true, false,
       {A::ShowAnswer}, O::Default, 0, 0, 0},
      {"F12 in an exam", Exam(kVkF12), true, true, false, {}, O::PassOn, 0, 0, 0},
      {"a viewer key with Ctrl while APP runs acts, then passes on",
       With(Viewer(kVkF9), [](KeyState& s) { s.ctrl = true; s.appTimerRunning = true; }), true, true, false,
       {A::CopyItemId}, O::PassOn, 0, 0, 0},
      {"Ctrl+A while APP runs passes on without toggling",
       With(Viewer(kVkA), [](KeyState& s) { s.ctrl = true; s.appTimerRunning = true; }), true, true, false,
       {}, O::PassOn, 0, 0, 0},
      {"the Applications key is swallowed", Exam(kVkApps), true, true, false, {}, O::Swallow, 0, 0, 0},
      {"Enter goes to default processing", Exam(kVkReturn), true, true, false, {}, O::Default, 0, 0, 0},
      {"Shift+Tab passes on", With(Exam(kVkTab), [](KeyState& s) { s.shift = true; }), true, true, false, {},
       O::PassOn, 0, 0, 0},
      {"Tab while APP runs passes on", With(Exam(kVkTab), [](KeyState& s) { s.appTimerRunning = true; }), true,
       true, false, {}, O::PassOn, 0, 0, 0},
      {"Ctrl+A toggles show-answer in the viewer", With(Viewer(kVkA), [](KeyState& s) { s.ctrl = true; }), true,
       true, false, {A::ToggleShowAnswer}, O::PassOn, 0, 0, 0},
      {"Ctrl+A in an exam", With(Exam(kVkA), [](KeyState& s) { s.ctrl = true; }), true, true, false, {},
       O::PassOn, 0, 0, 0},
      {"A alone", Viewer(kVkA), true, true, false, {}, O::Default, 0, 0, 0},
      {"Ctrl+Q toggles quality control", With(Viewer(kVkQ), [](KeyState& s) { s.ctrl = true; }), true, true,
       false, {A::ToggleQcMode}, O::PassOn, 0, 0, 0},
      {"Ctrl+Shift+/ opens the proctor dialog",
       With(Exam(kVkSlash), [](KeyState& s) { s.ctrl = true; s.shift = true; }), true, true, false, {},
       O::Default, 0, 0, 1},
      {"the proctor shuts the program down",
       With(Exam(kVkSlash), [](KeyState& s) { s.ctrl = true; s.shift = true; }), true, true, true, {},
       O::Swallow, 0, 0, 1},
      {"the proctor dialog already showing",
       With(Exam(kVkSlash), [](KeyState& s) { s.ctrl = true; s.shift = true; s.proctorDialogShowing = true; }),
       true, true, false, {}, O::PassOn, 0, 0, 0},
      {"no proctor dialog in orientation",
       With(Exam(kVkSlash), [](KeyState& s) { s.ctrl = true; s.shift = true; s.runMode = 1; }), true, true,
       false, {}, O::PassOn, 0, 0, 0},
      {"Ctrl+/ without Shift", With(Exam(kVkSlash), [](KeyState& s) { s.ctrl = true; }), true, true, false, {},
       O::Default, 0, 0, 0},
      {"Backspace", Exam(kVkBack), true, true, false, {}, O::Default, 0, 0, 0},
      {"an unnamed key", Exam(0), true, true, false, {}, O::Default, 0, 0, 0},
  };
  // A fresh host for each row, so the counts and the action list start empty.
  for (const auto& c : cases) {
    RecordingHost host;
    host.folder = c.folder;
    host.yes = c.yes;
    host.proctorShutsDown = c.proctorShutsDown;
    EXPECT_EQ(FilterKey(c.state, host), c.outcome) << c.what;
    EXPECT_EQ(host.actions, c.actions) << c.what;
    EXPECT_EQ(host.questions, c.questions) << c.what;
    EXPECT_EQ(host.messages, c.messages) << c.what;
    EXPECT_EQ(host.dialogs, c.dialogs) << c.what;
  }
}

// The message names the folder that was looked for, whatever the settings make it.
TEST(KeyTable, MissingFolderMessageNamesTheFolderChecked) {
  // A trailing slash on the folder is dropped in the message; a folder without one appears
  // unchanged.
  struct Case { unsigned key; const char* folder; const char* message; };
  const Case cases[] = {
      {kVkF7, "/srv/caps/", "directory /srv/caps not found"},
      {kVkF8, "/srv/caps/", "directory /srv/caps not found"},
      {kVkF7, "/opt/zul/VEXAViewerCaptures", "directory /opt/zul/VEXAViewerCaptures not found"},
  };
  for (const auto& c : cases) {
    RecordingHost host;
    host.folder = false;
    host.folderName = c.folder;
    EXPECT_EQ(FilterKey(Viewer(c.key), host), O::PassOn);
    EXPECT_EQ(host.lastMessage, c.message) << c.folder;
  }
}

TEST(KeyTable, ShiftClickIsSwallowedUnlessAnApplicationTimerRuns) {
  struct Case { bool left, shift, app, appDur, swallowed; };
  // Swallowed only for a left click with Shift while neither the application timer nor the
  // duration timer runs.
  const Case cases[] = {
      {true, true, false, false, true},  {true, false, false, false, false},
      {false, true, false, false, false}, {true, true, true, false, false},
      {true, true, false, true, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(SwallowShiftClick(c.left, c.shift, c.app, c.appDur), c.swallowed)
        << c.left << c.shift << c.app << c.appDur;
}

TEST(KeyTable, MapsGdkKeysToVirtualKeys) {
  struct Case { unsigned keyval, vk; };
  // Keypad Enter maps to Return and ISO_Left_Tab to Tab. Lower- and upper-case letters map to the
  // same key, question maps to the slash key, and an unmapped key gives 0.
  const Case cases[] = {
      {GDK_KEY_Escape, kVkEscape}, {GDK_KEY_F4, kVkF4}, {GDK_KEY_F12, kVkF12}, {GDK_KEY_Menu, kVkApps},
      {GDK_KEY_ISO_Left_Tab, kVkTab}, {GDK_KEY_KP_Enter, kVkReturn}, {GDK_KEY_a, kVkA}, {GDK_KEY_Q, kVkQ},
      {GDK_KEY_question, kVkSlash}, {GDK_KEY_BackSpace, kVkBack}, {GDK_KEY_Down, kVkDown}, {GDK_KEY_b, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(VirtualKeyOf(c.keyval), c.vk) << c.keyval;
}

}  // namespace
}  // namespace zul
