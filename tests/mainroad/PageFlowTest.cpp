// A candidate who types an answer and leaves the page at once, in the real window: the real ZUL
// under X with WebKitGTK and the sample pool's pages, keys and clicks from xdotool. Every way of
// leaving sends the typed text first and waits for the driver's reply, so the stored answer is
// the typed text to its last character, and no way of leaving ends on the error page.
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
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

// Three items in a long block (the free-text item M1004 in the middle, so that both Next and
// Previous lead somewhere), a tool, and a 12-second block with the free-text item alone.
const char* const kDefinition = R"(<?xml version="1.0" encoding="UTF-8"?>
<ExamMap id="PAGEFLOW" authcode="">
  <StartupParameters envHres="" envVres="" envNumColors=""/>
  <Settings>
    <IdleTimer value="900"/>
    <WarningTimer value="2"/>
    <FunctionToggle allowStrikeout="false" allowLabValues="false" allowAnnotate="false" allowMark="true"
        allowCalculator="false" allowHelp="false"/>
  </Settings>
  <Applications>
    <Application id="NOTES" name="Notes" path="/bin/true" waitForComplete="false" hosted="false">
      <ReturnCodes><Code value="0"/></ReturnCodes>
    </Application>
  </Applications>
  <Days>
    <Day number="1" time="7200" allocatedBreakTime="1800" istimed="true">
      <Blocks>
        <Block id="B1" caption="Typing" time="1800" istimed="true">
          <Contents>
            <Medley id="M1001"/>
            <Medley id="M1004"/>
            <Medley id="M1003"/>
          </Contents>
        </Block>
        <Block id="B2" caption="Typing against the clock" time="12" istimed="true">
          <Contents>
            <Medley id="M1004"/>
          </Contents>
        </Block>
      </Blocks>
    </Day>
  </Days>
</ExamMap>
)";

// The controls are clicked where the page says they are (where.js); what the screen shows is read
// in regions of the 1280 x 1024 window. Under the answer: the count of its characters (lower on a marked page), and its left edge.
constexpr int kCountX = 170, kCountY = 495, kCountW = 280, kCountH = 85;
constexpr int kRingX = 155, kRingY = 400, kRingW = 30;

class PageFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(kXdotool)) GTEST_SKIP() << "xdotool is not installed";
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
    const std::string build = EnvDir("ZUL_BUILD_DIR");
    log_ = dir_.Path() + "outcome.log";
    const std::string definition = dir_.Write("PageFlow.xml", kDefinition);
    std::string error;
    const std::string pool = PoolThatSaysWhere(dir_.Path(), error);
    ASSERT_FALSE(pool.empty()) << error;
    const int port = FreeLoopbackPort();
    Environment env = CurrentEnvironment();
    env["ZUL_SETTINGS"] = build + "/content/zul.conf";
    env["WEBKIT_DISABLE_COMPOSITING_MODE"] = "1";
    zul_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{build + "/driver/ZUL", "-m", definition, "-e", pool,
                                 "-i" + std::to_string(port - 80), "-NODWL", "-l", log_},
        env);
    ASSERT_TRUE(zul_->Started()) << zul_->StartError();
  }
  void TearDown() override {
    if (zul_) zul_->Terminate();
  }

  void Xdo(std::vector<std::string> args) {
    args.insert(args.begin(), kXdotool);
    RunResult r = RunProgram(args, CurrentEnvironment(), 10000ms);
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }
  // Where the page says its control of that name is (see WaitForSpot), once it says so.
  Spot At(const std::string& name, size_t from = 0) {
    const std::optional<Spot> at = WaitForSpot(log_, name, from);
    EXPECT_TRUE(at.has_value()) << "the page never said where " << name << " is\n" << zul_->Stderr();
    return at.value_or(Spot{});
  }
  // The text as key names, then the way of leaving. The engine passes keys and clicks to the page
  // in two queues of their own, so a click sent right after the last key can reach the page
  // before it. The last key therefore goes alone, once the page's own pause has sent the rest
  // (the whole of it is in the page), and the way of leaving follows as soon as the page counts
  // the last character: before that pause could send the whole text in its stead, which the log
  // shows (the whole text recorded before the page was left).
  // A way of leaving that asks first is confirmed (confirm: the keys that answer it) once the page
  // says where its question's buttons are: keys sent with the click could reach the page before
  // the click.
  void TypeThen(const std::string& text, const std::vector<std::string>& then,
                const std::vector<std::string>& confirm) {
    std::vector<std::string> keys = {"key", "--delay", "25"};
    for (char c : text) keys.push_back(c == ' ' ? "space" : std::string(1, c));
    const std::string last = keys.back();
    keys.pop_back();
    Xdo(keys);
    const std::string rest = text.substr(0, text.size() - 1);
    ASSERT_NE(WaitRecord([&](const LogView& log, size_t i) { return FreeTextAnswer(log, i) == rest; }, Records()),
              std::string::npos)
        << "the page never sent the text before its last character; the last sent: "
        << AnswerBefore(Records()).value_or("(none)") << "\n" << zul_->Stderr();
    const std::string counted = Pixels(kCountX, kCountY, kCountW, kCountH);
    Xdo({"key", last});
    ASSERT_NO_FATAL_FAILURE(WaitForScreen([&] { return Pixels(kCountX, kCountY, kCountW, kCountH) != counted; },
                                          "the page never counted the last character"));
    size_t leaving = Records();
    Xdo(then);
    if (!confirm.empty()) {
      ASSERT_TRUE(WaitForSpot(log_, "confirmEndNo", leaving).has_value())
          << "the page never asked to confirm\n" << zul_->Stderr();
      leaving = Records();
      Xdo(confirm);
    }
    // Leaving sent the whole text only when the page's own pause had not sent it before the page
    // was left: else the run proves nothing. A question asked first can take longer than that
    // pause on a loaded machine; there the whole text stored is all that can be known.
    const size_t whole = WaitRecord([&](const LogView& log, size_t i) { return FreeTextAnswer(log, i) == text; }, 0);
    ASSERT_NE(whole, std::string::npos) << "the whole text was never sent\n" << zul_->Stderr();
    if (confirm.empty()) EXPECT_GE(whole, leaving) << "the page's own pause sent the text before the page was left";
    else if (whole < leaving) std::printf("the page's own pause sent the text while the page asked to confirm\n");
  }
  // Clicks into the answer, and returns once it has the focus (its ring on the screen): keys sent
  // with the click could reach the page before it. The ring tells only once the screen no longer
  // shows the ring from before, when the button of the last way of leaving took the focus.
  void FocusTheAnswer() {
    ASSERT_NO_FATAL_FAILURE(WaitForScreen([] { return !FocusRing(); }, "the answer kept the focus"));
    Xdo(ClickAt(At("ft_[A-Za-z0-9_]+")));
    ASSERT_NO_FATAL_FAILURE(WaitForScreen([] { return FocusRing(); }, "the answer never had the focus"));
  }
  // Selects what the answer holds, so that typing replaces it.
  void IntoTheAnswer() {
    ASSERT_NO_FATAL_FAILURE(FocusTheAnswer());
    Xdo({"key", "ctrl+a"});
  }
  static std::string Pixels(int x, int y, int w, int h) { return ScreenPixels(x, y, w, h); }
  // Whether the screen shows the focus ring along the answer's left edge.
  static bool FocusRing() { return FocusRingAlong(kRingX, kRingY, kRingW); }
  template <typename Shown>
  void WaitForScreen(Shown shown, const char* failure) {
    test::WaitForScreen(shown, failure, zul_->Stderr(), std::chrono::milliseconds(5));
  }

  size_t Count(const std::string& pattern) { return CountRecords(log_, pattern); }
  bool WaitFor(const std::string& pattern, size_t n = 1, std::chrono::milliseconds limit = 15000ms) {
    return WaitForRecords(log_, pattern, n, limit);
  }
  // Waits for the next showing of the item page at that display index (item_loaded is reported
  // once the item is on the screen).
  void Shown(int displayIndex, const std::string& blockIndex = "0") {
    const std::string pattern = "<StatusCommand name=\"item_loaded\"[^>]*blockIndex=\"" + blockIndex +
                                "\"[^>]*displayIndex=\"" + std::to_string(displayIndex) + "\"";
    ASSERT_TRUE(WaitFor(pattern, ++shown_[pattern])) << zul_->Stderr();
  }

  // Waits for a record that pick accepts, at index from or later; its index, or npos.
  size_t WaitRecord(const LogPick& pick, size_t from, std::chrono::milliseconds limit = 15000ms) {
    return WaitForRecord(log_, pick, from, limit);
  }
  // The free-text answer of the last ItemAnswer record before index at; nullopt when none.
  std::optional<std::string> AnswerBefore(size_t at) { return FreeTextAnswerBefore(log_, at); }
  size_t Records() { return RecordCount(log_); }

  TempDir dir_;
  std::string log_;
  std::map<std::string, size_t> shown_;
  std::unique_ptr<ChildProcess> zul_;
};

TEST_F(PageFlow, EveryWayOfLeavingSendsTheTypedAnswerFirst) {
  Shown(1);
  Xdo({"key", "alt+n"});
  Shown(2);

  struct Way {
    const char* what;
    std::string leave;                                  // the control clicked right after the last key
    std::vector<std::string> confirm;                   // keys that confirm it in the page, if it asks
    LogPick record;                                     // the record of leaving
    std::function<void(size_t)> back;                   // back to the item page of M1004, from it
  };
  const Way ways[] = {
      {"Next", "btnNext", {}, Record("NavigateCommand", "next"),
       [&](size_t) {
         Shown(3);
         Xdo({"key", "alt+p"});
         Shown(2);
       }},
      {"Previous", "btnPrev", {}, Record("NavigateCommand", "prev"),
       [&](size_t) {
         Shown(1);
         Xdo({"key", "alt+n"});
         Shown(2);
       }},
      {"Mark (the page is shown again)", "btnMark", {}, Record("StatusCommand", "mark"), [&](size_t) { Shown(2); }},
      {"a tool", "t_Notes", {},
       Record("NavigateCommand", "launch_tool"), [](size_t) {}},
      {"Review, and its link back to the item", "btnReview", {}, Record("ItemReview"),
       [&](size_t left) {
         Xdo(ClickAt(At("t_2", left)));  // the review's link to item 2
         Shown(2);
       }},
      {"End block, confirmed in the page",
       "btnEnd", {"key", "shift+Tab", "Return"},
       [](const LogView& log, size_t i) { return log.Name(i) == "ExamBlock" && log.Attr(i, "cmd") == "end"; },
       [&](size_t left) { At("t_Go_on", left); }},
  };
  int n = 0;
  for (const Way& way : ways) {
    SCOPED_TRACE(way.what);
    const std::string typed = "typed " + std::to_string(++n) + " fast";
    const size_t from = Records();
    ASSERT_NO_FATAL_FAILURE(IntoTheAnswer());
    ASSERT_NO_FATAL_FAILURE(TypeThen(typed, ClickAt(At(way.leave)), way.confirm));
    const size_t left = WaitRecord(way.record, from);
    ASSERT_NE(left, std::string::npos) << "the page was left\n" << zul_->Stderr();
    EXPECT_EQ(AnswerBefore(left), typed) << "the answer was stored, whole, before the page was left";
    way.back(left);
  }

  // "Go on" from the end of the block opens the 12-second block, whose time runs out while the
  // candidate types without a pause: the page ends the block, after sending the text.
  Xdo({"key", "Return"});
  Shown(1, "1");
  const size_t from = Records();
  ASSERT_NO_FATAL_FAILURE(FocusTheAnswer());
  std::string typed;
  for (int i = 0; i < 90; ++i) typed += "abcdefghij";  // more than the block's time lets one type
  std::vector<std::string> typing = {kXdotool, "type", "--delay", "40", typed};
  ChildProcess typist(typing, CurrentEnvironment());
  const size_t ended = WaitRecord(Record("ExamBlock"), from, 30000ms);
  typist.Terminate();
  ASSERT_NE(ended, std::string::npos) << zul_->Stderr();
  // Without a pause the page's own timer never sends: only leaving did.
  std::optional<std::string> answer = AnswerBefore(ended);
  ASSERT_TRUE(answer.has_value()) << "the text typed until the block ended was sent before it ended";
  EXPECT_FALSE(answer->empty());
  EXPECT_EQ(typed.compare(0, answer->size(), *answer), 0) << *answer;

  LogView log(FileText(log_));
  ASSERT_TRUE(log.Parses());
  EXPECT_TRUE(log.Find("ERROR").empty()) << log.Text(log.Find("ERROR").front());
  EXPECT_TRUE(log.Find("NavigationError").empty());
}

}  // namespace
}  // namespace zul::test
