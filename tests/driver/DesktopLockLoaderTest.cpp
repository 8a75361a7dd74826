// The driver's lock-library loader with real libraries loaded by dlopen.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gdk/gdkkeysyms.h>
#include <gdk/gdk.h>

#include "DesktopLock.h"
#include "KeyboardHold.h"

namespace zul {
namespace {

namespace fs = std::filesystem;

// Thrown by the test environment's halt callback, so a test can catch the exit code the loader
// asks for instead of the process ending.
struct Halt {
  int code;
};

// Each test gets a fresh temporary folder, and ZUL_TEST_LOCK_LOG points the recording library at
// calls.txt inside it, so Calls() sees only that test's entry-point calls.
class DesktopLockLoader : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the XXXXXX in place, so the template must be a writable array; the ASSERT
    // stops SetUp when no folder could be made.
    char tmpl[] = "/tmp/zul-lockload-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    log_ = dir_ / "calls.txt";
    ::setenv("ZUL_TEST_LOCK_LOG", log_.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("ZUL_TEST_LOCK_LOG");
    // Removes the copied libraries and the call log together with the folder.
    fs::remove_all(dir_);
  }

  // The recording library under the real library's name, found by nobody's search path.
  DesktopLockEnv Env(std::string folder = {}, std::string picked = {}) {
    DesktopLockEnv env;
    env.configuredFolder = [folder] { return folder; };
    env.rememberFolder = [this](const std::string& f) { remembered_ = f; };
    // Counts each time the loader asks for a library and answers with picked; an empty picked
    // plays a cancelled dialog, as in the "dialog cancelled" case.
    env.pickLibrary = [this, picked] {
      ++dialogs_;
      return picked;
    };
    env.showMessage = [this](const std::string& m) { messages_.push_back(m); };
    // Throwing unwinds out of the loader, so none of its code after halt runs, and the test can
    // inspect the code.
    env.halt = [](int code) { throw Halt{code}; };
    return env;
  }
  // Copies the recording library under its real file name into its own subfolder, then sets the
  // mode explicitly so the umask does not decide it; copy_file with default options throws if the
  // target exists, hence one subfolder per call.
  std::string CopyLibrary(const char* from, const std::string& sub, mode_t mode) {
    fs::create_directories(dir_ / sub);
    fs::path to = dir_ / sub / "libdwlgina3.so";
    fs::copy_file(std::string(from) + "/libdwlgina3.so", to);
    ::chmod(to.c_str(), mode);
    return to.string();
  }
  // An absent log opens as a failed stream and yields an empty vector, which is what a test
  // expects when nothing was loaded.
  std::vector<std::string> Calls() {
    std::ifstream in(log_);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }

  fs::path dir_, log_;
  std::string remembered_;
  int dialogs_ = 0;
  std::vector<std::string> messages_;
};

TEST_F(DesktopLockLoader, LoadsFromTheConfiguredFolderAndLocksInOrder) {
  {
    TDesktopLock lock(Env(ZUL_TESTLOCK_DIR));
    LockDesktop(lock, false);
    lock.RestoreAll();
  }
  const std::vector<std::string> expected = {
      "wlVersion 196610",          "wlDisableKey 0 522 255 1", "wlDisableKey 0 2 0 1",
      "wlDisableKey 0 2 255 1",    "wlDisableKey 0 166 0 1",   "wlDisableKey 0 168 0 1",
      "wlDisableKey 0 116 0 1",    "wlDisableKey 0 78 2 1",    "wlDisableKey 0 44 255 1",
      "wlDisableKey 0 76 2 1",     "wlDisableKey 0 79 2 1",    "wlDisableKey 0 66 2 1",
      "wlDisableKey 0 80 2 1",     "wlDisableKey 0 70 2 1",    "wlDisableKey 0 53 2 1",
      "wlDisableKey 0 65 2 1",     "wlDisableKey 0 116 255 1", "wlDisableKey 0 117 255 1",
      "wlDisableKey 0 121 4 1",    "wlDisableKey 0 91 0 1",    "wlDisableKey 0 92 0 1",
      "wlDisableKey 0 95 0 1",     "wlDisableKey 0 93 0 1",    "wlDisableKey 0 112 0 1",
      "wlDisableKey 0 122 0 1",    "wlDisableKey 0 27 2 1",    "wlDisableItem 3 1",
      "wlDisableItem 1 1",         "wlDisableKey 0 9 1 1",     "wlDisableKey 0 27 1 1",
      "wlDisableKey 0 32 1 1",     "wlDisableKey 0 115 1 1",   "wlRestoreAll",
  };
  // The whole sequence is compared, so the order of the 32 lock calls after wlVersion matters as
  // well as their set.
  EXPECT_EQ(Calls(), expected);
  EXPECT_EQ(dialogs_, 0);
  EXPECT_TRUE(messages_.empty());
}

TEST_F(DesktopLockLoader, OrientationLocksOnlyTheFirstEight) {
  TDesktopLock lock(Env(ZUL_TESTLOCK_DIR));
  LockDesktop(lock, true);
  std::vector<std::string> calls = Calls();
  // Nine is wlVersion plus eight calls, so the last one is the ninth entry of the full list,
  // "wlDisableKey 0 44 255 1".
  ASSERT_EQ(calls.size(), 9u);  // wlVersion and eight calls
  EXPECT_EQ(calls.back(), "wlDisableKey 0 44 255 1");
}

// What the exam window's key filter discards while the desktop is locked: the pressed key with
// its modifiers against the combinations the lock took.
TEST_F(DesktopLockLoader, TheLockedCombinationsAreKnownToTheWindowUntilTheDesktopIsGivenBack) {
  std::vector<LockedKey> told;
  DesktopLockEnv env = Env(ZUL_TESTLOCK_DIR);
  // told is declared before lock, so it outlives the callback that writes into it.
  env.lockedKeysChanged = [&told](const std::vector<LockedKey>& locked) { told = locked; };
  TDesktopLock lock(std::move(env));
  struct Case { unsigned keyval, state; bool normal, orientation; };
  const Case cases[] = {
      {GDK_KEY_F4, GDK_MOD1_MASK, true, false},
      {GDK_KEY_F4, GDK_MOD1_MASK | GDK_LOCK_MASK | GDK_MOD2_MASK, true, false},  // Caps and Num Lock on
      {GDK_KEY_F4, 0, false, false},
      {GDK_KEY_Tab, GDK_MOD1_MASK, true, false},
      {GDK_KEY_ISO_Left_Tab, GDK_MOD1_MASK, true, false},
      {GDK_KEY_Tab, 0, false, false},
      {GDK_KEY_Escape, GDK_MOD1_MASK, true, false},
      {GDK_KEY_Escape, GDK_CONTROL_MASK, true, false},
      {GDK_KEY_Escape, 0, false, false},
      {GDK_KEY_space, GDK_MOD1_MASK, true, false},
      {GDK_KEY_Super_L, 0, true, false},
      {GDK_KEY_n, GDK_CONTROL_MASK, true, true},
      {GDK_KEY_N, GDK_CONTROL_MASK | GDK_SHIFT_MASK, false, false},
      {GDK_KEY_N, GDK_CONTROL_MASK | GDK_LOCK_MASK, true, true},  // Caps Lock on: an upper-case keysym
      {GDK_KEY_n, GDK_CONTROL_MASK | GDK_MOD4_MASK, false, false},  // Super held (the X server's MOD4 bit)
      {GDK_KEY_Escape, GDK_MOD1_MASK | GDK_MOD4_MASK, false, false},
      {GDK_KEY_a, GDK_CONTROL_MASK, true, false},
      {GDK_KEY_a, 0, false, false},
      {GDK_KEY_F5, 0, true, true},
      {GDK_KEY_F5, GDK_CONTROL_MASK | GDK_SHIFT_MASK, true, false},  // with any modifiers
      {GDK_KEY_Print, GDK_SHIFT_MASK, true, true},
      {GDK_KEY_F10, GDK_SHIFT_MASK, true, false},
      {GDK_KEY_F10, 0, false, false},
      {GDK_KEY_slash, GDK_CONTROL_MASK | GDK_SHIFT_MASK, false, false},  // the proctor's keys
  };
  // The same lock is locked twice, normal then orientation, with RestoreAll between them; each
  // pass checks that restoring empties both the lock's list and the list last told to the window.
  for (bool orientation : {false, true}) {
    LockDesktop(lock, orientation);
    EXPECT_EQ(told, lock.LockedKeys());
    for (const Case& c : cases)
      EXPECT_EQ(IsLockedCombination(lock.LockedKeys(), LockVirtualKeyOf(c.keyval), LockModifiersOf(c.state)),
                orientation ? c.orientation : c.normal)
          << gdk_keyval_name(c.keyval) << " " << c.state << (orientation ? " orientation" : "");
    lock.RestoreAll();
    EXPECT_TRUE(told.empty());
    EXPECT_TRUE(lock.LockedKeys().empty());
  }
}

// Restoring before any lock must not load the library: the log stays empty, without even
// wlVersion.
TEST_F(DesktopLockLoader, NothingIsLoadedJustToRestore) {
  TDesktopLock lock(Env(ZUL_TESTLOCK_DIR));
  lock.RestoreAll();
  EXPECT_FALSE(lock.Loaded());
  EXPECT_TRUE(Calls().empty());
}

// The partial library lacks wlDisableItem; calling DisableKey still fails, and the error names
// that entry point.
TEST_F(DesktopLockLoader, AMissingEntryPointIsAnOrdinaryError) {
  TDesktopLock lock(Env(ZUL_PARTIALLOCK_DIR));
  try {
    lock.DisableKey(522, 255);
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "error: method not found:wlDisableItem");
  }
}

TEST_F(DesktopLockLoader, APickedLibraryMustBeRootsAndWritableByNobodyElse) {
  // chmod alone cannot give the copy root as its owner, so the case needs an effective user id of
  // 0.
  if (::geteuid() != 0) GTEST_SKIP() << "needs to create root-owned files";
  struct Case { const char* what; mode_t mode; bool loads; };
  const Case cases[] = {
      {"owner-writable only", 0755, true},
      {"group-writable", 0775, false},
      {"world-writable", 0757, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    messages_.clear();
    remembered_.clear();
    std::string lib = CopyLibrary(ZUL_TESTLOCK_DIR, "picked" + std::to_string(n++), c.mode);
    // No configured folder, so the loader prompts and the dialog answers with the copied library's
    // path.
    TDesktopLock lock(Env("", lib));
    if (c.loads) {
      lock.DisableItem(1);
      EXPECT_TRUE(lock.Loaded());
      EXPECT_EQ(remembered_, fs::path(lib).parent_path().string());
      // On success the only message is the prompt shown before the dialog, and the library's
      // folder is remembered.
      EXPECT_EQ(messages_, std::vector<std::string>{"cannot find libdwlgina3.so\n\rplease select path to libdwlgina3.so"});
    } else {
      try {
        lock.DisableItem(1);
        FAIL() << "loaded";
      } catch (const Halt& h) {
        EXPECT_EQ(h.code, 1);
      }
      // The prompt comes first, then the refusal naming the path; a refused library's folder is
      // not remembered.
      ASSERT_EQ(messages_.size(), 2u);
      EXPECT_EQ(messages_[1], "cannot load libdwlgina3.so\r\n" + lib + " is not owned by root or may be written by others");
      EXPECT_EQ(remembered_, "");
    }
  }
}

TEST_F(DesktopLockLoader, NoLibraryEndsTheProgramWithExitCodeOne) {
  struct Case { const char* what; std::string picked; };
  // An empty answer acts as a cancelled dialog; the other path is a file not named libdwlgina3.so.
  const Case cases[] = {{"dialog cancelled", ""}, {"another file picked", "/usr/lib/libsomething.so"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    messages_.clear();
    // dir_ is configured, but CopyLibrary is never called here, so the folder holds no library and
    // the dialog follows.
    TDesktopLock lock(Env(dir_.string(), c.picked));
    EXPECT_THROW(lock.DisableKey(116, 0), Halt);
    ASSERT_EQ(messages_.size(), 2u);
    EXPECT_EQ(messages_[1].rfind("cannot load libdwlgina3.so", 0), 0u) << messages_[1];
    EXPECT_FALSE(lock.Loaded());
  }
}

}  // namespace
}  // namespace zul
