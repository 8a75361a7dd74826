// The exam's application launches with real child processes: the BLOCK/DAY hand-over around a
// run, too little time, a missing application record, the APP timer commands and the stop of
// hosted applications over loopback HTTP.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include "AppClass.h"
#include "AppsSupport.h"
#include "ExamError.h"
#include "ExamFixture.h"
#include "LauncherCalls.h"
#include "QVSItem.h"
#include "StubLauncher.h"

namespace zul::test {
namespace {

using namespace std::chrono_literals;

// The data module's side: the browser and the refresh timer recorded, the run's length set on the
// APPDUR timer when the browser is hidden (the timers do not tick here).
class TestExamAppHost : public IExamAppHost {
 public:
  explicit TestExamAppHost(TTimerManager& timers) : timers_(timers) {}
  void AddProcess(int) override {}
  bool RemoveProcess(int) override { return false; }
  std::string BaseURL() override { return "http://localhost:1/"; }
  std::string PoolDirectory() override { return "/pool/"; }
  void ReportError(const std::string& message, bool) override { errors.push_back(message); }
  void SetErrorText(const std::string& text) override { errorText = text; }
  bool HasErrorText() override { return !errorText.empty(); }
  void RunScript(const std::string& script) override { scripts.push_back(script); }
  void HideBrowser() override {
    hidden = true;
    timers_.AppDur().SetElapsed(runMs);
  }
  bool ShowBrowser() override { return !std::exchange(hidden, false); }
  void EnableRefreshTimer() override { ++refreshes; }
  std::string HttpGet(const std::string& url) override { return zul::HttpGet(url); }

  uint32_t runMs = 0;
  bool hidden = false;
  int refreshes = 0;
  std::string errorText;
  std::vector<std::string> errors, scripts;

 private:
  TTimerManager& timers_;
};

class ExamAppsTest : public ExamFixture {
 protected:
  // The case item is the fourth of block 0, a no-answer page after it.
  ExamAppsTest() : host_(timers_), item_(AddCase()) {
    setenv("ZUL_TESTAPP_LOG", ArgvLog().c_str(), 1);
    setenv("ZUL_TESTAPP_RESULT", "32", 1);
    unsetenv("ZUL_TESTAPP_HOLD");
    exam_->Apps().SetHost(&host_);
    item_.SetId("QC1");
    item_.SetOnLaunch([this](TBasicItem& item, bool& ok) { exam_->Apps().LaunchItemApp(item, ok); });
    item_.SetCaseID("77");
    item_.SetCaseTime("20");
    item_.SetWarningTime("5");
    item_.SetAppWarningTime(5 * 60000);
    item_.ResultFileName(dir_.Path().substr(0, dir_.Path().size() - 1));
  }
  ~ExamAppsTest() override { exam_.reset(); }  // its workers report to host_
  TQVSItem& AddCase() {
    auto item = std::make_unique<TQVSItem>();
    TQVSItem& added = *item;
    Block().AddItem(std::move(item));
    Block().AddItem(NoAnswer("N9", "n9"));
    return added;
  }
  static constexpr int kCaseIndex = 3;
  std::string ArgvLog() const { return dir_.Path() + "argv.log"; }
  std::string HoldFile() const { return dir_.Path() + "go"; }
  size_t Runs() { return RecordedRuns(ArgvLog()).size(); }
  bool WaitForRuns(size_t n) {
    for (int i = 0; i < 500 && Runs() < n; ++i) std::this_thread::sleep_for(10ms);
    return Runs() >= n;
  }
  void AddOrbita(const std::string& mode, bool hosted = false) {
    ApplicationDef def = TestAppDef(mode);
    def.timeRemainParameter = "-r";
    def.hosted = hosted;
    exam_->Apps().Add(std::make_unique<TThirdPartyApp>(def));
  }
  void SetClocks(uint32_t blockMs, uint32_t dayMs) {
    timers_.SetBlockRemaining(blockMs);
    timers_.SetDayRemaining(dayMs);
    timers_.EnableBlockTimer(true);
    timers_.EnableDayTimer(true);
  }

  TestExamAppHost host_;
  TQVSItem& item_;
};

TEST_F(ExamAppsTest, ARunStopsTheClocksAndChargesItsTimeToBlockAndDay) {
  struct Case {
    uint32_t block, day, run;
    const char* remaining;  // the time handed to the program, in seconds
    uint32_t blockAfter, dayAfter;
  };
  const Case cases[] = {
      {600000, 900000, 120000, "600", 480000, 780000},
      {100000, 900000, 150000, "100", 0, 800000},  // the day is charged only the rest of the block
      {900000, 300000, 1000, "300", 899000, 299000},
      {100000, 80000, 150000, "80", 0, 0},
  };
  AddOrbita("case");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.remaining);
    SetClocks(c.block, c.day);
    host_.runMs = c.run;
    bool ok = false;
    item_.SetLaunchCount(1);
    exam_->Apps().LaunchItemApp(item_, ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(timers_.BlockTimeRemaining(), c.blockAfter);
    EXPECT_EQ(timers_.DayTimeRemaining(), c.dayAfter);
    EXPECT_TRUE(timers_.IsBlockEnabled() && timers_.IsDayEnabled());
    EXPECT_FALSE(timers_.IsAppDurEnabled() || timers_.IsAppEnabled());
    EXPECT_EQ(RecordedRuns(ArgvLog()).back().back(), std::string("-r") + c.remaining);
  }
  EXPECT_EQ(RecordedRuns(ArgvLog()).back(),
            (std::vector<std::string>{TestAppPath(), "--mode=case", "-c77", "-d" + item_.resultFile(), "-t20", "-w5",
                                      "-r80"}));
  EXPECT_EQ(timers_.AppWarning(), 300);
  EXPECT_TRUE(item_.complete() && item_.appComplete());
  // Hidden browser, shown again: the page fetches its content after the run.
  EXPECT_EQ(host_.scripts.front(), "KELM.exam.Navigator.setWaitOn()");
  EXPECT_EQ(host_.scripts.back(), "KELM.exam.Navigator.getItemContentAfterLaunch()");
  EXPECT_EQ(host_.refreshes, 0);

  ParsedLog log = Log();
  const size_t n = log.records.size();
  ASSERT_GE(n, 2u);
  EXPECT_EQ(log.Name(n - 2), "AppLaunchAttempt");
  EXPECT_EQ(log.Attr(n - 2, "name"), "ORBITA");
  EXPECT_EQ(log.Name(n - 1), "AppLaunchSuccess");
  EXPECT_EQ(log.Attr(n - 1, "returnCode"), "0");
  EXPECT_NE(ReadFile(LogPath()).find("<ItemLog><Item id=\"QC1\""), std::string::npos);
  EXPECT_NE(ReadFile(LogPath()).find("<Answer><CaseResult case=\"77\"><TRANSACTION_TYPE>32</TRANSACTION_TYPE>"),
            std::string::npos);
}

TEST_F(ExamAppsTest, TooLittleTimeFinishesTheItemWithoutARun) {
  AddOrbita("case");
  SetClocks(75000, 900000);
  bool ok = true;
  exam_->Apps().LaunchItemApp(item_, ok);
  EXPECT_FALSE(ok);
  EXPECT_TRUE(item_.complete() && item_.insufficientTime());
  EXPECT_TRUE(RecordedRuns(ArgvLog()).empty());
  EXPECT_EQ(timers_.BlockTimeRemaining(), 75000u);
  EXPECT_TRUE(timers_.IsBlockEnabled());
  ParsedLog log = Log();
  EXPECT_EQ(log.Name(log.records.size() - 1), "ERROR");
  EXPECT_EQ(log.Text(log.records.size() - 1), "Insuffienct time to launch app");
  EXPECT_EQ(host_.scripts.back(), "KELM.exam.Navigator.getItemContentAfterLaunch()");
}

TEST_F(ExamAppsTest, AnItemWithoutItsApplicationFailsWithTheClocksUntouched) {
  SetClocks(600000, 900000);
  bool ok = true;
  EXPECT_THROW(exam_->Apps().LaunchItemApp(item_, ok), ExamError);
  EXPECT_FALSE(ok);
  EXPECT_TRUE(timers_.IsBlockEnabled() && timers_.IsDayEnabled());
  EXPECT_FALSE(timers_.IsAppDurEnabled());
  EXPECT_EQ(host_.scripts.back(), "KELM.exam.Navigator.getItemContentAfterLaunch()");
}

TEST_F(ExamAppsTest, AHostedCaseThatFinishesMovesOnAndReloadsThePage) {
  AddOrbita("case", /*hosted=*/true);
  SetClocks(600000, 900000);
  Block().SetCurrentItem(kCaseIndex);
  bool ok = false;
  exam_->Apps().LaunchItemApp(item_, ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(Block().currentItem(), kCaseIndex + 1) << "the block moved to its next item";
  EXPECT_EQ(host_.refreshes, 1);
  EXPECT_EQ(host_.scripts, std::vector<std::string>{"KELM.exam.Navigator.setWaitOn()"});
}

TEST_F(ExamAppsTest, TheAppTimerCommands) {
  struct Case {
    const char* name;
    bool orientationNoTimers;
    uint32_t appBefore;  // APP remaining; running when not 0
    AnswerFields start, warning;
    uint32_t appAfter;
    int32_t warningAfter;
    bool running;
    std::vector<std::string> records;
  };
  const Case cases[] = {
      {"start", false, 0, {{"apptime", "300000"}, {"warningtime", "61999"}}, {}, 300000, 61, true, {"AppTimerStarted"}},
      {"start with nothing", false, 0, {}, {}, 0, 0, false, {}},
      {"start while running changes nothing", false, 5000, {{"apptime", "300000"}}, {}, 5000, 0, true, {}},
      {"warning cuts", false, 0, {{"apptime", "300000"}}, {{"warningtime", "60000"}}, 60000, 60, true,
       {"AppTimerStarted", "AppWarningTimer"}},
      {"warning only raises", false, 0, {{"apptime", "300000"}}, {{"warningtime", "600000"}}, 300000, 600, true,
       {"AppTimerStarted", "AppWarningTimer"}},
      {"orientation without timers", true, 0, {{"apptime", "1000"}}, {}, 2147483647, 0, true, {"AppTimerStarted"}},
      // A negative time is no time: nothing starts, not a count-down of 4294967291 ms.
      {"negative time", false, 0, {{"apptime", "-5"}}, {}, 0, 0, false, {}},
      // The warning falls back to the warning time already set: 61 s from the start, not more.
      {"warning without a time", false, 0, {{"apptime", "300000"}, {"warningtime", "61000"}}, {{"other", "1"}},
       61000, 61, true, {"AppTimerStarted", "AppWarningTimer"}},
      {"warning that is not a number", false, 0, {{"apptime", "300000"}, {"warningtime", "61000"}},
       {{"warningtime", "soon"}}, 61000, 61, true, {"AppTimerStarted", "AppWarningTimer"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    timers_.EnableAppTimer(false);
    timers_.SetAppWarning(0);
    timers_.SetAppRemaining(c.appBefore);
    if (c.appBefore) timers_.EnableAppTimer(true);
    timers_.SetNoTimers(c.orientationNoTimers);
    exam_->ReconfigureForTest([&](TExamSettings& s) { s.runMode = c.orientationNoTimers ? kRunOrientation : kRunNormal; });
    const size_t before = Log().records.size();
    exam_->Apps().StartAppTimer(c.start);
    if (!c.warning.empty()) exam_->Apps().StartAppWarning(c.warning);
    EXPECT_EQ(timers_.AppTimeRemaining(), c.appAfter);
    EXPECT_EQ(timers_.AppWarning(), c.warningAfter);
    EXPECT_EQ(timers_.IsAppEnabled(), c.running);
    ParsedLog log = Log();
    std::vector<std::string> names;
    for (size_t i = before; i < log.records.size(); ++i) names.push_back(log.Name(i));
    EXPECT_EQ(names, c.records);
  }
  timers_.SetNoTimers(false);
  exam_->ReconfigureForTest([&](TExamSettings& s) { s.runMode = kRunNormal; });
  timers_.EnableAppTimer(false);
  EXPECT_THROW(exam_->Apps().StartAppTimer({{"apptime", "ten"}}), ExamError);
  EXPECT_NE(ReadFile(LogPath()).find("<AppTimerStarted  timeStamp=\""), std::string::npos);
}

TEST_F(ExamAppsTest, ALaunchThatFailsIsRecordedAsAFailureAndMovesNowhere) {
  ApplicationDef def = TestAppDef("exit3");
  exam_->Apps().Add(std::make_unique<TThirdPartyApp>(def));
  SetClocks(600000, 900000);
  Block().SetCurrentItem(kCaseIndex);
  bool ok = true;
  exam_->Apps().LaunchItemApp(item_, ok);
  EXPECT_FALSE(ok);
  EXPECT_FALSE(item_.complete());
  EXPECT_EQ(Block().currentItem(), kCaseIndex);
  ParsedLog log = Log();
  const size_t n = log.records.size();
  EXPECT_EQ(log.Name(n - 1), "AppLaunchFailure");
  EXPECT_EQ(log.Attr(n - 1, "returnCode"), "3");
  EXPECT_EQ(host_.scripts.back(), "KELM.exam.Navigator.getItemContentAfterLaunch()");
}

// The block ends while its case runs (end_block, a block or day expiry): its items are freed.
// The run's end records the result and touches no freed item.
// The run outlives its block: the block's end charges the day for the run so far and starts the
// day's clock again, as between blocks without a run; the run's end charges nothing more, starts
// no block timer for the closed block and calls no item page.
TEST_F(ExamAppsTest, ABlockThatEndsDuringTheRunTakesItsItemsAndTheResultIsStillRecorded) {
  AddOrbita("case");
  SetClocks(600000, 900000);
  host_.runMs = 120000;
  setenv("ZUL_TESTAPP_HOLD", HoldFile().c_str(), 1);
  Block().SetCurrentItem(kCaseIndex);
  auto run = std::async(std::launch::async, [this] { exam_->Apps().LaunchCurrentItem(); });
  ASSERT_TRUE(WaitForRuns(1));
  exam_->EndBlock();
  EXPECT_EQ(Block().ItemCount(), 0);
  dir_.Write("go", "");
  ASSERT_EQ(run.wait_for(10s), std::future_status::ready);
  run.get();
  // Counted while it ran and no longer: init_app is accepted only from a running program.
  EXPECT_EQ(exam_->Apps().RunningPrograms(), 0);
  EXPECT_FALSE(timers_.IsBlockEnabled() || timers_.IsAppDurEnabled() || timers_.IsAppEnabled());
  EXPECT_TRUE(timers_.IsDayEnabled());
  EXPECT_EQ(timers_.DayTimeRemaining(), 780000u);
  EXPECT_EQ(timers_.BlockTimeRemaining(), 0u);
  // The block-end page is no item page to fetch content into.
  EXPECT_EQ(host_.scripts, std::vector<std::string>{"KELM.exam.Navigator.setWaitOn()"});
  ParsedLog log = Log();
  const size_t n = log.records.size();
  EXPECT_EQ(log.Name(n - 1), "AppLaunchSuccess");
  EXPECT_NE(ReadFile(LogPath()).find("<ItemLog><Item id=\"QC1\" complete=\"true\" marked=\"false\" annotation=\"false\" >"
                                     "<Answer><CaseResult case=\"77\"><TRANSACTION_TYPE>32"),
            std::string::npos)
      << ReadFile(LogPath());
}

// The day ends, or runs out, while the case still runs in its block: its end finds no item page
// to call and starts no clock; after the day's end it writes nothing either.
class ExamAppsDayEndTest : public ExamAppsTest {
 protected:
  void RunPastTheDay(bool dayEnded) {
    AddOrbita("case");
    SetClocks(600000, 900000);
    host_.runMs = 120000;
    setenv("ZUL_TESTAPP_HOLD", HoldFile().c_str(), 1);
    Block().SetCurrentItem(kCaseIndex);
    auto run = std::async(std::launch::async, [this] { exam_->Apps().LaunchCurrentItem(); });
    ASSERT_TRUE(WaitForRuns(1));
    if (dayEnded) {
      EXPECT_THROW(exam_->EndDay(), ExamError);  // DayEnd written; this exam has no end page
    } else {
      timers_.SetDayRemaining(100);
      clock_.Advance(500);
      timers_.Day().Tick();
    }
    const size_t before = Log().records.size();
    ASSERT_EQ(Log().Name(before - 1), dayEnded ? "ExamComplete" : "DayTimeExpired") << ReadFile(LogPath());
    dir_.Write("go", "");
    ASSERT_EQ(run.wait_for(10s), std::future_status::ready);
    run.get();
    ParsedLog log = Log();
    ASSERT_EQ(log.records.size(), before + (dayEnded ? 0 : 1)) << ReadFile(LogPath());
    if (!dayEnded) EXPECT_EQ(log.Name(before), "AppLaunchSuccess");
    EXPECT_EQ(host_.scripts, std::vector<std::string>{"KELM.exam.Navigator.setWaitOn()"});
    EXPECT_EQ(host_.refreshes, 0);
    EXPECT_FALSE(timers_.IsBlockEnabled() || timers_.IsDayEnabled() || timers_.IsAppDurEnabled());
  }
};

TEST_F(ExamAppsDayEndTest, ARunThatOutlivesItsDayWritesNothingAfterTheDaysEnd) { RunPastTheDay(true); }

TEST_F(ExamAppsDayEndTest, ARunThatOutlivesItsDaysTimeCallsNoItemPage) { RunPastTheDay(false); }

// What the driver accepts as the case's result: only a regular file that this run wrote, read
// without blocking and without following a link.
TEST_F(ExamAppsTest, OnlyAResultFileWrittenByTheRunCounts) {
  const std::string secret = dir_.Write("zul.conf", "<Settings>PoolKey=S3CR3T<TRANSACTION_TYPE>32</TRANSACTION_TYPE></Settings>");
  struct Case {
    const char* result;  // what the program leaves in the result file's place
    bool stale;          // a finished result is there before the launch
    bool appComplete;
  };
  const Case cases[] = {
      {"32", false, true},
      {"none", true, false},     // an old result does not finish a run that wrote nothing
      {"fifo", false, false},    // a FIFO does not hold the driver
      {"symlink", false, false}, // a link brings no other file into the log
  };
  // A settings file changed after the launch: only the refusal of links keeps it out.
  timespec later[2] = {{::time(nullptr) + 3600, 0}, {::time(nullptr) + 3600, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, secret.c_str(), later, 0), 0);
  AddOrbita("case");
  setenv("ZUL_TESTAPP_TARGET", secret.c_str(), 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result);
    setenv("ZUL_TESTAPP_RESULT", c.result, 1);
    item_.SetAppComplete(false);
    item_.SetComplete(false);
    item_.SetAnswerText("");
    item_.SetLaunchCount(0);
    ::unlink(item_.resultFile().c_str());
    if (c.stale) {
      dir_.Write("QVS77.xml", "<CaseResult><TRANSACTION_TYPE>32</TRANSACTION_TYPE></CaseResult>");
      ::utimensat(AT_FDCWD, item_.resultFile().c_str(), nullptr, 0);
    }
    SetClocks(600000, 900000);
    Block().SetCurrentItem(kCaseIndex);
    auto run = std::async(std::launch::async, [this] { exam_->Apps().LaunchCurrentItem(); });
    if (run.wait_for(10s) != std::future_status::ready) {
      // Release a reader stuck on the FIFO before failing.
      int fd = ::open(item_.resultFile().c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
      ADD_FAILURE() << "the launch did not come back";
    }
    run.get();
    EXPECT_EQ(item_.appComplete(), c.appComplete);
    EXPECT_EQ(item_.complete(), c.appComplete);
    EXPECT_EQ(ReadFile(LogPath()).find("S3CR3T"), std::string::npos);
  }
  ParsedLog log = Log();
  EXPECT_EQ(log.Find("AppLaunchSuccess").size(), std::size(cases));
}

// Two launchapp requests close together: the second starts nothing, counts nothing, and leaves
// the first one's wait alone.
TEST_F(ExamAppsTest, ASecondLaunchWhileOneRunsIsRefused) {
  AddOrbita("case");
  SetClocks(600000, 900000);
  setenv("ZUL_TESTAPP_HOLD", HoldFile().c_str(), 1);
  Block().SetCurrentItem(kCaseIndex);
  auto first = std::async(std::launch::async, [this] { exam_->Apps().LaunchCurrentItem(); });
  ASSERT_TRUE(WaitForRuns(1));
  auto second = std::async(std::launch::async, [this] { exam_->Apps().LaunchCurrentItem(); });
  ASSERT_EQ(second.wait_for(5s), std::future_status::ready);
  second.get();
  EXPECT_EQ(item_.launchCount(), 1);
  EXPECT_EQ(first.wait_for(1500ms), std::future_status::timeout) << "the first run is still waited for";
  ParsedLog log = Log();
  EXPECT_EQ(log.Find("AppLaunchAttempt").size(), 1u);
  ASSERT_EQ(log.Find("AppLaunchFailure").size(), 1u);
  EXPECT_EQ(log.Name(log.records.size() - 1), "AppLaunchFailure");
  dir_.Write("go", "");
  ASSERT_EQ(first.wait_for(10s), std::future_status::ready);
  first.get();
  EXPECT_EQ(Runs(), 1u);
  EXPECT_EQ(Log().Find("AppLaunchSuccess").size(), 1u);
  EXPECT_TRUE(item_.launchSucceeded() && item_.appComplete());
}

// Before a navigate command the open tools are closed, each with its close_tool record.
TEST_F(ExamAppsTest, ToolWindowsAreClosedWithTheirRecord) {
  ApplicationDef def = TestAppDef("tool");
  def.id = "CALC";
  def.name = "Calculator";
  def.waitForComplete = false;
  exam_->Apps().Add(std::make_unique<TThirdPartyApp>(def));
  exam_->Reports().SetToolApplications({ToolEntry{"Calculator", false, ""}});
  ASSERT_TRUE(exam_->Reports().HasTools());
  EXPECT_TRUE(exam_->Apps().LaunchTool("Calculator"));
  EXPECT_FALSE(exam_->Apps().LaunchTool("Nothing"));
  ASSERT_TRUE(WaitForRuns(1));
  exam_->Apps().CloseToolWindows();
  ParsedLog log = Log();
  ASSERT_EQ(log.Find("NavigateCommand").size(), 1u);
  EXPECT_EQ(log.Attr(log.records.size() - 1, "name"), "close_tool");
  EXPECT_NE(ReadFile(LogPath()).find("command=close_tool,name=Calculator"), std::string::npos) << ReadFile(LogPath());
  exam_->Apps().CloseToolWindows();  // nothing open any more
  EXPECT_EQ(Log().Find("NavigateCommand").size(), 1u);
}

TEST_F(ExamAppsTest, AHostedApplicationStopsWhenItAnswersOk) {
  AddOrbita("hang", /*hosted=*/true);
  StubLauncher app;
  struct Case { const char* reply; bool ends; };
  for (const Case& c : {Case{"<NO/>", false}, Case{"<ok/>", true}}) {
    SCOPED_TRACE(c.reply);
    StubLauncher::Reply reply;
    reply.body = c.reply;
    app.Answer("/shutdown", reply);
    exam_->Apps().ProgramStarted();  // init_app is accepted only from a started program
    ASSERT_TRUE(exam_->Apps().InitApp({{"URL", app.BaseUrl()}}));
    exam_->Apps().ProgramEnded();
    TThirdPartyApp& orbita = *exam_->Apps().List().FindById("ORBITA");
    auto run = std::async(std::launch::async, [&orbita] {
      uint32_t code = 0;
      return orbita.Launch({}, "", code);
    });
    for (int i = 0; i < 200 && !orbita.running(); ++i) std::this_thread::sleep_for(10ms);
    exam_->Apps().ShutdownHostedApps(true);
    EXPECT_EQ(run.wait_for(c.ends ? 5s : 1500ms) == std::future_status::ready, c.ends);
    if (!c.ends) {
      exam_->Apps().ShutdownHostedApps(false);  // the app-over timer: no question asked
      ASSERT_EQ(run.wait_for(5s), std::future_status::ready);
    }
    run.get();
  }
  EXPECT_EQ(app.Paths(), (std::vector<std::string>{"/shutdown", "/shutdown"}));
}

}  // namespace
}  // namespace zul::test
