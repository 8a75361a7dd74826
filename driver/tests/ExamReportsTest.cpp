/*
 * Tests the report builders reached through `exam_->Reports()` against a fixture exam: the item
 * review, the exam overview, the tools list, the timer status, the status-request log records, the
 * launch and startup records, and records built from hostile values. Each test sets timer values,
 * settings or exam info through the fixture and then compares the generated XML text, or the log
 * file it writes, with exact or partial expected text. `FixedQueries` and `FakeLibrary` give the
 * workstation and content values that the startup record reads. The fixture installs both before a
 * test runs and removes them afterwards.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include <unistd.h>

#include <chrono>
#include <map>
#include <thread>

#include "ContentMgr.h"
#include "ExamError.h"
#include "ExamFixture.h"
#include "SystemQueries.h"
#include "VEXAHyperStr.h"

namespace zul {
namespace {

using test::ExamFixture;
using test::HostileValues;

// Joins the lines with a CRLF after each one, the last included, so the expected text ends with
// "\r\n" just as the reports do.
std::string Lines(std::initializer_list<std::string> lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\r\n";
  return out;
}

// Fixed workstation values.
struct FixedQueries : SystemQueries {
  // Total and available memory are 8 GiB and 2 GiB (8ULL << 30 and 2ULL << 30); the last two
  // figures are left at zero.
  MemoryStatus GetMemoryStatus() override { return MakeMemoryStatus(8ULL << 30, 2ULL << 30, 0, 0); }
  // Reports every drive as unreadable, so no disk figures come from this object.
  bool GetDiskSpace(char, DiskSpace*) override { return false; }
  std::string GetNetUser() override { return "candidate"; }
  std::string GetCpuType() override { return "80586"; }
  // Every registry read gives "?", which is why the startup record shows `CPUSpeed="? MHz"`.
  std::string ReadRegistryValue(RegistryRoot, std::string_view, std::string_view) override { return "?"; }
  std::string GetComputerNameText() override { return "WS01"; }
};

// A pool of a few items; a name listed as unreadable fails as a damaged item would.
struct FakeLibrary : IContentLibrary {
  // MIVERSION and DCVERSION feed the startup record's poolVersion and driverContentVersion.
  std::map<std::string, std::string> items{{"MIVERSION", "3.1"}, {"DCVERSION", "7"}};
  void SetAccessKey(const std::string&) override {}
  void SelectDirectory(const std::string&) override {}
  void SelectPool(const std::string&, const std::string&) override {}
  // Looks the name up in `items`; an unknown name gives an empty string without setting `error`.
  std::string Read(const std::string& name, uint8_t, std::string& error) override {
    // Sets the error but still falls through to the look-up; LOCALEFILE is not in `items`, so the
    // caller gets an empty value as well as the error.
    if (name == "LOCALEFILE") error = "item damaged";
    auto it = items.find(name);
    return it == items.end() ? std::string() : it->second;
  }
  // Presence depends only on the name being a key of `items`; the error text is never set.
  Presence HasItem(const std::string& name, std::string&) override {
    return items.count(name) ? Presence::kPresent : Presence::kMissing;
  }
};

// Gives every test a content manager over `FakeLibrary` with access key "key" in the fixture
// directory, fixed workstation queries, and a set exam URL that the item review echoes.
class ExamReportsTest : public ExamFixture {
 protected:
  ExamReportsTest() {
    SetSystemQueries(std::make_unique<FixedQueries>());
    // The content manager owns the fake library and uses the fixture's temporary directory.
    SetContentManager(std::make_unique<TContentManager>(std::make_unique<FakeLibrary>(), "key", dir_.Path()));
    exam_->SetExamURL("http://localhost:5080/");
  }
  // Clears the content manager before the system queries, in the reverse order of setting.
  ~ExamReportsTest() override {
    SetContentManager(nullptr);
    SetSystemQueries(nullptr);
  }
};

// Golden item review for item index 1 of block 0, with a block time left above its limit and a
// break overspent.
TEST_F(ExamReportsTest, ItemReview) {
  // 3723000 ms is 3723 s, so 1 hr 2 min 3 sec left; with a day total of 4200 s (1 hr 10 min) the
  // elapsed time is 4200000 − 3723000 = 477000 ms, or 7 min 57 sec.
  timers_.SetDayRemaining(3723000);
  // 1900000 ms is 31 min 40 sec, which the review shows as is; the block's elapsed time against
  // its 30 min shows 0 rather than a negative value.
  timers_.SetBlockRemaining(1900000);  // more than the block's time, as after a restart
  // Even with negative breaks reported elsewhere, the review's BreakTimeRemaining must not go
  // below zero.
  exam_->ReconfigureForTest([&](TExamSettings& s) { s.reportNegativeBreak = true; });
  timers_.SetBreakLimit(0);
  timers_.SetBreakElapsed(5000);  // a negative break time left shows as zero, not as 1193 hours
  // A break limit of 0 with 5000 ms elapsed gives −5000; this precondition makes sure the review
  // test really covers a negative value.
  ASSERT_EQ(timers_.GetBreakTimeRemaining(), -5000);
  // GotoItem takes a zero-based index; the review shows CurrentItem as 2.
  exam_->Items().GotoItem(1);
  EXPECT_EQ(exam_->Reports().GetItemReview(),
            Lines({"<ItemReview ExamURL=\"http://localhost:5080/\">",
                   "  <DayInfo>",
                   "    <CurrentDay>1</CurrentDay>",
                   "    <DayCount>1</DayCount>",
                   "    <TotalTime> 1 hr. 10 min.  0 sec.</TotalTime>",
                   "    <ElapsedTime> 0 hr.  7 min. 57 sec.</ElapsedTime>",
                   "    <TimeRemaining> 1 hr.  2 min.  3 sec.</TimeRemaining>",
                   "    <BreakTimeRemaining> 0 hr.  0 min.  0 sec.</BreakTimeRemaining>",
                   "  </DayInfo>",
                   "  <BlockInfo>",
                   "  <BlockType>MCQ</BlockType>",
                   "    <CurrentBlock>1</CurrentBlock>",
                   "    <BlockCount>2</BlockCount>",
                   "    <BlockTime> 0 hr. 30 min.  0 sec.</BlockTime>",
                   "    <BlockElapsedTime> 0 hr.  0 min.  0 sec.</BlockElapsedTime>",
                   "    <BlockTimeRemaining> 0 hr. 31 min. 40 sec.</BlockTimeRemaining>",
                   "  </BlockInfo>",
                   "  <ItemInfo>",
                   "    <CurrentItem>2</CurrentItem>",
                   "    <CurrentSubIndex>2</CurrentSubIndex>",
                   "    <ItemCount>4</ItemCount>",
                   "  </ItemInfo>",
                   "<ExamBlock id=\"B0\">",
                   "  <ReviewItems>",
                   "<ReviewItem index=\"1\" ",
                   "subIndex=\"0\" ",
                   "answerable=\"true\" ",
                   "displayName=\"\" ",
                   "medleyId=\"m-Q1\" ",
                   "isSequential=\"false\" ",
                   "componentId=\"p1\" ",
                   "complete=\"false\" ",
                   "marked=\"false\" ",
                   "locked=\"false\" ",
                   "annotation=\"false\">",
                   "  <Annotation></Annotation>",
                   "</ReviewItem>",
                   "<ReviewItem index=\"2\" ",
                   "subIndex=\"1\" ",
                   "answerable=\"true\" ",
                   "displayName=\"\" ",
                   "medleyId=\"m-Q1\" ",
                   "isSequential=\"false\" ",
                   "componentId=\"p2\" ",
                   "complete=\"false\" ",
                   "marked=\"false\" ",
                   "locked=\"false\" ",
                   "annotation=\"false\">",
                   "  <Annotation></Annotation>",
                   "</ReviewItem>",
                   "",
                   "<ReviewItem index=\"3\" ",
                   "subIndex=\"0\" ",
                   "answerable=\"false\" ",
                   "displayName=\"\" ",
                   "medleyId=\"m-N1\" ",
                   "isSequential=\"false\" ",
                   "complete=\"true\" ",
                   "marked=\"false\" ",
                   "locked=\"false\" ",
                   "annotation=\"false\">",
                   "  <Annotation></Annotation>",
                   "</ReviewItem>",
                   "",
                   "<ReviewItem index=\"4\" ",
                   "subIndex=\"0\" ",
                   "answerable=\"true\" ",
                   "displayName=\"\" ",
                   "medleyId=\"m-Q2\" ",
                   "isSequential=\"false\" ",
                   "componentId=\"p3\" ",
                   "complete=\"false\" ",
                   "marked=\"false\" ",
                   "locked=\"false\" ",
                   "annotation=\"false\">",
                   "  <Annotation></Annotation>",
                   "</ReviewItem>",
                   "",
                   "  </ReviewItems>",
                   "</ExamBlock>",
                   "",
                   "</ItemReview>"}));

  // With a case count set on the block, the block type text changes from MCQ to QVS.
  Block().SetNumCases(1);
  EXPECT_NE(exam_->Reports().GetItemReview().find("  <BlockType>QVS</BlockType>\r\n"), std::string::npos);
  // From item index 3, the last of four, MoveNext leaves the current position past the block's
  // end.
  exam_->Items().GotoItem(3);
  exam_->Items().MoveNext("");
  EXPECT_THROW(exam_->Reports().GetItemReview(), ExamError) << "past the block's end there is no current item";
}

// The overview lists only the current day and those after it, escapes ids, and adds the survey row
// to the last day's block map.
TEST_F(ExamReportsTest, ExamOverviewListsTheDaysFromTheCurrentOne) {
  // Before any change, day index 0 (id "1", 4200 s) is current and breaks are allowed.
  EXPECT_TRUE(exam_->Reports().GetExamOverview().starts_with(
      "<ExamOverview allowBreaks=\"true\"><Days><Day index=\"0\" id=\"1\" dayTime=\"4200\"><BlockMap"));
  // Adds days "2" and "3<", each with 600 s and one block "D" plus the number; the '<' checks
  // escaping in both the day and block ids.
  for (const char* number : {"2", "3<"}) {
    auto day = std::make_unique<TExamDay>();
    day->SetNumber(number);
    day->SetTotalTime(600);
    auto block = std::make_unique<TExamBlock>();
    block->SetId(std::string("D") + number);
    day->AddBlock(std::move(block));
    exam_->AddDay(std::move(day));
  }
  // The survey's second field becomes the id and name of an extra block row; its first field does
  // not appear in the output.
  exam_->Reports().SetBlockMapSurvey({"https://survey.example/", "Tell us"});
  exam_->ReconfigureForTest([&](TExamSettings& s) { s.allowBreaks = false; });
  // Making day index 1 current drops day 0 from the overview, and no block is current yet, so
  // currentBlock is −1.
  exam_->ReenterDay(1);
  const std::string day1 =
      "<Day index=\"1\" id=\"2\" dayTime=\"600\"><BlockMap currentBlock=\"-1\" totalBlocks=\"1\"><Block index=\"0\" id=\"D2\" name=\"\" blockTime=\"0\" complete=\"false\" numItems=\"\"/></BlockMap></Day>";
  // The last day's map carries the survey row.
  const std::string day2 =
      "<Day index=\"2\" id=\"3&lt;\" dayTime=\"600\"><BlockMap currentBlock=\"-1\" totalBlocks=\"1\"><Block index=\"0\" id=\"D3&lt;\" name=\"\" blockTime=\"0\" complete=\"false\" numItems=\"\"/><Block index=\"\" id=\"Tell us\" name=\"Tell us\" blockTime=\"\" complete=\"false\" numItems=\"\"/></BlockMap></Day>";
  // Both days follow in order inside one Days element, and `allowBreaks` follows the reconfigured
  // setting.
  EXPECT_EQ(exam_->Reports().GetExamOverview(), "<ExamOverview allowBreaks=\"false\"><Days>" + day1 + day2 + "</Days></ExamOverview>");

  // With no current day, the Days element is left out completely, not written empty.
  exam_->ReenterDay(-1);
  EXPECT_EQ(exam_->Reports().GetExamOverview(), "<ExamOverview allowBreaks=\"false\"></ExamOverview>");
}

// The tools XML is built on the first request and then kept, so later changes to the tool list do
// not alter it.
TEST_F(ExamReportsTest, ToolsAreBuiltOnce) {
  // Only the entry whose flag is false is listed; the one flagged true is left out.
  exam_->Reports().SetToolApplications({{"ORBITA", true, ""}, {"Calculator", false, ""}});
  EXPECT_EQ(exam_->Reports().GetToolsXml(), "<Tools><Tool name=\"Calculator\"/></Tools>");
  EXPECT_TRUE(exam_->Reports().HasTools());
  // After the list is emptied, the cached XML and HasTools stay as they were.
  exam_->Reports().SetToolApplications({});
  EXPECT_EQ(exam_->Reports().GetToolsXml(), "<Tools><Tool name=\"Calculator\"/></Tools>");
  EXPECT_TRUE(exam_->Reports().HasTools());
}

// A thread without the exam lock and a holder of it may both ask for the tools first: neither
// waits for the other while holding what the other needs.
TEST_F(ExamReportsTest, ToolsAreBuiltUnderTheExamLockTakenFirst) {
  // A death test forks; the threadsafe style starts the child again from scratch, so it does not
  // inherit the parent's threads and held locks.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  exam_->Reports().SetToolApplications({{"Calculator", false, ""}});
  // The child exits with 0 only if both threads finish; a deadlock lets `alarm(5)` kill it with
  // SIGALRM, and wrong tools text gives exit code 2. `_Exit` ends the child without running
  // destructors or exit handlers.
  EXPECT_EXIT(
      {
        ::alarm(5);
        std::thread other;
        {
          ExamGuard hold(exam_->Lock());
          other = std::thread([this] { exam_->Reports().GetToolsXml(); });
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
          if (exam_->Reports().GetToolsXml() != "<Tools><Tool name=\"Calculator\"/></Tools>") std::_Exit(2);
        }
        other.join();
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// Timer status XML in milliseconds: clamping of the block time to the day time, a forced break,
// and untimed orientation.
TEST_F(ExamReportsTest, TimerStatus) {
  // The day has 60000 ms left and the block 120000, so BlockTimeRemaining shows the day's 60000
  // and the AdjustedBlockTimeToDayTime marker appears. BlockElapsedTime is still 1800000 − 120000
  // = 1680000.
  timers_.SetDayRemaining(60000);
  timers_.SetBlockRemaining(120000);  // the day ends first
  EXPECT_EQ(exam_->Reports().GetTimerStatus(), Lines({"<?xml version=\"1.0\" encoding=\"UTF-8\"?>",
                                            "<TimerStatus>",
                                            "  <DayTimer expired=\"false\">",
                                            "    <CurrentTime>22:27:09.045</CurrentTime>",
                                            "    <DayTotalTime>4200000</DayTotalTime>",
                                            "    <DayElapsedTime>4140000</DayElapsedTime>",
                                            "    <DayTimeRemaining>60000</DayTimeRemaining>",
                                            "  </DayTimer>",
                                            "  <BlockTimer expired=\"false\">",
                                            "    <BlockTime>1800000</BlockTime>",
                                            "    <BlockElapsedTime>1680000</BlockElapsedTime>",
                                            "    <BlockTimeRemaining>60000</BlockTimeRemaining>",
                                            "    <AdjustedBlockTimeToDayTime/>",
                                            "  </BlockTimer>",
                                            "  <BreakTimer active=\"false\">",
                                            "    <BreakTotalTime>0</BreakTotalTime>",
                                            "    <BreakElapsedTime>0</BreakElapsedTime>",
                                            "    <BreakTimeRemaining>0</BreakTimeRemaining>",
                                            "  </BreakTimer>",
                                            "  <IdleTimer warning=\"false\" warningLimit=\"0\" expired=\"true\">0</IdleTimer>",
                                            "</TimerStatus>"}));

  // Each case sets the day and block time left and the start-break state, then lists texts that
  // must be present (true) or absent (false) in the status.
  struct Case {
    const char* what;
    uint32_t day, block;
    bool startBreakAtZero;
    std::vector<std::pair<std::string, bool>> present;
  };
  // In the first case the remaining time shows the day's 117000 but no adjustment marker, since
  // day and block are only 3000 ms apart. In the third, a stopped block with the start-break
  // window at zero adds BreakNeeded and AutoBreakTimer before BreakTimer.
  const Case cases[] = {
      {"3000 ms apart: no adjustment", 117000, 120000, false,
       {{"<BlockTimeRemaining>117000<", true}, {"AdjustedBlockTimeToDayTime", false}}},
      {"the block ends first", 200000, 120000, false,
       {{"<BlockTimeRemaining>120000<", true}, {"<BlockElapsedTime>1680000<", true}, {"Adjusted", false}}},
      {"break window run out with the block stopped", 200000, 0, true,
       {{"  <BreakNeeded/>\r\n  <AutoBreakTimer value=\"0\"/>\r\n  <BreakTimer", true}}},
  };
  // Cases run in order on the same timers, and each one sets every value it relies on, so the
  // order does not matter.
  for (const auto& c : cases) {
    timers_.SetDayRemaining(c.day);
    timers_.SetBlockRemaining(c.block);
    timers_.EnableStartBreakTimer(c.startBreakAtZero);
    // The start-break remaining time is set in every case, so a zero from the third case cannot be
    // left over for another.
    timers_.StartBreak().SetRemaining(c.startBreakAtZero ? 0 : 30000);
    std::string status = exam_->Reports().GetTimerStatus();
    for (const auto& [text, expected] : c.present)
      EXPECT_EQ(status.find(text) != std::string::npos, expected) << c.what << ": " << text << "\n" << status;
  }
  // Turns the start-break timer off again, so the orientation check below sees no BreakNeeded
  // rows.
  timers_.EnableStartBreakTimer(false);

  // Orientation without timers: every timer is untimed, the idle timer shows the warning limit.
  timers_.SetNoTimers(true);
  // The idle warning of 60 appears as both warningLimit and the idle value in the untimed output.
  timers_.SetWarning(60);
  exam_->ReconfigureForTest([&](TExamSettings& s) { s.runMode = kRunOrientation; });
  EXPECT_EQ(exam_->Reports().GetTimerStatus(), Lines({"<?xml version=\"1.0\" encoding=\"UTF-8\"?>",
                                            "<TimerStatus>",
                                            "  <DayTimer expired=\"false\">",
                                            "    <CurrentTime>22:27:09.045</CurrentTime>",
                                            "    <DayTotalTime>untimed</DayTotalTime>",
                                            "    <DayElapsedTime>untimed</DayElapsedTime>",
                                            "    <DayTimeRemaining>untimed</DayTimeRemaining>",
                                            "  </DayTimer>",
                                            "  <BlockTimer expired=\"false\">",
                                            "    <BlockTime>untimed</BlockTime>",
                                            "    <BlockElapsedTime>untimed</BlockElapsedTime>",
                                            "    <BlockTimeRemaining>untimed</BlockTimeRemaining>",
                                            "  </BlockTimer>",
                                            "  <BreakTimer active=\"false\">",
                                            "    <BreakTotalTime>untimed</BreakTotalTime>",
                                            "    <BreakElapsedTime>untimed</BreakElapsedTime>",
                                            "    <BreakTimeRemaining>untimed</BreakTimeRemaining>",
                                            "  </BreakTimer>",
                                            "  <IdleTimer warning=\"false\" warningLimit=\"60\" expired=\"false\">60</IdleTimer>",
                                            "</TimerStatus>"}));
}

// Status requests are written to the log, except "timing" requests, which are recorded only once
// enough time has passed since start-up or since the last recorded one.
TEST_F(ExamReportsTest, StatusRequestsAndTheTimingThrottle) {
  const AnswerFields timing = {{"command", "timing"}};
  exam_->Reports().LogStatusRequest("timing", timing);  // at start-up: not recorded
  // Moves the fake clock on by 40 minutes (40 × 60 × 1000 ms).
  clock_.Advance(40 * 60 * 1000);
  exam_->Reports().LogStatusRequest("timing", timing);  // 40 minutes in: recorded
  clock_.Advance(10 * 60 * 1000);
  exam_->Reports().LogStatusRequest("timing", timing);  // 10 minutes later: not recorded
  // Other commands are not throttled and are recorded every time.
  exam_->Reports().LogStatusRequest("resetidle", {{"command", "resetidle"}});
  // Status commands become records named after the command, with the given empty text.
  exam_->Reports().LogStatusCommand("block_closed", "");
  auto log = Log();
  // Three records: the one timing request that passed the throttle, resetidle and block_closed.
  ASSERT_EQ(log.records.size(), 3u);
  EXPECT_EQ(log.Attr(0, "name"), "timing");
  // The record text is the request's fields written as name=value pairs.
  EXPECT_EQ(log.Text(0), "command=timing");
  EXPECT_EQ(log.Attr(0, "dayIndex"), "0");
  EXPECT_EQ(log.Attr(1, "name"), "resetidle");
  EXPECT_EQ(log.Attr(2, "name"), "block_closed");
  EXPECT_EQ(log.Text(2), "");
}

// The launch and startup records, checked both as raw file text (escaped) and as parsed records
// (unescaped).
TEST_F(ExamReportsTest, LaunchAndStartupRecords) {
  exam_->ReenterDay(-1);  // while the exam is built no day is current
  // The values contain '<', '>', '&' and '"' so that every XML escape shows up in the raw file.
  exam_->ExamInfo().SchedulingId = "schedulingId";
  exam_->ExamInfo().CenterID = "C<42>";
  exam_->ExamInfo().ExamTitle = "Step \"1\"";
  exam_->ExamInfo().AppointmentId = "A&7";
  // The expected day is taken from the settings; the record's actualDay shows 1.
  exam_->ReconfigureForTest([&](TExamSettings& s) { s.expectedDay = 2; });
  exam_->Reports().LogExamLaunched();
  // The startup record reads the pool and content versions, and the locale file, through the
  // content manager.
  exam_->Reports().LogExamStartup("1.0.0.1", 1, ContentManager());
  std::string file = test::ReadFile(LogPath());
  // The launch record is the first line of the file, ending at the first CRLF.
  EXPECT_EQ(file.substr(0, file.find("\r\n")), "<ExamLaunched date=\"11/14/23\" timeStamp=\"22:27:09.045\"/>");
  EXPECT_NE(file.find("\r\n<ExamStartup date=\"11/14/23\" timeStamp=\"22:27:09.045\" schedulingId=\"schedulingId\" "
                      "appointmentId=\"A&amp;7\" centerId=\"C&lt;42&gt;\" exam=\"Step &quot;1&quot;\" "
                      "vendorFunctionCode=\"\" examAcronym=\"\" expectedDay=\"2\" actualDay=\"1\" "
                      "driverVersion=\"1.0.0.1\" poolVersion=\"3.1\" driverContentVersion=\"7\" localeFile=\"\">"
                      "<WorkstationInformation computerName= \"WS01\" username=\"candidate\" CPUType=\"80586\" "
                      "CPUSpeed=\"? MHz\" "),
            std::string::npos)
      << file;
  // Writing the startup record leaves the content manager reporting DCVERSION's value as its
  // content version.
  EXPECT_EQ(ContentManager()->ContentVersion(), "7");
  auto log = Log();
  ASSERT_EQ(log.records.size(), 2u);
  EXPECT_EQ(log.Attr(1, "centerId"), "C<42>");
  // The LOCALEFILE read sets an error in `FakeLibrary`, and the attribute ends up empty.
  EXPECT_EQ(log.Attr(1, "localeFile"), "") << "an unreadable version item leaves its value empty";
}

// For each hostile value, writes nine records that carry it and checks that the file is printable
// ASCII with one line per record, that it parses, and that each value reads back unchanged.
TEST_F(ExamReportsTest, EveryRecordWithHostileValuesLeavesALogThatParses) {
  size_t written = 0;
  // Every iteration adds nine records in this order: startup, answer_item request, annotate
  // request, answer, highlight, strikeout, annotate, lock, error. The indices checked below depend
  // on this order.
  for (const auto& h : HostileValues()) {
    exam_->ExamInfo().CenterID = h;
    exam_->ExamInfo().CandidateName = h;
    exam_->Reports().LogExamStartup(h, 1, ContentManager());
    exam_->Reports().LogStatusRequest("answer_item", {{"command", "answer_item"}, {"id", "p1"}, {"p1", h}});
    exam_->Reports().LogStatusRequest("annotate", {{"command", "annotate"}, {"medleyId", h}, {"compId", h},
                                         {"mode", "true"}, {"annotation", h}});
    // The hostile value is used as a field name as well as a value, and as the mode.
    exam_->Items().AnswerItem({{"id", h}, {h, "A"}, {"mode", h}});
    exam_->Items().HighlightItem(h);
    exam_->Items().StrikeoutItem(h);
    exam_->Items().AnnotateItem("", "note " + h, {});
    exam_->Items().LockItem({{"medley", "Q1"}, {"id", h}});
    exam_->LogError(h);
    written += 9;
  }
  std::string file = test::ReadFile(LogPath());
  // Line breaks may appear only between records; any other byte must be between 0x20 and 0x7E, so
  // non-ASCII and control characters must have been escaped.
  for (unsigned char c : file) {
    if (c != '\r' && c != '\n') {
      ASSERT_TRUE(c >= 0x20 && c < 0x7F) << "printable ASCII only";
    }
  }
  // Counting '\n' equals the record count only if no value put an extra line break into the file.
  EXPECT_EQ(static_cast<size_t>(std::count(file.begin(), file.end(), '\n')), written) << "one line per record";
  auto log = Log();
  ASSERT_TRUE(log) << "the log parses as a whole";
  ASSERT_EQ(log.records.size(), written);
  for (size_t i = 0; i < HostileValues().size(); ++i) {
    const std::string& h = HostileValues()[i];
    // r is the index of this value's startup record; the other eight records follow it at r+1 to
    // r+8.
    size_t r = 9 * i;
    EXPECT_EQ(log.Attr(r, "centerId"), h);
    EXPECT_EQ(log.Attr(r, "driverVersion"), h);
    // The request record's text is comma text that parses back into the same fields.
    EXPECT_EQ(FieldsFromCommaText(log.Text(r + 1)), (AnswerFields{{"command", "answer_item"}, {"id", "p1"}, {"p1", h}}));
    AnswerFields annotate = FieldsFromCommaText(log.Text(r + 2));
    EXPECT_EQ(FieldValue(annotate, "medleyId"), h);
    // The annotation inside the annotate request is stored in Base64 and decodes to the value.
    EXPECT_EQ(Base64Decode(FieldValue(annotate, "annotation")), h);
    EXPECT_EQ(log.Attr(r + 3, "mode"), h);
    // The highlight record (r+4) holds the value in Base64; the strikeout (r+5) and error (r+8)
    // records hold it as plain text.
    EXPECT_EQ(Base64Decode(log.Text(r + 4)), h);
    EXPECT_EQ(log.Text(r + 5), h);
    EXPECT_EQ(log.Text(r + 8), h);
  }
}

}  // namespace
}  // namespace zul
