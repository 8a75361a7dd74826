#pragma once
// The driver's side of the desktop lock: finding and loading the lock library on first use, the
// lock applied at start-up, and the restore at the end.
#include <functional>
#include <string>
#include <vector>

namespace zul {

// One combination of the lock: a Windows virtual-key code and the hot-key modifier bits (1 Alt,
// 2 Ctrl, 4 Shift, 8 Windows key; 255 any modifiers).
struct LockedKey {
  int key = 0;
  int modifiers = 0;
  bool operator==(const LockedKey&) const = default;
};

// Where the library comes from and how loading failures reach the user; replaceable in tests.
struct DesktopLockEnv {
  std::string libraryName = "libdwlgina3.so";
  std::function<std::string()> configuredFolder;           // the folder named in the settings file
  std::function<void(const std::string&)> rememberFolder;  // keeps a folder the user picked
  std::function<std::string()> pickLibrary;                // file dialog; "" when cancelled
  std::function<void(const std::string&)> showMessage;
  std::function<void(int)> halt;                           // ends the process with that exit code
  // The combinations locked now, after each change (empty once the desktop is given back).
  std::function<void(const std::vector<LockedKey>&)> lockedKeysChanged;
};

class TDesktopLock {
 public:
  static constexpr int kInterfaceVersion = 196610;

  explicit TDesktopLock(DesktopLockEnv env);
  ~TDesktopLock();
  TDesktopLock(const TDesktopLock&) = delete;
  TDesktopLock& operator=(const TDesktopLock&) = delete;

  // Each loads the library first when it is not loaded yet; an entry point the library lacks
  // raises "error: method not found:" + its name. A combination the library could not take
  // (another program holds it) is said on stderr; it counts as locked all the same, since the
  // exam window keeps it from the others (see KeyboardHold.h).
  void DisableKey(int key, int modifiers);
  void DisableItem(int item);
  // Undoes every disabling; does nothing when the library was never loaded.
  void RestoreAll();
  bool Loaded() const { return handle_ != nullptr; }
  // The key combinations disabled since the last restore.
  const std::vector<LockedKey>& LockedKeys() const { return locked_; }

 private:
  void EnsureLoaded();
  void* LoadPicked(const std::string& path, std::string& why);
  void* Entry(const char* name);

  DesktopLockEnv env_;
  void* handle_ = nullptr;
  std::vector<LockedKey> locked_;
};

// The lock of the start-up, in its fixed order: 31 calls, only the first 8 in orientation mode.
void LockDesktop(TDesktopLock& lock, bool orientation);

}  // namespace zul
