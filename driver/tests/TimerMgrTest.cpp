#include <gtest/gtest.h>
#include <glib.h>

#include <string>
#include <vector>

#include "FakeClock.h"
#include "TimerMgr.h"

namespace zul {
namespace {

// The exam as the manager sees it: settings to read and expiry handlers that note their calls.
struct FakeExam : ITimedExam {
  ExamLock lock;
  bool allowBreaks = true;
  uint8_t runMode = 0;
  bool reportNegative = false;
  DayTiming day;
  BlockTiming block;
  std::vector<std::string> calls;
  bool allCallsLocked = true;

  ExamLock& Lock() override { return lock; }
  bool AllowBreaks() override { return allowBreaks; }
  uint8_t RunMode() override { return runMode; }
  bool ReportNegativeBreak() override { return reportNegative; }
  DayTiming CurrentDayTiming() override { return day; }
  BlockTiming CurrentBlockTiming() override { return block; }
  std::string GetTimeStamp() override { return "15:07:09.045"; }
  void Note(const char* name) {
    calls.push_back(name);
    allCallsLocked = allCallsLocked && lock.HeldByCurrentThread();
  }
  void DayTimeExpired() override { Note("day"); }
  void BlockTimeExpired() override { Note("block"); }
  void IdleTimerExpired() override { Note("idle"); }
  void AppTimeExpired() override { Note("app"); }
  void StartBreakTimerExpired() override { Note("startbreak"); }
};

class TimerMgrTest : public ::testing::Test {
 protected:
  TimerMgrTest() : ctx_(g_main_context_new()), mgr_(clock_, ctx_) { mgr_.SetExam(&exam_); }
  ~TimerMgrTest() override { g_main_context_unref(ctx_); }

  FakeClock clock_;
  GMainContext* ctx_;
  FakeExam exam_;
  TTimerManager mgr_;
};

TEST_F(TimerMgrTest, SevenTimersCreatedStoppedNamedAndHalfSecond) {
  struct {
    TExamTimer& timer;
    const char* name;
  } timers[] = {{mgr_.Day(), "DAY"},   {mgr_.Block(), "BLOCK"},   {mgr_.Idle(), "IDLE"},
                {mgr_.App(), "APP"},   {mgr_.AppDur(), "APPDUR"}, {mgr_.Break(), "BREAK"},
                {mgr_.StartBreak(), "STARTBREAK"}};
  for (auto& t : timers) {
    EXPECT_EQ(t.timer.Name(), t.name);
    EXPECT_FALSE(t.timer.Enabled()) << t.name;
    EXPECT_EQ(t.timer.Interval(), 500u) << t.name;
  }
  EXPECT_EQ(mgr_.StartBreak().Remaining(), 30000u);
  EXPECT_EQ(mgr_.StartBreak().ResetValue(), 30000u);
  EXPECT_EQ(mgr_.LaunchMinimum(), 75);
  EXPECT_EQ(mgr_.CounterFrequency(), 1000000000);
}

TEST_F(TimerMgrTest, NoTimersKeepsTimersStoppedButMovesTheReference) {
  mgr_.SetNoTimers(true);
  clock_.Advance(12345);
  mgr_.EnableDayTimer(true);
  EXPECT_FALSE(mgr_.IsDayEnabled());
  EXPECT_EQ(mgr_.Day().LastCounter(), clock_.PerformanceCounter());
  mgr_.StartAppTimerAnyway(true);
  EXPECT_TRUE(mgr_.IsAppEnabled());
  mgr_.SetNoTimers(false);
  mgr_.EnableDayTimer(true);
  mgr_.EnableBlockTimer(true);
  mgr_.EnableBreakTimer(true);
  EXPECT_TRUE(mgr_.IsDayEnabled());
  mgr_.StopExamTimers();  // the error page's stop: APP is not among them
  EXPECT_FALSE(mgr_.IsDayEnabled() || mgr_.IsBlockEnabled() || mgr_.IsBreakEnabled());
  EXPECT_TRUE(mgr_.IsAppEnabled());
}

TEST_F(TimerMgrTest, FirstTickAfterEnableMeasuresFromTheEnable) {
  mgr_.SetDayRemaining(600000);
  clock_.Advance(7000);  // time before the enable does not count
  mgr_.EnableDayTimer(true);
  clock_.Advance(500);
  mgr_.Day().Tick();
  EXPECT_EQ(mgr_.DayTimeRemaining(), 599500u);
}

TEST_F(TimerMgrTest, IdleSettingsAreCappedToFitSigned32BitMilliseconds) {
  mgr_.SetIdleTimeout(3000000);
  EXPECT_EQ(mgr_.IdleTimeout(), 2147483u);
  mgr_.SetIdleResetValue(600);
  EXPECT_EQ(mgr_.IdleResetValue(), 600000u);
  EXPECT_EQ(mgr_.IdleTimeRemaining(), 600000u);
  mgr_.SetIdleResetValue(4000000);
  EXPECT_EQ(mgr_.IdleResetValue(), 2147483000u);
}

TEST_F(TimerMgrTest, ExpiriesAreRoutedUnderTheExamLock) {
  struct {
    TCountDownTimer& timer;
    const char* call;
  } cases[] = {{mgr_.Day(), "day"},
               {mgr_.Block(), "block"},
               {mgr_.Idle(), "idle"},
               {mgr_.App(), "app"},
               {mgr_.StartBreak(), "startbreak"}};
  for (auto& c : cases) {
    exam_.calls.clear();
    c.timer.SetRemaining(300);
    c.timer.Tick();  // no reference: the nominal 500 ms overshoots
    c.timer.Tick();  // still at zero and enabled: again
    EXPECT_EQ(exam_.calls, (std::vector<std::string>{c.call, c.call}));
  }
  EXPECT_TRUE(exam_.allCallsLocked);
}

struct BreakCase {
  const char* name;
  bool allowBreaks;
  bool dayTimeIsBlocksTime;
  uint32_t limit, elapsed, dayLeft;
  int32_t laterBlocks;
  bool blockEnabled;
  uint32_t blockLeft;
  bool reportNegative;
  int32_t expected;
};

const BreakCase kBreakCases[] = {
    {"CappedByLaterBlocks", true, true, 600000, 100000, 1000000, 700000, false, 0, false, 300000},
    {"NegativeReported", true, true, 600000, 100000, 650000, 700000, false, 0, true, -50000},
    {"NegativeAsZero", true, true, 600000, 100000, 650000, 700000, false, 0, false, 0},
    {"BreaksNotAllowed", false, true, 600000, 100000, 1000000, 0, false, 0, true, 0},
    {"SpareDayTimeNotCapped", true, false, 600000, 100000, 650000, 700000, false, 0, false, 500000},
    {"RunningBlockNeedsItsTime", true, true, 600000, 100000, 1000000, 500000, true, 300000, false,
     200000},
    {"StoppedBlockNeedsNothing", true, true, 600000, 100000, 1000000, 500000, false, 300000, false,
     500000},
    {"OverspentBreakReported", true, false, 100000, 160000, 0, 0, false, 0, true, -60000},
};

void PrintTo(const BreakCase& c, std::ostream* os) { *os << c.name; }

class BreakTimeRemaining : public TimerMgrTest, public ::testing::WithParamInterface<BreakCase> {};

TEST_P(BreakTimeRemaining, FollowsTheDayAndLaterBlocks) {
  const BreakCase& c = GetParam();
  exam_.allowBreaks = c.allowBreaks;
  exam_.reportNegative = c.reportNegative;
  exam_.day = {true, true, 3600, c.dayTimeIsBlocksTime ? 3600 : 3000, 4200};
  mgr_.SetBreakLimit(c.limit);
  mgr_.SetBreakElapsed(c.elapsed);
  mgr_.SetDayRemaining(c.dayLeft);
  mgr_.SetLaterBlocksTime(c.laterBlocks);
  mgr_.SetBlockRemaining(c.blockLeft);
  mgr_.EnableBlockTimer(c.blockEnabled);
  EXPECT_EQ(mgr_.GetBreakTimeRemaining(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, BreakTimeRemaining, ::testing::ValuesIn(kBreakCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TimerMgrTest, PlaybackBreakRemainingComesFromTheRecord) {
  mgr_.SetNoTimers(true);
  exam_.runMode = 3;
  mgr_.ReloadFromRecord(
      "<NavigateCommand dayIndex=\"0\"  timeStamp=\"x\" dayTimeRemaining=\"123000\"  "
      "blockTimeRemaining=\"45000\"  breakTimeElapsed=\"20000\"  breakTimeRemaining=\"70000\"  "
      "timerFreq=\"1000000000\" />");
  EXPECT_EQ(mgr_.DayTimeRemaining(), 123000u);
  EXPECT_EQ(mgr_.BlockTimeRemaining(), 45000u);
  EXPECT_EQ(mgr_.BreakElapsed(), 20000u);
  EXPECT_EQ(mgr_.BreakLimit(), 90000u);
  EXPECT_EQ(mgr_.GetBreakTimeRemaining(), 70000);
  mgr_.ReloadFromRecord("<StatusCommand breakTimeRemaining=\"-1\"/>");
  EXPECT_EQ(mgr_.BreakLimit(), 0u);
  mgr_.ReloadFromRecord("not xml at all");  // ignored
  EXPECT_EQ(mgr_.DayTimeRemaining(), 123000u);
}

TEST_F(TimerMgrTest, ReloadDoesNothingWhileTimersRun) {
  mgr_.SetDayRemaining(5000);
  mgr_.ReloadFromRecord("<X dayTimeRemaining=\"1\"/>");
  EXPECT_EQ(mgr_.DayTimeRemaining(), 5000u);
}

std::string Report(TTimerManager& mgr, void (TTimerManager::*fragment)(std::vector<std::string>&)) {
  std::vector<std::string> lines;
  (mgr.*fragment)(lines);
  std::string text;
  for (auto& l : lines) text += l + "\n";
  return text;
}

TEST_F(TimerMgrTest, DayAndBlockReportsGolden) {
  exam_.day = {true, true, 3600, 3600, 4200};
  exam_.block = {true, true, 120, 300};
  mgr_.SetDayRemaining(60000);
  mgr_.SetBlockRemaining(120000);
  EXPECT_EQ(Report(mgr_, &TTimerManager::DayTimerReport),
            "  <DayTimer expired=\"false\">\n"
            "    <CurrentTime>15:07:09.045</CurrentTime>\n"
            "    <DayTotalTime>4200000</DayTotalTime>\n"
            "    <DayElapsedTime>4140000</DayElapsedTime>\n"
            "    <DayTimeRemaining>60000</DayTimeRemaining>\n"
            "  </DayTimer>\n");
  // The day ends before the block: the block reports the day's time left.
  EXPECT_EQ(Report(mgr_, &TTimerManager::BlockTimerReport),
            "  <BlockTimer expired=\"false\">\n"
            "    <BlockTime>120000</BlockTime>\n"
            "    <BlockElapsedTime>0</BlockElapsedTime>\n"
            "    <BlockTimeRemaining>60000</BlockTimeRemaining>\n"
            "    <AdjustedBlockTimeToDayTime/>\n"
            "  </BlockTimer>\n");
  mgr_.SetBlockRemaining(63000);  // 3000 ms more than the day: not adjusted
  EXPECT_EQ(Report(mgr_, &TTimerManager::BlockTimerReport).find("Adjusted"), std::string::npos);
  mgr_.SetDayRemaining(0);
  exam_.day.isTimed = false;
  exam_.block.exists = false;
  EXPECT_EQ(Report(mgr_, &TTimerManager::DayTimerReport),
            "  <DayTimer expired=\"false\">\n"
            "    <CurrentTime>15:07:09.045</CurrentTime>\n"
            "    <DayTotalTime>untimed</DayTotalTime>\n"
            "    <DayElapsedTime>untimed</DayElapsedTime>\n"
            "    <DayTimeRemaining>untimed</DayTimeRemaining>\n"
            "  </DayTimer>\n");
  EXPECT_EQ(Report(mgr_, &TTimerManager::BlockTimerReport),
            "  <BlockTimer expired=\"false\">\n"
            "    <BlockTime>untimed</BlockTime>\n"
            "    <BlockElapsedTime>untimed</BlockElapsedTime>\n"
            "    <BlockTimeRemaining>untimed</BlockTimeRemaining>\n"
            "  </BlockTimer>\n");
}

TEST_F(TimerMgrTest, ElapsedTimesNeverWrapBelowZero) {
  exam_.day = {true, true, 60, 60, 60};
  mgr_.SetDayRemaining(90000);  // more than the day's allowance (a restart's carried time)
  EXPECT_NE(Report(mgr_, &TTimerManager::DayTimerReport).find("<DayElapsedTime>0<"),
            std::string::npos);
}

struct WarningCase {
  const char* name;
  bool noTimers;
  int32_t dayWarning, blockWarning, warning;
  int32_t blockDefined;
  uint32_t dayLeft, blockLeft;
  bool dayWarns, blockWarns;
};

const WarningCase kWarningCases[] = {
    {"BothWarn", false, 120, 60, 30, 300, 60000, 60000, true, true},
    {"NoTimersSuppresses", true, 120, 60, 30, 300, 60000, 60000, false, false},
    {"BlockWarningAsLongAsBlockNever", false, 120, 300, 30, 300, 60000, 60000, true, false},
    {"BlockNeedsGeneralWarning", false, 120, 60, 0, 300, 60000, 60000, true, false},
    {"DayNeedsNoGeneralWarning", false, 120, 60, 0, 300, 120000, 60000, true, false},
    {"OutsideTheWindow", false, 120, 60, 30, 300, 120001, 60001, false, false},
    {"AtZeroNoWarning", false, 120, 60, 30, 300, 0, 0, false, false},
    {"NegativeBlockWarningPassesLengthTestOnly", false, 120, -5, 30, 300, 60000, 60000, true,
     false},
};

void PrintTo(const WarningCase& c, std::ostream* os) { *os << c.name; }

class Warnings : public TimerMgrTest, public ::testing::WithParamInterface<WarningCase> {};

TEST_P(Warnings, AppearOnlyInsideTheirWindow) {
  const WarningCase& c = GetParam();
  exam_.day = {true, true, 3600, 3600, 3600};
  exam_.block = {true, true, c.blockDefined, c.blockDefined};
  mgr_.SetNoTimers(c.noTimers);
  mgr_.SetDayWarning(c.dayWarning);
  mgr_.SetBlockWarning(c.blockWarning);
  mgr_.SetWarning(c.warning);
  mgr_.SetDayRemaining(c.dayLeft);
  mgr_.SetBlockRemaining(c.blockLeft);
  std::string day = Report(mgr_, &TTimerManager::DayWarningReport);
  std::string block = Report(mgr_, &TTimerManager::BlockWarningReport);
  EXPECT_EQ(day, c.dayWarns ? "<DayWarningState>" + std::to_string(c.dayLeft) + "</DayWarningState>\n"
                            : "");
  EXPECT_EQ(block, c.blockWarns ? "<BlockWarningState>" + std::to_string(c.blockLeft) +
                                      "</BlockWarningState>\n"
                                : "");
}

INSTANTIATE_TEST_SUITE_P(Cases, Warnings, ::testing::ValuesIn(kWarningCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TimerMgrTest, IdleWarningStartsAfterWarningSecondsOfIdleness) {
  mgr_.SetIdleTimeout(600);
  mgr_.SetWarning(60);
  struct {
    uint32_t left;
    const char* line;
  } cases[] = {
      {540000, "  <IdleTimer warning=\"false\" warningLimit=\"60\" expired=\"false\">540</IdleTimer>\n"},
      {539999, "  <IdleTimer warning=\"true\" warningLimit=\"60\" expired=\"false\">539</IdleTimer>\n"},
      {0, "  <IdleTimer warning=\"true\" warningLimit=\"60\" expired=\"true\">0</IdleTimer>\n"},
  };
  for (auto& c : cases) {
    mgr_.Idle().SetRemaining(c.left);
    EXPECT_EQ(Report(mgr_, &TTimerManager::IdleTimerReport), c.line);
  }
}

TEST_F(TimerMgrTest, BreakReportNamesANeededBreakWhileStartBreakRunsOut) {
  mgr_.SetBreakLimit(600000);
  mgr_.SetBreakElapsed(30000);
  mgr_.EnableBreakTimer(true);
  mgr_.EnableStartBreakTimer(true);
  mgr_.StartBreak().SetRemaining(0);
  EXPECT_EQ(Report(mgr_, &TTimerManager::BreakTimerReport),
            "  <BreakNeeded/>\n"
            "  <AutoBreakTimer value=\"0\"/>\n"
            "  <BreakTimer active=\"true\">\n"
            "    <BreakTotalTime>600000</BreakTotalTime>\n"
            "    <BreakElapsedTime>30000</BreakElapsedTime>\n"
            "    <BreakTimeRemaining>570000</BreakTimeRemaining>\n"
            "  </BreakTimer>\n");
  mgr_.EnableBlockTimer(true);  // a running block: no break prompt
  EXPECT_EQ(Report(mgr_, &TTimerManager::BreakTimerReport).find("AutoBreakTimer"),
            std::string::npos);
}

TEST_F(TimerMgrTest, AppReportGolden) {
  mgr_.EnableAppDurTimer(true);
  mgr_.AppDur().SetElapsed(4200);
  mgr_.SetAppResetValue(600000);
  mgr_.SetAppRemaining(50000);
  mgr_.SetAppWarning(60);
  mgr_.EnableAppTimer(true);
  EXPECT_EQ(Report(mgr_, &TTimerManager::AppTimerReport),
            "  <AppRunningTimer elapsedTime=\"4200\"/>\n"
            "  <AppTimer expired=\"false\">\n"
            "    <AppTime>600000</AppTime>\n"
            "    <AppElapsedTime>550000</AppElapsedTime>\n"
            "    <AppTimeRemaining>50000</AppTimeRemaining>\n"
            "  </AppTimer>\n"
            "<AppWarningState>50000</AppWarningState>\n");
}

}  // namespace
}  // namespace zul
