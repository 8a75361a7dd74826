/*
 * Tests `TExam` on a fake clock and a private GLib main context: position and place attributes,
 * error records, timer expiries and their handlers, the exit timer, accepting app URLs,
 * environment checks, item look-up, locking and feature text, the start sequence with launcher
 * callbacks, log failure, and the search of running processes. `ExamTest` builds the exam in UTC
 * with log locale "C" and a per-test temporary directory for the log. `StartInBlock` puts it on
 * day 0 with block 0 open at its second item. Most assertions compare exact record or attribute
 * text, and some also read the log file. The tests without a fixture spawn real processes to
 * exercise the process search.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <glib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <stdexcept>
#include <thread>
#include <vector>

#include "Exam.h"
#include "ExamError.h"
#include "FakeClock.h"
#include "NoAnswerItem.h"

// The process environment, passed unchanged to `posix_spawn` for the child processes.
extern char** environ;

namespace zul {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Reads the whole file in binary mode so that CRLF line endings stay unchanged; a missing file
// gives an empty string.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Builds an item whose medley id is "m-" plus its id, with one page per refid numbered from 1 in
// the given order.
std::unique_ptr<TBasicItem> Item(const std::string& id, std::vector<std::string> refids) {
  auto item = std::make_unique<TNoAnswerItem>();
  item->SetId(id);
  item->SetMedleyId("m-" + id);
  for (size_t i = 0; i < refids.size(); ++i) {
    auto page = std::make_unique<TPageBlock>();
    page->SetRefid(refids[i]);
    page->SetPageIndex(static_cast<int>(i) + 1);
    item->pageBlocks().Add(std::move(page));
  }
  return item;
}

// One day of two blocks: block 0 holds items "Q1" (pages p1, p2) and "Q<2&\"" (page p3); block
// 1 holds an item whose id is the medley id of Q1's neighbour, to test the look-up order.
std::unique_ptr<TExamDay> SampleDay() {
  // The day is timed, with 3600 s for day and blocks and a total of 4200 s; the timer tests derive
  // their millisecond totals from these seconds.
  auto day = std::make_unique<TExamDay>();
  day->SetDayTimed(true);
  day->SetDayTime(3600);
  day->SetBlocksTime(3600);
  day->SetTotalTime(4200);
  // Block 0 is the only timed block, with 1800 s both as its time and as its defined time.
  auto b0 = std::make_unique<TExamBlock>();
  b0->SetId("B0");
  b0->SetTimed(true);
  b0->SetTime(1800);
  b0->SetDefinedTime(1800);
  b0->AddItem(Item("Q1", {"p1", "p2"}));
  b0->AddItem(Item("Q<2&\"", {"p3"}));
  // Block 1 sets only a defined time and is not marked timed.
  auto b1 = std::make_unique<TExamBlock>();
  b1->SetId("B1");
  b1->SetDefinedTime(1800);
  // This id equals the medley id of the next item "Q3", so a look-up by "m-Q3" finds two
  // candidates.
  b1->AddItem(Item("m-Q3", {"x"}));
  b1->AddItem(Item("Q3", {"y"}));
  day->AddBlock(std::move(b0));
  day->AddBlock(std::move(b1));
  return day;
}

// The member order is required: `timers_` is built from `clock_` and `ctx_`, and `exam_` from
// `timers_` and `clock_`, and members are initialised in declaration order.
class ExamTest : public ::testing::Test {
 protected:
  ExamTest() : ctx_(g_main_context_new()), timers_(clock_, ctx_), exam_(timers_, clock_) {
    // UTC time and the "C" log locale make the time stamps and number formats in the expected text
    // the same on any host.
    setenv("TZ", "UTC", 1);
    tzset();
    SetLogLocale("C");
    clock_.SetWallMs(1700000829045);  // 22:27:09.045 UTC
    // Each process and test gets its own directory, which is cleared first so that an earlier
    // run's log cannot be appended to.
    dir_ = fs::temp_directory_path() /
           ("zul-exam-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    log_ = (dir_ / "outcome.log").string();
  }
  // Removes the temporary directory and releases the main context created in the constructor.
  ~ExamTest() override {
    fs::remove_all(dir_);
    g_main_context_unref(ctx_);
  }

  // A started exam on day 0 with block 0 open at Q<2&" (page p3).
  void StartInBlock() {
    // Starts exam "E1" with an empty code and the fixture's log path.
    exam_.Start("E1", "", log_);
    exam_.AddDay(SampleDay());
    exam_.ReenterDay(0);
    TExamDay& day = exam_.Days().Items(0);
    day.SetCurrentBlock(0);
    day.CurrentBlock()->SetOpen(true);
    // Item index 1 is Q<2&" (page p3), the item after Q1's two pages.
    day.CurrentBlock()->SetCurrentItem(1);
  }
  std::string LogText() { return ReadFile(log_); }

  FakeClock clock_;
  GMainContext* ctx_;
  TTimerManager timers_;
  TExam exam_;
  fs::path dir_;
  std::string log_;
};

// Golden attribute strings for each position state: before any day, in an open block, with an app
// running, with the block closed, past the last item, and past the last day.
TEST_F(ExamTest, PositionAttributesGolden) {
  EXPECT_EQ(exam_.GetPositionAttributes(), "");  // before the first day: not even timeStamp
  StartInBlock();
  // These values come back as the blockTimeRemaining and dayTimeRemaining attributes; itemID is
  // escaped and displayIndex 3 counts Q1's two pages before p3.
  timers_.SetDayRemaining(3000000);
  timers_.SetBlockRemaining(1200000);
  timers_.SetBreakLimit(600000);
  timers_.SetBreakElapsed(100000);
  timers_.SetLaterBlocksTime(1800000);
  timers_.EnableBlockTimer(true);
  EXPECT_EQ(exam_.GetPositionAttributes(),
            " dayIndex=\"0\"  blockIndex=\"0\"  itemIndex=\"1\"  subitemIndex=\"0\"  "
            "itemID=\"Q&lt;2&amp;&quot;\"  subItemID=\"p3\"  displayIndex=\"3\"  "
            "timeStamp=\"22:27:09.045\" blockTimeRemaining=\"1200000\"  "
            "dayTimeRemaining=\"3000000\"  breakTimeElapsed=\"100000\"  "
            "breakTimeRemaining=\"0\"  timerFreq=\"1000000000\" ");

  // An item application runs; the block timer stands still; a break overspent is negative.
  exam_.ReconfigureForTest([&](TExamSettings& s) { s.reportNegativeBreak = true; });
  // With the block timer off and the app duration timer on, appElapsedTime and
  // blockTimeRemainingBeforeLaunch take the place of blockTimeRemaining.
  timers_.EnableBlockTimer(false);
  timers_.EnableAppDurTimer(true);
  timers_.AppDur().SetElapsed(4500);
  timers_.SetBreakElapsed(900000);
  // The break limit is 600000 and 900000 has elapsed, so 600000 − 900000 = −300000 is reported now
  // that negative breaks are enabled.
  EXPECT_EQ(exam_.GetPositionAttributes(),
            " dayIndex=\"0\"  blockIndex=\"0\"  itemIndex=\"1\"  subitemIndex=\"0\"  "
            "itemID=\"Q&lt;2&amp;&quot;\"  subItemID=\"p3\"  displayIndex=\"3\"  "
            "timeStamp=\"22:27:09.045\" appElapsedTime=\"4500\"  "
            "blockTimeRemainingBeforeLaunch=\"1200000\"  dayTimeRemaining=\"3000000\"  "
            "breakTimeElapsed=\"900000\"  breakTimeRemaining=\"-300000\"  timerFreq=\"1000000000\" ");

  // A day without an open block.
  exam_.Days().Items(0).CurrentBlock()->SetOpen(false);
  // With the block closed, the block, item and page attributes are all left out and only the day
  // and break attributes remain.
  EXPECT_EQ(exam_.GetPositionAttributes(),
            " dayIndex=\"0\"  timeStamp=\"22:27:09.045\" dayTimeRemaining=\"3000000\"  "
            "breakTimeElapsed=\"900000\"  breakTimeRemaining=\"-300000\"  timerFreq=\"1000000000\" ");

  // Past the last item (the block-end page): the index and page 0 show, the item attributes do not.
  TExamBlock* block = exam_.CurrentBlock();
  block->SetOpen(true);
  // Setting the current item to the item count, 2, is the block-end position.
  block->SetCurrentItem(block->ItemCount());
  EXPECT_EQ(exam_.GetPlaceAttributes(),
            " dayIndex=\"0\"  blockIndex=\"0\"  itemIndex=\"2\"  subitemIndex=\"0\"  timeStamp=\"22:27:09.045\"");
  // Day index 1 does not exist in this one-day exam, so the attributes are empty again.
  exam_.ReenterDay(1);  // past the last day
  EXPECT_EQ(exam_.GetPositionAttributes(), "");
}

// Reading the position takes the exam lock, so a reader waits while another thread holds it.
TEST_F(ExamTest, PositionAttributesWaitForAWriterThatChangesTheModel) {
  StartInBlock();
  std::promise<void> locked, release;
  // The writer holds the lock until `release` is set; `locked` tells the main thread that it has
  // taken it.
  std::thread writer([&] {
    ExamGuard hold(exam_.Lock());
    locked.set_value();
    release.get_future().wait();
  });
  locked.get_future().wait();
  auto reader = std::async(std::launch::async, [&] { return exam_.GetPositionAttributes(); });
  // 50 ms pass without a result, so the reader is still blocked on the lock.
  EXPECT_EQ(reader.wait_for(50ms), std::future_status::timeout);
  release.set_value();
  writer.join();
  EXPECT_NE(reader.get().find("dayIndex=\"0\""), std::string::npos);
}

// Error text goes into CDATA: a "]]>" inside it splits the section, and non-ASCII bytes leave
// CDATA as numeric character references.
TEST_F(ExamTest, ErrorRecordIsAsciiWithItsMessageInCdata) {
  StartInBlock();
  exam_.Days().Items(0).CurrentBlock()->SetOpen(false);
  // The message has the CDATA terminator, a two-byte UTF-8 sequence and markup characters;
  // LogError returns true when the record is written.
  EXPECT_TRUE(exam_.LogError("bad ]]> value \xC3\xA9 <x>"));
  EXPECT_EQ(LogText(),
            "<ERROR dayIndex=\"0\"  timeStamp=\"22:27:09.045\" dayTimeRemaining=\"0\"  "
            "breakTimeElapsed=\"0\"  breakTimeRemaining=\"0\"  timerFreq=\"1000000000\" >"
            "<![CDATA[bad ]]]]><![CDATA[> value ]]>&#233;<![CDATA[ <x>]]></ERROR>\r\n");
}

// Each timer expiry turns off its timer and writes its record; the day handler runs on a thread
// that holds the exam lock.
TEST_F(ExamTest, ExpiriesDisableTheirTimersAndWriteTheirRecordsUnderTheLock) {
  StartInBlock();
  int dayExpired = 0;
  bool lockedInHandler = false;
  // The handler counts its calls and records whether the exam lock was held while it ran.
  exam_.SetOnDayExpired([&](TExam& e) {
    ++dayExpired;
    lockedInHandler = e.Lock().HeldByCurrentThread();
  });
  exam_.OpenWithoutCode();
  timers_.EnableDayTimer(true);
  timers_.EnableBlockTimer(true);
  timers_.EnableIdleTimer(true);
  // 400 ms left and a 500 ms advance make the next tick expire the day, which also turns off the
  // block timer.
  timers_.SetDayRemaining(400);
  clock_.Advance(500);
  timers_.Day().Tick();
  EXPECT_FALSE(timers_.IsDayEnabled());
  EXPECT_FALSE(timers_.IsBlockEnabled());
  EXPECT_EQ(dayExpired, 1);
  EXPECT_TRUE(lockedInHandler);

  // The block timer is turned on again so that its own expiry can be checked separately.
  timers_.EnableBlockTimer(true);
  timers_.SetBlockRemaining(100);
  clock_.Advance(500);
  timers_.Block().Tick();
  EXPECT_FALSE(timers_.IsBlockEnabled());
  EXPECT_TRUE(timers_.IsBreakEnabled());  // time after a block's expiry is break time

  // Idle expiry locks the exam even though no CIN was set.
  timers_.Idle().SetRemaining(100);
  clock_.Advance(500);
  timers_.Idle().Tick();
  EXPECT_FALSE(timers_.IsIdleEnabled());
  EXPECT_TRUE(exam_.Locked());  // also without a CIN

  // The app timer expires after 1 ms left and a 500 ms advance, and is turned off.
  timers_.EnableAppTimer(true);
  timers_.SetAppRemaining(1);
  clock_.Advance(500);
  timers_.App().Tick();
  EXPECT_FALSE(timers_.IsAppEnabled());

  std::string log = LogText();
  EXPECT_EQ(log.find("<DayTimeExpired dayIndex=\"0\"  blockIndex=\"0\""), 0u);
  EXPECT_NE(log.find("\r\n<BlockTimeExpired dayIndex=\"0\"  blockIndex=\"0\""), std::string::npos);
  EXPECT_NE(log.find("\r\n<IdleTimerExpired dayIndex=\"0\"  blockIndex=\"0\""), std::string::npos);
  EXPECT_NE(log.find("timerFreq=\"1000000000\" />\r\n"), std::string::npos);
}

// The exit timer counts down `exitSeconds` in 5000 ms ticks and calls the terminate handler at the
// first tick that leaves no time.
TEST_F(ExamTest, ExitTimerEndsTheProgramAtTheFirstTickWithNoTimeLeft) {
  struct Case {
    int64_t seconds;
    uint32_t remaining;
    int ticksToEnd;
  } cases[] = {{5, 5000, 1}, {12, 12000, 3}, {0, 0, 1}, {-1, 0, 1}, {3000000, 2147483000u, 0}};
  // Cases: 5 s → 5000 ms, ended by the first tick; 12 s → 12000 ms, which needs three ticks (5000,
  // 10000, then 15000 ≥ 12000); 0 and −1 give 0 ms, ended by the first tick; 3000000 s would be
  // 3e9 ms, and the remaining time shows 2147483000 instead, with no ticks run.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    // A fresh exam for each case, sharing the fixture's timers and clock.
    TExam exam(timers_, clock_);
    int terminated = 0;
    exam.SetOnTerminate([&] { ++terminated; });
    // Read before the start, as the factory does.
    exam.ReconfigureForTest([&](TExamSettings& s) { s.exitSeconds = c.seconds; });
    // Start reads `exitSeconds`, so it must come after ReconfigureForTest.
    exam.Start("E", "", "");
    TCountDownTimer& exit = exam.ExitTimer();
    EXPECT_EQ(exit.Remaining(), c.remaining);
    EXPECT_EQ(exit.ResetValue(), c.remaining);
    EXPECT_EQ(exit.Interval(), 5000u);
    exit.SetEnabled(true);
    for (int tick = 1; tick <= c.ticksToEnd; ++tick) {
      EXPECT_EQ(terminated, 0) << "before tick " << tick;
      exit.Tick();  // enabled directly: no reference reading, 5000 ms per tick
    }
    // When the timer has ended the program, it is also turned off; a case with no ticks leaves it
    // on.
    EXPECT_EQ(terminated, c.ticksToEnd ? 1 : 0);
    EXPECT_EQ(exit.Enabled(), c.ticksToEnd == 0);
    exit.SetEnabled(false);
  }
}

// A URL, whether a program has been started, and whether InitApp must accept the URL.
struct InitAppCase {
  const char* url;
  bool programRunning;
  bool accepted;
};

// InitApp accepts only http URLs to localhost or a dotted 127.x.y.z address with a valid port, and
// only while a program runs; each refusal writes one ERROR record.
TEST_F(ExamTest, InitAppAcceptsOnlyALoopbackHttpUrlFromAStartedProgram) {
  StartInBlock();
  int appTimerStarts = 0;
  exam_.Apps().SetOnAppUrl([&] { ++appTimerStarts; });
  // Refused: no running program, https, other hosts, user-info tricks, host suffixes, hex or
  // shortened addresses, an out-of-range port, embedded spaces and other schemes.
  const InitAppCase cases[] = {
      {"http://localhost:8123", true, true},
      {"HTTP://127.0.0.1:9000/app", true, true},
      {"http://127.255.3.4/", true, true},
      {"http://localhost:8123", false, false},
      {"https://localhost:8123", true, false},
      {"http://example.com:8123", true, false},
      {"http://10.0.0.1/", true, false},
      {"http://127.0.0.1@evil.example/", true, false},
      {"http://localhost.evil.example/", true, false},
      {"http://0x7f.1/", true, false},
      {"http://127.1/", true, false},
      {"http://localhost:99999/", true, false},
      {"http://localhost:80 /x", true, false},
      {"javascript:alert(1)", true, false},
      {"file:///etc/passwd", true, false},
  };
  // Counts the refusals so that the number of ERROR records can be checked against it.
  int refused = 0;
  for (const InitAppCase& c : cases) {
    SCOPED_TRACE(c.url);
    // ProgramStarted/ProgramEnded surround each call so that only the cases marked as running see
    // a started program.
    if (c.programRunning) exam_.Apps().ProgramStarted();
    EXPECT_EQ(exam_.Apps().InitApp({{"command", "init_app"}, {"URL", c.url}}), c.accepted);
    if (c.programRunning) exam_.Apps().ProgramEnded();
    if (c.accepted) {
      EXPECT_EQ(exam_.Apps().AppURL(), c.url);
    }
    refused += !c.accepted;
  }
  // The app URL callback runs once for each accepted URL and never for a refused one.
  EXPECT_EQ(appTimerStarts, 3);  // the accepted cases
  // An empty URL returns false but writes no ERROR record, so the count below still matches
  // `refused`.
  EXPECT_FALSE(exam_.Apps().InitApp({{"URL", ""}}));  // no URL: nothing happens, nothing recorded
  std::string log = LogText();
  size_t errors = 0;
  // Counts every "<ERROR " in the log, each search starting one character after the last match.
  for (size_t at = 0; (at = log.find("<ERROR ", at)) != std::string::npos; ++at) ++errors;
  EXPECT_EQ(errors, static_cast<size_t>(refused));
  EXPECT_NE(log.find("<![CDATA[Application URL refused: file:///etc/passwd]]></ERROR>"),
            std::string::npos);
}

// CheckEnvironment compares the required screen values in the settings with the cached screen
// info; a zero requirement is not checked in these cases.
TEST_F(ExamTest, CheckEnvironmentComparesTheCachedScreenAndFlash) {
  struct Case {
    const char* center;
    int hres, vres, colors;
    int flashMajor;
    bool ok;
    const char* message;
  } cases[] = {
      {"C1", 1280, 1024, 24, 0, true, ""},
      {"C1", 1281, 0, 0, 0, false,
       "The desktop environment does not meet the necessary requirements.hres: 1280 vres: 1024 "
       "colors: 24"},
      {"C1", 0, 0, 32, 0, false,
       "The desktop environment does not meet the necessary requirements.hres: 1280 vres: 1024 "
       "colors: 24"},
      {"C1", 0, 1025, 0, 0, false,
       "The desktop environment does not meet the necessary requirements.hres: 1280 vres: 1024 "
       "colors: 24"},
      {"Desktop", 0, 5000, 0, 0, true, ""},
      {"?", 2000, 5000, 0, 0, false,
       "The desktop environment does not meet the necessary requirements.hres: 1280 vres: "
       "2147483647 colors: 24"},
      // Both fail: only the Flash message shows (no Flash here: version 0.0).
      {"C1", 2000, 0, 0, 9, false,
       "The flash environment does not meet the necessary requirements.\r\n0.0 detected. \r\n9.0 "
       "required."},
  };
  // The cached screen is 1280×1024 with 24 colour bits; the failure messages report these figures.
  exam_.SetScreenInfo({1280, 1024, 24});
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.center) + " " + std::to_string(c.hres));
    exam_.ExamInfo().CenterID = c.center;
    // Each case replaces all four requirements, so nothing carries over from the case before.
    exam_.ReconfigureForTest([&](TExamSettings& s) {
      s.envHres = c.hres;
      s.envVres = c.vres;
      s.envColors = c.colors;
      s.flashMajorVer = c.flashMajor;
    });
    std::string message;
    EXPECT_EQ(exam_.CheckEnvironment(message), c.ok);
    EXPECT_EQ(message, c.message);
  }
}

// FlashVersionMeets splits the text after its first word on commas, reads major and minor, and
// counts any non-number as 0.
TEST(FlashVersion, SplitsCommaTextAndCountsNonNumbersAsZero) {
  struct Case {
    const char* version;
    int major, minor;
    bool ok;
    const char* detected;
  } cases[] = {
      {"WIN 9,0,124,0", 0, 0, true, ""},
      {"WIN 9,0,124,0", 9, 0, true, ""},
      {"WIN 9,0,124,0", 9, 1, false, "9.0"},
      {"WIN 10,2,1,0", 9, 5, true, ""},
      {"WIN9", 9, 0, false, "0.0"},
      {"", 1, 0, false, "0.0"},
      {"WIN x,y,1,0", 9, 0, false, "0.0"},
  };
  // The version passes when its major part is greater than required, or equal with a minor part
  // that is not lower; otherwise the message gives the detected and required versions.
  for (const auto& c : cases) {
    std::string message;
    EXPECT_EQ(FlashVersionMeets(c.version, c.major, c.minor, message), c.ok) << c.version;
    if (!c.ok) {
      EXPECT_EQ(message, std::string("The flash environment does not meet the necessary "
                                     "requirements.\r\n") +
                             c.detected + " detected. \r\n" + std::to_string(c.major) + "." +
                             std::to_string(c.minor) + " required.");
    }
  }
}

// FindItem searches one block by medley id and returns the earliest match; FindItemPage searches
// the current block and also moves the item to the named page.
TEST_F(ExamTest, FindItemPrefersTheCurrentItemAndSetsThePage) {
  StartInBlock();
  TExamBlock* b0 = &exam_.Days().Items(0).blocks().Items(0);
  TExamBlock* b1 = &exam_.Days().Items(0).blocks().Items(1);
  EXPECT_EQ(exam_.FindItem("m-Q1", b0)->id(), "Q1");
  // "m-Q3" is the id of item 0 and the medley id of item 1, and item 0 is returned.
  EXPECT_EQ(exam_.FindItem("m-Q3", b1), &b1->ItemList().Items(0));  // the earlier item wins
  EXPECT_EQ(exam_.FindItem("nope", b0), nullptr);
  EXPECT_EQ(exam_.FindItem("Q1", nullptr), nullptr);

  // p2 is Q1's second page, and after the call its page index reads 1.
  TBasicItem* q1 = exam_.FindItemPage("Q1", "p2");
  ASSERT_NE(q1, nullptr);
  EXPECT_EQ(q1->pageIndex(), 1);
  // An unknown compId still finds Q1 but leaves its page where it was.
  exam_.FindItemPage("Q1", "unknown");
  EXPECT_EQ(q1->pageIndex(), 1);  // a compId that names no page leaves the page
  EXPECT_EQ(exam_.FindItemPage("Q3", ""), nullptr);  // not in the current block
  EXPECT_EQ(exam_.FindItemPageInBlock("Q3", "y", b1)->id(), "Q3");
  EXPECT_TRUE(exam_.IsBlockOpen());
}

// The start locks the exam; authentication locks it only when a CIN is set; FeatureText gives
// "true" or "false" for each bit of the feature mask.
TEST_F(ExamTest, LockedOnlyWithACodeAndFeatureText) {
  exam_.Start("E", "", "");
  EXPECT_TRUE(exam_.Locked());  // the start locks
  exam_.RequireAuthentication();
  EXPECT_FALSE(exam_.Locked());  // no CIN: never locked for authentication
  exam_.ExamInfo().CIN = "abc";
  exam_.RequireAuthentication();
  EXPECT_TRUE(exam_.Locked());
  exam_.SetFeatureBits(kAllowHighlight | kShowAnswer | kAllowLargeFont);
  std::string text;
  // Bits 0, 7 and 8 read true for the three flags set above; the other six bits read false.
  for (int bit = 0; bit < 9; ++bit) text += exam_.FeatureText(bit) + ",";
  // No day has been entered yet, so the day index is −1.
  EXPECT_EQ(text, "true,false,false,false,false,false,false,true,true,");
  EXPECT_EQ(exam_.DayIndex(), -1);
}

// Launcher callbacks that a test scripts.
struct ScriptedLauncher : ILauncherCallbacks {
  // Must be set before Start, since FetchCandidateInfo calls it without a check.
  std::function<void(TExamInfo&, std::string&)> fetch;
  void FetchCandidateInfo(TExamInfo& info, std::string& image) override { fetch(info, image); }
  void OnBreak() override {}
  void OffBreak() override {}
  void LaunchSurvey() override {}
  void SessionComplete() override {}
};

// Start opens the log and then fetches the candidate data without holding the exam lock; the CIN
// comes from Start's code argument.
TEST_F(ExamTest, StartAsksTheLauncherWithoutTheExamLockAfterOpeningTheLog) {
  ScriptedLauncher launcher;
  bool lockHeld = true, logOpen = false;
  // Records the lock and log state seen during the fetch and fills in the candidate data.
  launcher.fetch = [&](TExamInfo& info, std::string& image) {
    lockHeld = exam_.Lock().HeldByCurrentThread();
    logOpen = exam_.Logger().IsOpen();
    info.CenterID = "C42";
    info.CandidateName = "Ann";
    image = "ann.jpg";
  };
  exam_.SetLauncherCallbacks(&launcher);
  // The code "code" becomes ExamInfo().CIN, which the fetch does not set.
  exam_.Start("E1", "code", log_);
  EXPECT_FALSE(lockHeld);
  EXPECT_TRUE(logOpen);
  EXPECT_EQ(exam_.ExamInfo().CenterID, "C42");
  EXPECT_EQ(exam_.ExamInfo().CIN, "code");
  EXPECT_EQ(exam_.CandidateImageFile(), "ann.jpg");
  EXPECT_EQ(exam_.ExamId(), "E1");
}

// An exception thrown by the launcher's fetch ends Start with that same exception type.
TEST_F(ExamTest, ACandidateDataTimeOutEndsTheBuildLikeARefusedConnection) {
  ScriptedLauncher launcher;
  launcher.fetch = [](TExamInfo&, std::string&) {
    throw std::runtime_error("Operation timed out after 15000 milliseconds");
  };
  exam_.SetLauncherCallbacks(&launcher);
  EXPECT_THROW(exam_.Start("E1", "", log_), std::runtime_error);
}

// Without launcher callbacks, CenterID stays "?" and the names stay empty; with no log path no log
// is opened, yet LogRecord still returns true.
TEST_F(ExamTest, WithoutALauncherTheCandidateDataKeepsItsDefaults) {
  exam_.Start("E1", "", "");
  EXPECT_EQ(exam_.ExamInfo().CenterID, "?");
  EXPECT_EQ(exam_.ExamInfo().CandidateName, "");
  EXPECT_EQ(exam_.ExamInfo().ExamTitle, "");
  EXPECT_FALSE(exam_.Logger().IsOpen());  // no -l: no log
  EXPECT_TRUE(exam_.LogRecord("<X/>"));
}

// A log opened before Start keeps its previous content readable and is reused by Start.
TEST_F(ExamTest, TheFactoryMayOpenTheLogBeforeTheStart) {
  std::ofstream(log_) << "<ExamMap id=\"E1\"/>\r\n";
  exam_.OpenLog(log_);
  // The earlier content comes back wrapped in a <log> element, with CRLF line endings.
  EXPECT_EQ(exam_.Logger().GetPreviousLog(), "<log>\r\n<ExamMap id=\"E1\"/>\r\n</log>\r\n");
  exam_.Start("E1", "", log_);  // the same open log: no second open, no refusal
  EXPECT_TRUE(exam_.Logger().IsOpen());
}

// Once a record cannot be written, LogRecord returns false, the failure handler gets "Logging has
// failed", and RequireLogging throws ExamError with that message.
TEST_F(ExamTest, OnceLoggingFailedStateChangesAreRefused) {
  exam_.Start("E1", "", log_);
  std::string shown;
  exam_.SetOnLogFailure([&](const std::string& m) { shown = m; });
  EXPECT_NO_THROW(exam_.RequireLogging());
  int logFd = -1;
  // Finds the exam's file descriptor for the log by matching the /proc/self/fd link targets with
  // the log path.
  for (auto& e : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (fs::read_symlink(e.path(), ec) == fs::path(log_)) logFd = std::stoi(e.path().filename());
  }
  ASSERT_GE(logFd, 0);
  // Opens the log again read-only so that its descriptor can replace the exam's writable one.
  int ro = ::open(log_.c_str(), O_RDONLY | O_CLOEXEC);
  // Puts the read-only descriptor in place of the exam's descriptor, so the next write fails.
  ASSERT_EQ(::dup3(ro, logFd, O_CLOEXEC), logFd);
  ::close(ro);
  EXPECT_FALSE(exam_.LogRecord("<X/>"));
  EXPECT_EQ(shown, "Logging has failed");
  try {
    exam_.RequireLogging();
    FAIL();
  } catch (const ExamError& e) {
    EXPECT_STREQ(e.what(), "Logging has failed");
  }
}

// 600 idle seconds become 600000 ms, both as the idle reset value and as the time now left.
TEST_F(ExamTest, IdleSecondsSetTheIdleResetValueAndResetIt) {
  exam_.Start("E", "", "");
  exam_.SetIdleSeconds(600);
  EXPECT_EQ(timers_.IdleResetValue(), 600000u);
  EXPECT_EQ(timers_.IdleTimeRemaining(), 600000u);
}

// Processes end while the check reads /proc: a process that is gone between the open of its
// files and their read is simply not the program looked for.
TEST(ZoomText, ProcessesThatEndDuringTheSearchAreSkipped) {
  // A standalone exam on the real system clock, so no fixture directory or log is needed.
  TTimerManager timers;
  TExam exam(timers, SystemClock());
  std::atomic<bool> stop{false};
  std::vector<std::thread> churn;
  for (int t = 0; t < 4; ++t)
    churn.emplace_back([&] {
      char* argv[] = {const_cast<char*>("/bin/true"), nullptr};
      while (!stop) {
        pid_t pid;
        if (posix_spawn(&pid, "/bin/true", nullptr, nullptr, argv, environ) == 0) waitpid(pid, nullptr, 0);
      }
    });
  bool threw = false;
  // Up to 800 searches; the first exception is reported and ends the loop.
  for (int i = 0; i < 800 && !threw; ++i) {
    try {
      exam.IsZoomTextRunning();  // whatever it finds: other tests may run a zt.exe meanwhile
    } catch (const std::exception& e) {
      threw = true;
      ADD_FAILURE() << "search " << i << ": " << e.what();
    }
  }
  stop = true;
  for (auto& t : churn) t.join();
}

// A copy of /bin/sleep named zt.exe is found while it runs and is no longer found after it has
// been killed and reaped.
TEST(ZoomText, FoundByProcessNameWhileItRuns) {
  TTimerManager timers;
  TExam exam(timers, SystemClock());
  fs::path dir = fs::temp_directory_path() / ("zul-zt-" + std::to_string(getpid()));
  fs::create_directories(dir);
  fs::path zt = dir / "zt.exe";
  // Copying gives the process the executable name zt.exe that the search looks for.
  fs::copy_file("/bin/sleep", zt, fs::copy_options::overwrite_existing);
  EXPECT_FALSE(exam.IsZoomTextRunning());
  pid_t pid;
  std::string path = zt.string();
  // argv[0] is the copy's path, and "5" keeps it alive for five seconds.
  char* argv[] = {path.data(), const_cast<char*>("5"), nullptr};
  ASSERT_EQ(posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ), 0);
  bool seen = false;
  // Polls up to 100 times at 10 ms, allowing for the delay before the spawned process shows under
  // its new name.
  for (int i = 0; i < 100 && !seen; ++i) {
    seen = exam.IsZoomTextRunning();
    if (!seen) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(seen);
  kill(pid, SIGKILL);
  // The process is reaped before the last check, so no zombie entry is left for the search to
  // find.
  waitpid(pid, nullptr, 0);
  EXPECT_FALSE(exam.IsZoomTextRunning());
  fs::remove_all(dir);
}

// Processes end all the time while /proc is read (the workstation record at every start reads
// it): one that ends half-read is skipped, never an exception that stops the start.
TEST(ZoomText, ProcessesEndingDuringTheSearchAreSkipped) {
  // Like the churn test above, but searches for three seconds and keeps the first exception
  // message, which must stay empty.
  TTimerManager timers;
  TExam exam(timers, SystemClock());
  std::atomic<bool> stop{false};
  std::vector<std::thread> spawners;
  for (int t = 0; t < 4; ++t)
    spawners.emplace_back([&stop] {
      char* argv[] = {const_cast<char*>("/bin/true"), nullptr};
      while (!stop) {
        pid_t pid;
        if (posix_spawn(&pid, "/bin/true", nullptr, nullptr, argv, environ) == 0) waitpid(pid, nullptr, 0);
      }
    });
  std::string error;
  for (auto end = std::chrono::steady_clock::now() + 3s; error.empty() && std::chrono::steady_clock::now() < end;) {
    try {
      exam.IsZoomTextRunning();
    } catch (const std::exception& e) {
      error = e.what();
    }
  }
  stop = true;
  for (auto& t : spawners) t.join();
  EXPECT_EQ(error, "");
}

}  // namespace
}  // namespace zul
