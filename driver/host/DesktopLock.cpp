/*
 * Loads the desktop lock library on first use and calls into it by entry-point name. EnsureLoaded
 * tries the bare library name, then the configured folder, then a file the user picks, which
 * LoadPicked admits only after its ownership checks; if every attempt fails, it reports the last
 * loader error, halts and throws. DisableKey records each new combination in locked_ and reports
 * the list through lockedKeysChanged, RestoreAll empties it, and LockDesktop drives DisableKey and
 * DisableItem through a fixed table.
 */
#include "DesktopLock.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

#include "VEXAHyperStr.h"

namespace zul {
namespace {

using VersionFn = int (*)(int);
using DisableKeyFn = int (*)(int, int, int, int);
using DisableItemFn = int (*)(int, int);
using RestoreFn = int (*)();

}  // namespace

TDesktopLock::TDesktopLock(DesktopLockEnv env) : env_(std::move(env)) {}

TDesktopLock::~TDesktopLock() {
  // handle_ is set as soon as dlopen succeeds, before the entry points are checked, so a library
  // that failed those checks is still closed here.
  if (handle_) ::dlclose(handle_);
}

void* TDesktopLock::Entry(const char* name) {
  void* fn = ::dlsym(handle_, name);
  // The name is appended with no space, e.g. "error: method not found:wlDisableKey".
  if (!fn) throw std::runtime_error(std::string("error: method not found:") + name);
  return fn;
}

// A library picked by hand is loaded only when root owns it and nobody else may change it. The
// checks are made on the open file and the library is loaded through that same descriptor, so
// the file cannot be swapped in between.
void* TDesktopLock::LoadPicked(const std::string& path, std::string& why) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    why = path + " cannot be opened";
    return nullptr;
  }
  struct stat st{};
  void* h = nullptr;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    why = path + " is not a regular file";
  } else if (st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH))) {
    why = path + " is not owned by root or may be written by others";
  } else {
    // The descriptor stays open until after dlopen, so this /proc path still names the file that
    // was checked.
    h = ::dlopen(("/proc/self/fd/" + std::to_string(fd)).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) {
      const char* e = ::dlerror();
      // dlerror may return null; why is then empty and the final message gets no second line.
      why = e ? e : "";
    }
  }
  ::close(fd);
  return h;
}

void TDesktopLock::EnsureLoaded() {
  // Only the first call loads; later calls return at once.
  if (handle_) return;
  const std::string& name = env_.libraryName;
  // A bare name is looked up by the dynamic loader's own search rules.
  void* h = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  std::string why;
  if (!h) {
    const char* e = ::dlerror();
    why = e ? e : "";
    std::string folder = env_.configuredFolder ? env_.configuredFolder() : std::string();
    // A folder of only spaces and tabs counts as none, e.g. "  " is never tried.
    if (folder.find_first_not_of(" \t") != std::string::npos) {
      h = ::dlopen((folder + "/" + name).c_str(), RTLD_NOW | RTLD_LOCAL);
      if (!h) {
        e = ::dlerror();
        why = e ? e : "";
      }
    }
  }
  if (!h) {
    if (env_.showMessage) env_.showMessage("cannot find " + name + "\n\rplease select path to " + name);
    std::string picked = env_.pickLibrary ? env_.pickLibrary() : std::string();
    auto slash = picked.rfind('/');
    std::string file = slash == std::string::npos ? picked : picked.substr(slash + 1);
    // The file name is compared case-insensitively, so "/opt/lock/LIBDWLGINA3.SO" is accepted, but
    // any other name is ignored and the error from the earlier attempts stays in why.
    if (!picked.empty() && LowerInLocale(file) == LowerInLocale(name)) {
      // A picked path without a slash is loaded from the working directory.
      std::string folder = slash == std::string::npos ? "." : picked.substr(0, slash);
      h = LoadPicked(folder + "/" + file, why);
      // The folder is remembered only when the load succeeded.
      if (h && env_.rememberFolder) env_.rememberFolder(folder);
    }
  }
  if (!h) {
    std::string text = "cannot load " + name;
    if (!why.empty()) text += "\r\n" + why;
    if (env_.showMessage) env_.showMessage(text);
    if (env_.halt) env_.halt(1);
    // When no halt is set, this throw is what keeps the caller from going on without a library.
    throw std::runtime_error(text);  // halt does not come back
  }
  handle_ = h;
  auto version = reinterpret_cast<VersionFn>(Entry("wlVersion"));
  // These lookups only check that the entry points exist, so a library missing any of them throws
  // before version is called.
  Entry("wlDisableKey");
  Entry("wlDisableItem");
  Entry("wlRestoreAll");
  version(kInterfaceVersion);
}

void TDesktopLock::DisableKey(int key, int modifiers) {
  EnsureLoaded();
  if (reinterpret_cast<DisableKeyFn>(Entry("wlDisableKey"))(0, key, modifiers, 1) == 0)
    std::fprintf(stderr,
                 "ZUL: the desktop lock could not take key %d with modifiers %d; the exam window keeps it from "
                 "other programs\n",
                 key, modifiers);
  const LockedKey locked{key, modifiers};
  bool known = false;
  // A repeated combination still goes to the library, but the list and the callback are left
  // alone.
  for (const LockedKey& k : locked_) known = known || k == locked;
  if (known) return;
  locked_.push_back(locked);
  if (env_.lockedKeysChanged) env_.lockedKeysChanged(locked_);
}

void TDesktopLock::DisableItem(int item) {
  EnsureLoaded();
  // Items are not recorded in locked_, and the result is not checked.
  reinterpret_cast<DisableItemFn>(Entry("wlDisableItem"))(item, 1);
}

void TDesktopLock::RestoreAll() {
  if (!handle_) return;
  // dlsym instead of Entry, so a missing wlRestoreAll does not throw and the list is still
  // cleared.
  if (void* fn = ::dlsym(handle_, "wlRestoreAll")) reinterpret_cast<RestoreFn>(fn)();
  locked_.clear();
  if (env_.lockedKeysChanged) env_.lockedKeysChanged(locked_);
}

void LockDesktop(TDesktopLock& lock, bool orientation) {
  struct Call { int key, modifiers; };  // key < 0: desktop item -key
  static const Call kSequence[] = {
      {522, 255}, {2, 0},    {2, 255},  {166, 0}, {168, 0}, {116, 0}, {78, 2},  {44, 255},  // 1-8
      {76, 2},    {79, 2},   {66, 2},   {80, 2},  {70, 2},  {53, 2},  {65, 2},  {116, 255}, // 9-16
      {117, 255}, {121, 4},  {91, 0},   {92, 0},  {95, 0},  {93, 0},  {112, 0}, {122, 0},   // 17-24
      {27, 2},    {-3, 0},   {-1, 0},   {9, 1},   {27, 1},  {32, 1},  {115, 1},             // 25-31
  };
  // The size works out to 31 entries; orientation stops after the first row of 8.
  const size_t count = orientation ? 8 : sizeof kSequence / sizeof kSequence[0];
  for (size_t i = 0; i < count; ++i) {
    // A negative key names an item, so {-3, 0} becomes DisableItem(3); its modifiers are not used.
    if (kSequence[i].key < 0) lock.DisableItem(-kSequence[i].key);
    else lock.DisableKey(kSequence[i].key, kSequence[i].modifiers);
  }
}

}  // namespace zul
