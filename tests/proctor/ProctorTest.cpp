// The real ZUL under X with the sample content, driven by keys: the proctor ends the exam with the
// access code (a wrong code changes nothing, orientation mode has no proctor shutdown), the debug
// window is there only for -YODEBUG, and the viewer key F7 saves the shown screen.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "Settings.h"
#include "TestSupport.h"

namespace zul::test {
namespace {

// The code this test sets for the proctor, and the same code as a proctor might type it.
constexpr const char* kProctorCode = "QUILT";
constexpr const char* kProctorCodeTyped = "quilt";

using namespace std::chrono_literals;

const std::string kXdotool = "/usr/bin/xdotool";

uint32_t U32(const std::string& b, size_t at) {
  return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 | uint32_t(uint8_t(b[at + 2])) << 16 |
         uint32_t(uint8_t(b[at + 3])) << 24;
}

std::string EnvDir(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : ".";
}

class ProctorWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(kXdotool)) GTEST_SKIP() << "xdotool is not installed";
    build_ = EnvDir("ZUL_BUILD_DIR");
    log_ = dir_.Path() + "outcome.log";
    lockLog_ = dir_.Path() + "lock.log";
    captures_ = dir_.Path() + "captures/";
    std::filesystem::create_directories(captures_);
    // The sample pool's key; a proctor code of this test's own, as its hash only.
    std::smatch key;
    const std::string sample = ReadFile(build_ + "/content/zul.conf");
    ASSERT_TRUE(std::regex_search(sample, key, std::regex("PoolAccessKey=[^\n]*")));
    settings_ = dir_.Write("zul.conf",
                           key.str() + "\nProctorCodeHash=" + MakeProctorCodeHash(kProctorCode, 1000) +
                               "\nDesktopLockFolder=" ZUL_TESTLOCK_DIR "/\nScreenCaptureFolder=" + captures_ + "\n",
                           0600);
  }
  void TearDown() override {
    if (zul_) zul_->Terminate();
  }

  void Start(std::vector<std::string> args, const std::string& poolDir = "") {
    port_ = FreeLoopbackPort();
    Environment env = CurrentEnvironment();
    env["ZUL_SETTINGS"] = settings_;
    env["ZUL_TEST_LOCK_LOG"] = lockLog_;
    env["WEBKIT_DISABLE_COMPOSITING_MODE"] = "1";
    for (const auto& [name, value] : extraEnv_) env[name] = value;
    std::vector<std::string> argv = {build_ + "/driver/ZUL", "-m", build_ + "/content/SampleExam.xml", "-e",
                                     poolDir.empty() ? build_ + "/content/" : poolDir,
                                     "-i" + std::to_string(port_ - 80)};
    argv.insert(argv.end(), args.begin(), args.end());
    zul_ = std::make_unique<ChildProcess>(argv, env);
    ASSERT_TRUE(zul_->Started()) << zul_->StartError();
  }

  void Xdo(std::vector<std::string> args) {
    args.insert(args.begin(), kXdotool);
    RunResult r = RunProgram(args, CurrentEnvironment(), 5000ms);
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }
  void Key(const std::string& keys) { Xdo({"key", "--delay", "40", keys}); }
  void Type(const std::string& text) { Xdo({"type", "--delay", "40", text}); }
  // A shown window of exactly that title.
  bool WindowShown(const std::string& title) {
    return RunProgram({kXdotool, "search", "--onlyvisible", "--name", "^" + title + "$"}, CurrentEnvironment(), 5000ms)
               .exitCode == 0;
  }
  // A window of exactly that title shown minimised: on a bare display mapped like any other, under a
  // window manager iconic.
  bool WindowShownMinimised(const std::string& title) {
    if (WindowShown(title)) return true;
    RunResult found = RunProgram({kXdotool, "search", "--name", "^" + title + "$"}, CurrentEnvironment(), 5000ms);
    std::istringstream ids(found.out);
    for (std::string id; std::getline(ids, id);)
      if (RunProgram({"/usr/bin/xprop", "-id", id, "WM_STATE"}, CurrentEnvironment(), 5000ms).out.find("Iconic") !=
          std::string::npos)
        return true;
    return false;
  }
  bool WaitForWindow(const std::string& title, bool shown, std::chrono::milliseconds limit = 10000ms) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (WindowShown(title) == shown) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }
  size_t Count(const std::string& pattern) {
    const std::string text = ReadFile(log_);
    std::regex re(pattern);
    return static_cast<size_t>(std::distance(std::sregex_iterator(text.begin(), text.end(), re), std::sregex_iterator()));
  }
  bool WaitFor(const std::string& pattern, size_t n = 1, std::chrono::milliseconds limit = 15000ms) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (Count(pattern) >= n) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
  // The browser's first page load (the engine's start, its fonts) is the slow step on a busy
  // machine: each step waits for its own event, the limits only end a run that is stuck.
  bool WaitForFirstBlock() {
    return zul_->WaitForOutput("ZUL: start page ", 30000ms, true) && WaitFor("<StartExam/>", 1, 90000ms) &&
           WaitFor("<ExamBlock cmd=\"open\" id=\"D1B1\"");
  }
  bool ServerAnswers() {
    auto end = std::chrono::steady_clock::now() + 15000ms;
    while (std::chrono::steady_clock::now() < end) {
      if (HttpGet("http://127.0.0.1:" + std::to_string(port_) + "/status?command=timing&junk=1", 2000ms).status != 0)
        return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }
  // locked: the desktop is locked, so the exam window holds the keyboard.
  void StartViewerAtFirstItem(bool locked = false);

  Environment extraEnv_;  // for the driver, over this process's
  TempDir dir_;
  std::string build_, log_, lockLog_, captures_, settings_;
  int port_ = 0;
  std::unique_ptr<ChildProcess> zul_;
};

TEST_F(ProctorWindow, AWrongCodeChangesNothingAndTheRightOneInLowerCaseEndsTheExam) {
  Start({"-l", log_, "-YODEBUG"});
  ASSERT_TRUE(WaitForFirstBlock()) << zul_->Stderr();
  const auto end = std::chrono::steady_clock::now() + 10000ms;
  while (!WindowShownMinimised("Exam Driver") && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(WindowShownMinimised("Exam Driver")) << "the debug window is shown for -YODEBUG";

  Key("ctrl+shift+slash");
  ASSERT_TRUE(WaitForWindow("Proctor Shutdown", true)) << zul_->Stderr();
  Type("wrong");
  Key("Return");
  ASSERT_TRUE(WaitForWindow("Proctor Shutdown", false));
  EXPECT_FALSE(zul_->Wait(1000ms).has_value()) << "the exam goes on";
  EXPECT_EQ(Count("ProctorShutdown"), 0u);
  EXPECT_EQ(ReadFile(lockLog_).find("wlRestoreAll"), std::string::npos);

  // The dialog comes back with an empty edit: what was typed before does not count.
  Key("ctrl+shift+slash");
  ASSERT_TRUE(WaitForWindow("Proctor Shutdown", true));
  Type(kProctorCodeTyped);
  Key("Return");
  EXPECT_EQ(zul_->Wait(10000ms), 0) << zul_->Stderr();
  EXPECT_EQ(Count("<ProctorShutdown [^>]*timeStamp=\"[^\"]+\"[^>]*/>"), 1u) << ReadFile(log_);
  const std::string lock = ReadFile(lockLog_);
  ASSERT_GE(lock.size(), 13u);
  EXPECT_EQ(lock.substr(lock.size() - 13), "wlRestoreAll\n") << "the desktop is given back";
  EXPECT_EQ(ReadFile(log_).find("oren"), std::string::npos) << "the code is never recorded";
}

TEST_F(ProctorWindow, TheKeysPressedAgainWhileTheDialogShowsGoToTheDialog) {
  Start({"-l", log_});
  ASSERT_TRUE(WaitForFirstBlock()) << zul_->Stderr();
  Key("ctrl+shift+slash");
  ASSERT_TRUE(WaitForWindow("Proctor Shutdown", true)) << zul_->Stderr();
  // Half the code, the keys again, the rest: a second dialog (or the same one shown afresh) would
  // have emptied the edit, and the code would be wrong.
  Type(std::string(kProctorCodeTyped).substr(0, 2));
  Key("ctrl+shift+slash");
  Type(std::string(kProctorCodeTyped).substr(2));
  Key("Return");
  EXPECT_EQ(zul_->Wait(10000ms), 0) << zul_->Stderr();
  EXPECT_EQ(Count("<ProctorShutdown "), 1u) << ReadFile(log_);
}

TEST_F(ProctorWindow, InOrientationTheKeysOpenNoDialog) {
  Start({"-ORIENTATION", "-NODWL"});
  ASSERT_TRUE(ServerAnswers()) << zul_->Stderr();
  // The window is up once the browser has asked for the start page: keys sent before it would
  // reach no window and prove nothing.
  ASSERT_TRUE(zul_->WaitForOutput("ZUL: start page ", 30000ms, true)) << zul_->Stderr();
  // Checks of an absence, after a pause: nothing the driver shows tells that it is past the point
  // where it would open the window. Alt+F4 after the keys is no sign either: the driver takes it
  // also while the proctor's dialog is coming up.
  std::this_thread::sleep_for(1000ms);
  EXPECT_FALSE(WindowShown("Exam Driver")) << "no debug window without -YODEBUG";
  Key("ctrl+shift+slash");
  std::this_thread::sleep_for(1000ms);  // what must not happen meanwhile
  EXPECT_FALSE(WindowShown("Proctor Shutdown"));
  Type(kProctorCodeTyped);
  Key("Return");
  EXPECT_FALSE(zul_->Wait(1000ms).has_value()) << zul_->Stderr();
}

// The viewer mode with the first item shown: it reads the items as files from the pool folder,
// the pages' resources from the pool.
void ProctorWindow::StartViewerAtFirstItem(bool locked) {
  const std::string pool = dir_.Path() + "pool/";
  std::filesystem::create_directories(pool);
  std::filesystem::copy_file(build_ + "/content/pool.res", pool + "pool.res");
  for (const auto& e : std::filesystem::directory_iterator(EnvDir("ZUL_SOURCE_DIR") + "/content/pool"))
    if (e.is_regular_file()) std::filesystem::copy_file(e.path(), pool + e.path().filename().string());
  std::vector<std::string> args = {"-l", log_, "-UNTILVIEW"};
  if (!locked) args.push_back("-NODWL");
  Start(args, pool);
  ASSERT_TRUE(WaitForFirstBlock()) << zul_->Stderr();
  // The identity check (keys typed before its page is there are lost); then the first item.
  for (int attempt = 0; attempt < 10 && !WaitFor("<StatusCommand name=\"page_request\"", 1, 2000ms); ++attempt) {
    Key("ctrl+a");
    Type("4321");
    Key("Return");
  }
  ASSERT_TRUE(WaitFor("<StatusCommand name=\"page_request\"")) << zul_->Stderr();
  // The page reports item_loaded once the item is on the screen.
  ASSERT_TRUE(WaitFor("<StatusCommand name=\"item_loaded\"")) << zul_->Stderr();
}

TEST_F(ProctorWindow, TheViewerKeySavesTheShownScreenAsABitmapOfTheWindow) {
  ASSERT_NO_FATAL_FAILURE(StartViewerAtFirstItem());

  Key("F7");
  std::string saved;
  for (int i = 0; i < 300 && saved.empty(); ++i) {
    for (const auto& e : std::filesystem::directory_iterator(captures_)) saved = e.path().filename();
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_EQ(saved.rfind("1_", 0), 0u) << saved << "\n" << zul_->Stderr();
  EXPECT_NE(saved.find("D2001"), std::string::npos) << "the shown item's id: " << saved;
  EXPECT_EQ(saved.substr(saved.size() - 4), ".bmp");
  const std::string b = ReadFile(captures_ + saved);
  ASSERT_GT(b.size(), 54u);
  EXPECT_EQ(b.substr(0, 2), "BM");
  EXPECT_EQ(U32(b, 18), 1280u) << "the window's width";
  EXPECT_EQ(U32(b, 22), 1024u) << "the window's height";
  EXPECT_EQ(U32(b, 2), b.size());
  EXPECT_FALSE(zul_->Wait(300ms).has_value()) << "the exam goes on";
}

class ProctorWindowPrint : public ProctorWindow, public ::testing::WithParamInterface<const char*> {};

TEST_P(ProctorWindowPrint, PrintingTheScreenWithoutAPrinterSaysSoWithinSeconds) {
  // No printer, with GTK's own print backends as a workstation has them, or with only those that
  // offer none without a dialog. The desktop is locked: the message box gets its keys all the same.
  if (*GetParam()) extraEnv_["GTK_PRINT_BACKENDS"] = GetParam();
  ASSERT_NO_FATAL_FAILURE(StartViewerAtFirstItem(true));
  const auto pressed = std::chrono::steady_clock::now();
  Key("F10");
  ASSERT_TRUE(WaitForWindow("ZUL", true, 5000ms)) << "no message within 5 s\n" << zul_->Stderr();
  EXPECT_LT(std::chrono::steady_clock::now() - pressed, 5000ms);
  const std::string said = zul_->Stderr();
  EXPECT_NE(said.find("ZUL: The screen cannot be printed: no printer is available."), std::string::npos) << said;
  EXPECT_NE(said.find("ZUL: the screen cannot be printed: no printer was found within"), std::string::npos) << said;
  // GTK's own search, run without a printer, ended in a critical of GLib (g_propagate_error).
  EXPECT_EQ(said.find("CRITICAL"), std::string::npos) << said;
  Key("Return");
  ASSERT_TRUE(WaitForWindow("ZUL", false)) << zul_->Stderr();
  EXPECT_FALSE(zul_->Wait(300ms).has_value()) << "the exam goes on";
}

INSTANTIATE_TEST_SUITE_P(Backends, ProctorWindowPrint, ::testing::Values("", "file,lpr"),
                         [](const auto& info) { return *info.param ? "FileAndLpr" : "Default"; });

}  // namespace
}  // namespace zul::test
