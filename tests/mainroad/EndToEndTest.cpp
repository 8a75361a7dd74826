// A whole exam day in the real window: the real ZUL under X with WebKitGTK and the sample pool,
// a candidate who uses keys and the mouse (xdotool), from "startexam" to the end-of-session page.
// Afterwards the outcome log parses as one document and holds what the day must have written.
// A screenshot of a question page is kept under the build folder.
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>

#include "Harness.h"
#include "Screen.h"
#include "TestSupport.h"

namespace zul::test {
namespace {

using namespace std::chrono_literals;

const std::string kXdotool = "/usr/bin/xdotool";

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(kXdotool)) GTEST_SKIP() << "xdotool is not installed";
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
    build_ = EnvDir("ZUL_BUILD_DIR");
    log_ = dir_.Path() + "outcome.log";
    port_ = FreeLoopbackPort();
    std::string error;
    const std::string pool = PoolThatSaysWhere(dir_.Path(), error);
    ASSERT_FALSE(pool.empty()) << error;
    Environment env = CurrentEnvironment();
    env["ZUL_SETTINGS"] = build_ + "/content/zul.conf";
    env["WEBKIT_DISABLE_COMPOSITING_MODE"] = "1";
    zul_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{build_ + "/driver/ZUL", "-m", build_ + "/content/SampleExam.xml", "-e",
                                 pool, "-i" + std::to_string(port_ - 80), "-NODWL", "-l", log_},
        env);
    ASSERT_TRUE(zul_->Started()) << zul_->StartError();
  }
  void TearDown() override {
    if (zul_) zul_->Terminate();
  }

  void Xdo(std::vector<std::string> args) {
    args.insert(args.begin(), kXdotool);
    RunResult r = RunProgram(args, CurrentEnvironment(), 5000ms);
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }
  void Key(const std::string& keys) { Xdo({"key", "--delay", "40", keys}); }
  void Type(const std::string& text) { Xdo({"type", "--delay", "40", text}); }
  void Click(int x, int y, int button = 1) {
    Xdo({"mousemove", std::to_string(x), std::to_string(y), "click", std::to_string(button)});
  }

  // The number of records whose text matches the pattern.
  size_t Count(const std::string& pattern) { return CountRecords(log_, pattern); }
  // Waits until at least n records match.
  bool WaitFor(const std::string& pattern, size_t n = 1, std::chrono::milliseconds limit = 15000ms) {
    return WaitForRecords(log_, pattern, n, limit);
  }
  // The browser's first page load (the engine's start, its fonts) is the slow step on a busy
  // machine: each step waits for its own event, the limits only end a run that is stuck.
  bool WaitForFirstBlock() {
    return zul_->WaitForOutput("ZUL: start page ", 30000ms, true) && WaitFor("<StartExam/>", 1, 90000ms) &&
           WaitFor("<ExamBlock cmd=\"open\" id=\"D1B1\"");
  }
  static std::array<int, 3> Dot(int x, int y) { return ScreenDot(x, y); }
  static std::string Pixels(int x, int y, int w, int h) { return ScreenPixels(x, y, w, h); }
  // Whether the screen shows the colour of a focus ring at x, y.
  static bool FocusRingAt(int x, int y) {
    const auto p = Dot(x, y);
    return p[0] > 200 && p[1] > 150 && p[2] < 120;
  }
  // Whether the screen shows the selection's background at x, y.
  static bool SelectionAt(int x, int y) {
    const auto p = Dot(x, y);
    return p[2] > 200 && p[2] > p[0] + 30 && p[0] < 230;
  }
  // Whether the screen shows the grey frame of a notice or an option at x, y.
  static bool FrameAt(int x, int y) {
    const auto p = Dot(x, y);
    return p[0] > 190 && p[0] < 230 && p[2] > p[0];
  }
  // Whether the screen shows the red of a page's warnings (the "Marked for review" flag) in a region.
  static bool RedIn(int x, int y, int w, int h) {
    const std::string pixels = Pixels(x, y, w, h);
    for (size_t i = 0; i + 2 < pixels.size(); i += 3)
      if (uint8_t(pixels[i]) > 150 && uint8_t(pixels[i + 1]) < 80 && uint8_t(pixels[i + 2]) < 80) return true;
    return false;
  }
  template <typename Shown>
  void WaitForScreen(Shown shown, const char* failure) {
    test::WaitForScreen(shown, failure, zul_->Stderr());
  }
  // Where the page says its control of that name is (where.js), at record index from or later.
  Spot At(const std::string& name, size_t from = 0) {
    const std::optional<Spot> at = WaitForSpot(log_, name, from);
    EXPECT_TRUE(at.has_value()) << "the page never said where " << name << " is\n" << zul_->Stderr();
    return at.value_or(Spot{});
  }
  // Ends the block with the bottom bar's button and confirms it in the page once the page shows
  // its question: keys sent with the click could reach the page before it. The question is known
  // by the page's word, not by the screen above the button, where the button's tip shows too.
  void EndBlock() {
    const Spot end = At("btnEnd");
    const size_t from = RecordCount(log_);
    Xdo(ClickAt(end));
    ASSERT_TRUE(WaitForSpot(log_, "confirmEndNo", from).has_value())
        << "the page never asked to confirm the end of the block\n" << zul_->Stderr();
    Key("shift+Tab");
    Key("Return");
  }
  // Types the identity code once the identity check's number field has the focus on the screen
  // (its focus ring along the whole top edge of the field): keys typed before that would reach
  // the page before it, or only part of the number the field, and a refused number is an ERROR.
  void Unlock(size_t unlocksBefore) {
    ASSERT_NO_FATAL_FAILURE(WaitForScreen([] { return FocusRingAt(400, 337) && FocusRingAt(900, 337); },
                                          "the identity check's field never had the focus"));
    Type("4321");
    Key("Return");
    ASSERT_TRUE(WaitFor("<ExamUnlocked ", unlocksBefore + 1)) << "the identity check did not pass\n" << zul_->Stderr();
  }
  void Screenshot(const std::string& name) {
    GdkWindow* root = gdk_get_default_root_window();
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root), gdk_window_get_height(root));
    ASSERT_NE(shot, nullptr);
    const std::string dir = build_ + "/tests/mainroad/artifacts/";
    std::filesystem::create_directories(dir);
    GError* error = nullptr;
    EXPECT_TRUE(gdk_pixbuf_save(shot, (dir + name).c_str(), "png", &error, nullptr)) << (error ? error->message : "");
    if (error) g_error_free(error);
    g_object_unref(shot);
  }

  TempDir dir_;
  std::string build_, log_;
  int port_ = 0;
  std::unique_ptr<ChildProcess> zul_;
};

TEST_F(EndToEnd, ACandidateTakesTheFirstDayFromItsStartToTheEndOfTheSession) {
  // The start page is the identity check of block 1.
  ASSERT_TRUE(WaitForFirstBlock()) << zul_->Stderr();
  ASSERT_NO_FATAL_FAILURE(Unlock(0));
  ASSERT_TRUE(WaitFor("<StatusCommand name=\"item_loaded\"")) << "the first page is shown";

  // Keys: the arrow moves on, a letter answers, "s" strikes the option that has the focus.
  Key("Right");
  ASSERT_TRUE(WaitFor("<StatusCommand name=\"item_loaded\"[^>]*displayIndex=\"2\""));
  Key("c");
  ASSERT_TRUE(WaitFor("<ItemAnswer "));
  Key("s");
  ASSERT_TRUE(WaitFor("<StrikeoutItem name=\"M1001\""));
  // Mouse: the right button strikes out option E, a dragged selection is highlighted.
  Click(500, 470, 3);
  ASSERT_TRUE(WaitFor("<StrikeoutItem name=\"M1001\"", 2));
  Xdo({"mousemove", "180", "85", "mousedown", "1", "mousemove", "420", "85", "mouseup", "1"});
  // The engine draws the selection once it has taken the whole drag; the key waits for that.
  ASSERT_NO_FATAL_FAILURE(WaitForScreen([] { return SelectionAt(190, 76) && SelectionAt(400, 76); },
                                        "the dragged selection never showed"));
  Key("alt+h");
  ASSERT_TRUE(WaitFor("<HighlightItem name=\"M1001\""));
  Key("alt+m");
  ASSERT_TRUE(WaitFor("<StatusCommand name=\"mark\""));
  ASSERT_TRUE(WaitFor("<StatusCommand name=\"item_loaded\"[^>]*displayIndex=\"2\"", 2));
  ASSERT_NO_FATAL_FAILURE(WaitForScreen([] { return RedIn(170, 72, 220, 22); }, "the marked page never showed its flag"));
  Screenshot("question-page.png");

  // The review, and back to the item from it.
  const size_t pagesLoaded = Count("<StatusCommand name=\"html_loaded\""), beforeReview = RecordCount(log_);
  Key("alt+r");
  ASSERT_TRUE(WaitFor("<ItemReview "));
  const Spot back = At("t_Return_to_the_item", beforeReview);
  // Drawn is not yet ready: a click before the page's scripts have run does nothing. The page
  // reports its load once they have.
  ASSERT_TRUE(WaitFor("<StatusCommand name=\"html_loaded\"", pagesLoaded + 1));
  Xdo(ClickAt(back));
  ASSERT_TRUE(WaitFor("<NavigateCommand name=\"gotoitem\""));
  ASSERT_TRUE(WaitFor("<StatusCommand name=\"item_loaded\"[^>]*displayIndex=\"2\"", 3));

  // End of block 1, confirmed in the page; then a break, and the identity check after it.
  ASSERT_NO_FATAL_FAILURE(EndBlock());
  ASSERT_TRUE(WaitFor("<ExamBlock cmd=\"end\"  id=\"D1B1\"")) << zul_->Stderr();
  // The keys go once the control they need has the focus on the screen: the page's own focus
  // ("Go on"), Tab's ("Take a break"), then the break page's ("End the break").
  ASSERT_NO_FATAL_FAILURE(WaitForScreen([] { return FocusRingAt(380, 364) && FocusRingAt(430, 364); },
                                        "the end of the block's page never focused \"Go on\""));
  Key("Tab");
  ASSERT_NO_FATAL_FAILURE(WaitForScreen([] { return FocusRingAt(480, 364) && FocusRingAt(600, 364); },
                                        "Tab never focused \"Take a break\""));
  Key("Return");  // "Take a break"
  ASSERT_TRUE(WaitFor("<StartBreak "));
  ASSERT_NO_FATAL_FAILURE(WaitForScreen([] { return FocusRingAt(380, 364) && FocusRingAt(510, 364); },
                                        "the break page never focused \"End the break\""));
  Key("Return");  // "End the break"
  ASSERT_TRUE(WaitFor("<ExamBlock cmd=\"open\" id=\"D1B2\""));
  ASSERT_NO_FATAL_FAILURE(Unlock(1));
  ASSERT_TRUE(WaitFor("<StatusCommand name=\"item_loaded\"[^>]*itemID=\"D2002\""));

  // End of block 2, the last of the day: the please-wait page, then the end of the session.
  ASSERT_NO_FATAL_FAILURE(EndBlock());
  ASSERT_TRUE(WaitFor("<EndOfSessionDisplay", 1, 20000ms)) << zul_->Stderr();
  // The end page's notice is the first to reach down to there (the please-wait page's is short).
  ASSERT_NO_FATAL_FAILURE(WaitForScreen([] { return FrameAt(400, 561) && FrameAt(640, 561) && !FrameAt(1000, 561); },
                                        "the end of the session's page never showed"));
  Screenshot("end-of-session.png");

  // The proctor's shutdown ends the program at once (after the end page's print timer).
  HttpResponse bye = HttpGet("http://127.0.0.1:" + std::to_string(port_) + "/navigate?command=shutdown&junk=1",
                             10000ms);
  EXPECT_EQ(bye.body, "<html><body>Closing...</body></html>");
  EXPECT_EQ(zul_->Wait(10000ms), 0) << zul_->Stderr();

  LogView log(FileText(log_));
  ASSERT_TRUE(log.Parses()) << "the outcome log is one document when wrapped";
  std::vector<std::string> main;
  for (size_t i = 0; i < log.records.size(); ++i) {
    const std::string name = log.Name(i);
    if (name == "StatusCommand" || name == "NavigateCommand" || name == "ItemAnswer" || name == "StrikeoutItem" ||
        name == "HighlightItem" || name == "ItemReview" || name == "EnableDayTimer")
      continue;
    main.push_back(name == "ExamBlock" ? name + ":" + log.Attr(i, "cmd") + ":" + log.Attr(i, "id") : name);
  }
  EXPECT_EQ(main, (std::vector<std::string>{"ExamMap", "ExamLaunched", "ExamStartup", "StartExam", "DayStart",
                                            "ExamBlock:open:D1B1", "ExamUnlocked", "ExamBlock:end:D1B1",
                                            "StartBreak", "ExamBlock:open:D1B2", "ExamUnlocked",
                                            "ExamBlock:end:D1B2", "DayEnd", "EndOfSessionDisplay"}));
  EXPECT_EQ(log.Find("ItemAnswer").size(), 1u);
  EXPECT_EQ(log.Find("HighlightItem").size(), 1u);
  EXPECT_EQ(log.Find("ItemReview").size(), 1u);
  EXPECT_EQ(log.Find("EnableDayTimer").size(), 1u);
  EXPECT_TRUE(log.Find("ERROR").empty()) << log.Text(log.Find("ERROR").front());
  EXPECT_TRUE(log.Find("NavigationError").empty());
  // The struck options of the page, as the last record says.
  auto struck = log.Find("StrikeoutItem");
  EXPECT_EQ(log.Text(struck.back()), "P1_C,P1_E");
}

}  // namespace
}  // namespace zul::test
