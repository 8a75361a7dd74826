/*
 * Maps GDK key values onto the table's virtual key codes and runs the key table in two stages. The
 * first switch handles Escape, Alt+F4 and the viewer keys F7 to F12, using IKeyHost for questions,
 * messages and actions, and may return at once. A key that falls through reaches the second
 * switch, which handles Apps, Return, Tab, Ctrl+A, Ctrl+Q and Ctrl+Shift+/ and otherwise yields
 * Default.
 */
#include "KeyTable.h"

#include <gdk/gdkkeysyms.h>

namespace zul {

unsigned VirtualKeyOf(unsigned keyval) {
  // Both letter cases and the keypad variants map to one code; any other key gives 0, which no
  // case in FilterKey matches.
  switch (keyval) {
    case GDK_KEY_BackSpace: return kVkBack;
    case GDK_KEY_Tab:
    case GDK_KEY_ISO_Left_Tab:
    case GDK_KEY_KP_Tab: return kVkTab;
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter: return kVkReturn;
    case GDK_KEY_Escape: return kVkEscape;
    case GDK_KEY_Left:
    case GDK_KEY_KP_Left: return kVkLeft;
    case GDK_KEY_Up:
    case GDK_KEY_KP_Up: return kVkUp;
    case GDK_KEY_Right:
    case GDK_KEY_KP_Right: return kVkRight;
    case GDK_KEY_Down:
    case GDK_KEY_KP_Down: return kVkDown;
    case GDK_KEY_a:
    case GDK_KEY_A: return kVkA;
    case GDK_KEY_q:
    case GDK_KEY_Q: return kVkQ;
    case GDK_KEY_Menu: return kVkApps;
    case GDK_KEY_F4: return kVkF4;
    case GDK_KEY_F7: return kVkF7;
    case GDK_KEY_F8: return kVkF8;
    case GDK_KEY_F9: return kVkF9;
    case GDK_KEY_F10: return kVkF10;
    case GDK_KEY_F11: return kVkF11;
    case GDK_KEY_F12: return kVkF12;
    case GDK_KEY_slash:
    case GDK_KEY_question: return kVkSlash;
    default: return 0;
  }
}

namespace {

// Names the folder that was looked for, without its trailing separator.
std::string MissingFolderText(std::string folder) {
  while (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
  // Trailing separators are removed but a lone one is kept: "/data//" gives "directory /data not
  // found", and "/" stays "/".
  return "directory " + folder + " not found";
}
const char* const kSaveAllQuestion =
    "Do you want to save screen images for all medleys? Do not interact with the screen until the "
    "process is complete.";
const char* const kPrintAllQuestion =
    "Do you want to print screen images for all medleys? Do not interact with the screen until the "
    "process is complete.";

}  // namespace

// The rows run in order. A viewer row (F7 to F12) whose conditions fail lets the key pass on at
// once; one whose conditions hold acts and goes on to the later rows, which end in default
// processing.
KeyOutcome FilterKey(const KeyState& s, IKeyHost& host) {
  const bool viewerBlock = s.localFiles && s.hasCurrentBlock;
  switch (s.key) {
    case kVkEscape:
      // Escape always passes on; the refresh happens only in viewer mode with an exam.
      if (viewerBlock && s.hasExam) host.Do(KeyAction::RefreshBlock);
      return KeyOutcome::PassOn;
    case kVkF4:
      if (s.alt && s.runMode == 1) {
        host.Do(KeyAction::QuitOrientation);
        return KeyOutcome::Swallow;
      }
      // Alt+F4 outside run mode 1, or F4 without Alt, goes on to the second stage.
      break;
    case kVkF9:
      if (!viewerBlock) return KeyOutcome::PassOn;
      host.Do(KeyAction::CopyItemId);
      // After acting, a viewer key breaks into the second stage, which yields Default unless Ctrl
      // is held while the application timer runs.
      break;
    case kVkF7:
      if (!viewerBlock) return KeyOutcome::PassOn;
      if (!host.CaptureFolderExists()) {
        host.Message(MissingFolderText(host.CaptureFolder()));
        return KeyOutcome::PassOn;
      }
      host.Do(KeyAction::SaveScreen);
      break;
    case kVkF8:
      // Confirm is asked only in viewer mode, and before the folder check, so a Yes can still end
      // in the missing-folder message.
      if (!viewerBlock || !host.Confirm(kSaveAllQuestion)) return KeyOutcome::PassOn;
      if (!host.CaptureFolderExists()) {
        host.Message(MissingFolderText(host.CaptureFolder()));
        return KeyOutcome::PassOn;
      }
      host.Do(KeyAction::SaveAllScreens);
      break;
    case kVkF10:
      if (!viewerBlock) return KeyOutcome::PassOn;
      host.Do(KeyAction::PrintScreen);
      break;
    case kVkF11:
      // F11 prints, so it needs no capture folder.
      if (!viewerBlock || !host.Confirm(kPrintAllQuestion)) return KeyOutcome::PassOn;
      host.Do(KeyAction::PrintAllScreens);
      break;
    case kVkF12:
      // Unlike the other viewer keys, F12 does not need a current block.
      if (!(s.localFiles && s.hasExam)) return KeyOutcome::PassOn;
      host.Do(KeyAction::ShowAnswer);
      break;
    default:
      break;
  }

  // With Ctrl held while the timer runs, every key passes on here, including Apps and the Ctrl
  // shortcuts below.
  if (s.ctrl && s.appTimerRunning) return KeyOutcome::PassOn;
  switch (s.key) {
    case kVkApps:
      return KeyOutcome::Swallow;
    case kVkReturn:
    case kVkTab:
      if (s.shift || s.appTimerRunning) return KeyOutcome::PassOn;
      break;
    case kVkA:
      if (!s.ctrl) break;
      // Ctrl+A is passed on whether or not the toggle ran.
      if (s.localFiles && s.hasExam) host.Do(KeyAction::ToggleShowAnswer);
      return KeyOutcome::PassOn;
    case kVkQ:
      if (!s.ctrl) break;
      if (s.localFiles && s.hasExam) host.Do(KeyAction::ToggleQcMode);
      return KeyOutcome::PassOn;
    case kVkSlash:
      if (!(s.ctrl && s.shift)) break;
      if (s.runMode == 1 || s.proctorDialogShowing) return KeyOutcome::PassOn;
      // Swallow when the dialog shut the program down, otherwise default processing.
      return host.RunProctorDialog() ? KeyOutcome::Swallow : KeyOutcome::Default;
    default:
      break;
  }
  return KeyOutcome::Default;
}

bool SwallowShiftClick(bool leftButton, bool shift, bool appTimerRunning, bool appDurRunning) {
  // For example, a Shift+left press with neither timer running gives true; either timer running
  // gives false.
  return leftButton && shift && !appTimerRunning && !appDurRunning;
}

}  // namespace zul
