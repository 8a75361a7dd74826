/*
 * Checks how a TQVSItem turns its case and warning times into state XML, builds its result file
 * path and launch arguments, reads and judges the case's result file, and writes its review XML. A
 * small ICaseHost stands in for the block and day clocks and the item's place in the block. Each
 * test sets the item up through its setters before calling the one method under test. Most tests
 * loop over a table of cases, with SCOPED_TRACE naming the failing row.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <optional>

#include "ExamError.h"
#include "QVSItem.h"
#include "TestSupport.h"
#include "VEXAHyperStr.h"

namespace zul {
namespace {

// Gives the item 100 s in both block and day, no launch minimum, one case and the last-item
// position, so the case time is what varies across the first test's rows.
struct CaseHost : ICaseHost {
  uint32_t left = 100000;  // ms in the block and the day
  uint32_t BlockTimeRemaining() const override { return left; }
  uint32_t DayTimeRemaining() const override { return left; }
  uint32_t LaunchMinimumSeconds() const override { return 0; }
  int CaseCount() const override { return 1; }
  bool AtLastItem() const override { return true; }
};

TEST(QVSItem, CaseTimesOfAnySizeAreComputedWithoutWrapping) {
  struct Case { const char* caseTime; const char* warning; const char* orbita; bool reduced; };
  // The state's caseTime is the case time less the warning, worked wider than 32 bits: -2147483648
  // - 1 gives -2147483649 and 2147483647 - (-1) gives 2147483648. Times are minutes set against
  // the host's 100 s. 30 min is 1800 s, so the time is reduced; 1 min is 60 s, so it is not. The
  // most negative time is never reduced.
  const Case cases[] = {
      {"30", "5", "caseTime=\"25\" caseWarning=\"5\" ", true},
      {"1", "0", "caseTime=\"1\" caseWarning=\"0\" ", false},
      // 71582789 minutes are 4294967340 s: more than the 100 s left, not 44 s.
      {"71582789", "0", "caseTime=\"71582789\" caseWarning=\"0\" ", true},
      {"-2147483648", "1", "caseTime=\"-2147483649\" caseWarning=\"1\" ", false},
      {"2147483647", "-1", "caseTime=\"2147483648\" caseWarning=\"-1\" ", true},
  };
  CaseHost host;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caseTime);
    TQVSItem item;
    item.SetId("Q1");
    item.SetCaseTime(c.caseTime);
    item.SetWarningTime(c.warning);
    item.SetCaseHost(&host);
    const std::string state = item.StateXml();
    EXPECT_NE(state.find(c.orbita), std::string::npos) << state;
    EXPECT_EQ(state.find("<ReducedTime/>") != std::string::npos, c.reduced) << state;
  }
}

TEST(QVSItem, TheResultFileStaysInTheLogFolderAndAHostileCaseIdIsRefused) {
  struct Case { const char* caseId; const char* dir; const char* file; };
  // An empty folder falls back to /tmp. The name is QVS, then the case id, then .xml, and dots and
  // dashes inside an id are kept.
  const Case accepted[] = {
      {"1234", "/logs", "/logs/QVS1234.xml"},
      {"1234", "", "/tmp/QVS1234.xml"},
      {"A-7.b", "/logs", "/logs/QVSA-7.b.xml"},
  };
  for (const Case& c : accepted) {
    TQVSItem item;
    item.SetCaseID(c.caseId);
    item.ResultFileName(c.dir);
    EXPECT_EQ(item.resultFile(), c.file);
  }
  // The refused ids cover the empty id, '..' alone or as a part, forward and back slashes, an
  // absolute path and a line end. Each must throw ExamError and leave resultFile empty, so a
  // refused id leaves no path behind.
  for (const char* hostile : {"", "..", "../x", "a/b", "/etc/passwd", "a\\..\\b", "x\ny", "7/../../y"}) {
    SCOPED_TRACE(hostile);
    TQVSItem item;
    item.SetCaseID(hostile);
    EXPECT_THROW(item.ResultFileName("/logs"), ExamError);
    EXPECT_EQ(item.resultFile(), "");
  }
}

TEST(QVSItem, LaunchArgumentsAreOneArgumentPerSwitch) {
  TQVSItem item;
  item.SetCaseID("7");
  item.SetCaseTime("30");
  item.SetWarningTime("5");
  item.ResultFileName("/logs");
  // The list holds one string per switch, unquoted, in the order case id, result file, case time,
  // warning. The joined form puts a space after each switch, the last included, and an alias set
  // later adds -p at the end.
  EXPECT_EQ(item.LaunchArgumentList(), (std::vector<std::string>{"-c7", "-d/logs/QVS7.xml", "-t30", "-w5"}));
  EXPECT_EQ(item.LaunchArguments(), "-c7 -d/logs/QVS7.xml -t30 -w5 ");
  item.SetAlias("A1");
  EXPECT_EQ(item.LaunchArguments(), "-c7 -d/logs/QVS7.xml -t30 -w5 -pA1 ");
}

TEST(QVSItem, ReadingTheCaseResult) {
  // The expected outcomes treat transaction types 32 and 20 as finishing the case and 5 as not.
  // The malformed text lacks its closing tag.
  const std::string finished32 = "<?xml version=\"1.0\"?>\n<R a=\"1\"><TRANSACTION_TYPE>32</TRANSACTION_TYPE></R>";
  const std::string finished20 = "<R><TRANSACTION_TYPE>20</TRANSACTION_TYPE><X>\xc3\xa9</X></R>";
  const std::string unfinished = "<R><TRANSACTION_TYPE>5</TRANSACTION_TYPE></R>";
  const std::string malformed = "<R><TRANSACTION_TYPE>32</TRANSACTION_TYPE>";
  struct Case {
    const char* name;
    std::optional<std::string> file;  // nothing: no result file
    int launchCount;
    bool orientation;
    bool result, complete, appComplete;
    std::string answer;
  };
  // A finished file sets result, complete and appComplete, and its answer drops the XML
  // declaration. An unfinished file sets nothing on the first launch; on the second it is taken as
  // the result and is complete, while appComplete stays false. A file that does not parse is
  // stored Base64 inside CDATA. A missing file gives an empty answer and counts as complete only
  // in orientation.
  const Case cases[] = {
      {"finished (32)", finished32, 1, false, true, true, true, "<R a=\"1\"><TRANSACTION_TYPE>32</TRANSACTION_TYPE></R>"},
      {"finished (20), kept as ASCII", finished20, 1, false, true, true, true,
       "<R><TRANSACTION_TYPE>20</TRANSACTION_TYPE><X>&#233;</X></R>"},
      {"unfinished, first launch", unfinished, 1, false, false, false, false, "<R><TRANSACTION_TYPE>5</TRANSACTION_TYPE></R>"},
      {"unfinished, second launch", unfinished, 2, false, true, true, false, "<R><TRANSACTION_TYPE>5</TRANSACTION_TYPE></R>"},
      {"malformed", malformed, 1, false, false, true, false, "<![CDATA[" + Base64Encode(malformed) + "]]>"},
      {"missing", std::nullopt, 1, false, false, false, false, ""},
      {"missing in orientation", std::nullopt, 1, true, false, true, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    TQVSItem item;
    item.SetId("Q1");
    item.SetCaseID("9");
    item.SetOrientation(c.orientation);
    item.SetLaunchCount(c.launchCount);
    // Drops the last character of Path, its trailing separator, because ResultFileName adds its
    // own '/' before QVS9.xml.
    item.ResultFileName(dir.Path().substr(0, dir.Path().size() - 1));
    // The file is written after the path is set and before Answer reads it; a case holding nullopt
    // writes nothing.
    if (c.file) dir.Write("QVS9.xml", *c.file);
    EXPECT_EQ(item.Answer({{"ignored", "x"}}), c.result);
    EXPECT_EQ(item.complete(), c.complete);
    EXPECT_EQ(item.appComplete(), c.appComplete);
    EXPECT_EQ(item.answerText(), c.answer);
    // The item log holds the same answer text inside <Answer>, closed by </Item>.
    EXPECT_NE(item.ItemLogText().find("<Answer>" + c.answer + "</Answer></Item>"), std::string::npos);
  }
}

// What the reader takes as this run's result: a file stamped before the run began (moved or
// linked into place, or left where it could not be removed) is not one; nor is a file too big, nor
// one that another user owns (put there by someone else, or by a program the driver did not run).
TEST(QVSItem, OnlyAResultWrittenSinceTheRunBeganAndWithinTheLimitIsRead) {
  const std::string result = "<R><TRANSACTION_TYPE>32</TRANSACTION_TYPE></R>";
  constexpr uid_t kNobody = 65534;
  struct Case {
    const char* name;
    long stampOffset;  // seconds from the run's start to the file's modification time
    size_t size;
    bool otherOwner;   // the file is given to another user (needs root)
    bool read;
  };
  const Case cases[] = {
      {"written during the run", 0, result.size(), false, true},
      {"stamped a second before the run", -1, result.size(), false, false},
      {"stamped an hour before the run", -3600, result.size(), false, false},
      {"at the size limit", 0, TQVSItem::kMaxResultBytes, false, true},
      {"one byte over the limit", 0, TQVSItem::kMaxResultBytes + 1, false, false},
      {"owned by another user", 0, result.size(), true, false},
  };
  // Taken once before the loop, and every case stamps its file relative to this instant. An offset
  // of 0 makes the modification time equal to the start, which still counts as written during the
  // run.
  const timespec since = TQVSItem::ResultClock();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without root the chown would fail, so that row is reported on stderr and skipped instead of
    // failing.
    if (c.otherOwner && ::geteuid() != 0) {
      std::fprintf(stderr, "skipped \"%s\": only root can give a file away\n", c.name);
      continue;
    }
    test::TempDir dir;
    std::string text = result;
    // Pads the result with spaces up to the row's size, so the two limit rows make the file
    // exactly kMaxResultBytes and one byte more.
    text.resize(c.size, ' ');
    const std::string path = dir.Write("QVS9.xml", text);
    if (c.otherOwner) {
      ASSERT_EQ(::chown(path.c_str(), kNobody, kNobody), 0);
    }
    // Access and modification times are both set to the start plus the offset, keeping its
    // nanoseconds, so -1 lands exactly one second early.
    const timespec stamp[2] = {{since.tv_sec + c.stampOffset, since.tv_nsec}, {since.tv_sec + c.stampOffset, since.tv_nsec}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), stamp, 0), 0);
    const std::optional<std::string> read = TQVSItem::ReadResultFile(path, since);
    EXPECT_EQ(read.has_value(), c.read);
    // Checking read as well keeps an empty optional from being dereferenced when the expectation
    // above has already failed.
    if (c.read && read) {
      EXPECT_EQ(*read, text);
    }
  }
}

// The state element's last lines: the first that holds of finished, too little time, no launch
// left, launched once, never launched; "Proceed" after the first three unless on the block's last
// item. Too little time is 75 s or less in the block or the day.
TEST(QVSItem, TheStateShowsTheFirstThatHoldsAndWhetherToProceed) {
  // The block and day clocks in ms and the last-item flag are fields that the loop sets per row;
  // the 75 s launch minimum and the two cases are fixed.
  struct Host : ICaseHost {
    uint32_t block = 600000, day = 600000;
    bool last = false;
    uint32_t BlockTimeRemaining() const override { return block; }
    uint32_t DayTimeRemaining() const override { return day; }
    uint32_t LaunchMinimumSeconds() const override { return 75; }
    int CaseCount() const override { return 2; }
    bool AtLastItem() const override { return last; }
  };
  struct Case {
    const char* name;
    bool appComplete, insufficientFlag;
    int launchCount;
    uint32_t blockMs;
    bool last;
    std::vector<std::string> tail;  // the lines after OrbitaCase
  };
  // Seconds are whole: 75999 ms is 75 s, not above the minimum, so too little. 80000 ms is 80 s,
  // enough to launch but under the 20-minute case's 1200 s, so <ReducedTime/> follows; 1200000 ms
  // is exactly 1200 s and needs no reduction. Launch counts 2 and 3 leave no launch, and 1 gives
  // <CaseRestarting/>.
  const Case cases[] = {
      {"finished wins over all", true, true, 2, 10000, false, {"  <AppComplete/>", "  <Proceed/>"}},
      {"too little time (flag)", false, true, 2, 600000, false, {"  <InsufficientTime/>", "  <Proceed/>"}},
      {"75 s left is too little", false, false, 0, 75999, false, {"  <InsufficientTime/>", "  <Proceed/>"}},
      {"80 s left is enough", false, false, 0, 80000, false, {"  <Launch/>", "  <ReducedTime/>"}},
      {"no launch left", false, false, 2, 600000, false, {"  <MaxRestarts/>", "  <Proceed/>"}},
      {"no Proceed on the last item", false, false, 3, 600000, true, {"  <MaxRestarts/>"}},
      {"launched once", false, false, 1, 600000, false, {"  <CaseRestarting/>", "  <Launch/>"}},
      {"never launched, time for the whole case", false, false, 0, 1200000, false, {"  <Launch/>"}},
  };
  Host host;
  // An hour in the day means only the block clock changes between rows.
  host.day = 3600000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TQVSItem item;
    item.SetId("Q1");
    item.SetCaseNumber(1);
    item.SetCaseTime("20");
    item.SetWarningTime("5");
    item.SetAppComplete(c.appComplete);
    item.SetInsufficientTime(c.insufficientFlag);
    item.SetLaunchCount(c.launchCount);
    item.SetCaseHost(&host);
    host.block = c.blockMs;
    host.last = c.last;
    const std::string state = item.StateXml();
    // The whole state, line by line. caseTime 15 is the 20-minute case less the 5-minute warning,
    // and total 2 is the host's CaseCount.
    std::vector<std::string> expected = {"<QVSItem>", "<PageBlocks>",
                                         "  <PageBlock seq=\"0\" answerable=\"true\" refid=\"Q1\" marked=\"false\" "
                                         "locked=\"false\" answer=\"\" annotation=\"false\">",
                                         "    <Annotation></Annotation>", "  </PageBlock>", "</PageBlocks>",
                                         "<OrbitaCase id=\"1\" total=\"2\" caseTime=\"15\" caseWarning=\"5\" />"};
    expected.insert(expected.end(), c.tail.begin(), c.tail.end());
    expected.push_back("</QVSItem>");
    std::string text;
    // Every line, the last included, ends in CR LF.
    for (const std::string& line : expected) text += line + "\r\n";
    EXPECT_EQ(state, text);
    // Writing the state changes nothing: the flag is the launch's to set.
    EXPECT_EQ(item.insufficientTime(), c.insufficientFlag);
  }
}

TEST(QVSItem, ReviewItemsOfACase) {
  TQVSItem item;
  item.SetId("Q<1");
  item.SetDisplayBase(4);
  auto page = std::make_unique<TPageBlock>();
  page->SetPageIndex(1);
  page->SetDisplayName("QVS");
  page->SetMarked(true);
  item.pageBlocks().Add(std::move(page));
  item.SetAppComplete(true);
  item.SetAnnotation("", "a <note>");
  // Id and annotation text are XML-escaped, and each attribute ends its own CR LF line. complete
  // follows appComplete and marked follows the page.
  EXPECT_EQ(item.ReviewXml(4),
            "<ReviewItem index=\"4\" \r\nsubIndex=\"0\" \r\nanswerable=\"true\" \r\ndisplayName=\"QVS\" \r\n"
            "medleyId=\"Q&lt;1\" \r\ncomplete=\"true\" \r\nmarked=\"true\" \r\nlocked=\"false\" \r\n"
            "annotation=\"true\">\r\n  <Annotation>a &lt;note&gt;</Annotation>\r\n</ReviewItem>\r\n");
}

}  // namespace
}  // namespace zul
