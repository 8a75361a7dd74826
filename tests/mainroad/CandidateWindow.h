#pragma once
// The candidate at the real window: the real ZUL under X with WebKitGTK and the sample pool's
// pages (which say where their controls are, see where.js), keys and clicks from xdotool, what
// was stored read from the outcome log.
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Harness.h"
#include "Screen.h"
#include "TestSupport.h"

namespace zul::test {

using namespace std::chrono_literals;

inline const std::string kXdotool = "/usr/bin/xdotool";

// A definition: its settings (notes on or off), then blocks of the items M1001, M1004 (free
// text) and M1003, and a tool in the bar. The last block has its own time; a short day allows
// no break (the day's time counts the break's in).
inline std::string Definition(bool notes, int blocks, int blockSeconds, int daySeconds, int idleSeconds) {
  std::string d = R"(<?xml version="1.0" encoding="UTF-8"?>
<ExamMap id="WORK" authcode="">
  <StartupParameters envHres="" envVres="" envNumColors=""/>
  <Settings>
    <IdleTimer value=")" + std::to_string(idleSeconds) + R"("/>
    <WarningTimer value="2"/>
    <FunctionToggle allowStrikeout="false" allowLabValues="false" allowAnnotate=")" +
                  std::string(notes ? "true" : "false") + R"(" allowMark="true"
        allowCalculator="false" allowHelp="false"/>
  </Settings>
  <Applications>
    <Application id="NOTES" name="Notes" path="/bin/true" waitForComplete="false" hosted="false">
      <ReturnCodes><Code value="0"/></ReturnCodes>
    </Application>
  </Applications>
  <Days>
    <Day number="1" time=")" + std::to_string(daySeconds) + R"(" allocatedBreakTime=")" +
       std::string(daySeconds < 60 ? "0" : "1800") + R"(" istimed="true">
      <Blocks>
)";
  for (int b = 1; b <= blocks; ++b)
    d += "        <Block id=\"B" + std::to_string(b) + "\" caption=\"Block\" time=\"" +
         std::to_string(b == blocks ? blockSeconds : 1800) +
         "\" istimed=\"true\"><Contents><Medley id=\"M1001\"/><Medley id=\"M1004\"/><Medley id=\"M1003\"/>"
         "</Contents></Block>\n";
  d += "      </Blocks>\n    </Day>\n  </Days>\n</ExamMap>\n";
  return d;
}

// The controls are clicked where the page says they are (where.js); the answer's left edge, for
// its focus ring, is read off the 1280 x 1024 window.
constexpr int kRingX = 155, kRingY = 400, kRingW = 30;

class CandidateWork : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(kXdotool)) GTEST_SKIP() << "xdotool is not installed";
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
    std::string error;
    pool_ = PoolThatSaysWhere(dir_.Path(), error);
    ASSERT_FALSE(pool_.empty()) << error;
  }
  void TearDown() override { Stop(); }

  void Start(const std::string& definition) {
    Stop();
    const std::string build = EnvDir("ZUL_BUILD_DIR");
    log_ = dir_.Path() + "outcome" + std::to_string(++runs_) + ".log";
    const std::string map = dir_.Write("Work" + std::to_string(runs_) + ".xml", definition);
    port_ = FreeLoopbackPort();
    Environment env = CurrentEnvironment();
    env["ZUL_SETTINGS"] = build + "/content/zul.conf";
    env["WEBKIT_DISABLE_COMPOSITING_MODE"] = "1";
    zul_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{build + "/driver/ZUL", "-m", map, "-e", pool_,
                                 "-i" + std::to_string(port_ - 80), "-NODWL", "-l", log_},
        env);
    ASSERT_TRUE(zul_->Started()) << zul_->StartError();
  }
  void Stop() {
    if (zul_) zul_->Terminate();
    zul_.reset();
  }

  void Xdo(std::vector<std::string> args) {
    args.insert(args.begin(), kXdotool);
    RunResult r = RunProgram(args, CurrentEnvironment(), 30000ms);
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }
  // Types text at 12 ms a key and, with no pause, does what follows.
  void TypeThen(const std::string& text, const std::vector<std::string>& then) {
    std::vector<std::string> args = {"type", "--delay", "12", "--terminator", "@END@", text, "@END@"};
    args.insert(args.end(), then.begin(), then.end());
    Xdo(args);
  }
  template <typename Shown>
  void WaitForScreen(Shown shown, const char* failure) {
    test::WaitForScreen(shown, failure, zul_->Stderr(), 5ms);
  }
  // Where the page says its control of that name is (see WaitForSpot), at record index from or
  // later, once it says so.
  Spot At(const std::string& name, size_t from = 0) {
    const std::optional<Spot> at = WaitForSpot(log_, name, from);
    EXPECT_TRUE(at.has_value()) << "the page never said where " << name << " is\n" << zul_->Stderr();
    return at.value_or(Spot{});
  }
  std::vector<std::string> Click(const std::string& name, size_t from = 0) { return ClickAt(At(name, from)); }
  // Whether the page last said that its note box is open.
  bool NoteBoxShown() {
    const std::optional<std::string> last = WaitForWhere(log_, 0, [](const std::string&) { return true; });
    return last && SpotIn(*last, "noteSave");
  }
  // Whether the screen shows the focus ring along the answer's left edge.
  static bool FocusRing() { return FocusRingAlong(kRingX, kRingY, kRingW); }
  // Clicks into the answer, and returns once it has the focus (keys sent with the click could
  // reach the page before it); what it holds is selected, so that typing replaces it.
  void IntoTheAnswer() {
    ASSERT_NO_FATAL_FAILURE(WaitForScreen([] { return !FocusRing(); }, "the answer kept the focus"));
    Xdo(Click("ft_[A-Za-z0-9_]+"));
    ASSERT_NO_FATAL_FAILURE(WaitForScreen([] { return FocusRing(); }, "the answer never had the focus"));
    Xdo({"key", "ctrl+a"});
  }

  // The item page at that display index, in that block, on the screen (reported once shown).
  static LogPick ItemShown(int displayIndex, int blockIndex) {
    return [=](const LogView& log, size_t i) {
      return log.Name(i) == "StatusCommand" && log.Attr(i, "name") == "item_loaded" &&
             log.Attr(i, "blockIndex") == std::to_string(blockIndex) &&
             log.Attr(i, "displayIndex") == std::to_string(displayIndex);
    };
  }
  // Waits for a record that pick accepts, at index from or later; its index, or npos.
  size_t WaitRecord(const LogPick& pick, size_t from, std::chrono::milliseconds limit = 20000ms) {
    return WaitForRecord(log_, pick, from, limit, 20ms);
  }
  void Await(const LogPick& pick, size_t from, const char* what) {
    ASSERT_NE(WaitRecord(pick, from), std::string::npos) << what << "\n" << zul_->Stderr();
  }
  size_t Records() { return RecordCount(log_); }
  // Goes to the item at that display index of the block with Alt+N or Alt+P, from the one shown.
  void Turn(const char* key, int displayIndex, int blockIndex) {
    const size_t from = Records();
    Xdo({"key", key});
    Await(ItemShown(displayIndex, blockIndex), from, "the item never showed");
  }

  // The free-text answer of the last ItemAnswer record before index at; nullopt when none.
  std::optional<std::string> AnswerBefore(size_t at) { return FreeTextAnswerBefore(log_, at); }
  // Every note recorded, in order: the item it names and its text.
  std::vector<std::pair<std::string, std::string>> Notes() {
    LogView log(FileText(log_));
    std::vector<std::pair<std::string, std::string>> notes;
    for (size_t i : log.Find("AnnotateItem")) notes.emplace_back(log.Attr(i, "name"), log.Text(i));
    return notes;
  }

  TempDir dir_;
  std::string log_, pool_;
  int runs_ = 0, port_ = 0;
  std::unique_ptr<ChildProcess> zul_;
};

}  // namespace zul::test
