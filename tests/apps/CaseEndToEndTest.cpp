// A case simulation launched from the real ZUL in its window: the navigate command "launchapp"
// over HTTP starts the stand-in case program with the case's arguments, and the outcome log holds
// the launch and the case result. A hosted application announces itself, starts the APP timer,
// is shown in the browser and ends its turn with app_complete.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <future>
#include <regex>
#include <string>
#include <thread>
#include <utility>

#include "AppsSupport.h"
#include "ExamDefinition.h"
#include "LogText.h"
#include "TestSupport.h"

namespace zul::test {
namespace {

using namespace std::chrono_literals;

// With a second block, the end of the case block is not the end of the day.
std::string Definition(const std::string& application, bool secondBlock = false) {
  TestExam exam;
  exam.id = "CASE-EXAM";
  exam.schedulingId = "CASE-0001";
  exam.applicationsXml = application;
  TestDay day{1, 5400, 900, {CaseBlock()}};
  if (secondBlock) day.blocks.push_back({"B2", "Second", 1800, "<Display id=\"D2002\"/>"});
  exam.days = {day};
  return exam.Xml();
}

std::string Orbita();  // the stand-in case program's application record

class CaseEndToEnd : public ::testing::Test {
 protected:
  void Start(const std::string& application, const std::string& result = "32", bool hold = false,
             bool secondBlock = false) {
    build_ = std::getenv("ZUL_BUILD_DIR") ? std::getenv("ZUL_BUILD_DIR") : ".";
    log_ = dir_.Path() + "outcome.log";
    const std::string map = dir_.Write("case.xml", Definition(application, secondBlock));
    port_ = FreeLoopbackPort();
    Environment env = CurrentEnvironment();
    env["ZUL_SETTINGS"] = build_ + "/content/zul.conf";
    env["WEBKIT_DISABLE_COMPOSITING_MODE"] = "1";
    env["ZUL_TESTAPP_LOG"] = dir_.Path() + "argv.log";
    env["ZUL_TESTAPP_RESULT"] = result;
    // Held: the case program waits until the test writes its "go" file.
    if (hold) env["ZUL_TESTAPP_HOLD"] = dir_.Path() + "go";
    if (!display_.empty()) env["DISPLAY"] = display_;
    zul_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{build_ + "/driver/ZUL", "-m", map, "-e", build_ + "/content/",
                                 "-i" + std::to_string(port_ - 80), "-NODWL", "-l", log_},
        env);
    ASSERT_TRUE(zul_->Started()) << zul_->StartError();
    ASSERT_TRUE(WaitFor("<ExamBlock cmd=\"open\" id=\"C1\"", 1, 60000ms)) << zul_->Stderr() << ReadFile(log_);
  }
  void TearDown() override {
    if (zul_) zul_->Terminate();
    if (xvfb_) xvfb_->Terminate();
  }
  // A display of its own for the driver, of another size and depth than the tests' one.
  void UseOwnDisplay(const std::string& screen) {
    std::string xvfb = "Xvfb";
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin";
    for (size_t at = 0; at <= path.size();) {
      const size_t end = std::min(path.find(':', at), path.size());
      const std::string candidate = path.substr(at, end - at) + "/Xvfb";
      if (::access(candidate.c_str(), X_OK) == 0) {
        xvfb = candidate;
        break;
      }
      at = end + 1;
    }
    xvfb_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{xvfb, "-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp"},
        CurrentEnvironment());
    ASSERT_TRUE(xvfb_->Started()) << xvfb_->StartError();
    ASSERT_TRUE(xvfb_->WaitForOutput("\n", 20000ms)) << xvfb_->Stderr();
    display_ = ":" + xvfb_->Stdout().substr(0, xvfb_->Stdout().find('\n'));
  }
  // The screen attributes of the WorkstationInformation in each record of that name.
  std::vector<std::string> Screens(const std::string& name) {
    std::vector<std::string> screens;
    ParsedLog log = ParseLogText(ReadFile(log_));
    EXPECT_TRUE(log) << ReadFile(log_);
    for (size_t i = 0; i < log.records.size(); ++i) {
      if (log.Name(i) != name) continue;
      std::string screen = "none";
      for (xmlNode* c = xmlFirstElementChild(log.records[i]); c; c = xmlNextElementSibling(c)) {
        if (std::string(reinterpret_cast<const char*>(c->name)) != "WorkstationInformation") continue;
        screen.clear();
        for (const char* a : {"screenResolutionHoriz", "screenResolutionVert", "bitsPerPixel", "planes"}) {
          xmlChar* v = xmlGetProp(c, reinterpret_cast<const xmlChar*>(a));
          screen += std::string(v ? reinterpret_cast<const char*>(v) : "?") + "/";
          xmlFree(v);
        }
      }
      screens.push_back(screen);
    }
    return screens;
  }
  // Both ends of the case block and the opening of the next: every block record carries the
  // screen that the start-up record carries.
  void ExpectTheStartupScreenInTheBlockRecords(const std::string& screen) {
    Start(Orbita(), "32", false, /*secondBlock=*/true);
    ASSERT_EQ(Nav("command=end_block").status, 200) << zul_->Stderr();
    ASSERT_EQ(Nav("command=openblock").status, 200) << zul_->Stderr();
    ASSERT_TRUE(WaitFor("<ExamBlock cmd=\"open\" id=\"B2\"")) << ReadFile(log_);
    const std::vector<std::string> startup = Screens("ExamStartup");
    ASSERT_EQ(startup.size(), 1u) << ReadFile(log_);
    if (!screen.empty()) {
      EXPECT_EQ(startup[0], screen);
    }
    EXPECT_NE(startup[0].substr(0, 2), "0/") << ReadFile(log_);
    EXPECT_EQ(Screens("ExamBlock"), std::vector<std::string>(3, startup[0])) << ReadFile(log_);
  }
  // launchapp answers when the program's run ends, which for a hosted application waits on the
  // browser loading the application's page: the limit only ends a stuck run, so it leaves room for
  // a loaded machine's slow page loads.
  HttpResponse Nav(const std::string& query) {
    return HttpGet("http://127.0.0.1:" + std::to_string(port_) + "/navigate?" + query + "&junk=1", 90000ms);
  }
  // A number of the timer status ("timing"), by element name.
  // A number of the timer status ("timing"): an element's text, or what stands between before and
  // after.
  int64_t Timing(const std::string& element) { return Timing("<" + element + ">", "</" + element + ">"); }
  int64_t Timing(const std::string& before, const std::string& after) {
    return TimingValue(TimingStatus(), before, after);
  }
  std::string TimingStatus() {
    return HttpGet("http://127.0.0.1:" + std::to_string(port_) + "/status?command=timing&junk=1", 10000ms).body;
  }
  static int64_t TimingValue(const std::string& status, const std::string& before, const std::string& after) {
    std::smatch m;
    if (!std::regex_search(status, m, std::regex(before + "([0-9]+)" + after))) return -1;
    return std::stoll(m[1]);
  }
  // The day's time left and the break's time counted, from one answer: two requests apart, a
  // loaded machine's delay between them would count as a difference of the clocks.
  std::pair<int64_t, int64_t> DayAndBreak() {
    const std::string status = TimingStatus();
    return {TimingValue(status, "<DayTimeRemaining>", "</DayTimeRemaining>"),
            TimingValue(status, "<BreakElapsedTime>", "</BreakElapsedTime>")};
  }
  // A number attribute of the first record that begins with start; -1 when there is none.
  int64_t RecordValue(const std::string& start, const std::string& attribute) {
    const std::string text = ReadFile(log_);
    const size_t at = text.find(start);
    if (at == std::string::npos) return -1;
    const std::string record = text.substr(at, text.find('>', at) - at);
    std::smatch m;
    if (!std::regex_search(record, m, std::regex(" " + attribute + "=\"([0-9]+)\""))) return -1;
    return std::stoll(m[1]);
  }
  size_t Count(const std::string& pattern) {
    const std::string text = ReadFile(log_);
    std::regex re(pattern);
    return static_cast<size_t>(std::distance(std::sregex_iterator(text.begin(), text.end(), re), std::sregex_iterator()));
  }
  bool WaitFor(const std::string& pattern, size_t n = 1, std::chrono::milliseconds limit = 15000ms) {
    for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
      if (Count(pattern) >= n) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  TempDir dir_;
  std::unique_ptr<ChildProcess> xvfb_;
  std::string display_;
  std::string build_, log_;
  int port_ = 0;
  std::unique_ptr<ChildProcess> zul_;
};

TEST_F(CaseEndToEnd, TheCaseProgramRunsWithItsArgumentsAndItsResultIsLogged) {
  TestApplication orbita{"ORBITA", "ORBITA", TestAppPath(), "false", "", {{"--mode=", "case"}}};
  orbita.extra = "<TimeRemainParameter value=\"-r\"/>";
  Start(orbita.Xml());
  HttpResponse r = Nav("command=launchapp");
  ASSERT_EQ(r.status, 200) << r.error << zul_->Stderr();
  EXPECT_EQ(r.body, "<OK/>");
  ASSERT_TRUE(WaitFor("<AppLaunchSuccess name=\"ORBITA\"[^>]*returnCode=\"0\"><ItemLog><Item id=\"Q1001\" "
                      "complete=\"true\"[^>]*><Answer><CaseResult case=\"1001\"><TRANSACTION_TYPE>32"))
      << ReadFile(log_);
  EXPECT_EQ(Count("<AppLaunchAttempt name=\"ORBITA\""), 1u);
  auto runs = RecordedRuns(dir_.Path() + "argv.log");
  ASSERT_EQ(runs.size(), 1u);
  const std::vector<std::string>& argv = runs[0];
  ASSERT_EQ(argv.size(), 7u);
  EXPECT_EQ(argv[1], "--mode=case");
  EXPECT_EQ(argv[2], "-c1001");
  EXPECT_EQ(argv[3], "-d" + dir_.Path() + "QVS1001.xml");
  EXPECT_EQ(argv[4], "-t20");
  EXPECT_EQ(argv[5], "-w5");
  // The smaller of block (1800 s) and day (5400 s), less the moment the exam has run.
  EXPECT_TRUE(std::regex_match(argv[6], std::regex("-r17[89][0-9]|-r1800"))) << argv[6];
}

TEST_F(CaseEndToEnd, AHostedApplicationIsShownInTheBrowserAndEndsItsTurn) {
  TestApplication orbita{"ORBITA", "ORBITA", TestAppPath(), "", "", {{"--mode=", "hosted"}}};
  orbita.extra = "<URLParameter value=\"-u\"/>";
  Start(orbita.Xml());
  HttpResponse r = Nav("command=launchapp");
  ASSERT_EQ(r.status, 200) << r.error << zul_->Stderr() << ReadFile(log_);
  EXPECT_EQ(Count("<AppTimerStarted  timeStamp="), 1u) << ReadFile(log_);
  EXPECT_EQ(Count("<AppURLNavigate [^>]*><URL><!\\[CDATA\\[http://127.0.0.1:[0-9]+/go\\]\\]></URL>"), 1u) << ReadFile(log_);
  EXPECT_EQ(Count("<AppLaunch(Success|Failure) name=\"ORBITA\""), 1u) << ReadFile(log_);
  auto runs = RecordedRuns(dir_.Path() + "argv.log");
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].back(), "-uhttp://localhost:" + std::to_string(port_) + "/");
}

std::string Orbita() {
  return TestApplication{"ORBITA", "ORBITA", TestAppPath(), "false", "", {{"--mode=", "case"}}}.Xml();
}

// Two launchapp requests while the case runs: the second starts nothing and counts nothing, the
// first one waits for its program and records its result.
TEST_F(CaseEndToEnd, ASecondLaunchWhileTheCaseRunsIsRefused) {
  Start(Orbita(), "32", /*hold=*/true);
  auto first = std::async(std::launch::async, [this] { return Nav("command=launchapp"); });
  for (int i = 0; i < 500 && RecordedRuns(dir_.Path() + "argv.log").empty(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(RecordedRuns(dir_.Path() + "argv.log").size(), 1u) << zul_->Stderr();
  HttpResponse second = Nav("command=launchapp");
  EXPECT_EQ(second.status, 200);
  EXPECT_EQ(second.body, "<OK/>");
  EXPECT_EQ(Count("<AppLaunchFailure name=\"ORBITA\""), 1u) << ReadFile(log_);
  EXPECT_EQ(first.wait_for(500ms), std::future_status::timeout) << "the first launch still waits for its run";
  dir_.Write("go", "");
  HttpResponse r = first.get();
  EXPECT_EQ(r.body, "<OK/>");
  EXPECT_EQ(Count("<AppLaunchAttempt name=\"ORBITA\""), 1u);
  EXPECT_EQ(Count("<AppLaunchSuccess name=\"ORBITA\"[^>]*returnCode=\"0\"><ItemLog><Item id=\"Q1001\" complete=\"true\""),
            1u)
      << ReadFile(log_);
  EXPECT_EQ(RecordedRuns(dir_.Path() + "argv.log").size(), 1u);
}

// The block ends while its case runs: the day is charged for the run so far and its clock runs on
// between blocks, through the rest of the run and on the block-end page, as without a run; the
// closed block's timer stays off.
TEST_F(CaseEndToEnd, ACaseRunThatOutlivesItsBlockChargesTheDayAndLetsItRun) {
  Start(Orbita(), "32", /*hold=*/true, /*secondBlock=*/true);
  // The item page has loaded and started the day's clock.
  ASSERT_TRUE(WaitFor("<EnableDayTimer ", 1, 30000ms)) << ReadFile(log_);
  const int64_t allowance = Timing("BreakTotalTime");
  const int64_t blockBefore = Timing("BlockTimeRemaining");  // no less than at the launch
  const auto launched = std::chrono::steady_clock::now();
  auto run = std::async(std::launch::async, [this] { return Nav("command=launchapp"); });
  for (int i = 0; i < 500 && RecordedRuns(dir_.Path() + "argv.log").empty(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(RecordedRuns(dir_.Path() + "argv.log").size(), 1u) << zul_->Stderr();
  // The run has counted 2 s when the block ends.
  int64_t ranMs = 0;
  for (auto end = std::chrono::steady_clock::now() + 30s; (ranMs = Timing("AppRunningTimer elapsedTime=\"", "\"")) < 2000;) {
    ASSERT_LT(std::chrono::steady_clock::now(), end) << "the run's timer does not count\n" << zul_->Stderr();
    std::this_thread::sleep_for(50ms);
  }
  // The browser itself asks for end_block, as the candidate's page does, and shows the block-end
  // page: sent there through the address that a running program may give the driver to show.
  const std::string endBlock =
      "http://127.0.0.1:" + std::to_string(port_) + "/navigate?command%3Dend_block%26junk%3D1%26to%3D";
  ASSERT_EQ(HttpGet("http://127.0.0.1:" + std::to_string(port_) + "/status?command=init_app&URL=" + endBlock, 10000ms).body,
            "<OK/>");
  ASSERT_TRUE(WaitFor("<ExamBlock cmd=\"end\"", 1, 30000ms)) << ReadFile(log_) << zul_->Stderr();
  const auto blockEnded = std::chrono::steady_clock::now();
  const int64_t atLaunch = RecordValue("<AppLaunchAttempt name=\"ORBITA\"", "dayTimeRemaining");
  const int64_t atEnd = RecordValue("<ExamBlock cmd=\"end\"", "dayTimeRemaining");
  ASSERT_GT(atLaunch, 0) << ReadFile(log_);
  const int64_t charged = atLaunch - atEnd;
  EXPECT_GE(charged, ranMs) << ReadFile(log_);
  EXPECT_LE(charged, std::chrono::duration_cast<std::chrono::milliseconds>(blockEnded - launched).count() + 600)
      << ReadFile(log_);
  // The block was charged as much: only its time after the run is banked as break time.
  ASSERT_GT(blockBefore, charged + 5000) << ReadFile(log_);
  EXPECT_LE(Timing("BreakTotalTime") - allowance, blockBefore - charged - 5000) << ReadFile(log_);
  // The day's clock runs while the case goes on.
  for (auto end = std::chrono::steady_clock::now() + 30s; Timing("DayTimeRemaining") > atEnd - 1000;) {
    ASSERT_LT(std::chrono::steady_clock::now(), end) << "the day's clock stands still\n" << ReadFile(log_);
    std::this_thread::sleep_for(50ms);
  }
  dir_.Write("go", "");
  ASSERT_EQ(run.get().body, "<OK/>");
  ASSERT_EQ(Count("<AppLaunchSuccess name=\"ORBITA\""), 1u) << ReadFile(log_);
  EXPECT_LE(RecordValue("<AppLaunchSuccess name=\"ORBITA\"", "dayTimeRemaining"), atEnd - 1000) << ReadFile(log_);

  // On the block-end page the day's clock falls as the break timer counts: 1 s a second.
  const auto [day, breakElapsed] = DayAndBreak();
  ASSERT_GE(breakElapsed, 0);
  int64_t counted = 0, fell = 0;
  for (auto end = std::chrono::steady_clock::now() + 30s;;) {
    const auto [dayNow, breakNow] = DayAndBreak();
    counted = breakNow - breakElapsed;
    fell = day - dayNow;
    if (counted >= 3000) break;
    ASSERT_LT(std::chrono::steady_clock::now(), end) << "the break timer does not count\n" << zul_->Stderr();
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_GE(fell, counted - 1000) << ReadFile(log_);
  EXPECT_LE(fell, counted + 1000) << ReadFile(log_);
  EXPECT_EQ(Count("<BlockTimeExpired"), 0u) << ReadFile(log_);
  // The run's end found the block-end page, not its item page, and called nothing in it.
  EXPECT_EQ(Count("<ERROR"), 0u) << ReadFile(log_);
}

// The day ends while the case program still runs, and the browser shows the end-of-session page:
// the program's end after it writes nothing and calls no item page.
TEST_F(CaseEndToEnd, ACaseProgramThatEndsAfterTheDayWritesNothingMore) {
  Start(Orbita(), "32", /*hold=*/true);
  ASSERT_TRUE(WaitFor("<EnableDayTimer ", 1, 30000ms)) << ReadFile(log_);
  auto run = std::async(std::launch::async, [this] { return Nav("command=launchapp"); });
  for (int i = 0; i < 500 && RecordedRuns(dir_.Path() + "argv.log").empty(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(RecordedRuns(dir_.Path() + "argv.log").size(), 1u) << zul_->Stderr();
  ASSERT_EQ(Nav("command=end_block").status, 200) << zul_->Stderr();
  const std::string endExam =
      "http://127.0.0.1:" + std::to_string(port_) + "/navigate?command%3Dendexam%26junk%3D1%26to%3D";
  ASSERT_EQ(HttpGet("http://127.0.0.1:" + std::to_string(port_) + "/status?command=init_app&URL=" + endExam, 10000ms).body,
            "<OK/>");
  ASSERT_TRUE(WaitFor("<EndOfSessionDisplay ", 1, 30000ms)) << ReadFile(log_) << zul_->Stderr();
  dir_.Write("go", "");
  ASSERT_EQ(run.get().body, "<OK/>");
  const std::string text = ReadFile(log_);
  const size_t dayEnd = text.find("<DayEnd ");
  ASSERT_NE(dayEnd, std::string::npos) << text;
  const std::string after = text.substr(dayEnd);
  EXPECT_EQ(after.find("<AppLaunch"), std::string::npos) << text;
  EXPECT_EQ(after.find("<ERROR"), std::string::npos) << text;
  EXPECT_EQ(Count("<AppLaunchAttempt name=\"ORBITA\""), 1u);
}

// A pool's block-end page that reports its load: the closed block's timer stays off (it would
// expire at once and write BlockTimeExpired with no block open) and the break goes on counting.
TEST_F(CaseEndToEnd, APageLoadedAfterTheBlockEndedStartsNoBlockTimer) {
  Start(Orbita(), "32", false, /*secondBlock=*/true);
  ASSERT_TRUE(WaitFor("<EnableDayTimer ", 1, 30000ms)) << ReadFile(log_);
  ASSERT_EQ(Nav("command=end_block").status, 200) << zul_->Stderr();
  ASSERT_EQ(HttpGet("http://127.0.0.1:" + std::to_string(port_) + "/status?command=page_loaded&junk=2", 10000ms).status,
            200);
  const int64_t day = Timing("DayTimeRemaining");
  const int64_t breakElapsed = Timing("BreakElapsedTime");
  // The day's clock has had three ticks in which the block's timer would have expired.
  for (auto end = std::chrono::steady_clock::now() + 30s; Timing("DayTimeRemaining") > day - 1500;) {
    ASSERT_LT(std::chrono::steady_clock::now(), end) << "the day's clock stands still\n" << ReadFile(log_);
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(Count("<BlockTimeExpired"), 0u) << ReadFile(log_);
  EXPECT_GT(Timing("BreakElapsedTime"), breakElapsed) << ReadFile(log_);
}

TEST_F(CaseEndToEnd, TheBlockRecordsCarryTheScreenOfTheStartup) { ExpectTheStartupScreenInTheBlockRecords(""); }

TEST_F(CaseEndToEnd, TheBlockRecordsCarryTheScreenOfTheStartupOnAnotherScreen) {
  UseOwnDisplay("1024x768x16");
  if (HasFatalFailure()) return;
  ExpectTheStartupScreenInTheBlockRecords("1024/768/16/1/");
}

// launch_tool through the navigate dispatcher starts the tool; launched again, its open window
// is closed with the close_tool record.
TEST_F(CaseEndToEnd, LaunchToolStartsTheToolAndASecondLaunchClosesIt) {
  Start(Orbita() + TestApplication{"NOTES", "Notes", TestAppPath(), "false", "false", {{"--mode=", "tool"}}}.Xml());
  HttpResponse r = Nav("command=launch_tool&name=Notes");
  ASSERT_EQ(r.status, 200) << zul_->Stderr();
  EXPECT_EQ(r.body, "<OK/>");
  for (int i = 0; i < 500 && RecordedRuns(dir_.Path() + "argv.log").empty(); ++i) std::this_thread::sleep_for(10ms);
  auto runs = RecordedRuns(dir_.Path() + "argv.log");
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0], (std::vector<std::string>{TestAppPath(), "--mode=tool"}));
  EXPECT_EQ(Count("<NavigateCommand name=\"launch_tool\""), 1u) << ReadFile(log_);
  r = Nav("command=launch_tool&name=Notes");
  EXPECT_EQ(r.body, "<OK/>");
  EXPECT_TRUE(WaitFor("<NavigateCommand name=\"close_tool\"[^>]*><Parameters><!\\[CDATA\\[command=close_tool,name=Notes"))
      << ReadFile(log_);
  EXPECT_EQ(RecordedRuns(dir_.Path() + "argv.log").size(), 1u) << "nothing was started the second time";
}

}  // namespace
}  // namespace zul::test
