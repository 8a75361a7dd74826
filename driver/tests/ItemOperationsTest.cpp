/*
 * Exercises the item operations of an exam built by a shared fixture: moving through a block,
 * answering, marking, highlighting, striking out, annotating, locking and showing answers. For
 * each, it checks the reply, the item and page state afterwards, and the records written to the
 * exam log. Several tests run a table of cases against one exam, so state left by a case reaches
 * the next unless the loop resets it. Further tests cover the restart replay, operations without a
 * current item, a log that cannot take a record, and reading the item review while another thread
 * replaces a block's items under the exam lock.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <functional>
#include <thread>

#include "ExamError.h"
#include "ExamFixture.h"
#include "VEXAHyperStr.h"

namespace zul {
namespace {

using test::ExamFixture;
using test::HostileValues;

// Adds nothing to the fixture; it only gives these tests their suite name.
class ItemOperationsTest : public ExamFixture {};

TEST_F(ItemOperationsTest, Navigation) {
  // Block positions: Q1 pages 0 and 1, N1 2, Q<2&" 3.
  struct Case {
    const char* what;
    std::function<void(TItemOperations&)> steps;
    int item, page;  // where the block stands afterwards
    // How many "Next failed" errors the steps are expected to leave in errors_.
    int nextFailed;
  };
  // Positions count pages. GotoItem(3) therefore lands on the item at index 2, and GotoItem(2) on
  // the one at index 1. Going past the last page leaves currentItem at 3, one past the last index,
  // where no page can be checked.
  const Case cases[] = {
      {"next turns the page", [](TItemOperations& e) { e.MoveNext(""); }, 0, 1, 0},
      {"next leaves the item", [](TItemOperations& e) { e.MoveNext(""); e.MoveNext(""); }, 1, 0, 0},
      {"unknown filter is no filter", [](TItemOperations& e) { e.MoveNext("nonsense"); }, 0, 1, 0},
      {"goto a position", [](TItemOperations& e) { e.GotoItem(3); }, 2, 0, 0},
      {"goto outside the block moves nothing", [](TItemOperations& e) { e.GotoItem(9); }, 0, 0, 0},
      {"prev at the first page moves nothing", [](TItemOperations& e) { e.MovePrev(""); }, 0, 0, 0},
      {"prev returns to the previous item's last page",
       [](TItemOperations& e) { e.GotoItem(2); e.MovePrev(""); }, 0, 1, 0},
      {"next on the last page goes past the end", [](TItemOperations& e) { e.GotoItem(3); e.MoveNext(""); }, 3, -1, 0},
      {"next past the end fails",
       [](TItemOperations& e) { e.GotoItem(3); e.MoveNext(""); e.MoveNext(""); }, 3, -1, 1},
      {"mark filter with nothing marked goes past the end",
       [](TItemOperations& e) { e.GotoItem(1); e.MoveNext("mark"); }, 3, -1, 0},
      {"mark filter stops at a marked page", [](TItemOperations& e) {
         // Marks the first page of the item at index 2. MarkItem with no fields toggles the
         // current page, and the filter has just stopped there, so the last step clears that mark
         // again.
         e.MarkItem({{"medleyId", "m-Q2"}, {"compId", "p3"}});
         e.GotoItem(1);
         e.MoveNext("mark");
         e.MarkItem({});
       }, 2, 0, 0},
  };
  for (const auto& c : cases) {
    // Each case starts on the first page of the first item with no errors, since earlier cases
    // moved the block.
    Block().SetCurrentItem(0);
    ItemAt(0).SetPageIndex(0);
    errors_.clear();
    c.steps(exam_->Items());
    EXPECT_EQ(Block().currentItem(), c.item) << c.what;
    // A page of -1 marks a case that ends past the end, where there is no current item to ask.
    if (c.page >= 0) {
      EXPECT_EQ(exam_->CurrentItem()->pageIndex(), c.page) << c.what;
    }
    EXPECT_EQ(errors_, std::vector<std::string>(c.nextFailed, "Next failed")) << c.what;
  }
  EXPECT_TRUE(RecordNames().empty()) << "navigation writes no record of its own";
}

TEST_F(ItemOperationsTest, AnswerItem) {
  struct Case {
    const char* what;
    AnswerFields fields;
    std::string reply;
    int item, page;                    // whose answer changed (-1: none)
    std::vector<std::string> checked;  // its selection afterwards
  };
  // The target is the current item unless a medley names another, and both Q1 and m-Q2 work as
  // medley values. An unknown component still gets a reply, with compId escaped and
  // answered="false", and is recorded. An unknown medley gets an empty reply and no record.
  const Case cases[] = {
      {"no medley: the current item", {{"command", "answer_item"}, {"id", "p1"}, {"p1", "B"}, {"mode", "click"}},
       "<AnswerStatus medleyId=\"Q1\" compId=\"p1\" answered=\"true\"/>", 0, 0, {"B"}},
      {"by medley id, the page stays", {{"medley", "m-Q2"}, {"id", "p3"}, {"p3", "C"}},
       "<AnswerStatus medleyId=\"Q&lt;2&amp;&quot;\" compId=\"p3\" answered=\"true\"/>", 2, 0, {"C"}},
      {"several responses", {{"medley", "Q1"}, {"id", "p2"}, {"p2_1", "A"}, {"p2_2", "C"}},
       "<AnswerStatus medleyId=\"Q1\" compId=\"p2\" answered=\"true\"/>", 0, 1, {"A", "C"}},
      {"an unknown component is escaped and not answered", {{"id", "p<\"9"}, {"p<\"9", "A"}},
       "<AnswerStatus medleyId=\"Q1\" compId=\"p&lt;&quot;9\" answered=\"false\"/>", -1, -1, {}},
      {"an unknown medley answers nothing", {{"medley", "nope"}, {"id", "p1"}, {"p1", "A"}}, "", -1, -1, {}},
  };
  // Every case with a non-empty reply writes one record, the unanswered component included.
  size_t records = 0;
  for (const auto& c : cases) {
    EXPECT_EQ(exam_->Items().AnswerItem(c.fields), c.reply) << c.what;
    if (c.item >= 0) {
      EXPECT_EQ(Checked(c.item, c.page), c.checked) << c.what;
    }
    // Answering another item or page leaves the block's position where it was.
    EXPECT_EQ(Block().currentItem(), 0) << c.what;
    EXPECT_EQ(ItemAt(0).pageIndex(), 0) << c.what;
    if (!c.reply.empty()) ++records;
  }
  auto log = Log();
  ASSERT_EQ(log.records.size(), records);
  // The first record comes from the first case, so its mode, item id and the B selection are
  // checked; the selection is written as an MCQItemAnswers element inside the record.
  EXPECT_EQ(log.Name(0), "ItemAnswer");
  EXPECT_EQ(log.Attr(0, "mode"), "click");
  EXPECT_EQ(log.Attr(0, "itemID"), "Q1");
  EXPECT_NE(test::ReadFile(LogPath()).find("<MCQOption label=\"B\" checked=\"true\"/>"), std::string::npos);
  xmlNode* answers = xmlFirstElementChild(log.records[0]);
  ASSERT_NE(answers, nullptr);
  EXPECT_STREQ(reinterpret_cast<const char*>(answers->name), "MCQItemAnswers");

  // Outside an open block, or after the day's end, nothing happens.
  Block().SetOpen(false);
  EXPECT_EQ(exam_->Items().AnswerItem({{"id", "p1"}, {"p1", "C"}}), "");
  Block().SetOpen(true);
  Day().SetEnded(true);
  EXPECT_EQ(exam_->Items().AnswerItem({{"id", "p1"}, {"p1", "C"}}), "");
  // The B chosen earlier on the first page survives both refusals, and neither refusal adds a
  // record.
  EXPECT_EQ(Checked(0, 0), std::vector<std::string>{"B"});
  EXPECT_EQ(Log().records.size(), records);
}

TEST_F(ItemOperationsTest, MarkItem) {
  struct Case {
    const char* what;
    AnswerFields fields;
    int item, page;  // the page whose mark toggles (-1: none)
  };
  // compId "null" counts as no component. "zz" names no page, so nothing toggles, but a reply is
  // still returned.
  const Case cases[] = {
      {"no component: the current page", {{"command", "mark"}}, 0, 0},
      {"\"null\": the current page", {{"compId", "null"}}, 0, 0},
      {"component of the current item", {{"compId", "p2"}}, 0, 1},
      {"another item by medley id and component", {{"medleyId", "m-Q2"}, {"compId", "p3"}}, 2, 0},
      {"a component that names no page", {{"medleyId", "Q1"}, {"compId", "zz"}}, -1, -1},
  };
  for (const auto& c : cases) {
    // Snapshot of every page's mark on the items at 0 and 2, in the same order as the check below
    // walks them.
    std::vector<bool> before;
    for (int i : {0, 2})
      for (int p = 0; p < ItemAt(i).PageCount(); ++p) before.push_back(ItemAt(i).pageBlocks().Items(p).marked());
    const std::string reply = exam_->Items().MarkItem(c.fields);
    EXPECT_EQ(reply, Header() + "</Item>") << c.what << ": the reply is computed after the change";
    // Marks are not reset between cases, so each page must equal its snapshot, flipped only for
    // the targeted page.
    size_t k = 0;
    for (int i : {0, 2})
      for (int p = 0; p < ItemAt(i).PageCount(); ++p, ++k)
        EXPECT_EQ(ItemAt(i).pageBlocks().Items(p).marked(), before[k] != (i == c.item && p == c.page))
            << c.what << " item " << i << " page " << p;
  }
  EXPECT_TRUE(RecordNames().empty()) << "marking writes no record of its own";
}

TEST_F(ItemOperationsTest, HighlightAndStrikeoutRecordTheirDataWhole) {
  // Each value goes through both operations in turn, so the log alternates highlight and
  // strike-out records; the 2*i and 2*i+1 indexes below rely on that.
  for (const auto& h : HostileValues()) {
    std::string reply = exam_->Items().HighlightItem(h);
    EXPECT_EQ(reply, Header() + "</Item>");
    EXPECT_EQ(ItemAt(0).GetHighlight(), h);
    reply = exam_->Items().StrikeoutItem(h);
    EXPECT_EQ(reply, Header() + "</Item>");
    EXPECT_EQ(ItemAt(0).markup(), h);
  }
  auto log = Log();
  ASSERT_TRUE(log) << "the log parses as a whole";
  ASSERT_EQ(log.records.size(), 2 * HostileValues().size());
  for (size_t i = 0; i < HostileValues().size(); ++i) {
    EXPECT_EQ(log.Name(2 * i), "HighlightItem");
    EXPECT_EQ(log.Attr(2 * i, "name"), "Q1");
    // Highlight data is stored as Base64 text, strike-out data as is; both must come back to the
    // exact value.
    EXPECT_EQ(Base64Decode(log.Text(2 * i)), HostileValues()[i]);
    EXPECT_EQ(log.Name(2 * i + 1), "StrikeoutItem");
    EXPECT_EQ(log.Text(2 * i + 1), HostileValues()[i]) << "strike-out data read back whole";
  }
  std::string file = test::ReadFile(LogPath());
  for (unsigned char ch : file) ASSERT_LT(ch, 0x80) << "the log is pure ASCII";
  // Pins the exact layout of one strike-out record, double-spaced attributes included, for the
  // value "plain".
  EXPECT_NE(file.find("<StrikeoutItem name=\"Q1\" dayIndex=\"0\"  blockIndex=\"0\"  itemIndex=\"0\"  "
                      "subitemIndex=\"0\"  itemID=\"Q1\"  subItemID=\"p1\"  displayIndex=\"1\"  "
                      "timeStamp=\"22:27:09.045\" dayTimeRemaining=\"0\"  breakTimeElapsed=\"0\"  "
                      "breakTimeRemaining=\"0\"  timerFreq=\"1000000000\" ><![CDATA[plain]]></StrikeoutItem>"),
            std::string::npos)
      << file;
}

TEST_F(ItemOperationsTest, AnnotateItem) {
  // The note mixes a tab, one two-byte UTF-8 character and a CDATA terminator.
  const std::string note = "tab\there, caf\xC3\xA9 ]]> done";
  std::string reply = exam_->Items().AnnotateItem("TRUE", note, {{"command", "annotate"}});
  EXPECT_EQ(reply, Header() + "</Item>");
  EXPECT_TRUE(exam_->Items().AnnotationMode());
  EXPECT_NE(reply.find("annotationMode=\"true\""), std::string::npos);
  EXPECT_EQ(ItemAt(0).GetAnnotation(), note) << "stored as sent";
  // An empty mode keeps the current mode and the note matches the stored one, so the call changes
  // nothing, replies empty and writes no record.
  EXPECT_EQ(exam_->Items().AnnotateItem("", note, {}), "") << "the same note again changes nothing";
  // "0" switches the mode off. The note goes to the first page of the item at index 2, while the
  // current item stays the first.
  reply = exam_->Items().AnnotateItem("0", "other page", {{"medleyId", "m-Q2"}, {"compId", "p3"}});
  EXPECT_EQ(reply, Header() + "</Item>");
  EXPECT_FALSE(exam_->Items().AnnotationMode());
  EXPECT_EQ(ItemAt(2).pageBlocks().Items(0).annotation(), "other page");

  auto log = Log();
  ASSERT_EQ(log.records.size(), 2u);
  EXPECT_EQ(log.Name(0), "AnnotateItem");
  // The tab and the two-byte character each become one blank, so "caf\xC3\xA9 " turns into "caf"
  // and two blanks; "]]>" stays as it was.
  EXPECT_EQ(log.Text(0), "tab here, caf  ]]> done") << "control and non-ASCII characters as one blank each";
  EXPECT_EQ(log.Attr(1, "name"), "Q1") << "named after the current item";

  // A mode that is no boolean raises, with the exam lock released.
  EXPECT_THROW(exam_->Items().AnnotateItem("maybe", "x", {}), ExamError);
  EXPECT_FALSE(exam_->Lock().HeldByCurrentThread());
  EXPECT_EQ(Log().records.size(), 2u);
}

TEST_F(ItemOperationsTest, LockItem) {
  struct Case {
    const char* what;
    AnswerFields fields;
    int item, page;  // the page locked (-1: none)
  };
  // Locking needs a medley: without one, or with an unknown one, nothing is locked or recorded. Q1
  // and m-Q1 both name the first item, and without an id its current page is locked.
  const Case cases[] = {
      {"no medley locks nothing", {{"id", "p1"}}, -1, -1},
      {"unknown medley locks nothing", {{"medley", "zz"}, {"id", "p1"}}, -1, -1},
      {"current item by id", {{"medley", "Q1"}, {"id", "p2"}}, 0, 1},
      {"current item's current page", {{"medley", "m-Q1"}}, 0, 0},
      {"another item by medley id", {{"medley", "m-Q2"}, {"id", "p3"}}, 2, 0},
  };
  // The log size is checked after each case, so a stray record shows at the case that wrote it.
  size_t records = 0;
  for (const auto& c : cases) {
    exam_->Items().LockItem(c.fields);
    if (c.item >= 0) {
      ++records;
      EXPECT_TRUE(ItemAt(c.item).pageBlocks().Items(c.page).locked()) << c.what;
    }
    EXPECT_EQ(Log().records.size(), records) << c.what;
  }
  auto log = Log();
  EXPECT_EQ(log.Name(0), "LockItem");
  // Record 2 comes from the m-Q2 case, yet it names the current item, Q1.
  EXPECT_EQ(log.Attr(2, "name"), "Q1") << "the record names the current item";
  EXPECT_EQ(log.Attr(2, "pageIndex"), "0");
}

TEST_F(ItemOperationsTest, ShowAndGetAnswer) {
  struct Case {
    const char* what;
    uint8_t runMode;
    uint16_t bits;
    int position;
    std::string reply;
    bool keyApplied;
  };
  // GetAnswer replies, and applies the key, only in orientation mode with the show-answer bit.
  // ShowAnswer applies the key in orientation mode with or without the bit. At position 2 neither
  // call changes the first page's selection.
  const Case cases[] = {
      {"normal mode: never", kRunNormal, kShowAnswer, 0, "<Error/>", false},
      {"orientation without the show-answer bit: show only", kRunOrientation, 0, 0, "<Error/>", true},
      {"orientation with the bit", kRunOrientation, kShowAnswer, 0,
       "<Answer itemId = \"Q1\" subitemId = \"p1\" value = \"B\"/>", true},
      {"a page without an answer", kRunOrientation, kShowAnswer, 2, "<Error/>", false},
  };
  for (const auto& c : cases) {
    exam_->ReconfigureForTest([&](TExamSettings& s) { s.runMode = c.runMode; });
    exam_->SetFeatureBits(c.bits);
    exam_->Items().GotoItem(c.position);
    // Clearing before each call lets each call's effect be seen on its own.
    AnswerOf(0, 0).ClearSelection();
    EXPECT_EQ(exam_->Items().GetAnswer(), c.reply) << c.what;
    EXPECT_EQ(Checked(0, 0), c.reply != "<Error/>" ? std::vector<std::string>{"B"} : std::vector<std::string>{})
        << c.what;
    AnswerOf(0, 0).ClearSelection();
    exam_->Items().ShowAnswer();
    EXPECT_EQ(Checked(0, 0), c.keyApplied ? std::vector<std::string>{"B"} : std::vector<std::string>{}) << c.what;
  }
  EXPECT_TRUE(RecordNames().empty());
}

// The restart's replay applies the work again without a record or a reply, and without the item
// header (the page building is not there yet); a failed operation is swallowed.
TEST_F(ItemOperationsTest, ReplayedAppliesWorkWithoutRecordsOrReplies) {
  TItemOperations& items = exam_->Items();
  // With empty hooks nothing can build the item header, which is why HighlightItem raises outside
  // the replay at the end.
  items.SetHooks({});
  items.Replayed([&] {
    EXPECT_TRUE(exam_->Lock().HeldByCurrentThread());
    // Inside the replay AnswerItem still returns its status reply; the other operations return
    // empty strings.
    EXPECT_EQ(items.AnswerItem({{"id", "p1"}, {"p1", "B"}, {"mode", "Normal"}}),
              "<AnswerStatus medleyId=\"Q1\" compId=\"p1\" answered=\"true\"/>");
    EXPECT_EQ(items.HighlightItem("h"), "");
    EXPECT_EQ(items.StrikeoutItem("s"), "");
    EXPECT_EQ(items.AnnotateItem("", "note", {}), "");
    items.LockItem({{"medley", "Q1"}, {"id", "p1"}});
  });
  // A throwing replayed operation is swallowed, and Replayed still leaves replay mode and releases
  // the lock.
  EXPECT_NO_THROW(items.Replayed([] { throw ExamError("failed when it was made"); }));
  EXPECT_FALSE(items.Replaying());
  EXPECT_FALSE(exam_->Lock().HeldByCurrentThread());
  EXPECT_EQ(Checked(0, 0), std::vector<std::string>{"B"});
  EXPECT_EQ(ItemAt(0).GetHighlight(), "h");
  EXPECT_EQ(ItemAt(0).markup(), "s");
  EXPECT_EQ(ItemAt(0).GetAnnotationByRefid(""), "note");
  EXPECT_TRUE(RecordNames().empty()) << "nothing recorded again";
  EXPECT_THROW(items.HighlightItem("h"), ExamError) << "outside the replay a reply needs the item header";
  EXPECT_FALSE(items.AnswerItem({{"id", "p1"}, {"p1", "A"}, {"mode", "Normal"}}).empty());
  EXPECT_EQ(RecordNames(), std::vector<std::string>{"ItemAnswer"}) << "recording resumes after the replay";
}

TEST_F(ItemOperationsTest, WithoutACurrentItemTheyRaise) {
  exam_->Items().GotoItem(3);
  exam_->Items().MoveNext("");  // past the end: no current item
  ASSERT_EQ(exam_->CurrentItem(), nullptr);
  EXPECT_THROW(exam_->Items().HighlightItem("x"), ExamError);
  EXPECT_THROW(exam_->Items().StrikeoutItem("x"), ExamError);
  EXPECT_THROW(exam_->Items().MarkItem({}), ExamError);
  EXPECT_THROW(exam_->Items().AnnotateItem("", "x", {}), ExamError);
  ASSERT_FALSE(exam_->Items().AnnotationMode());
  // This raises before the mode switches, so the mode stays off.
  EXPECT_THROW(exam_->Items().AnnotateItem("true", "q", {}), ExamError);
  EXPECT_FALSE(exam_->Items().AnnotationMode()) << "a request that fails switches no mode";
  // Without a medley, AnswerItem targets the current item, so with none it raises.
  EXPECT_THROW(exam_->Items().AnswerItem({{"id", "p1"}}), ExamError);
  // GetAnswer and ShowAnswer handle a missing current item with "<Error/>" or by doing nothing,
  // rather than raising.
  EXPECT_EQ(exam_->Items().GetAnswer(), "<Error/>");
  exam_->Items().ShowAnswer();
  exam_->ReenterDay(-1);
  // After ReenterDay(-1), navigation raises, while AnswerItem returns empty as it does outside an
  // open block.
  EXPECT_THROW(exam_->Items().GotoItem(0), ExamError);
  EXPECT_THROW(exam_->Items().MoveNext(""), ExamError);
  EXPECT_EQ(exam_->Items().AnswerItem({{"id", "p1"}}), "");
  EXPECT_FALSE(exam_->Lock().HeldByCurrentThread());
  EXPECT_TRUE(RecordNames().empty());
}

// A log that takes no more (a file-size limit stands in for a full disk): the first record is
// torn and the logger fails. Each operation then raises, as its command answers 500, and leaves the
// exam as it was, so that nothing acknowledged is missing from the log.
TEST_F(ItemOperationsTest, AnOperationWhoseRecordIsNotStoredChangesNothing) {
  TItemOperations& items = exam_->Items();
  // Flattens everything an operation could change into one string, so a single comparison catches
  // any change.
  auto state = [&] {
    std::string out = items.AnnotationMode() ? "mode on|" : "mode off|";
    for (int i = 0; i < Block().ItemCount(); ++i) {
      TBasicItem& item = ItemAt(i);
      out += item.id() + ":" + item.AnswersXml() + "|" + item.markup() + "|" + BoolText(item.complete());
      for (int p = 0; p < item.PageCount(); ++p) {
        const TPageBlock& page = item.pageBlocks().Items(p);
        out += "|" + page.highlightData() + "|" + page.annotation() + "|" + BoolText(page.locked());
      }
      out += "\n";
    }
    return out;
  };
  struct Case {
    const char* what;
    std::function<void()> op;
  };
  const std::string big(4096, 'x');  // longer than the room left
  const Case cases[] = {
      {"highlight", [&] { items.HighlightItem(big); }},
      {"strike-out", [&] { items.StrikeoutItem("B," + big); }},
      {"note and mode", [&] { items.AnnotateItem("true", big, {}); }},
      {"answer", [&] { items.AnswerItem({{"id", "p1"}, {"p1", "A"}, {"mode", big}}); }},
      {"answer of another item", [&] { items.AnswerItem({{"medley", "m-Q2"}, {"id", "p3"}, {"p3", big}}); }},
      {"lock", [&] { items.LockItem({{"medley", "Q1"}, {"id", "p1"}}); }},
  };
  const std::string before = state();
  const auto size = static_cast<rlim_t>(std::filesystem::file_size(LogPath()));
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Going over RLIMIT_FSIZE sends SIGXFSZ, whose default action ends the process; ignored, the
  // write fails with EFBIG instead, and the logger sees an error.
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit tight = saved;
  // Only 100 bytes fit past the current end, so the first record breaks there. Later operations,
  // even "lock" with no big value, fail because the logger has already failed.
  tight.rlim_cur = size + 100;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tight), 0);
  for (const auto& c : cases) {
    EXPECT_THROW(c.op(), ExamError) << c.what;
    EXPECT_EQ(state(), before) << c.what;
    EXPECT_FALSE(exam_->Lock().HeldByCurrentThread());
  }
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, oldHandler);
  // The file ending at exactly size + 100 shows that nothing was written after the torn first
  // record.
  EXPECT_EQ(std::filesystem::file_size(LogPath()), size + 100) << "the first record was cut short";
}

// A block's items are freed and replaced under the exam lock (as ending a block frees them): a
// review read meanwhile sees the items as they were before or after, never half of them.
TEST_F(ItemOperationsTest, ReportsReadUnderTheLockWhileABlockEnds) {
  auto replaceItems = [this] {
    ExamGuard hold(exam_->Lock());
    Block().ClearItems();
    Block().AddItem(test::NoAnswer("R1", "r1"));
    Block().AddItem(test::NoAnswer("R2", "r2"));
  };
  // One replacement before reading gives the reference review; every later read sees the same two
  // items and must match it byte for byte.
  replaceItems();
  const std::string whole = exam_->Reports().GetItemReview();
  ASSERT_NE(whole.find("medleyId=\"m-R2\""), std::string::npos) << whole;
  std::atomic<bool> stop{false};
  // Replaces the items over and over until stop is set; each pass frees the items a review may be
  // reading.
  std::thread ender([&] {
    while (!stop) replaceItems();
  });
  int errors = 0, partial = 0;
  std::string seen;
  // A review built from half-replaced items would show up here as a differing text or an
  // ExamError; the latest one is kept in seen for the failure message.
  for (int i = 0; i < 2000; ++i) {
    try {
      const std::string review = exam_->Reports().GetItemReview();
      if (review != whole) ++partial, seen = review;
    } catch (const ExamError& e) {
      ++errors, seen = e.what();
    }
  }
  stop = true;
  ender.join();
  EXPECT_EQ(errors, 0) << seen;
  EXPECT_EQ(partial, 0) << seen;
}

}  // namespace
}  // namespace zul
