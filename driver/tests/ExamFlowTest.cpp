// Blocks, breaks and days: opening and ending blocks with banked break time, the identity check,
// idle locking, day and block timers, the day start and the end of the day, run on a real exam
// with a real outcome log and timers driven by a fake clock.
#include <glib.h>
#include <libxml/parser.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "Exam.h"
#include "ExamError.h"
#include "FakeClock.h"
#include "ModelFixture.h"
#include "LogText.h"

namespace zul {
namespace {

namespace fs = std::filesystem;

using test::ParsedLog;

// The log read back as the restart reads it; it must parse as one document.
ParsedLog ParseLogText(const std::string& logText) {
  ParsedLog log = test::ParseLogText(logText);
  EXPECT_TRUE(log) << "the log does not parse as one document";
  return log;
}

// The program around the exam: pages from memory, items built on demand, a plain scorer that
// counts each answerable page whose answer is correct.
struct FlowHost : IExamFlowHost {
  std::map<std::string, std::string> pages = {
      {kAuthenticationPage, "<html><body>Hello $CANDIDATENAME$ <div class=\"cinerror\" style=\"visibility: hidden\">x</div></body></html>"},
      {kShutdownPage,
       "<p>$EXAMNAME$|$CANDIDATENAME$|$CENTERID$|$SCHEDULINGID$|$PERCENTCORRECT$</p>"
       "<span id=\"eodDayNotice\">next day</span><p id=\"eodReturn\">return</p>"}};
  std::atomic<int> failLoads{0};  // the next n item builds fail
  std::atomic<int> loads{0}, scores{0};
  std::optional<std::string> ReadPage(const std::string& name) override {
    auto it = pages.find(name);
    return it == pages.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
  std::optional<std::string> ReadProgramFile(const std::string&) override { return std::nullopt; }
  void LoadBlockItems(int, int, TExamBlock& block) override {
    if (failLoads > 0) {
      --failLoads;
      throw ExamError("medley missing");
    }
    ++loads;
    if (block.ItemCount() > 0) return;
    block.AddItem(test::MakeMcqItem(block.id() + "-Q1", {test::Choice("a"), test::Choice("b")}));
    block.AddItem(test::MakeMcqItem(block.id() + "-Q2", {test::Choice("c")}));
  }
  double ScoreBlock(TExamBlock& block) override {
    ++scores;
    if (block.ItemCount() == 0) LoadBlockItems(0, 0, block);
    int right = 0, wrong = 0;
    for (int i = 0; i < block.ItemCount(); ++i)
      for (int p = 0; p < block.ItemList().Items(i).PageCount(); ++p) {
        TPageBlock& page = block.ItemList().Items(i).pageBlocks().Items(p);
        if (!page.answerable()) continue;
        (page.IsCorrect() ? right : wrong)++;
      }
    block.SetNumRight(right);
    block.SetNumWrong(wrong);
    return right + wrong ? right * 100.0 / (right + wrong) : 0;
  }
  std::string SchedulingId() override { return "S<1>"; }
  std::string WorkstationInformation() override { return "<WorkstationInformation/>"; }
};

struct CountingLauncher : ILauncherCallbacks {
  void FetchCandidateInfo(TExamInfo&, std::string&) override {}
  void OnBreak() override { ++onBreak; }
  void OffBreak() override {}
  void LaunchSurvey() override {}
  std::atomic<int> onBreak{0};
  std::atomic<int> sessionComplete{0};
  std::atomic<bool> fail{false};
  void SessionComplete() override {
    ++sessionComplete;
    if (fail) throw std::runtime_error("launcher down");
  }
};

// Blocks: B0 timed 120 s with a break after it, B1 untimed, B2 timed 60 s without a break after.
std::unique_ptr<TExamDay> ThreeBlockDay() {
  auto day = std::make_unique<TExamDay>();
  day->SetDayTimed(true);
  day->SetDayTime(180);
  day->SetAllocatedBreakTime(600);
  day->SetTotalTime(780);
  const struct { const char* id; bool timed; int seconds; bool breakAfter; } blocks[] = {
      {"B0", true, 120, true}, {"B1", false, 0, true}, {"B2", true, 60, false}};
  for (const auto& b : blocks) {
    auto block = std::make_unique<TExamBlock>();
    block->SetId(b.id);
    block->SetTimed(b.timed);
    block->SetTime(b.seconds);
    block->SetDefinedTime(b.seconds);
    block->SetBreakAfter(b.breakAfter);
    block->SetScored(true);
    day->AddBlock(std::move(block));
  }
  return day;
}

class ExamFlowTest : public ::testing::Test {
 protected:
  ExamFlowTest() : ctx_(g_main_context_new()), timers_(clock_, ctx_), exam_(timers_, clock_) {
    setenv("TZ", "UTC", 1);
    tzset();
    SetLogLocale("C");
    clock_.SetWallMs(1700000829045);
    dir_ = fs::temp_directory_path() / ("zul-flow-" + std::to_string(getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    exam_.SetFlowHost(&host_);
    exam_.SetLauncherCallbacks(&launcher_);
  }
  ~ExamFlowTest() override {
    fs::remove_all(dir_);
    g_main_context_unref(ctx_);
  }

  void StartExam(const std::string& cin = "", int days = 1) {
    exam_.Start("E1", cin, (dir_ / "outcome.log").string());
    for (int d = 0; d < days; ++d) exam_.AddDay(ThreeBlockDay());
    exam_.ExamInfo().CandidateName = "Ann <A>";
    exam_.ExamInfo().ExamTitle = "Step 1";
    exam_.ExamInfo().CenterID = "C9";
  }
  void StartDay0() {
    int32_t day = 0;
    std::string error;
    ASSERT_TRUE(exam_.StartDay(day, error)) << error;
  }
  std::string LogText() {
    std::ifstream in(dir_ / "outcome.log", std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  ParsedLog Log() { return ParseLogText(LogText()); }
  std::vector<std::string> Names() {
    auto log = Log();
    std::vector<std::string> names;
    for (size_t i = 0; i < log.records.size(); ++i) names.push_back(log.Name(i));
    return names;
  }
  int Count(const std::string& name, const std::string& cmd = "") {
    auto log = Log();
    int n = 0;
    for (size_t i = 0; i < log.records.size(); ++i)
      if (log.Name(i) == name && (cmd.empty() || log.Attr(i, "cmd") == cmd)) ++n;
    return n;
  }

  FakeClock clock_;
  GMainContext* ctx_;
  TTimerManager timers_;
  TExam exam_;
  FlowHost host_;
  CountingLauncher launcher_;
  fs::path dir_;
};

TEST_F(ExamFlowTest, ADayRunsThroughItsBlocks) {
  StartExam();
  StartDay0();
  EXPECT_EQ(timers_.DayTimeRemaining(), 780000u);
  EXPECT_EQ(timers_.BreakLimit(), 600000u);

  ASSERT_TRUE(exam_.OpenNextBlock());
  EXPECT_TRUE(exam_.IsBlockOpen());
  EXPECT_EQ(exam_.CurrentBlock()->id(), "B0");
  EXPECT_EQ(timers_.BlockTimeRemaining(), 120000u);  // prepared, not running
  EXPECT_FALSE(timers_.IsBlockEnabled());
  EXPECT_EQ(timers_.LaterBlocksTime(), 60000);

  // The first page_loaded starts the day timer (recorded) and the block timer.
  exam_.EnableDayTimer();
  exam_.StartBlockOrBreakTimer();
  EXPECT_TRUE(timers_.IsDayEnabled());
  EXPECT_TRUE(timers_.IsBlockEnabled());
  EXPECT_FALSE(timers_.IsBreakEnabled());

  exam_.EndBlock();
  EXPECT_FALSE(exam_.IsBlockOpen());
  EXPECT_EQ(exam_.CurrentBlock()->ItemCount(), 0);  // items freed
  EXPECT_TRUE(timers_.IsBreakEnabled());            // B0 has a break after it

  ASSERT_TRUE(exam_.OpenNextBlock());
  EXPECT_EQ(exam_.CurrentBlock()->id(), "B1");
  exam_.StartBlockOrBreakTimer();  // untimed: its pages count as break time
  EXPECT_TRUE(timers_.IsBreakEnabled());
  exam_.EndBlock();
  ASSERT_TRUE(exam_.OpenNextBlock());
  exam_.EndBlock();
  EXPECT_FALSE(exam_.OpenNextBlock());  // no block left
  EXPECT_FALSE(exam_.OpenNextBlock());
  EXPECT_EQ(exam_.CurrentBlock(), nullptr);  // past the last block

  EXPECT_EQ(Names(), (std::vector<std::string>{"DayStart", "ExamBlock", "EnableDayTimer", "ExamBlock",
                                               "StatusCommand", "ExamBlock", "ExamBlock", "StatusCommand",
                                               "ExamBlock", "ExamBlock", "StatusCommand"}));
  auto log = Log();
  EXPECT_EQ(log.Attr(1, "cmd"), "open");
  EXPECT_EQ(log.Attr(1, "id"), "B0");
  EXPECT_EQ(log.Attr(1, "blockIndex"), "0");
  EXPECT_EQ(log.Attr(1, "itemCount"), "3");
  EXPECT_EQ(log.Attr(3, "cmd"), "end");
  EXPECT_EQ(log.Attr(3, "numRight"), "<missing>");  // scoring is off
  EXPECT_EQ(log.Attr(3, "numWrong"), "<missing>");
  EXPECT_EQ(log.Attr(4, "name"), "block_closed");
  EXPECT_EQ(log.Attr(0, "blockCount"), "3");
}

TEST_F(ExamFlowTest, RecordTextsKeepTheirFraming) {
  StartExam();
  StartDay0();
  ASSERT_TRUE(exam_.OpenNextBlock());
  exam_.ReconfigureForTest([&](TExamSettings& s) { s.scoring = true; });
  exam_.EndBlock();
  std::string text = LogText();
  EXPECT_NE(text.find("<DayStart  dayIndex=\"0\"  timeStamp=\"22:27:09.045\" dayTimeRemaining=\"780000\""),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("<ExamBlock cmd=\"open\" id=\"B0\" dayIndex=\"0\"  blockIndex=\"0\""), std::string::npos);
  EXPECT_NE(text.find("timerFreq=\"1000000000\"  itemCount=\"3\"><WorkstationInformation/></ExamBlock>\r\n"),
            std::string::npos);
  EXPECT_NE(text.find("<ExamBlock cmd=\"end\"  id=\"B0\" dayIndex=\"0\""), std::string::npos);
  EXPECT_NE(text.find("timerFreq=\"1000000000\"  numRight=\"0\" numWrong=\"3\" itemCount=\"3\">"), std::string::npos);
}

TEST_F(ExamFlowTest, BanksTheBlockTimeLeftAsBreakTime) {
  struct Case { const char* what; uint32_t left; bool noTimers; uint32_t banked; };
  const Case cases[] = {
      {"65 s left adds 60 s", 65000, false, 60000},
      {"less than 5 s left adds nothing", 4999, false, 0},
      {"exactly 5 s left adds nothing", 5000, false, 0},
      {"no timers never adds", 65000, true, 0},
  };
  for (const auto& c : cases) {
    timers_.SetNoTimers(c.noTimers);
    if (exam_.DayIndex() < 0) {
      StartExam();
      StartDay0();
    }
    timers_.SetBreakLimit(600000);
    exam_.Days().Items(0).SetCurrentBlock(-1);
    ASSERT_TRUE(exam_.OpenNextBlock()) << c.what;
    timers_.SetBlockRemaining(c.left);
    exam_.EndBlock();
    EXPECT_EQ(timers_.BreakLimit(), 600000u + c.banked) << c.what;
    EXPECT_EQ(timers_.BlockTimeRemaining(), 0u) << c.what;
    timers_.SetNoTimers(false);
  }
}

TEST_F(ExamFlowTest, NoBreakAfterABlockThatAllowsNone) {
  StartExam();
  StartDay0();
  exam_.Days().Items(0).SetCurrentBlock(1);  // the next one is B2
  ASSERT_TRUE(exam_.OpenNextBlock());
  exam_.EndBlock();
  EXPECT_FALSE(timers_.IsBreakEnabled());
}

TEST_F(ExamFlowTest, ConcurrentEndRequestsScoreAndRecordOnce) {
  StartExam();
  exam_.ReconfigureForTest([&](TExamSettings& s) { s.scoring = true; });
  StartDay0();
  ASSERT_TRUE(exam_.OpenNextBlock());
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back([this] { exam_.EndBlock(); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(Count("ExamBlock", "end"), 1);
  EXPECT_EQ(host_.scores.load(), 1);
  exam_.EndBlock();  // a later one does nothing either
  EXPECT_EQ(Count("ExamBlock", "end"), 1);
}

TEST_F(ExamFlowTest, AFailedItemBuildLeavesTheBlockToOpenAgain) {
  StartExam();
  StartDay0();
  ASSERT_TRUE(exam_.OpenNextBlock());
  exam_.EndBlock();
  host_.failLoads = 1;
  EXPECT_THROW(exam_.OpenNextBlock(), ExamError);
  EXPECT_EQ(exam_.Days().Items(0).currentBlock(), 0);  // still at B0, not moved past B1
  EXPECT_EQ(Count("ExamBlock", "open"), 1);
  ASSERT_TRUE(exam_.OpenNextBlock());
  EXPECT_EQ(exam_.CurrentBlock()->id(), "B1");
}

TEST_F(ExamFlowTest, ABlockRestartReopensItsBlockAtItsPageAndIsConsumed) {
  StartExam();
  StartDay0();
  TExamRestartInfo& r = exam_.RestartInfo();
  r.kind = TExamRestartInfo::kBlock;
  r.day = 0;
  r.block = 2;
  r.item = 0;
  r.subitem = 1;
  r.blockRemaining = 30500;
  r.breakAllowance = 420000;
  r.breakElapsed = 15000;
  r.dayRemaining = 200000;
  host_.failLoads = 1;  // and a failure keeps the restart point for the next attempt
  EXPECT_THROW(exam_.OpenNextBlock(), ExamError);
  EXPECT_TRUE(exam_.RestartInfo().IsBlockRestart());
  EXPECT_EQ(exam_.Days().Items(0).currentBlock(), -1);

  ASSERT_TRUE(exam_.OpenNextBlock());
  TExamBlock* block = exam_.CurrentBlock();
  EXPECT_EQ(block->id(), "B2");
  EXPECT_EQ(block->currentItem(), 0);
  EXPECT_EQ(exam_.CurrentItem()->pageIndex(), 1);
  EXPECT_EQ(block->time(), 30);  // whole seconds
  EXPECT_EQ(timers_.BlockTimeRemaining(), 30500u);
  EXPECT_EQ(timers_.BreakLimit(), 420000u);
  EXPECT_EQ(timers_.BreakElapsed(), 15000u);
  EXPECT_EQ(timers_.DayTimeRemaining(), 200000u);
  EXPECT_FALSE(exam_.RestartInfo().IsBlockRestart());
  EXPECT_EQ(exam_.RestartInfo().block, -1);
}

TEST_F(ExamFlowTest, TheIdentityCheck) {
  struct Case { const char* cin; const char* entered; bool accepted; };
  const Case cases[] = {
      {"AbC1", "abc1", true}, {"AbC1", "ABC1", true}, {"AbC1", "abc", false}, {"AbC1", "", false}, {"", "x", true}};
  for (const auto& c : cases) {
    TExam exam(timers_, clock_);
    exam.SetFlowHost(&host_);
    exam.Start("E", c.cin, "");
    EXPECT_TRUE(exam.Locked());
    EXPECT_EQ(exam.Authenticate({{"CIN", c.entered}}), c.accepted) << c.cin << " " << c.entered;
    EXPECT_EQ(exam.Locked(), !c.accepted) << c.cin << " " << c.entered;
  }
}

// Between blocks: a break offered after a block starts the start-break countdown afresh and
// counts break time; a command while the exam is locked stops break time and the idle timer;
// openblock stops the countdown.
TEST_F(ExamFlowTest, BreakTimersBetweenBlocks) {
  StartExam();
  StartDay0();
  ASSERT_TRUE(exam_.OpenNextBlock());
  exam_.StartBlockOrBreakTimer();
  ASSERT_FALSE(timers_.IsBreakEnabled());
  timers_.EnableStartBreakTimer(true);
  clock_.Advance(10000);
  timers_.StartBreak().Tick();
  ASSERT_LT(timers_.StartBreakTimeRemaining(), TTimerManager::kStartBreakWindow);

  exam_.OfferBreak();
  EXPECT_TRUE(timers_.IsStartBreakEnabled());
  EXPECT_EQ(timers_.StartBreakTimeRemaining(), TTimerManager::kStartBreakWindow);
  EXPECT_TRUE(timers_.IsBreakEnabled());

  timers_.EnableIdleTimer(true);
  exam_.HoldLockedBreak();
  EXPECT_FALSE(timers_.IsBreakEnabled());
  EXPECT_FALSE(timers_.IsIdleEnabled());

  exam_.ReturnFromBreak();
  EXPECT_FALSE(timers_.IsStartBreakEnabled());
}

// A break locks the exam only when it has an identity code; openblock lifts a lock only when it
// has none. Each break is recorded.
TEST_F(ExamFlowTest, BreaksLockOnlyAnExamWithACode) {
  for (const char* cin : {"", "4321"}) {
    SCOPED_TRACE(std::string("CIN '") + cin + "'");
    const bool hasCode = *cin != '\0';
    TExam exam(timers_, clock_);
    exam.SetFlowHost(&host_);
    exam.Start("E", cin, "");
    ASSERT_TRUE(exam.Locked());  // the start locks
    exam.ReturnFromBreak();
    EXPECT_EQ(exam.Locked(), hasCode);
    ASSERT_TRUE(exam.Authenticate({{"CIN", cin}}));

    timers_.EnableStartBreakTimer(true);
    exam.StartBreak();
    EXPECT_EQ(exam.Locked(), hasCode);
    EXPECT_FALSE(timers_.IsStartBreakEnabled());
    EXPECT_TRUE(timers_.IsBreakEnabled());
    exam.ReturnFromBreak();
    EXPECT_EQ(exam.Locked(), hasCode);

    ASSERT_TRUE(exam.Authenticate({{"CIN", cin}}));
    exam.StartUnauthorizedBreak();
    EXPECT_EQ(exam.Locked(), hasCode);
  }
  StartExam();
  StartDay0();
  exam_.StartBreak();
  exam_.StartUnauthorizedBreak();
  EXPECT_EQ(Count("StartBreak"), 1);
  EXPECT_EQ(Count("UnauthorizedBreak"), 1);
}

TEST_F(ExamFlowTest, ARefusedCodeIsRecordedWithoutTheCode) {
  StartExam("S3cret");
  StartDay0();
  EXPECT_FALSE(exam_.Authenticate({{"CIN", "S3cre7"}}));
  EXPECT_TRUE(exam_.Authenticate({{"CIN", "s3cret"}}));
  auto log = Log();
  ASSERT_EQ(Names(), (std::vector<std::string>{"DayStart", "ERROR", "ExamUnlocked"}));
  EXPECT_EQ(log.Text(1), "Invalid CIN");
  EXPECT_EQ(LogText().find("S3cre"), std::string::npos);
}

TEST_F(ExamFlowTest, IdleExpiryLocksEvenWithoutACode) {
  StartExam();
  StartDay0();
  ASSERT_TRUE(exam_.Authenticate({}));
  timers_.SetIdleResetValue(600);
  exam_.StartIdleTimer();
  EXPECT_TRUE(timers_.IsIdleEnabled());
  exam_.IdleTimerExpired();
  EXPECT_TRUE(exam_.Locked());
  EXPECT_FALSE(timers_.IsIdleEnabled());
  exam_.ResetIdleTimer();
  exam_.StartIdleTimer();  // locked: stays off
  EXPECT_FALSE(timers_.IsIdleEnabled());
  EXPECT_TRUE(exam_.Authenticate({}));  // unlocks without any code
  exam_.StartIdleTimer();
  EXPECT_TRUE(timers_.IsIdleEnabled());
}

TEST_F(ExamFlowTest, AuthenticationPageIsBuiltOnceWithTheNameEscaped) {
  StartExam("X");
  std::string page = exam_.GetAuthenticatePage();
  EXPECT_NE(page.find("Hello Ann &lt;A&gt; "), std::string::npos);
  host_.pages[kAuthenticationPage] = "changed";
  EXPECT_EQ(exam_.GetAuthenticatePage(), page);
}

TEST_F(ExamFlowTest, EndOfTheLastDay) {
  StartExam();
  StartDay0();
  exam_.ReconfigureForTest([&](TExamSettings& s) { s.scoring = true; });
  ASSERT_TRUE(exam_.OpenNextBlock());
  // 1 of 3 answered right in B0.
  exam_.CurrentBlock()->ItemList().Items(0).pageBlocks().Items(0).answer()->ApplyKey();
  exam_.EndBlock();
  std::vector<std::thread> threads;
  std::vector<std::string> pages(6);
  for (size_t i = 0; i < pages.size(); ++i) threads.emplace_back([this, &pages, i] { pages[i] = exam_.EndDay(); });
  for (auto& t : threads) t.join();
  for (const auto& p : pages) EXPECT_EQ(p, pages[0]);
  EXPECT_EQ(pages[0], "<p>Step 1|Ann &lt;A&gt;|C9|S&lt;1&gt;|11%</p></span><p id=\"eodReturn\" style=\"visibility: hidden\">return</p>")
      << "B1 and B2 are scored when the page is built: 1 of 9";
  EXPECT_EQ(Count("DayEnd"), 1);
  EXPECT_EQ(Count("ExamComplete"), 1);
  EXPECT_EQ(launcher_.sessionComplete.load(), 1);
  EXPECT_FALSE(timers_.IsDayEnabled());
}

// What waits for another thread that may need the exam lock refuses to run under it instead of
// deadlocking: EndDay takes endDayMutex_, which comes before the exam lock (another EndDay holds
// it while it waits for the lock), and the launcher and the applications may call the driver back.
TEST_F(ExamFlowTest, WhatMustNotRunUnderTheExamLockFailsAtOnce) {
  StartExam();
  StartDay0();
  const std::pair<const char*, std::function<void()>> calls[] = {
      {"EndDay", [this] { exam_.EndDay(); }},
      {"a launcher callback", [this] { exam_.Launcher().OnBreak(); }},
      {"launch_tool", [this] { exam_.Apps().LaunchTool("T"); }},
      {"launchapp", [this] { exam_.Apps().LaunchCurrentItem(); }},
  };
  ExamGuard hold(exam_.Lock());
  for (const auto& [what, call] : calls) EXPECT_THROW(call(), std::logic_error) << what;
  EXPECT_EQ(Count("DayEnd"), 0);
  EXPECT_EQ(launcher_.sessionComplete.load(), 0);
  EXPECT_EQ(launcher_.onBreak.load(), 0);
}

// The end of the session before any day started (an "endexam" from an error page) is refused:
// nothing is recorded as ended and the launcher is not told of a completed session.
TEST_F(ExamFlowTest, EndingWithoutACurrentDayIsRefusedAndRecordsNothing) {
  StartExam("", 2);
  ASSERT_EQ(exam_.CurrentDay(), nullptr);
  EXPECT_THROW(exam_.EndDay(), ExamError);
  EXPECT_EQ(Count("DayEnd"), 0);
  EXPECT_EQ(Count("ExamComplete"), 0);
  EXPECT_EQ(launcher_.sessionComplete.load(), 0);
}

TEST_F(ExamFlowTest, AnEarlierDayKeepsItsNoticeAndAFailedLauncherCallIsRetried) {
  StartExam("", 2);
  StartDay0();
  launcher_.fail = true;
  EXPECT_THROW(exam_.EndDay(), std::runtime_error);
  EXPECT_EQ(Count("DayEnd"), 1);
  launcher_.fail = false;
  std::string page = exam_.EndDay();
  EXPECT_EQ(page, "<p>Step 1|Ann &lt;A&gt;|C9|S&lt;1&gt;|$PERCENTCORRECT$</p><span id=\"eodDayNotice\">next day</span>"
                  "<p id=\"eodReturn\">return</p>");
  EXPECT_EQ(Count("DayEnd"), 1);
  EXPECT_EQ(Count("ExamComplete"), 0);
  EXPECT_EQ(launcher_.sessionComplete.load(), 2);
}

// The last day's end with the launcher failing: the retry does not write DayEnd again, but the
// exam's completion is recorded again, since the first attempt did not complete the session.
TEST_F(ExamFlowTest, AFailedEndOfTheLastDayIsRetriedAndRecordsTheExamCompleteAgain) {
  StartExam();
  StartDay0();
  launcher_.fail = true;
  EXPECT_THROW(exam_.EndDay(), std::runtime_error);
  EXPECT_EQ(Count("DayEnd"), 1);
  EXPECT_EQ(Count("ExamComplete"), 1);
  launcher_.fail = false;
  EXPECT_NE(exam_.EndDay().find("style=\"visibility: hidden\""), std::string::npos);
  EXPECT_EQ(Count("DayEnd"), 1);
  EXPECT_EQ(Count("ExamComplete"), 2);
  EXPECT_EQ(launcher_.sessionComplete.load(), 2);
  exam_.EndDay();  // the page is built: nothing is recorded or told again
  EXPECT_EQ(Count("ExamComplete"), 2);
  EXPECT_EQ(launcher_.sessionComplete.load(), 2);
}

TEST_F(ExamFlowTest, StartsTheRightDay) {
  struct Case { int32_t ask; bool ok; int32_t dayAfter; int32_t dayIndex; const char* error; };
  const Case cases[] = {
      {0, true, 0, 0, ""},
      {1, true, 1, 1, ""},
      {2, false, -1, 1, ""},  // beyond the last day: the last day is ended again
  };
  for (const auto& c : cases) {
    TExam exam(timers_, clock_);
    exam.SetFlowHost(&host_);
    exam.Start("E", "", "");
    exam.AddDay(ThreeBlockDay());
    exam.AddDay(ThreeBlockDay());
    int32_t day = c.ask;
    std::string error;
    EXPECT_EQ(exam.StartDay(day, error), c.ok) << c.ask;
    EXPECT_EQ(day, c.dayAfter) << c.ask;
    EXPECT_EQ(exam.DayIndex(), c.dayIndex) << c.ask;
    EXPECT_EQ(error, c.error) << c.ask;
    EXPECT_TRUE(exam.Started());
  }
}

TEST_F(ExamFlowTest, DayDiscrepancy) {
  // restartBlock: the restart point is a block of day 1 (3: past its last block, the day's end
  // still to be completed); -1: no restart point
  struct Case { int32_t expected; uint32_t done; uint8_t mode; bool discrepancy; int restartBlock = -1; };
  const Case cases[] = {
      {0, 0, kRunNormal, false}, {2, 1, kRunNormal, false}, {2, 0, kRunNormal, true},
      {2, 0, kRunPlayback, false}, {1, 2, kRunNormal, false},  // every day done
      // The day at its end, or the next one: the start completes that end.
      {1, 0, kRunNormal, false, 3}, {2, 0, kRunNormal, false, 3}, {3, 0, kRunNormal, true, 3},
      // Inside a block of day 1 (the first or the last): only that day goes on.
      {1, 0, kRunNormal, false, 0}, {2, 0, kRunNormal, true, 0}, {2, 0, kRunNormal, true, 2},
  };
  for (const auto& c : cases) {
    TExam exam(timers_, clock_);
    exam.AddDay(ThreeBlockDay());
    exam.AddDay(ThreeBlockDay());
    exam.ReconfigureForTest([&](TExamSettings& s) {
      s.expectedDay = c.expected;
      s.runMode = c.mode;
    });
    exam.RestoreDaysDone(c.done);
    if (c.restartBlock >= 0) {
      exam.RestartInfo().kind = TExamRestartInfo::kBlock;
      exam.RestartInfo().day = 0;
      exam.RestartInfo().block = c.restartBlock;
    }
    EXPECT_EQ(exam.IsDayDiscrepancy(), c.discrepancy) << c.expected << " " << c.done << " " << c.restartBlock;
    int32_t day = 0;
    std::string error;
    if (c.discrepancy) {
      EXPECT_FALSE(exam.StartDay(day, error));
      EXPECT_EQ(error, "Day discrepancy");
    }
  }
}

TEST_F(ExamFlowTest, DayTimerStartsOnlyForATimedDayWithTimeLeft) {
  StartExam();
  StartDay0();
  exam_.Days().Items(0).SetDayTimed(false);
  exam_.EnableDayTimer();
  EXPECT_FALSE(timers_.IsDayEnabled());
  exam_.Days().Items(0).SetDayTimed(true);
  timers_.SetDayRemaining(0);
  exam_.EnableDayTimer();
  EXPECT_FALSE(timers_.IsDayEnabled());
  EXPECT_EQ(Count("EnableDayTimer"), 0);
}

// A page_loaded after a timed block ended (a break or block-end page that reports its load) starts
// no block timer, which would only expire with no block open, and leaves the break timer as the
// block's end set it.
TEST_F(ExamFlowTest, APageLoadedAfterATimedBlockEndedStartsNoBlockTimer) {
  StartExam();
  StartDay0();
  for (int index : {0, 2}) {  // B0 has a break after it, B2 none
    SCOPED_TRACE(index);
    exam_.Days().Items(0).SetCurrentBlock(index - 1);
    ASSERT_TRUE(exam_.OpenNextBlock());
    exam_.PageLoaded();
    ASSERT_TRUE(timers_.IsBlockEnabled());
    exam_.EndBlock();
    const bool breakRuns = timers_.IsBreakEnabled();
    EXPECT_EQ(breakRuns, index == 0);
    exam_.PageLoaded();
    EXPECT_FALSE(timers_.IsBlockEnabled());
    EXPECT_EQ(timers_.IsBreakEnabled(), breakRuns);
    EXPECT_TRUE(timers_.IsDayEnabled());
  }
}

// No clock starts again for what has run out or ended: a page_loaded after the block's time ran out
// (before the block-end page) leaves the block timer off and the break time counting, and one
// after the day's end (an end page may report its load) leaves the day's clock off.
TEST_F(ExamFlowTest, APageLoadedStartsNoTimerForAnExpiredBlockOrAnEndedDay) {
  StartExam();
  StartDay0();
  ASSERT_TRUE(exam_.OpenNextBlock());
  exam_.PageLoaded();
  ASSERT_TRUE(timers_.IsBlockEnabled());
  ASSERT_TRUE(timers_.IsDayEnabled());
  timers_.SetBlockRemaining(100);
  clock_.Advance(600);
  timers_.Block().Tick();
  ASSERT_EQ(Count("BlockTimeExpired"), 1);
  ASSERT_FALSE(timers_.IsBlockEnabled());
  ASSERT_TRUE(timers_.IsBreakEnabled());
  exam_.PageLoaded();
  EXPECT_FALSE(timers_.IsBlockEnabled());
  EXPECT_TRUE(timers_.IsBreakEnabled());
  // The block's end, and the next block's timer runs from its own time.
  exam_.EndBlock();
  ASSERT_TRUE(exam_.OpenNextBlock());  // B1, untimed: its pages count break time
  exam_.EndBlock();
  ASSERT_TRUE(exam_.OpenNextBlock());  // B2, timed
  exam_.PageLoaded();
  EXPECT_TRUE(timers_.IsBlockEnabled());
  EXPECT_EQ(timers_.BlockTimeRemaining(), 60000u);

  exam_.EndBlock();
  const int enables = Count("EnableDayTimer");
  exam_.EndDay();
  ASSERT_FALSE(timers_.IsDayEnabled());
  exam_.PageLoaded();
  EXPECT_FALSE(timers_.IsDayEnabled());
  EXPECT_EQ(Count("EnableDayTimer"), enables);
}

// The block ends while an item application runs (its clocks stopped by the launch): the block and
// the day are charged for the run so far, at most what was left of the block, so only the block's
// time after the run is banked as break time; the day's clock goes on between blocks, the block's
// stays off. The end record carries the charged day and no run.
TEST_F(ExamFlowTest, ABlockEndedDuringAnApplicationRunChargesTheDayAndRestartsItsClock) {
  struct Case {
    uint32_t run, dayAfter, banked;
  };
  // B0 has 120 s; the day 780 s; 5 s of the block's rest are never banked.
  const Case cases[] = {{20000, 760000, 95000}, {130000, 660000, 0}, {117000, 663000, 0}};
  StartExam();
  StartDay0();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.run);
    exam_.Days().Items(0).SetCurrentBlock(-1);
    timers_.SetDayRemaining(780000);
    timers_.SetBreakLimit(600000);
    ASSERT_TRUE(exam_.OpenNextBlock());
    exam_.PageLoaded();
    timers_.ResetAppDur();
    timers_.EnableAppDurTimer(true);
    timers_.EnableBlockTimer(false);
    timers_.EnableDayTimer(false);
    timers_.AppDur().SetElapsed(c.run);
    exam_.EndBlock();
    EXPECT_EQ(timers_.DayTimeRemaining(), c.dayAfter);
    EXPECT_EQ(timers_.BreakLimit(), 600000u + c.banked);
    EXPECT_TRUE(timers_.IsDayEnabled());
    EXPECT_FALSE(timers_.IsBlockEnabled() || timers_.IsAppDurEnabled());
    ParsedLog log = Log();
    size_t end = log.records.size();
    while (end > 0 && !(log.Name(end - 1) == "ExamBlock" && log.Attr(end - 1, "cmd") == "end")) --end;
    ASSERT_GT(end, 0u);
    EXPECT_EQ(log.Attr(end - 1, "dayTimeRemaining"), std::to_string(c.dayAfter));
    EXPECT_EQ(log.Attr(end - 1, "appElapsedTime"), "<missing>");
  }
}

}  // namespace
}  // namespace zul
