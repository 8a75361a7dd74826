// The real ZUL with the real desktop-lock library under X, once on a bare display and once under
// a window manager started before it (openbox, which already holds Alt+Tab, Alt+F4 and the like):
// no combination the lock lists takes the candidate out of the exam, and what the lock could not
// take is said.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>

#include "TestSupport.h"
#include "XWindows.h"

namespace zul::test {
namespace {

using namespace std::chrono_literals;

const std::string kXdotool = "/usr/bin/xdotool";
const std::string kOpenbox = "/usr/bin/openbox";
const std::string kXprop = "/usr/bin/xprop";
const std::string kXmessage = "/usr/bin/xmessage";

std::string EnvDir(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : ".";
}

class DesktopHold : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    for (const std::string& tool : {kXdotool, kOpenbox, kXprop, kXmessage})
      if (!std::filesystem::exists(tool)) GTEST_SKIP() << tool << " is not installed";
    build_ = EnvDir("ZUL_BUILD_DIR");
    log_ = dir_.Path() + "outcome.log";
    if (GetParam()) {
      // The window manager runs before the driver, as on a candidate's desktop.
      // Ready once it runs its start-up command: a window mapped before that may stay unmapped.
      const std::string ready = dir_.Path() + "wm-ready";
      wm_ = std::make_unique<ChildProcess>(std::vector<std::string>{kOpenbox, "--sm-disable", "--startup", "touch " + ready},
                                           CurrentEnvironment());
      ASSERT_TRUE(wm_->Started()) << wm_->StartError();
      // (It ends at once where another window manager runs already: that one does as well.)
      ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(ready) || wm_->Wait(0ms).has_value(); }, 15000ms))
          << wm_->Stderr();
      ASSERT_TRUE(WindowManagerRuns()) << wm_->Stderr();
    } else if (WindowManagerRuns()) {
      GTEST_SKIP() << "a window manager runs on this display";
    }
    // Another program's window, under the exam's: where a leaked Alt+Tab or Alt+Esc would lead.
    other_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{kXmessage, "-geometry", "600x400+0+0", "another program"}, CurrentEnvironment());
    ASSERT_TRUE(other_->Started()) << other_->StartError();
    ASSERT_TRUE(WaitUntil([&] { return !Run({kXdotool, "search", "--onlyvisible", "--class", "xmessage"}).empty(); },
                          15000ms))
        << other_->Stderr() << (wm_ ? wm_->Stderr() : "");
  }
  void TearDown() override {
    if (zul_) zul_->Terminate();
    if (other_) other_->Terminate();
    if (wm_) wm_->Terminate();
  }

  std::string Run(std::vector<std::string> argv) {
    RunResult r = RunProgram(argv, CurrentEnvironment(), 5000ms);
    return r.exitCode == 0 ? Trimmed(r.out) : std::string();
  }
  // The root names a window manager's check window, and that window is there (a window manager
  // that has ended leaves the property behind).
  bool WindowManagerRuns() {
    const std::string root = Run({kXprop, "-root", "_NET_SUPPORTING_WM_CHECK"});
    const size_t at = root.find("# ");
    if (root.find("window id") == std::string::npos || at == std::string::npos) return false;
    return !Run({kXprop, "-id", root.substr(at + 2), "_NET_SUPPORTING_WM_CHECK"}).empty();
  }
  void Key(const std::string& keys) {
    RunResult r = RunProgram({kXdotool, "key", "--clearmodifiers", "--delay", "40", keys}, CurrentEnvironment(), 5000ms);
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }
  // The exam window: its title, and its id.
  std::string ExamWindow() { return Run({kXdotool, "search", "--onlyvisible", "--name", "^Exam hold$"}); }
  // The exam window has the keyboard focus and is the top window at a point the other program's
  // window covers.
  bool ExamInFront() {
    const std::string exam = ExamWindow();
    if (exam.empty() || exam.find('\n') != std::string::npos) return false;
    if (Run({kXdotool, "getwindowfocus", "getwindowname"}) != "Exam hold") return false;
    return TopWindowAt(300, 200) == TopLevelOf(static_cast<xcb_window_t>(std::strtoul(exam.c_str(), nullptr, 10)));
  }
  // Another client holds the keyboard (the exam window, once it holds it): a grab of this test's
  // fails. One that succeeds is given back at once.
  bool KeyboardHeldByAnother() {
    XConnection x11;
    auto* grab = xcb_grab_keyboard_reply(
        x11.c, xcb_grab_keyboard(x11.c, 0, x11.root, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
        nullptr);
    const bool held = grab && grab->status == XCB_GRAB_STATUS_ALREADY_GRABBED;
    if (grab && grab->status == XCB_GRAB_STATUS_SUCCESS) {
      xcb_ungrab_keyboard(x11.c, XCB_CURRENT_TIME);
      free(xcb_get_input_focus_reply(x11.c, xcb_get_input_focus(x11.c), nullptr));  // given back
    }
    free(grab);
    return held;
  }
  // Asks the window to close, as a window manager does (WM_DELETE_WINDOW), that many times.
  void RequestClose(xcb_window_t window, int times = 1) {
    XConnection x11;
    auto atom = [&](const char* name) {
      auto* reply = xcb_intern_atom_reply(x11.c, xcb_intern_atom(x11.c, 0, static_cast<uint16_t>(std::strlen(name)), name),
                                          nullptr);
      const xcb_atom_t a = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
      free(reply);
      return a;
    };
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = atom("WM_PROTOCOLS");
    event.data.data32[0] = atom("WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    for (int i = 0; i < times; ++i)
      xcb_send_event(x11.c, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
    free(xcb_get_input_focus_reply(x11.c, xcb_get_input_focus(x11.c), nullptr));  // delivered
  }
  size_t Count(const std::string& pattern) {
    const std::string text = ReadFile(log_);
    std::regex re(pattern);
    return static_cast<size_t>(std::distance(std::sregex_iterator(text.begin(), text.end(), re), std::sregex_iterator()));
  }

  // The driver over the sample exam, with the window caption "Exam hold"; back once it has asked
  // for its start page.
  void StartZul(std::vector<std::string> args);

  TempDir dir_;
  std::string build_, log_;
  std::unique_ptr<ChildProcess> wm_, other_, zul_;
};

void DesktopHold::StartZul(std::vector<std::string> args) {
  const int port = FreeLoopbackPort();
  Environment env = CurrentEnvironment();
  env["ZUL_SETTINGS"] = build_ + "/content/zul.conf";  // the real lock library, from the build
  env["WEBKIT_DISABLE_COMPOSITING_MODE"] = "1";
  std::vector<std::string> argv = {build_ + "/driver/ZUL", "-m", build_ + "/content/SampleExam.xml", "-e",
                                   build_ + "/content/", "-i" + std::to_string(port - 80), "-n", "Exam hold"};
  argv.insert(argv.end(), args.begin(), args.end());
  zul_ = std::make_unique<ChildProcess>(argv, env);
  ASSERT_TRUE(zul_->Started()) << zul_->StartError();
  ASSERT_TRUE(zul_->WaitForOutput("ZUL: start page ", 30000ms, true)) << zul_->Stderr();
}

TEST_P(DesktopHold, NoLockedCombinationTakesTheCandidateOutOfTheExam) {
  ASSERT_NO_FATAL_FAILURE(StartZul({"-l", log_}));
  ASSERT_TRUE(WaitUntil([&] { return Count("<ExamBlock cmd=\"open\" id=\"D1B1\"") >= 1; }, 90000ms)) << zul_->Stderr();
  ASSERT_TRUE(WaitUntil([&] { return ExamInFront(); }, 15000ms)) << zul_->Stderr();
  ASSERT_TRUE(WaitUntil([&] { return KeyboardHeldByAnother(); }, 15000ms)) << zul_->Stderr();
  // The identity check, then a click in the page: the candidate is at work in the exam.
  for (int attempt = 0; attempt < 10 && Count("<StatusCommand name=\"page_request\"") == 0; ++attempt) {
    RunProgram({kXdotool, "type", "--delay", "40", "4321"}, CurrentEnvironment(), 5000ms);
    Key("Return");
    WaitUntil([&] { return Count("<StatusCommand name=\"page_request\"") > 0; }, 2000ms);
  }
  ASSERT_GT(Count("<StatusCommand name=\"page_request\""), 0u) << zul_->Stderr();
  RunProgram({kXdotool, "mousemove", "640", "600", "click", "1"}, CurrentEnvironment(), 5000ms);

  if (GetParam()) {
    // What the window manager held before the driver came is said; the exam keeps it all the same.
    EXPECT_NE(zul_->Stderr().find("could not take key 9 with modifiers 1"), std::string::npos) << zul_->Stderr();
    EXPECT_NE(zul_->Stderr().find("could not take key 115 with modifiers 1"), std::string::npos) << zul_->Stderr();
  }
  // The proctor's dialog gets its keys while the exam window holds the keyboard, and the exam has
  // it back once the dialog has gone.
  Key("ctrl+shift+slash");
  ASSERT_TRUE(WaitUntil([&] { return !Run({kXdotool, "search", "--onlyvisible", "--name", "^Proctor Shutdown$"}).empty(); },
                        15000ms))
      << zul_->Stderr();
  Key("Escape");
  ASSERT_TRUE(WaitUntil([&] { return Run({kXdotool, "search", "--onlyvisible", "--name", "^Proctor Shutdown$"}).empty(); },
                        15000ms));
  ASSERT_TRUE(WaitUntil([&] { return ExamInFront(); }, 15000ms)) << zul_->Stderr();

  const auto exam = static_cast<xcb_window_t>(std::strtoul(ExamWindow().c_str(), nullptr, 10));
  for (const char* keys : {"alt+F4", "alt+Tab", "alt+Escape", "alt+space", "super", "ctrl+Escape", "close"}) {
    // Last, the window manager's own close request, as its close command sends it; and another
    // program's storm of them.
    if (std::string(keys) == "close") RequestClose(exam, 500);
    else Key(keys);
    // An absence: the window manager acts at once on a key it gets, so a second of the exam in
    // front, with the focus, tells.
    const auto end = std::chrono::steady_clock::now() + 1000ms;
    while (std::chrono::steady_clock::now() < end) {
      ASSERT_FALSE(zul_->Wait(0ms).has_value()) << keys << " ended the driver\n" << zul_->Stderr();
      ASSERT_TRUE(ExamInFront()) << keys << " took the exam out of the front\n" << zul_->Stderr();
    }
  }
  EXPECT_EQ(Count("ProctorShutdown|endexam|ExamEnd"), 0u) << ReadFile(log_);
  // Said, but not once for each of a storm of requests.
  const std::string said = zul_->Stderr();
  const std::regex refused("request from outside to close the exam window was refused");
  const auto refusals = std::distance(std::sregex_iterator(said.begin(), said.end(), refused), std::sregex_iterator());
  EXPECT_GE(refusals, 1) << said;
  EXPECT_LE(refusals, 5) << said;
  EXPECT_FALSE(zul_->Wait(0ms).has_value());
}

// In orientation mode Alt+F4 ends the program at once, with the lock (the exam window holds the
// keyboard) as without it (the window manager's close request).
TEST_P(DesktopHold, InOrientationAltF4EndsTheProgram) {
  for (bool lock : {true, false}) {
    SCOPED_TRACE(lock ? "locked" : "-NODWL");
    std::vector<std::string> args = {"-ORIENTATION"};
    if (!lock) args.push_back("-NODWL");
    ASSERT_NO_FATAL_FAILURE(StartZul(args));
    ASSERT_TRUE(WaitUntil([&] { return ExamInFront(); }, 15000ms)) << zul_->Stderr();
    if (lock) {
      ASSERT_TRUE(WaitUntil([&] { return KeyboardHeldByAnother(); }, 15000ms)) << zul_->Stderr();
    }
    Key("alt+F4");
    EXPECT_EQ(zul_->Wait(10000ms), 0) << zul_->Stderr();
    zul_.reset();
  }
}

INSTANTIATE_TEST_SUITE_P(WindowManager, DesktopHold, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "UnderOpenbox" : "OnABareDisplay"; });

}  // namespace
}  // namespace zul::test
