#pragma once
// The browser window's key table: what the application-wide event filter does with a key press
// (and a shift-click) before the page sees it. The decisions are made on Windows-style virtual key
// codes so that they read as one table; the browser form supplies the state and carries out the
// actions through IKeyHost.
#include <cstdint>
#include <string>

namespace zul {

// Virtual key codes the table names.
enum VirtualKey : unsigned {
  kVkBack = 8,
  kVkTab = 9,
  kVkReturn = 13,
  kVkEscape = 27,
  kVkLeft = 37,
  kVkUp = 38,
  kVkRight = 39,
  kVkDown = 40,
  kVkA = 65,
  kVkQ = 81,
  kVkApps = 93,
  kVkF4 = 115,
  kVkF7 = 118,
  kVkF8 = 119,
  kVkF9 = 120,
  kVkF10 = 121,
  kVkF11 = 122,
  kVkF12 = 123,
  kVkSlash = 191,  // the "/?" key
};

// The virtual key of a GDK key value; 0 for a key the table does not name.
unsigned VirtualKeyOf(unsigned gdkKeyval);

// What the filter knows when a key goes down.
struct KeyState {
  unsigned key = 0;
  bool alt = false, ctrl = false, shift = false;
  bool localFiles = false;       // the content manager's local-files (viewer) mode
  bool hasExam = false;
  bool hasCurrentBlock = false;  // the current day has a current block
  uint8_t runMode = 0;
  bool appTimerRunning = false;  // APP
  bool proctorDialogShowing = false;
};

enum class KeyAction : uint8_t {
  RefreshBlock,     // navigate to do_refresh
  QuitOrientation,  // Alt+F4 in orientation: release, end the programs, halt (does not return)
  CopyItemId,       // the current item's id to the clipboard
  SaveScreen,
  SaveAllScreens,
  PrintScreen,
  PrintAllScreens,
  ShowAnswer,        // ShowAnswer and the getItemContent page script
  ToggleShowAnswer,  // feature bit 128, then do_refresh
  ToggleQcMode,      // run mode 2 <-> 0, then do_refresh
};

// Where the event goes after the table.
enum class KeyOutcome : uint8_t {
  PassOn,   // normal dispatch to the window
  Swallow,  // nobody sees it
  Default,  // default processing: normal dispatch, but Backspace and the arrows never reach the
            // browser's own accelerators (there are none in WebKitGTK, so this is the same dispatch)
};

class IKeyHost {
 public:
  virtual ~IKeyHost() = default;
  virtual void Do(KeyAction action) = 0;
  virtual bool CaptureFolderExists() = 0;
  // The folder the viewer keys save screens into, as the settings give it.
  virtual std::string CaptureFolder() = 0;
  // A Yes/No question; true for Yes.
  virtual bool Confirm(const std::string& question) = 0;
  virtual void Message(const std::string& text) = 0;
  // The proctor shutdown dialog; true when it shut the program down.
  virtual bool RunProctorDialog() = 0;
};

// Runs the key table for one key-down (or system key-down).
KeyOutcome FilterKey(const KeyState& state, IKeyHost& host);

// A left-button press with Shift is swallowed unless an application timer (APP or APPDUR) runs.
bool SwallowShiftClick(bool leftButton, bool shift, bool appTimerRunning, bool appDurRunning);

}  // namespace zul
