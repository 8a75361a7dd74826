// Nothing the candidate types is lost or lands on another item, in the real window: the real ZUL
// under X with WebKitGTK and the sample pool's pages, keys and clicks from xdotool.
//  - Keys typed right before a click: the answer stored is the text typed, to its last
//    character, whichever button the click leaves by and however short the time between.
//  - The note box: every way of leaving the page saves the note typed in it, on the item it was
//    typed on, and the box never stays open over another item.
// ZUL_TYPING_ROUNDS sets the rounds of each button of the typing test (default 2; the figure
// over many rounds, with the machine loaded, comes from bench/mainroad/typing-race.sh).
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Harness.h"
#include "Screen.h"
#include "TestSupport.h"

namespace zul::test {
namespace {

using namespace std::chrono_literals;

const std::string kXdotool = "/usr/bin/xdotool";

// A definition: its settings (notes on or off), then blocks of the items M1001, M1004 (free
// text) and M1003, and a tool in the bar. The last block has its own time; a short day allows
// no break (the day's time counts the break's in).
std::string Definition(bool notes, int blocks, int blockSeconds, int daySeconds, int idleSeconds) {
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

// ---- keys typed right before a click ----

int RoundsPerButton() {
  const char* v = std::getenv("ZUL_TYPING_ROUNDS");
  const int n = v ? std::atoi(v) : 0;
  return n > 0 ? n : 2;
}

// Letters, digits, blanks and the characters markup gives a meaning to.
std::string RandomText(std::mt19937& random) {
  static const std::string kChars =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789     &<>\"'";
  std::uniform_int_distribution<size_t> length(12, 30), pick(0, kChars.size() - 1);
  std::string text;
  for (size_t n = length(random); text.size() < n;) text += kChars[pick(random)];
  return text;
}

TEST_F(CandidateWork, KeysTypedRightBeforeAClickAllReachTheAnswer) {
  const int rounds = RoundsPerButton();
  // One block for each end of a block, and one more to end on.
  ASSERT_NO_FATAL_FAILURE(Start(Definition(false, rounds + 1, 1800, 36000, 900)));
  int block = 0;
  Await(ItemShown(1, block), 0, "the first item never showed");
  ASSERT_NO_FATAL_FAILURE(Turn("alt+n", 2, block));

  struct Button {
    const char* what;
    const char* control;
    LogPick left;                // the record of leaving
    std::function<void()> back;  // back to the free-text item, from the record of leaving on
  };
  size_t left = 0;
  const Button buttons[] = {
      {"Next", "btnNext", Record("NavigateCommand", "next"),
       [&] {
         Await(ItemShown(3, block), left, "Next never showed the next item");
         Turn("alt+p", 2, block);
       }},
      {"Previous", "btnPrev", Record("NavigateCommand", "prev"),
       [&] {
         Await(ItemShown(1, block), left, "Previous never showed the item before");
         Turn("alt+n", 2, block);
       }},
      {"Mark", "btnMark", Record("StatusCommand", "mark"),
       [&] { Await(ItemShown(2, block), left, "Mark never showed the item again"); }},
      {"Review", "btnReview", Record("ItemReview"),
       [&] {
         const Spot back = At("t_Return_to_the_item", left);
         const size_t from = Records();
         Xdo(ClickAt(back));
         Await(ItemShown(2, block), from, "the review never led back to the item");
       }},
      {"End block", "btnEnd",
       [](const LogView& log, size_t i) { return log.Name(i) == "ExamBlock" && log.Attr(i, "cmd") == "end"; },
       [&] {
         ASSERT_TRUE(WaitForSpot(log_, "t_Go_on", left)) << "the end of the block never showed\n" << zul_->Stderr();
         const size_t from = Records();
         Xdo({"key", "Return"});
         ++block;
         Await(ItemShown(1, block), from, "the next block never showed");
         Turn("alt+n", 2, block);
       }},
  };

  std::random_device seed;
  const unsigned s = seed();
  std::mt19937 random(s);
  int lost = 0, total = 0;
  for (int round = 0; round < rounds; ++round) {
    for (const Button& button : buttons) {
      SCOPED_TRACE(std::string(button.what) + ", round " + std::to_string(round + 1) + ", seed " + std::to_string(s));
      const std::string text = RandomText(random);
      const size_t from = Records();
      ASSERT_NO_FATAL_FAILURE(IntoTheAnswer());
      const std::vector<std::string> click = Click(button.control);
      const size_t typed = Records();
      ASSERT_NO_FATAL_FAILURE(TypeThen(text, click));
      if (std::string(button.control) == "btnEnd") {
        // The page asks first; the keys that answer it go once it asks.
        ASSERT_TRUE(WaitForSpot(log_, "confirmEndNo", typed)) << "the page never asked\n" << zul_->Stderr();
        Xdo({"key", "shift+Tab", "Return"});
      }
      left = WaitRecord(button.left, from);
      ASSERT_NE(left, std::string::npos) << "the page was never left\n" << zul_->Stderr();
      const std::optional<std::string> stored = AnswerBefore(left);
      ++total;
      if (stored != text) {
        ++lost;
        ADD_FAILURE() << "typed \"" << text << "\", stored \"" << stored.value_or("(nothing)") << "\"";
      }
      ASSERT_NO_FATAL_FAILURE(button.back());
    }
  }
  std::printf("typing right before a click: %d of %d rounds lost characters\n", lost, total);
  EXPECT_EQ(lost, 0);
  LogView log(FileText(log_));
  EXPECT_TRUE(log.Find("ERROR").empty());
}

// ---- the note box ----

class NoteBox : public CandidateWork {
 protected:
  // Types a note in the box (opened when it is not), in place of what it holds.
  void TypeNote(const std::string& text) {
    if (!NoteBoxShown()) {
      const size_t from = Records();
      Xdo(Click("btnNote"));
      ASSERT_TRUE(WaitForSpot(log_, "noteSave", from)) << "the note box never opened\n" << zul_->Stderr();
    }
    Xdo(Click("noteText"));
    Xdo({"key", "ctrl+a"});
    Xdo({"type", "--delay", "12", text});
  }
  // Waits until the page shown since record from says where its bar is and not its note box.
  void NoteBoxGone(size_t from) {
    EXPECT_TRUE(WaitForWhere(log_, from, [](const std::string& t) { return SpotIn(t, "btnNext") && !SpotIn(t, "noteSave"); }))
        << "the note box stayed open over another item";
  }
};

TEST_F(NoteBox, EveryWayOfLeavingTheItemSavesItsNoteOnIt) {
  // The second block's time runs out while a note is typed.
  ASSERT_NO_FATAL_FAILURE(Start(Definition(true, 2, 15, 36000, 900)));
  int block = 0;
  Await(ItemShown(1, block), 0, "the first item never showed");
  ASSERT_NO_FATAL_FAILURE(Turn("alt+n", 2, block));

  struct Way {
    const char* what;
    std::function<void()> leave;
    LogPick left;                // the record of leaving
    std::function<void()> back;  // back to the free-text item (M1004), from the record of leaving on
  };
  size_t left = 0;
  const auto shown = [&](int displayIndex) { Await(ItemShown(displayIndex, block), left, "the item never showed"); };
  const Way ways[] = {
      {"Next", [&] { Xdo(Click("btnNext")); }, Record("NavigateCommand", "next"),
       [&] {
         shown(3);
         NoteBoxGone(left);
         Turn("alt+p", 2, block);
       }},
      {"Previous", [&] { Xdo(Click("btnPrev")); }, Record("NavigateCommand", "prev"),
       [&] {
         shown(1);
         NoteBoxGone(left);
         Turn("alt+n", 2, block);
       }},
      // The item is shown again, and the box stays open on it.
      {"Mark", [&] { Xdo(Click("btnMark")); }, Record("StatusCommand", "mark"), [&] { shown(2); }},
      {"a tool", [&] { Xdo(Click("t_Notes")); }, Record("NavigateCommand", "launch_tool"), [] {}},
      {"the driver asking for the page again",
       [&] { EXPECT_EQ(HttpGet("http://127.0.0.1:" + std::to_string(port_) + "/status?command=get_answer").status, 200); },
       Record("StatusCommand", "item_content"), [&] { shown(2); }},
      {"Review, and a link of the review to another item", [&] { Xdo(Click("btnReview")); },
       Record("ItemReview"),
       [&] {
         Xdo(Click("t_3", left));  // the review's link to item 3
         shown(3);
         NoteBoxGone(left);
         Turn("alt+p", 2, block);
       }},
      {"End block", [&] {
         const size_t from = Records();
         Xdo(Click("btnEnd"));
         ASSERT_TRUE(WaitForSpot(log_, "confirmEndNo", from)) << "the page never asked\n" << zul_->Stderr();
         Xdo({"key", "shift+Tab", "Return"});
       },
       [](const LogView& log, size_t i) { return log.Name(i) == "ExamBlock" && log.Attr(i, "cmd") == "end"; },
       [&] {
         ASSERT_TRUE(WaitForSpot(log_, "t_Go_on", left)) << "the end of the block never showed\n" << zul_->Stderr();
         Xdo({"key", "Return"});
         ++block;
         shown(1);
         Turn("alt+n", 2, block);
       }},
      {"the block's time running out", [] {},
       [](const LogView& log, size_t i) { return log.Name(i) == "ExamBlock" && log.Attr(i, "cmd") == "end"; }, [] {}},
  };
  std::vector<std::pair<std::string, std::string>> expected;
  int n = 0;
  for (const Way& way : ways) {
    SCOPED_TRACE(way.what);
    const std::string text = "note " + std::to_string(++n) + " <&> \"quoted\" 'too'";
    expected.emplace_back("M1004", text);
    const size_t from = Records();
    ASSERT_NO_FATAL_FAILURE(TypeNote(text));
    ASSERT_NO_FATAL_FAILURE(way.leave());
    left = WaitRecord(way.left, from);
    ASSERT_NE(left, std::string::npos) << "the item was never left\n" << zul_->Stderr();
    // The note was saved, on its item, before the item was left.
    LogView log(FileText(log_));
    std::optional<std::pair<std::string, std::string>> saved;
    for (size_t i = from; i < left; ++i)
      if (log.Name(i) == "AnnotateItem") saved.emplace(log.Attr(i, "name"), log.Text(i));
    EXPECT_EQ(saved, expected.back());
    ASSERT_NO_FATAL_FAILURE(way.back());
  }
  // No note landed anywhere else, none was recorded twice.
  EXPECT_EQ(Notes(), expected);
  LogView log(FileText(log_));
  EXPECT_TRUE(log.Find("ERROR").empty());
}

// Ways of leaving that the candidate does not choose, each in a run of its own: the exam locked
// for a break once the candidate has been idle, and the day's time running out (the driver sends
// the browser to the next page itself).
TEST_F(NoteBox, ANoteTypedWhenTheExamTakesThePageAwayIsSaved) {
  struct Way {
    const char* what;
    std::string definition;
    LogPick left;
  };
  const Way ways[] = {
      {"a break for an idle candidate", Definition(true, 1, 1800, 36000, 8), Record("UnauthorizedBreak")},
      {"the day's time running out", Definition(true, 1, 1800, 12, 900), Record("DayTimeExpired")},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.what);
    ASSERT_NO_FATAL_FAILURE(Start(way.definition));
    Await(ItemShown(1, 0), 0, "the first item never showed");
    const std::string text = std::string("typed before ") + way.what;
    ASSERT_NO_FATAL_FAILURE(TypeNote(text));
    const size_t left = WaitRecord(way.left, 0, 30000ms);
    ASSERT_NE(left, std::string::npos) << zul_->Stderr();
    // Saved on its way out: at once when the page leaves by itself, as the page goes when the
    // driver takes it away.
    auto saved = [&] { return Notes() == std::vector<std::pair<std::string, std::string>>{{"M1001", text}}; };
    const auto end = std::chrono::steady_clock::now() + 15s;
    while (!saved() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(saved()) << (Notes().empty() ? "no note" : Notes().back().first + ": " + Notes().back().second);
  }
}

}  // namespace
}  // namespace zul::test
