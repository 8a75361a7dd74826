// The application records with real child processes: argument vectors, exit codes against the
// return codes, tools and their windows, a hanging program ended through the process list, and
// the end of a hosted application's wait.
#include <gtest/gtest.h>
#include <sys/syscall.h>

#include <csignal>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "AppClass.h"
#include "AppsSupport.h"
#include "Subreaper.h"

namespace zul::test {
namespace {

using namespace std::chrono_literals;

class AppClassTest : public ::testing::Test {
 protected:
  AppClassTest() { setenv("ZUL_TESTAPP_LOG", Log().c_str(), 1); }
  std::string Log() const { return dir_.Path() + "argv.log"; }

  TThirdPartyApp& Add(const ApplicationDef& def) {
    list_.Add(std::make_unique<TThirdPartyApp>(def));
    return list_.Items(list_.Count() - 1);
  }

  TempDir dir_;
  RecordingAppHost host_;
  TThirdPartyAppList list_;
  struct Wire {
    Wire(TThirdPartyAppList& l, IAppHost& h) { l.SetHost(&h); }
  } wire_{list_, host_};
};

TEST_F(AppClassTest, TheArgumentVectorAndItsTextFollowTheDefinition) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> parameters;
    std::string timeParam, urlParam, dirParam;
    std::vector<std::string> arguments;
    std::string time;
    std::vector<std::string> argv;  // after the path
    std::string text;               // after the path and its blank
  };
  const Case cases[] = {
      {"two parameters", {{"-x", "1"}, {"/q", ""}}, "", "", "", {}, "", {"-x1", "/q"}, "-x1 /q "},
      {"time switch without a time (a tool)", {}, "-r", "", "", {}, "", {"-r"}, "-r"},
      {"case arguments and the time left", {}, "-r", "", "", {"-c7", "-d/l/QVS7.xml"}, "600",
       {"-c7", "-d/l/QVS7.xml", "-r600"}, "-c7 -d/l/QVS7.xml -r600"},
      {"URL and pool directory, quoted only in the text", {}, "", "-u", "-e", {}, "",
       {"-uhttp://localhost:8080/", "-e/pool dir/"}, " -u\"http://localhost:8080/\" -e\"/pool dir/\""},
      // Blanks and quotes in values stay inside their one argument: nothing is split again.
      {"values are never split", {{"-n", "a b\"c"}}, "", "", "", {"x y"}, "", {"-na b\"c", "x y"}, "-na b\"c x y "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ApplicationDef def;
    def.path = "/opt/app";
    def.parameters = c.parameters;
    if (!c.timeParam.empty()) def.timeRemainParameter = c.timeParam;
    if (!c.urlParam.empty()) def.urlParameter = c.urlParam;
    if (!c.dirParam.empty()) def.examDirParameter = c.dirParam;
    TThirdPartyApp app(def);
    std::vector<std::string> expected{"/opt/app"};
    expected.insert(expected.end(), c.argv.begin(), c.argv.end());
    EXPECT_EQ(app.CommandArgv(c.arguments, c.time, "http://localhost:8080/", "/pool dir/"), expected);
    EXPECT_EQ(app.CommandText(c.arguments, c.time, "http://localhost:8080/", "/pool dir/"), "/opt/app " + c.text);
  }
}

TEST_F(AppClassTest, ARunIsAcceptedExactlyWhenItsExitCodeIsAReturnCode) {
  struct Case {
    const char* mode;
    std::vector<std::string> codes;
    bool wait;
    bool accepted;
    uint32_t exitCode;
  };
  const Case cases[] = {
      {"exit0", {"0"}, true, true, 0},      {"exit3", {"0"}, true, false, 3},
      {"exit3", {"0", "3"}, true, true, 3}, {"exit0", {}, true, false, 0},
      // A tool is not waited for: its run counts as exit code 0.
      {"exit5", {"0"}, false, true, 0},     {"exit5", {"5"}, false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + (c.wait ? " waited" : " tool"));
    ApplicationDef def = TestAppDef(c.mode, c.codes);
    def.waitForComplete = c.wait;
    def.className = "Class" + std::to_string(&c - cases);  // no tool closes another
    TThirdPartyApp& app = Add(def);
    uint32_t exitCode = 77;
    EXPECT_EQ(app.Launch({"-c1"}, "", exitCode), c.accepted);
    EXPECT_EQ(exitCode, c.exitCode);
    EXPECT_FALSE(app.running());
    EXPECT_EQ(host_.appResetValue, 0);
  }
  // Every run got its arguments as given, one argument each (a tool may still be starting).
  for (int i = 0; i < 200 && RecordedRuns(Log()).size() < std::size(cases); ++i) std::this_thread::sleep_for(10ms);
  auto runs = RecordedRuns(Log());
  ASSERT_EQ(runs.size(), std::size(cases));
  EXPECT_EQ(runs[0], (std::vector<std::string>{TestAppPath(), "--mode=exit0", "-c1"}));
  EXPECT_EQ(host_.appTimerStops, static_cast<int>(std::size(cases)));
  EXPECT_EQ(host_.processes.Count(), 0u) << "every waited-for program left the process list";
}

TEST_F(AppClassTest, AMissingProgramIsReportedAndAFlashToolIsNeverStarted) {
  ApplicationDef missing = TestAppDef("exit0");
  missing.path = dir_.Path() + "no-such-program";
  uint32_t code = 0;
  EXPECT_FALSE(Add(missing).Launch({}, "", code));
  EXPECT_EQ(host_.errors, std::vector<std::string>{"Invalid Application Path: " + missing.path + " [timers stopped]"});
  EXPECT_EQ(host_.errorText, "Application not found");
  EXPECT_EQ(host_.scripts, std::vector<std::string>{"KELM.exam.Navigator.doError()"});

  ApplicationDef flash = TestAppDef("exit0");
  flash.className = "fLaSh";
  flash.waitForComplete = false;
  TThirdPartyApp& tool = Add(flash);
  EXPECT_EQ(tool.path(), "");
  EXPECT_EQ(tool.flashFile(), TestAppPath());
  EXPECT_FALSE(tool.Launch({}, "", code));
  EXPECT_EQ(host_.errors.size(), 1u);
  EXPECT_TRUE(RecordedRuns(Log()).empty());
}

// Whether a process whose command line holds text runs now.
bool Runs(const std::string& text) {
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string cmdline;
    try {
      cmdline = ReadFile(e.path().string() + "/cmdline");
    } catch (const std::ios_base::failure&) {
      continue;  // it ended while it was read
    }
    if (cmdline.find(text) != std::string::npos) return true;
  }
  return false;
}

// A hosted application announces its address as soon as it runs, and only a program the driver
// counts as running may: the count must be up before the program exists.
TEST_F(AppClassTest, AProgramCountsAsRunningBeforeItCanAnnounceItself) {
  struct Host : RecordingAppHost {
    std::string tag;
    std::atomic<int> seenAlready{0}, counted{0};
    void ProgramStarted() override {
      ++counted;
      if (Runs(tag)) ++seenAlready;
      RecordingAppHost::ProgramStarted();
    }
  } host;
  host.tag = "--tag=announce-" + std::to_string(::getpid());
  TThirdPartyAppList list;
  list.SetHost(&host);
  ApplicationDef tool = TestAppDef("tool");
  tool.waitForComplete = false;
  tool.parameters.push_back({host.tag, ""});
  list.Add(std::make_unique<TThirdPartyApp>(tool));
  uint32_t code = 9;
  ASSERT_TRUE(list.Items(0).Launch({}, "", code));
  for (int i = 0; i < 500 && !Runs(host.tag); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(Runs(host.tag)) << "the program runs";
  EXPECT_EQ(host.counted, 1);
  EXPECT_EQ(host.seenAlready, 0) << "the program ran before it was counted";
  list.Items(0).CloseTool();
  for (int i = 0; i < 500 && host.running != 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(host.running, 0);
}

TEST_F(AppClassTest, LaunchingAToolWhoseWindowIsOpenClosesItAndStartsNothing) {
  ApplicationDef calc = TestAppDef("tool");
  calc.name = "Calculator";
  calc.waitForComplete = false;
  ApplicationDef notes = calc;  // another tool with the same (default) window class
  notes.name = "Notes";
  TThirdPartyApp& first = Add(calc);
  TThirdPartyApp& second = Add(notes);
  uint32_t code = 9;
  EXPECT_TRUE(first.Launch({}, "", code));
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(host_.running, 1) << "the tool runs on";
  for (int i = 0; i < 200 && RecordedRuns(Log()).empty(); ++i) std::this_thread::sleep_for(10ms);

  EXPECT_FALSE(second.Launch({}, "", code));
  EXPECT_EQ(host_.records, std::vector<std::string>{"close_tool command=close_tool name=Notes"});
  EXPECT_EQ(RecordedRuns(Log()).size(), 1u) << "nothing was started";
  for (int i = 0; i < 100 && host_.running != 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(host_.running, 0) << "the closed tool has ended and been reaped";

  first.CloseTool();  // nothing open: nothing done, no record
  EXPECT_EQ(host_.records.size(), 1u);
}

TEST_F(AppClassTest, AHangingProgramIsEndedThroughTheProcessListAndTheLaunchReturns) {
  TThirdPartyApp& app = Add(TestAppDef("hang"));
  auto launch = std::async(std::launch::async, [&app] {
    uint32_t code = 0;
    bool ok = app.Launch({}, "", code);
    return std::make_pair(ok, code);
  });
  for (int i = 0; i < 200 && host_.processes.Count() == 0; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(launch.wait_for(300ms), std::future_status::timeout) << "the launch waits for the program";
  EXPECT_EQ(host_.processes.Count(), 1u);
  host_.processes.TerminateAll();
  EXPECT_EQ(host_.processes.Count(), 0u);
  ASSERT_EQ(launch.wait_for(5s), std::future_status::ready);
  auto [ok, code] = launch.get();
  EXPECT_FALSE(ok);
  EXPECT_EQ(code, 128u + SIGKILL);
  EXPECT_EQ(host_.running, 0);
}

// One run of a record at a time: a launch while the record's program runs starts nothing, returns
// at once not accepted, and leaves the first launch waiting for its own program.
TEST_F(AppClassTest, ASecondLaunchWhileTheRecordsProgramRunsStartsNothing) {
  TThirdPartyApp& app = Add(TestAppDef("tool"));
  auto launch = [&app] {
    return std::async(std::launch::async, [&app] {
      uint32_t code = 0;
      return app.Launch({}, "", code);
    });
  };
  auto first = launch();
  std::future<bool> second;
  // Whatever fails, no launch is left waiting for a program that never ends.
  struct EndPrograms {
    ProcessList& list;
    ~EndPrograms() { list.TerminateAll(); }
  } endPrograms{host_.processes};
  for (int i = 0; i < 500 && (host_.processes.Count() == 0 || RecordedRuns(Log()).empty()); ++i)
    std::this_thread::sleep_for(10ms);
  ASSERT_EQ(RecordedRuns(Log()).size(), 1u);
  second = launch();
  ASSERT_EQ(second.wait_for(5s), std::future_status::ready) << "the second launch returns at once";
  EXPECT_FALSE(second.get());
  EXPECT_EQ(host_.processes.Count(), 1u) << "nothing else was started";
  EXPECT_EQ(first.wait_for(300ms), std::future_status::timeout) << "the first launch still waits for its program";
  host_.processes.TerminateAll();
  ASSERT_EQ(first.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(first.get());
  EXPECT_EQ(RecordedRuns(Log()).size(), 1u);
}

// A tool is not waited for and so never listed: the driver's end reaches it all the same.
TEST_F(AppClassTest, TheDriversEndEndsAToolThatNoListHolds) {
  ApplicationDef def = TestAppDef("tool");
  def.waitForComplete = false;
  TThirdPartyApp& tool = Add(def);
  uint32_t code = 9;
  ASSERT_TRUE(tool.Launch({}, "", code));
  for (int i = 0; i < 200 && host_.running == 0; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(host_.running, 1);
  EXPECT_EQ(host_.processes.Count(), 0u);
  zul::ChildProcess::EndAll();
  for (int i = 0; i < 500 && host_.running != 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(host_.running, 0) << "the tool has ended and its watcher reaped it";
}

TEST_F(AppClassTest, EndingTheWaitOfAHostedApplicationReturnsWithoutItsProgram) {
  ApplicationDef def = TestAppDef("hang");
  def.hosted = true;
  TThirdPartyApp& app = Add(def);
  auto launch = std::async(std::launch::async, [&app] {
    uint32_t code = 0;
    return app.Launch({}, "", code);
  });
  for (int i = 0; i < 200 && host_.running == 0; ++i) std::this_thread::sleep_for(10ms);
  app.EndWait();
  ASSERT_EQ(launch.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(launch.get()) << "a run that has not ended is not accepted";
  EXPECT_EQ(host_.running, 1) << "the program still runs; freeing the record ends it";
}

}  // namespace
}  // namespace zul::test

namespace zul::test {
namespace {

TEST_F(AppClassTest, ThreadsAreJoinedWhenTheirProgramEnds) {
  ApplicationDef def = TestAppDef("tool");
  def.waitForComplete = false;
  TThirdPartyApp& tool = Add(def);
  for (int i = 0; i < 20; ++i) {
    uint32_t code = 0;
    EXPECT_TRUE(tool.Launch({}, "", code));
    for (int w = 0; w < 200 && host_.running == 0; ++w) std::this_thread::sleep_for(10ms);
    tool.CloseTool();
  }
  EXPECT_EQ(tool.WorkerCount(), 0u);
  EXPECT_EQ(list_.ToolWatcherCount(), 0u) << "each closed tool's watcher was joined";
}

// A hosted application's wait can end before its program does. The next run starts without the
// last one's outcome, and the late end of the old program does not end the new wait.
TEST_F(AppClassTest, AHostedRunEndedEarlyNeitherKeepsNorLeaksAnOutcome) {
  ApplicationDef def = TestAppDef("exit0");
  def.hosted = true;
  TThirdPartyApp& app = Add(def);
  uint32_t code = 9;
  ASSERT_TRUE(app.Launch({}, "", code)) << "a run that ended with 0";
  auto launchHanging = [&app] {
    return std::async(std::launch::async, [&app] {
      uint32_t c = 0;
      return app.Launch({"--mode=hang"}, "", c);
    });
  };
  auto waitForPrograms = [this](size_t n) {
    for (int i = 0; i < 500; ++i) {
      if (host_.processes.Count() >= n) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  };
  auto second = launchHanging();
  ASSERT_TRUE(waitForPrograms(1));
  app.EndWait();
  ASSERT_EQ(second.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(second.get()) << "not the outcome of the run before";

  auto third = launchHanging();
  ASSERT_TRUE(waitForPrograms(2));
  {
    std::lock_guard<std::mutex> g(host_.mu);
    ::syscall(SYS_pidfd_send_signal, host_.added[0], SIGKILL, nullptr, 0);  // the second run's program
  }
  EXPECT_EQ(third.wait_for(1500ms), std::future_status::timeout) << "the old run's end left this wait alone";
  app.EndWait();
  ASSERT_EQ(third.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(third.get());
}

// The driver's children are read from /proc's lists, which run to thousands of pids when a
// program leaves that many behind: each pid is read whole, never a cut-off head of one (which
// would name another process, and the driver's end kills what it reads).
// Pids of one width fall into the reads' pieces whole when the width and its blank divide the piece;
// pids of mixed widths put the cut inside a pid somewhere.
TEST(ChildList, EveryPidOfALongListIsReadWhole) {
  TempDir dir;
  const struct {
    size_t count;
    bool mixed;
  } cases[] = {{0, false}, {1, false}, {600, false}, {5000, false}, {600, true}, {5000, true}};
  for (const auto& c : cases) {
    std::vector<pid_t> listed;
    std::string text;
    static constexpr pid_t kWidths[] = {7, 1, 42, 300, 4194, 99991, 1000003};
    for (size_t i = 0; i < c.count; ++i) {
      listed.push_back(c.mixed ? kWidths[i % 7] + static_cast<pid_t>(i % 3) : static_cast<pid_t>(1000003 + 7 * i));
      text += std::to_string(listed.back()) + " ";
    }
    const std::string path = dir.Write("children", text);
    std::vector<pid_t> read;
    subreaper::ForEachListedPid(
        path.c_str(), [](pid_t pid, void* into) { static_cast<std::vector<pid_t>*>(into)->push_back(pid); }, &read);
    EXPECT_EQ(read, listed) << c.count << (c.mixed ? " pids of mixed widths" : " pids");
  }
}

}  // namespace
}  // namespace zul::test
