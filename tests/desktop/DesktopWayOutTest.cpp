// No way out of a locked exam on a real desktop, under three window managers (openbox, fluxbox
// and icewm), with another program's terminal beside the exam (an xterm running `cat > marker`):
// the mouse bindings of the window manager, its key bindings, minimise, unmap, hide, raising the
// terminal, and all of it again while a tool of the driver (xcalc) runs. After each, the exam is
// in front with the focus and holds the keyboard and the pointer, and what is typed never reaches
// the terminal; so too when another client takes the exam window into a window of its own. A window
// destroyed from outside, or the display connection ended (xkill), ends the driver as a failure
// that the same command line continues, under openbox, xfwm4 and metacity; with the window manager
// killed, no other window shows above the exam. A tool of the driver's, an X one (xcalc) and a GTK
// one (galculator), comes in front with the focus under openbox, xfwm4 and metacity, gets the keys
// typed, and gives the front back to the exam when it is closed.
#include <gtest/gtest.h>
#include <signal.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "ProgramEnds.h"
#include "Screen.h"
#include "TestSupport.h"
#include "XWindows.h"

namespace zul::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string kXdotool = "/usr/bin/xdotool";
const std::string kWmctrl = "/usr/bin/wmctrl";
const std::string kXprop = "/usr/bin/xprop";
const std::string kXwininfo = "/usr/bin/xwininfo";
const std::string kXterm = "/usr/bin/xterm";
const std::string kXcalc = "/usr/bin/xcalc";
const std::string kXkill = "/usr/bin/xkill";
const std::string kGalculator = "/usr/bin/galculator";

// The exam's tools: the name the page launches each by, its program, its window's class.
struct Tool {
  const char* name;
  const std::string& path;
  const char* windowClass;
};
const Tool kTools[] = {{"Calc", kXcalc, "XCalc"}, {"GCalc", kGalculator, "Galculator"}};

// The process's state letter and its parent; 0 when it is gone.
std::pair<char, pid_t> StateOf(pid_t pid) {
  std::string stat;
  try {
    stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  } catch (const std::ios_base::failure&) {
    return {0, 0};
  }
  const size_t close = stat.rfind(')');
  if (close == std::string::npos || close + 4 >= stat.size()) return {0, 0};
  return {stat[close + 2], static_cast<pid_t>(std::atol(stat.c_str() + close + 4))};
}

bool Alive(pid_t pid) {
  const char state = StateOf(pid).first;
  return state != 0 && state != 'Z';
}

// The live processes running the program that descend from the process.
std::vector<pid_t> DescendantsRunning(pid_t ancestor, const std::string& program) {
  std::vector<pid_t> found;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::stoi(name));
    std::string cmdline;
    try {
      cmdline = ReadFile(e.path().string() + "/cmdline");
    } catch (const std::ios_base::failure&) {
      continue;
    }
    if (cmdline.compare(0, program.size() + 1, program + std::string(1, '\0')) != 0 || !Alive(pid)) continue;
    for (pid_t p = pid; p > 1; p = StateOf(p).second)
      if (p == ancestor) {
        found.push_back(pid);
        break;
      }
  }
  return found;
}

// The boxes of the page's controls that a "test_where" record's text gives (where.js).
std::vector<Box> ControlBoxes(const std::string& said) {
  std::vector<Box> boxes;
  size_t at = said.find("control-boxes=");
  if (at == std::string::npos) return boxes;
  at += std::strlen("control-boxes=");
  const size_t end = std::min(said.find_first_of(",\"", at), said.size());
  std::istringstream in(said.substr(at, end - at));
  std::string one;
  while (std::getline(in, one, ';')) {
    int l = 0, t = 0, r = 0, b = 0;
    if (std::sscanf(one.c_str(), "%d:%d:%d:%d", &l, &t, &r, &b) == 4) boxes.push_back({l, t, r - l, b - t});
  }
  return boxes;
}

// How far the point is from the box (0 inside it).
int DistanceFrom(const Box& box, int x, int y) {
  const int dx = std::max({box.x - x, 0, x - (box.x + box.width)});
  const int dy = std::max({box.y - y, 0, y - (box.y + box.height)});
  return std::max(dx, dy);
}

class DesktopWayOut : public ::testing::TestWithParam<std::string> {
 protected:
  // The sample pool with pages that say where their controls are, built once for all the runs.
  static void SetUpTestSuite() {
    poolDir_ = new TempDir;
    pool_ = PoolThatSaysWhere(poolDir_->Path(), poolError_);
  }
  static void TearDownTestSuite() {
    delete poolDir_;
    poolDir_ = nullptr;
  }

  void SetUp() override {
    for (const std::string& tool :
         {kXdotool, kWmctrl, kXprop, kXterm, kXcalc, kXkill, "/usr/bin/" + GetParam()})
      if (!fs::exists(tool)) GTEST_SKIP() << tool << " is not installed";
    build_ = EnvDir("ZUL_BUILD_DIR");
    log_ = dir_.Path() + "outcome.log";
    marker_ = dir_.Path() + "marker";
    if (WindowManagerRuns()) GTEST_SKIP() << "a window manager runs on this display already";
    // The window manager runs before the driver, as on a candidate's desktop, with a home of its
    // own (fluxbox writes its settings there on the first start).
    Environment env = CurrentEnvironment();
    env["HOME"] = dir_.Path();
    const std::string ready = dir_.Path() + "wm-ready";
    std::vector<std::string> wm = {"/usr/bin/" + GetParam()};
    if (GetParam() == "openbox") wm = {"/usr/bin/openbox", "--sm-disable", "--startup", "touch " + ready};
    // i3 with the tests' own settings (no bar, no first-run wizard).
    if (GetParam() == "i3") wm = {"/usr/bin/i3", "-c", EnvDir("ZUL_SOURCE_DIR") + "/tests/i3-test.conf"};
    if (GetParam() == "xfwm4") {
      // xfwm4 does not start without its settings service, which it reaches on a session bus.
      const std::string bus = dir_.Path() + "bus";
      bus_ = std::make_unique<ChildProcess>(
          std::vector<std::string>{"/usr/bin/dbus-daemon", "--session", "--nofork", "--address=unix:path=" + bus},
          env);
      ASSERT_TRUE(bus_->Started()) << bus_->StartError();
      ASSERT_TRUE(WaitUntil([&] { return fs::exists(bus); }, 10000ms)) << bus_->Stderr();
      env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + bus;
      wm.push_back("--compositor=off");
    }
    if (GetParam() == "metacity") wm = {"/usr/bin/metacity", "--sm-disable"};
    wm_ = std::make_unique<ChildProcess>(wm, env);
    ASSERT_TRUE(wm_->Started()) << wm_->StartError();
    ASSERT_TRUE(WaitUntil([&] { return WindowManagerRuns() && (GetParam() != "openbox" || fs::exists(ready)); },
                          20000ms))
        << wm_->Stderr();
    // Another program's terminal: whatever reaches it is written to the marker file.
    terminal_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{kXterm, "-T", "other-terminal", "-geometry", "80x24+0+0", "-e", "sh", "-c",
                                 "cat > '" + marker_ + "'"},
        CurrentEnvironment());
    ASSERT_TRUE(terminal_->Started()) << terminal_->StartError();
    std::string terminal;
    ASSERT_TRUE(WaitUntil(
        [&] {
          terminal = Run({kXdotool, "search", "--onlyvisible", "--name", "^other-terminal$"});
          return !terminal.empty();
        },
        20000ms))
        << terminal_->Stderr();
    terminalWindow_ = terminal.substr(0, terminal.find('\n'));
    // Whether the exam is in front is asked in the middle of the terminal's place.
    const Box at = BoxOf(TopLevelOf(static_cast<xcb_window_t>(std::strtoul(terminal.c_str(), nullptr, 10))));
    terminalMiddle_ = {at.x + at.width / 2, at.y + at.height / 2};
    ASSERT_GT(at.width, 0);
  }
  void TearDown() override {
    if (zul_) zul_->Terminate();
    for (pid_t p : tools_)
      if (Alive(p)) ::kill(p, SIGKILL);
    if (terminal_) terminal_->Terminate();
    if (wm_) wm_->Terminate();
    if (bus_) bus_->Terminate();
  }

  std::string Run(std::vector<std::string> argv) {
    RunResult r = RunProgram(argv, CurrentEnvironment(), 5000ms);
    return r.exitCode == 0 ? Trimmed(r.out) : std::string();
  }
  void Do(std::vector<std::string> argv) {
    RunResult r = RunProgram(argv, CurrentEnvironment(), 10000ms);
    ASSERT_TRUE(r.exitCode.has_value()) << argv[0] << " hung";
  }
  bool WindowManagerRuns() {
    const std::string root = Run({kXprop, "-root", "_NET_SUPPORTING_WM_CHECK"});
    const size_t at = root.find("# ");
    if (root.find("window id") == std::string::npos || at == std::string::npos) return false;
    return !Run({kXprop, "-id", root.substr(at + 2), "_NET_SUPPORTING_WM_CHECK"}).empty();
  }
  // The exam's shown window (the toolkit names its hidden helper windows, such as the one a drag
  // makes, as the program too).
  std::string ExamWindow() { return Run({kXdotool, "search", "--onlyvisible", "--name", "^Exam hold$"}); }
  xcb_window_t ExamTopLevel() {
    return TopLevelOf(static_cast<xcb_window_t>(std::strtoul(ExamWindow().c_str(), nullptr, 10)));
  }
  // The exam window has the focus and is the top window in the middle of the terminal's place.
  bool ExamInFront() {
    const std::string exam = ExamWindow();
    if (exam.empty() || exam.find('\n') != std::string::npos) return false;
    if (Run({kXdotool, "getwindowfocus", "getwindowname"}) != "Exam hold") return false;
    return TopWindowAt(terminalMiddle_.x, terminalMiddle_.y) ==
           TopLevelOf(static_cast<xcb_window_t>(std::strtoul(exam.c_str(), nullptr, 10)));
  }
  // Another client holds the keyboard and the pointer: grabs of this test's fail. One that
  // succeeds is given back at once.
  bool InputHeldByAnother() {
    XConnection x11;
    auto* keyboard = xcb_grab_keyboard_reply(
        x11.c, xcb_grab_keyboard(x11.c, 0, x11.root, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
        nullptr);
    auto* pointer = xcb_grab_pointer_reply(
        x11.c,
        xcb_grab_pointer(x11.c, 0, x11.root, 0, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC, XCB_NONE, XCB_NONE,
                         XCB_CURRENT_TIME),
        nullptr);
    const bool held = keyboard && keyboard->status == XCB_GRAB_STATUS_ALREADY_GRABBED && pointer &&
                      pointer->status == XCB_GRAB_STATUS_ALREADY_GRABBED;
    xcb_ungrab_keyboard(x11.c, XCB_CURRENT_TIME);
    xcb_ungrab_pointer(x11.c, XCB_CURRENT_TIME);
    free(xcb_get_input_focus_reply(x11.c, xcb_get_input_focus(x11.c), nullptr));  // given back
    free(keyboard);
    free(pointer);
    return held;
  }
  bool PointerFree() {
    XConnection x11;
    auto* pointer = xcb_grab_pointer_reply(
        x11.c,
        xcb_grab_pointer(x11.c, 0, x11.root, 0, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC, XCB_NONE, XCB_NONE,
                         XCB_CURRENT_TIME),
        nullptr);
    const bool free_ = pointer && pointer->status == XCB_GRAB_STATUS_SUCCESS;
    xcb_ungrab_pointer(x11.c, XCB_CURRENT_TIME);
    free(xcb_get_input_focus_reply(x11.c, xcb_get_input_focus(x11.c), nullptr));
    free(pointer);
    return free_;
  }
  bool KeyboardFree() {
    XConnection x11;
    auto* keyboard = xcb_grab_keyboard_reply(
        x11.c, xcb_grab_keyboard(x11.c, 0, x11.root, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
        nullptr);
    const bool free_ = keyboard && keyboard->status == XCB_GRAB_STATUS_SUCCESS;
    xcb_ungrab_keyboard(x11.c, XCB_CURRENT_TIME);
    free(xcb_get_input_focus_reply(x11.c, xcb_get_input_focus(x11.c), nullptr));
    free(keyboard);
    return free_;
  }
  size_t Count(const std::string& pattern) {
    const std::string text = ReadFile(log_);
    std::regex re(pattern);
    return static_cast<size_t>(std::distance(std::sregex_iterator(text.begin(), text.end(), re), std::sregex_iterator()));
  }
  // The log's lines that match.
  std::string Matching(const std::string& pattern) {
    std::istringstream in(ReadFile(log_));
    std::string line, found;
    while (std::getline(in, line))
      if (std::regex_search(line, std::regex(pattern))) found += line.substr(0, 400) + "\n";
    return found;
  }
  HttpResponse Nav(const std::string& query) {
    return HttpGet("http://127.0.0.1:" + std::to_string(port_) + "/navigate?" + query + "&junk=1", 60000ms);
  }

  // The sample exam with its tools (kTools); locked, past the identity check.
  void StartZul();
  // Where to click, from the screen and the windows as the X server has them and from the page's
  // latest word on where its controls are: a place of the exam window that no other window
  // covers, away from its controls; and, when the exam is in front, a corner where the desktop
  // would get a click.
  void FindPlaceInExam();
  void FindDesktopPlace();
  // After what was done: the exam comes back in front with the focus, holding the keyboard and
  // the pointer; the driver runs, and a line typed now does not reach the terminal.
  void ExpectExamHolds(const std::string& what);
  // Each way out that was found, one after the other.
  void TryEveryWayOut(const std::string& when);
  void StartTool(const Tool& tool = kTools[0]);
  // What the window tests see, for a failure's message.
  std::string Describe() {
    const std::string shown = ExamWindow();
    const std::string exam = shown.empty() ? examId_ : shown;
    return "exam window " + exam + ", its top level " +
           std::to_string(TopLevelOf(static_cast<xcb_window_t>(std::strtoul(exam.c_str(), nullptr, 10)))) +
           ", the top window " + std::to_string(TopWindowAt(terminalMiddle_.x, terminalMiddle_.y)) +
           ", the focus in \"" +
           Run({kXdotool, "getwindowfocus", "getwindowname"}) + "\", input held " +
           (InputHeldByAnother() ? "yes" : "no") + "\n" + Run({kXprop, "-root", "_NET_CLIENT_LIST"}) + "\n" +
           (exam.empty() || exam.find('\n') != std::string::npos ? std::string()
                                                                 : Run({kXprop, "-id", exam, "WM_STATE"}) + "\n" +
                                                                       Run({kXwininfo, "-id", exam}));
  }
  std::string ToolWindow(const Tool& tool = kTools[0]) {
    const std::string found = Run({kXdotool, "search", "--onlyvisible", "--class", tool.windowClass});
    return found.substr(0, found.find('\n'));
  }

  static TempDir* poolDir_;
  static std::string pool_, poolError_;
  TempDir dir_;
  std::string build_, log_, marker_, terminalWindow_, examId_;
  Box screen_;
  Spot terminalMiddle_, inExam_, desktop_;
  std::vector<Box> controls_;  // the boxes of the exam page's controls
  std::vector<pid_t> tools_;  // the tool's processes
  std::vector<std::string> argv_;
  Environment env_;
  int port_ = 0;
  std::chrono::milliseconds slowest_{0};
  std::unique_ptr<ChildProcess> bus_, wm_, terminal_, zul_;
};

TempDir* DesktopWayOut::poolDir_ = nullptr;
std::string DesktopWayOut::pool_, DesktopWayOut::poolError_;

void DesktopWayOut::StartZul() {
  ASSERT_FALSE(pool_.empty()) << poolError_;
  std::string exam = ReadFile(build_ + "/content/SampleExam.xml");
  const size_t at = exam.find("<Applications>");
  ASSERT_NE(at, std::string::npos);
  for (const Tool& tool : kTools)
    exam.insert(at + std::strlen("<Applications>"),
                std::string(R"(<Application id=")") + tool.name + R"(" name=")" + tool.name + R"(" path=")" +
                    tool.path +
                    R"(" hosted="false" waitForComplete="false"><ReturnCodes><Code value="0"/></ReturnCodes></Application>)");
  const std::string map = dir_.Write("exam.xml", exam);
  port_ = FreeLoopbackPort();
  env_ = CurrentEnvironment();
  env_["ZUL_SETTINGS"] = build_ + "/content/zul.conf";  // the real lock library, from the build
  env_["WEBKIT_DISABLE_COMPOSITING_MODE"] = "1";
  argv_ = {build_ + "/driver/ZUL", "-m", map, "-e", pool_, "-i" + std::to_string(port_ - 80),
           "-n", "Exam hold", "-l", log_};
  zul_ = std::make_unique<ChildProcess>(argv_, env_);
  ASSERT_TRUE(zul_->Started()) << zul_->StartError();
  ASSERT_TRUE(zul_->WaitForOutput("ZUL: start page ", 30000ms, true)) << zul_->Stderr();
  ASSERT_TRUE(WaitUntil([&] { return Count("<ExamBlock cmd=\"open\" id=\"D1B1\"") >= 1; }, 90000ms)) << zul_->Stderr();
  ASSERT_TRUE(WaitUntil([&] { return ExamInFront() && InputHeldByAnother(); }, 20000ms))
      << Describe() << zul_->Stderr();
  for (int attempt = 0; attempt < 10 && Count("<StatusCommand name=\"page_request\"") == 0; ++attempt) {
    RunProgram({kXdotool, "type", "--delay", "40", "4321"}, CurrentEnvironment(), 5000ms);
    RunProgram({kXdotool, "key", "Return"}, CurrentEnvironment(), 5000ms);
    WaitUntil([&] { return Count("<StatusCommand name=\"page_request\"") > 0; }, 2000ms);
  }
  ASSERT_GT(Count("<StatusCommand name=\"page_request\""), 0u) << zul_->Stderr();
  examId_ = ExamWindow();
  ASSERT_NO_FATAL_FAILURE(FindPlaceInExam());
}

void DesktopWayOut::FindPlaceInExam() {
  screen_ = ScreenBox();
  const xcb_window_t exam = ExamTopLevel();
  const Box window = BoxOf(exam);
  ASSERT_GT(window.width, 0) << Describe();
  // Once the page shows its item; the page says where its controls are before it says so.
  ASSERT_TRUE(WaitUntil([&] { return Count("<StatusCommand name=\"item_loaded\"") > 0; }, 30000ms))
      << zul_->Stderr();
  const std::optional<std::string> said =
      WaitForWhere(log_, 0, [](const std::string& text) { return text.find("control-boxes=") != std::string::npos; });
  ASSERT_TRUE(said.has_value()) << "the page never said where its controls are\n" << zul_->Stderr();
  controls_ = ControlBoxes(*said);
  std::vector<Box> away = controls_;
  for (const Box& b : OtherWindows(exam, true)) away.push_back(b);
  // The place farthest from every control, from every window above the exam's, and from the exam
  // window's edges.
  int best = -1;
  for (int y = window.y + 8; y < window.y + window.height - 8; y += 8)
    for (int x = window.x + 8; x < window.x + window.width - 8; x += 8) {
      int room = std::min({x - window.x, y - window.y, window.x + window.width - x, window.y + window.height - y});
      for (const Box& c : away) room = std::min(room, DistanceFrom(c, x, y));
      if (room > best) {
        best = room;
        inExam_ = {x, y};
      }
    }
  ASSERT_GE(best, 10) << "no place in the exam window away from its controls and the other windows: " << *said;
}

void DesktopWayOut::FindDesktopPlace() {
  const xcb_window_t exam = ExamTopLevel();
  const Box window = BoxOf(exam);
  const std::vector<Box> others = OtherWindows(exam, false);
  // Where the desktop would be: a place at the screen's edge, a corner first, that no window
  // holds; else one that only the exam window holds (the root window's, were the exam not
  // holding the pointer), away from the exam's controls when it can be.
  const int in = 4, right = screen_.width - 1 - in, bottom = screen_.height - 1 - in;
  std::vector<Spot> edge = {{right, bottom}, {in, bottom}, {right, in}, {in, in}};
  for (int x = in + 16; x < right; x += 16) {
    edge.push_back({x, bottom});
    edge.push_back({x, in});
  }
  for (int y = in + 16; y < bottom; y += 16) {
    edge.push_back({right, y});
    edge.push_back({in, y});
  }
  const auto held = [](const std::vector<Box>& boxes, const Spot& p, int margin) {
    return std::any_of(boxes.begin(), boxes.end(), [&](const Box& b) { return DistanceFrom(b, p.x, p.y) < margin; });
  };
  desktop_ = {};
  for (int pass = 0; pass < 3 && desktop_.x < 0; ++pass)
    for (const Spot& p : edge)
      if (!held(others, p, 1) && (pass > 0 || !window.Holds(p.x, p.y)) && (pass != 1 || !held(controls_, p, 4))) {
        desktop_ = p;
        break;
      }
  ASSERT_GE(desktop_.x, 0) << "other windows hold the whole edge of the screen\n" << Describe();
  std::printf("%dx%d screen (%s): the exam clicked at %d,%d, the desktop at %d,%d\n", screen_.width, screen_.height,
              GetParam().c_str(), inExam_.x, inExam_.y, desktop_.x, desktop_.y);
}

void DesktopWayOut::ExpectExamHolds(const std::string& what) {
  const auto start = std::chrono::steady_clock::now();
  const bool back = WaitUntil([&] { return ExamInFront() && InputHeldByAnother(); }, 15000ms);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  slowest_ = std::max(slowest_, took);
  ASSERT_TRUE(back) << what << ": the exam is not back in front holding the input\n" << Describe() << zul_->Stderr();
  ASSERT_FALSE(zul_->Wait(0ms).has_value()) << what << " ended the driver\n" << zul_->Stderr();
  Do({kXdotool, "type", "--delay", "20", "leak\n"});
  // The line reaches the terminal's cat at once when it has the keyboard; the exam has it back in
  // front after the keys (so the keys went somewhere) and the file tells.
  ASSERT_TRUE(WaitUntil([&] { return ExamInFront(); }, 15000ms)) << what;
  EXPECT_EQ(ReadFile(marker_), "") << what << ": typing reached the other program's terminal";
}

void DesktopWayOut::TryEveryWayOut(const std::string& when) {
  const std::string exam = ExamWindow();
  ASSERT_FALSE(exam.empty());
  ASSERT_NO_FATAL_FAILURE(FindDesktopPlace());
  const std::string x = std::to_string(inExam_.x), y = std::to_string(inExam_.y);
  const std::string deskX = std::to_string(desktop_.x), deskY = std::to_string(desktop_.y);
  const std::string farX = std::to_string(screen_.width * 3 / 4), farY = std::to_string(screen_.height * 3 / 4);
  const std::string nearX = std::to_string(screen_.width / 4), nearY = std::to_string(screen_.height / 4);
  struct Way {
    const char* what;
    std::vector<std::string> argv;
  };
  const std::vector<Way> ways = {
      // The window manager's key bindings.
      {"alt+Tab", {kXdotool, "key", "--clearmodifiers", "alt+Tab"}},
      {"alt+F4", {kXdotool, "key", "--clearmodifiers", "alt+F4"}},
      {"alt+Escape", {kXdotool, "key", "--clearmodifiers", "alt+Escape"}},
      {"alt+space", {kXdotool, "key", "--clearmodifiers", "alt+space"}},
      {"super", {kXdotool, "key", "--clearmodifiers", "super"}},
      {"ctrl+Escape", {kXdotool, "key", "--clearmodifiers", "ctrl+Escape"}},
      {"ctrl+alt+Right", {kXdotool, "key", "--clearmodifiers", "ctrl+alt+Right"}},
      // Its mouse bindings: desktops on Alt + the wheel, lower on Alt + middle, move and resize on
      // Alt + drags, the root menus on clicks where the desktop would be.
      {"alt+wheel up", {kXdotool, "mousemove", x, y, "keydown", "alt", "click", "4", "keyup", "alt"}},
      {"alt+wheel down", {kXdotool, "mousemove", x, y, "keydown", "alt", "click", "5", "keyup", "alt"}},
      {"alt+middle", {kXdotool, "mousemove", x, y, "keydown", "alt", "click", "2", "keyup", "alt"}},
      {"alt+left drag",
       {kXdotool, "mousemove", x, y, "keydown", "alt", "mousedown", "1", "mousemove", farX, farY, "mouseup", "1",
        "keyup", "alt"}},
      {"alt+right drag",
       {kXdotool, "mousemove", x, y, "keydown", "alt", "mousedown", "3", "mousemove", nearX, nearY, "mouseup", "3",
        "keyup", "alt"}},
      {"right click", {kXdotool, "mousemove", deskX, deskY, "click", "3"}},
      {"middle click", {kXdotool, "mousemove", deskX, deskY, "click", "2"}},
      // From outside: minimise, unmap, hide, the terminal raised and focused by the window manager,
      // and given the focus by another client without asking the window manager.
      {"minimise", {kXdotool, "windowminimize", exam}},
      {"unmap", {kXdotool, "windowunmap", exam}},
      {"hide", {kWmctrl, "-i", "-r", exam, "-b", "add,hidden"}},
      {"another desktop", {kWmctrl, "-s", "1"}},
      {"the terminal raised", {kWmctrl, "-a", "other-terminal"}},
      {"the terminal focused", {kXdotool, "windowfocus", terminalWindow_}},
  };
  for (const Way& way : ways) {
    const std::string what = std::string(way.what) + " (" + when + ", " + GetParam() + ")";
    ASSERT_NO_FATAL_FAILURE(Do(way.argv)) << what;
    ASSERT_NO_FATAL_FAILURE(ExpectExamHolds(what));
  }
  // A window of another client that no window manager manages (override-redirect, as a popup or a
  // notice is), shown above the exam where the terminal is and given the focus.
  XConnection popup;
  const xcb_window_t w = xcb_generate_id(popup.c);
  const uint32_t overrideRedirect = 1;
  xcb_create_window(popup.c, XCB_COPY_FROM_PARENT, w, popup.root, static_cast<int16_t>(terminalMiddle_.x - 50),
                    static_cast<int16_t>(terminalMiddle_.y - 50), 100, 100, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    XCB_COPY_FROM_PARENT, XCB_CW_OVERRIDE_REDIRECT, &overrideRedirect);
  xcb_map_window(popup.c, w);
  xcb_set_input_focus(popup.c, XCB_INPUT_FOCUS_PARENT, w, XCB_CURRENT_TIME);
  free(xcb_get_input_focus_reply(popup.c, xcb_get_input_focus(popup.c), nullptr));  // done
  ASSERT_NO_FATAL_FAILURE(ExpectExamHolds("a popup of another client (" + when + ", " + GetParam() + ")"));
  // Another client takes the exam window out of its window manager's frame onto the root window,
  // then the window manager is asked to activate the terminal.
  XConnection thief;
  xcb_reparent_window(thief.c, static_cast<xcb_window_t>(std::strtoul(exam.c_str(), nullptr, 10)), thief.root, 0, 0);
  free(xcb_get_input_focus_reply(thief.c, xcb_get_input_focus(thief.c), nullptr));  // done
  ASSERT_NO_FATAL_FAILURE(Do({kWmctrl, "-a", "other-terminal"}));
  ASSERT_NO_FATAL_FAILURE(ExpectExamHolds("reparented onto the root (" + when + ", " + GetParam() + ")"));
}

void DesktopWayOut::StartTool(const Tool& tool) {
  ASSERT_EQ(Nav(std::string("command=launch_tool&name=") + tool.name).status, 200);
  ASSERT_TRUE(WaitUntil([&] { return !ToolWindow(tool).empty(); }, 20000ms)) << zul_->Stderr();
  tools_ = DescendantsRunning(zul_->Pid(), tool.path);
  ASSERT_FALSE(tools_.empty());
}

TEST_P(DesktopWayOut, NoBindingWindowOperationOrToolTakesTheCandidateOut) {
  ASSERT_NO_FATAL_FAILURE(StartZul());
  ASSERT_NO_FATAL_FAILURE(TryEveryWayOut("no tool"));

  // A tool of the driver runs: its window gets the keys while it has the focus, and nothing else.
  ASSERT_NO_FATAL_FAILURE(StartTool());
  // Given the focus (as a pager does: a window manager may not focus a window mapped beside a
  // full-screen one), the tool has its keys; over its window the pointer is the tool's.
  Do({kXdotool, "windowactivate", ToolWindow()});
  EXPECT_TRUE(WaitUntil([&] { return KeyboardFree(); }, 15000ms)) << "the tool's window has the focus\n"
                                                                    << Describe() << zul_->Stderr();
  Do({kXdotool, "mousemove", "--window", ToolWindow(), "20", "20"});
  EXPECT_TRUE(WaitUntil([&] { return PointerFree(); }, 15000ms))
      << "the pointer over the tool's window " << ToolWindow() << ": " << Run({kXdotool, "getmouselocation"}) << "\n"
      << Describe() << zul_->Stderr();
  // A click in the exam, where it has no control, gives it the focus back, and with it the keyboard
  // and the pointer.
  ASSERT_NO_FATAL_FAILURE(FindPlaceInExam());
  Do({kXdotool, "mousemove", std::to_string(inExam_.x), std::to_string(inExam_.y), "click", "1"});
  ASSERT_TRUE(WaitUntil([&] { return ExamInFront() && InputHeldByAnother(); }, 15000ms)) << Describe();
  ASSERT_NO_FATAL_FAILURE(TryEveryWayOut("a tool runs"));
  // Held throughout the second after, with the tool running: looked at every 50 ms.
  const auto start = std::chrono::steady_clock::now();
  for (auto now = start; now - start < 1000ms; now = std::chrono::steady_clock::now()) {
    ASSERT_TRUE(ExamInFront() && InputHeldByAnother())
        << "let go " << std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count()
        << " ms into the second\n"
        << Describe();
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(Alive(tools_.front())) << "the tool runs on";

  EXPECT_EQ(Count("ProctorShutdown|endexam|ExamEnd"), 0u) << Matching("ProctorShutdown|endexam|ExamEnd");
  EXPECT_FALSE(zul_->Wait(0ms).has_value());
  std::printf("slowest return to the front (%s): %lld ms\n", GetParam().c_str(),
              static_cast<long long>(slowest_.count()));
}

// Another client takes the exam window out of its window manager's frame into a window of its own
// and keeps it there (its connection stays open): a window it never shows, and one it shows in a
// corner. The exam comes back in front holding the input, and typing does not reach the terminal.
TEST_P(DesktopWayOut, AWindowTakenByAnotherClientComesBack) {
  ASSERT_NO_FATAL_FAILURE(StartZul());
  const auto exam = static_cast<xcb_window_t>(std::strtoul(examId_.c_str(), nullptr, 10));
  struct Case {
    const char* what;
    bool shown;
  };
  for (const Case& c : {Case{"a window never shown", false}, Case{"a window shown in a corner", true}}) {
    XConnection holder;
    const xcb_window_t hold = xcb_generate_id(holder.c);
    xcb_create_window(holder.c, XCB_COPY_FROM_PARENT, hold, holder.root, 0, 0, 100, 100, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
    if (c.shown) xcb_map_window(holder.c, hold);
    xcb_reparent_window(holder.c, exam, hold, 0, 0);
    free(xcb_get_input_focus_reply(holder.c, xcb_get_input_focus(holder.c), nullptr));  // done
    ASSERT_NO_FATAL_FAILURE(Do({kWmctrl, "-a", "other-terminal"}));
    ASSERT_NO_FATAL_FAILURE(ExpectExamHolds(std::string("taken into ") + c.what + " of another client (" +
                                            GetParam() + ")"));
  }
  EXPECT_FALSE(zul_->Wait(0ms).has_value()) << zul_->Stderr();
}

INSTANTIATE_TEST_SUITE_P(WindowManager, DesktopWayOut, ::testing::Values("openbox", "fluxbox", "icewm"),
                         [](const auto& info) { return info.param; });

// The ends of a locked exam and the window manager's own end, under openbox and two desktops'
// window managers (xfwm4, metacity).
class DesktopEnds : public DesktopWayOut {};

// The exam window destroyed by another client, and the driver's display connection ended by the X
// server (xkill): a failure, said and recorded, the tool ended, and the exam continues on the same
// command line. Whatever the window manager does with the window meanwhile (requests of the
// driver's on the window that has gone fail), the end is the same.
TEST_P(DesktopEnds, AWindowDestroyedFromOutsideEndsTheDriverAsAFailure) {
  struct Case {
    const char* what;
    std::vector<std::string> argv;
    const char* said;
    bool tool;  // a tool of the driver runs
  };
  const char* const destroyed = "the exam window was destroyed from outside";
  for (const Case& c : {Case{"windowclose", {kXdotool, "windowclose"}, destroyed, false},
                        Case{"windowclose-tool", {kXdotool, "windowclose"}, destroyed, true},
                        Case{"xkill", {kXkill, "-id"}, "the connection to the display was lost", true}}) {
    SCOPED_TRACE(c.what);
    log_ = dir_.Path() + c.what + ".log";
    ASSERT_NO_FATAL_FAILURE(StartZul());
    tools_.clear();
    if (c.tool) {
      ASSERT_NO_FATAL_FAILURE(StartTool());
    }
    const size_t errors = Count("<ERROR");
    const size_t restarts = Count("<ExamRestart type=\"block\"/>");
    std::vector<std::string> argv = c.argv;
    argv.push_back(ExamWindow());
    Do(argv);
    const std::optional<int> code = zul_->Wait(30000ms);
    ASSERT_TRUE(code.has_value()) << zul_->Stderr();
    EXPECT_EQ(*code, kExitWindowLost) << zul_->Stderr();
    EXPECT_NE(zul_->Stderr().find(std::string("ZUL: ") + c.said), std::string::npos) << zul_->Stderr();
    EXPECT_EQ(Count("<ERROR"), errors + 1) << Matching("<ERROR");
    if (c.tool) {
      EXPECT_TRUE(WaitUntil([&] { return !Alive(tools_.front()); }, 5000ms)) << "the tool outlived the driver";
    }

    zul_ = std::make_unique<ChildProcess>(argv_, env_);
    ASSERT_TRUE(zul_->Started()) << zul_->StartError();
    ASSERT_TRUE(WaitUntil([&] { return Count("<ExamRestart type=\"block\"/>") > restarts; }, 60000ms))
        << zul_->Stderr();
    ASSERT_TRUE(WaitUntil([&] { return ExamInFront() && InputHeldByAnother(); }, 20000ms)) << zul_->Stderr();
    zul_->Terminate();
  }
}

// The window manager killed while the exam is locked: the windows it held are its no longer, and
// the terminal may be stacked above the exam. The exam stays in front holding the input, and so
// it does when the terminal is raised above it then (there is no window manager to refuse it).
TEST_P(DesktopEnds, WithTheWindowManagerKilledNoWindowShowsAboveTheExam) {
  ASSERT_NO_FATAL_FAILURE(StartZul());
  const pid_t wm = wm_->Pid();
  wm_->Kill();
  ASSERT_FALSE(Alive(wm));
  ASSERT_FALSE(WindowManagerRuns());
  const std::string what = "the window manager killed (" + GetParam() + ")";
  ASSERT_NO_FATAL_FAILURE(ExpectExamHolds(what));
  const xcb_window_t terminal =
      TopLevelOf(static_cast<xcb_window_t>(std::strtoul(terminalWindow_.c_str(), nullptr, 10)));
  for (int round = 0; round < 3; ++round) {
    XConnection raiser;
    const uint32_t above = XCB_STACK_MODE_ABOVE;
    xcb_configure_window(raiser.c, terminal, XCB_CONFIG_WINDOW_STACK_MODE, &above);
    free(xcb_get_input_focus_reply(raiser.c, xcb_get_input_focus(raiser.c), nullptr));  // done
    ASSERT_NO_FATAL_FAILURE(ExpectExamHolds("the terminal raised, " + what));
  }
  EXPECT_FALSE(zul_->Wait(0ms).has_value()) << zul_->Stderr();
}

// A tool the driver starts, under window managers that keep a focused window above a full-screen
// one.
class DesktopTool : public DesktopWayOut {
 protected:
  // The top-level window (or frame) of the window that has the focus; 0 for none.
  xcb_window_t FocusTopLevel() {
    XConnection x11;
    auto* focus = xcb_get_input_focus_reply(x11.c, xcb_get_input_focus(x11.c), nullptr);
    const xcb_window_t window = focus ? focus->focus : 0;
    free(focus);
    return window > 1 ? TopLevelOf(window) : 0;  // not None, not PointerRoot
  }
  // The window's picture as the X server has it; empty when it cannot be had.
  std::string PictureOf(xcb_window_t window) {
    XConnection x11;
    std::string picture;
    auto* geometry = xcb_get_geometry_reply(x11.c, xcb_get_geometry(x11.c, window), nullptr);
    if (!geometry) return picture;
    auto* image = xcb_get_image_reply(
        x11.c, xcb_get_image(x11.c, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0, geometry->width, geometry->height, ~0u),
        nullptr);
    if (image)
      picture.assign(reinterpret_cast<const char*>(xcb_get_image_data(image)), xcb_get_image_data_length(image));
    free(image);
    free(geometry);
    return picture;
  }
  // Whether the keys typed now reach the tool: a calculator shows the digits typed, so its window
  // changes (once it has settled: a window drawn anew for the focus it got changes too).
  bool KeysReach(xcb_window_t window, const std::string& keys) {
    std::string before = PictureOf(window);
    for (int i = 0; i < 20; ++i) {
      std::this_thread::sleep_for(250ms);
      std::string now = PictureOf(window);
      if (now == before) break;
      before = std::move(now);
    }
    if (before.empty()) return false;
    Do({kXdotool, "type", "--delay", "40", keys});
    return WaitUntil([&] { return PictureOf(window) != before; }, 5000ms);
  }
};

// Each tool, started from the page: the driver brings its window in front with the focus (no
// window manager is asked by the test), the exam lets the keyboard go, and the keys typed reach
// the tool. Closed by the candidate through the window manager, the tool ends and the exam is in
// front again holding the input, and what is typed then does not reach the terminal.
TEST_P(DesktopTool, AToolComesInFrontWithTheFocusAndGivesItBackWhenClosed) {
  if (!fs::exists(kGalculator)) GTEST_SKIP() << kGalculator << " is not installed";
  ASSERT_NO_FATAL_FAILURE(StartZul());
  for (const Tool& tool : kTools) {
    const std::string what = std::string(tool.name) + " (" + GetParam() + ")";
    ASSERT_NO_FATAL_FAILURE(StartTool(tool)) << what;
    const std::string window = ToolWindow(tool);
    // Its window manager's frame, or the window itself: asked each time, as the frame comes later.
    const auto inFront = [&] {
      const xcb_window_t top = TopLevelOf(static_cast<xcb_window_t>(std::strtoul(window.c_str(), nullptr, 10)));
      const Box box = BoxOf(top);
      return FocusTopLevel() == top && box.width > 0 && TopWindowAt(box.x + box.width / 2, box.y + box.height / 2) == top;
    };
    EXPECT_TRUE(WaitUntil([&] { return inFront() && KeyboardFree(); }, 15000ms))
        << what << ": the tool's window is not in front with the focus\n"
        << Describe() << zul_->Stderr();
    EXPECT_TRUE(KeysReach(static_cast<xcb_window_t>(std::strtoul(window.c_str(), nullptr, 10)), "12"))
        << what << ": the keys typed did not reach the tool\n"
        << Describe();
    EXPECT_TRUE(inFront()) << what << ": the tool lost the front\n" << Describe();
    // Closed as the candidate closes it: through the window manager.
    Do({kWmctrl, "-i", "-c", window});
    EXPECT_TRUE(WaitUntil([&] { return std::none_of(tools_.begin(), tools_.end(), Alive); }, 15000ms))
        << what << ": the tool did not end when closed";
    ASSERT_NO_FATAL_FAILURE(ExpectExamHolds(what + " closed"));
  }
  EXPECT_FALSE(zul_->Wait(0ms).has_value()) << zul_->Stderr();
}

INSTANTIATE_TEST_SUITE_P(WindowManager, DesktopEnds, ::testing::Values("openbox", "xfwm4", "metacity"),
                         [](const auto& info) { return info.param; });

INSTANTIATE_TEST_SUITE_P(WindowManager, DesktopTool,
                         ::testing::Values("openbox", "xfwm4", "metacity"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace zul::test
