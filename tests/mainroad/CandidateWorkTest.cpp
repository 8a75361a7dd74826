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

#include "CandidateWindow.h"

namespace zul::test {
namespace {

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
