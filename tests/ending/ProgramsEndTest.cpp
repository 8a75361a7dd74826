// Every way the real ZUL ends (the "shutdown" command, the end-of-session exit, the proctor
// shutdown, the halt on Alt+F4 in orientation mode, SIGTERM, SIGINT, the fatal SIGSEGV and SIGABRT,
// more ending signals coming while the end runs, and SIGKILL) ends the programs it started first:
// a program it waits for, a tool and a hosted application, each running when the end comes, and
// what each of them started and left behind (children that ignore SIGTERM: in its group, in a
// session of their own, in a group of their own after their parent has ended, a grandchild whose
// parent has ended, a classic daemon with a child). None is left afterwards in /proc. And the end
// of a program's run ends what that program left behind, while the driver runs on, and nothing
// that a run still going on may have left.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ExamDefinition.h"
#include "Settings.h"
#include "TestSupport.h"

namespace zul::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string kXdotool = "/usr/bin/xdotool";
constexpr const char* kProctorCode = "QUILT";

std::string EnvDir(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : ".";
}

// The applications, all played by the test program: the hosted application ORBITA (launched for
// the case item), Waiter, which ZUL waits for, and Calc, a tool it does not wait for. With leave,
// each leaves processes behind (kinds in TestApp.cpp): the hosted application a grandchild whose
// parent has ended, Waiter a child in its group and one in a group of its own whose parent has
// ended, Calc a child in a session of its own and a classic daemon with its child. The hosted
// application stays when the driver shows it (its "/go"). orbita replaces its element.
constexpr size_t kLeftovers = 6;

std::string Definition(const std::string& tag, bool leave, const std::string& orbita = "") {
  const std::string app = ZUL_TESTAPP;
  // The kinds go in one parameter: a record keeps one value for each parameter name.
  auto program = [&](const char* id, const char* name, const char* mode, const char* leftovers) {
    TestApplication a{id, name, app, "", "", {{"--mode=", mode}, {"--tag=", tag}}};
    if (leave) a.parameters.push_back({"--leave=", leftovers});
    return a;
  };
  TestApplication hosted = program("ORBITA", "ORBITA", "hosted", "orphan");
  hosted.parameters.push_back({"--go=", "stay"});
  hosted.extra = "<URLParameter value=\"-u\"/>";
  TestApplication waiter = program("WAITER", "Waiter", "tool", "group,pgid");
  waiter.hosted = "false";
  TestApplication calc = program("CALC", "Calc", "tool", "setsid,daemon");
  calc.hosted = "false";
  calc.waitForComplete = "false";

  TestExam exam;
  exam.id = "END-EXAM";
  exam.schedulingId = "END-0001";
  exam.shutdownTimer = 1;
  exam.applicationsXml = orbita.empty() ? hosted.Xml() : orbita;
  exam.applications = {waiter, calc};
  exam.days = {{1, 5400, 900, {CaseBlock()}}};
  return exam.Xml();
}

// The live processes whose command line holds the text (zombies are ended already).
std::vector<pid_t> LiveWith(const std::string& text) {
  std::vector<pid_t> found;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string cmdline, stat;
    try {
      cmdline = ReadFile(e.path().string() + "/cmdline");
      if (cmdline.find(text) == std::string::npos) continue;
      stat = ReadFile(e.path().string() + "/stat");
    } catch (const std::ios_base::failure&) {
      continue;  // it ended while it was read
    }
    const size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z') continue;
    found.push_back(static_cast<pid_t>(std::stoi(name)));
  }
  return found;
}

// The case program for the case item, in place of the hosted application: it writes its result and
// ends (once $ZUL_TESTAPP_HOLD's file exists, where that is set), leaving the kinds in leave.
std::string CaseOrbita(const std::string& tag, const std::string& leave) {
  TestApplication a{"ORBITA", "ORBITA", ZUL_TESTAPP, "false", "", {{"--mode=", "case"}, {"--tag=", tag}}};
  if (!leave.empty()) a.parameters.push_back({"--leave=", leave});
  return a.Xml();
}

class ProgramsEnd : public ::testing::Test {
 public:
  void SetUp() override {
    build_ = EnvDir("ZUL_BUILD_DIR");
    tag_ = "zul-end-" + std::to_string(::getpid()) + "-" + std::to_string(++counter_);
    log_ = dir_.Path() + "outcome.log";
    std::smatch key;
    const std::string sample = ReadFile(build_ + "/content/zul.conf");
    ASSERT_TRUE(std::regex_search(sample, key, std::regex("PoolAccessKey=[^\n]*")));
    settings_ = dir_.Write("zul.conf",
                           key.str() + "\nProctorCodeHash=" + MakeProctorCodeHash(kProctorCode, 1000) +
                               "\nDesktopLockFolder=" ZUL_TESTLOCK_DIR "/\n",
                           0600);
    // A driver ended by a fatal signal leaves no core file behind (ZUL inherits the limit).
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
  }
  void TearDown() override {
    zul_.reset();
    for (pid_t p : LiveWith("--tag=" + tag_)) ::kill(p, SIGKILL);
    for (auto& f : pending_) f.wait_for(5s);
  }

  // Starts ZUL on the exam with more switches; orbita replaces the hosted application.
  void Start(std::vector<std::string> more = {}, bool leave = true, const std::string& orbita = "") {
    port_ = FreeLoopbackPort();
    Environment env = CurrentEnvironment();
    env["ZUL_SETTINGS"] = settings_;
    env["WEBKIT_DISABLE_COMPOSITING_MODE"] = "1";
    env["ZUL_TESTAPP_LOG"] = dir_.Path() + "argv.log";
    env["ZUL_TEST_LOCK_LOG"] = dir_.Path() + "lock.log";
    env["ZUL_TESTAPP_LEFT"] = dir_.Path() + "left.log";
    for (const auto& [name, value] : extraEnv_) env[name] = value;
    const std::string map = dir_.Write("end.xml", Definition(tag_, leave, orbita));
    std::vector<std::string> argv = {build_ + "/driver/ZUL", "-m", map, "-e", build_ + "/content/",
                                     "-i" + std::to_string(port_ - 80), "-l", log_};
    if (!lockDesktop_) argv.push_back("-NODWL");
    argv.insert(argv.end(), more.begin(), more.end());
    zul_ = std::make_unique<ChildProcess>(argv, env);
    ASSERT_TRUE(zul_->Started()) << zul_->StartError();
    ASSERT_TRUE(zul_->WaitForOutput("ZUL: start page", 15000ms, true)) << zul_->Stderr();
  }

  // Starts ZUL and has it start the three programs; with leave, each leaves a process behind. A
  // driver killed outright has no way to end those.
  void StartWithPrograms(std::vector<std::string> more = {}, bool leave = true) {
    Start(std::move(more), leave);
    if (HasFatalFailure()) return;
    // The hosted application and the waited-for program keep their requests open while they run.
    // The first launch may come before the page has opened the block (orientation mode keeps no
    // log to tell): a launch that fails is made again.
    for (auto end = std::chrono::steady_clock::now() + 15s; LiveWith("--tag=" + tag_).empty();) {
      ASSERT_LT(std::chrono::steady_clock::now(), end) << "no hosted application\n" << zul_->Stderr();
      auto launch = std::async(std::launch::async, [this] { return Nav("command=launchapp"); });
      while (LiveWith("--tag=" + tag_).empty() && launch.wait_for(50ms) != std::future_status::ready) {
      }
      pending_.push_back(std::move(launch));
    }
    pending_.push_back(std::async(std::launch::async, [this] { return Nav("command=launch_tool&name=Waiter"); }));
    ASSERT_EQ(Nav("command=launch_tool&name=Calc").status, 200);
    if (leave) ASSERT_TRUE(LeftBy(3)) << ReadLeft() << zul_->Stderr();
    ASSERT_TRUE(WaitForPrograms(leave ? 3 + kLeftovers : 3)) << Survivors() << zul_->Stderr();
  }

  HttpResponse Nav(const std::string& query) {
    return HttpGet("http://127.0.0.1:" + std::to_string(port_) + "/navigate?" + query + "&junk=1", 60000ms);
  }
  bool WaitForLog(const std::string& text, std::chrono::milliseconds limit = 15000ms) {
    for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
      if (ReadFile(log_).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
  std::string ReadLeft() {
    try {
      return ReadFile(dir_.Path() + "left.log");
    } catch (const std::ios_base::failure&) {
      return {};
    }
  }
  // Until n programs have put all their leftovers in place.
  bool LeftBy(size_t n, std::chrono::milliseconds limit = 30000ms) {
    for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
      const std::string left = ReadLeft();
      if (static_cast<size_t>(std::count(left.begin(), left.end(), '\n')) >= n) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
  bool WaitForPrograms(size_t n, std::chrono::milliseconds limit = 15000ms) {
    for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
      if (LiveWith("--tag=" + tag_).size() == n) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
  std::string Survivors() {
    std::string survivors;
    for (pid_t p : LiveWith("--tag=" + tag_)) {
      try {
        survivors += "\n" + ReadFile("/proc/" + std::to_string(p) + "/stat");
      } catch (const std::ios_base::failure&) {
      }
    }
    return survivors;
  }
  // After the driver's end: none of its programs, nor anything they started, lives on. The exit
  // code is exitCode, or orExitCode where the end may come either way.
  void ExpectNoSurvivor(std::optional<int> exitCode, std::optional<int> orExitCode = {}) {
    std::optional<int> code = zul_->Wait(20000ms);
    ASSERT_TRUE(code.has_value()) << "the driver did not end\n" << zul_->Stderr();
    if (exitCode && (!orExitCode || code != orExitCode)) {
      EXPECT_EQ(code, exitCode) << zul_->Stderr();
    }
    if (!WaitForPrograms(0, 3000ms)) ADD_FAILURE() << "programs outlived the driver:" << Survivors();
  }

  std::string Xdo(std::vector<std::string> args) {
    args.insert(args.begin(), kXdotool);
    return RunProgram(args, CurrentEnvironment(), 5000ms).out;
  }

  static int counter_;
  TempDir dir_;
  std::string build_, tag_, log_, settings_;
  int port_ = 0;
  std::unique_ptr<ChildProcess> zul_;
  std::vector<std::future<HttpResponse>> pending_;
  Environment extraEnv_;
  bool lockDesktop_ = false;  // with the test's desktop-lock library, which logs its calls
};

int ProgramsEnd::counter_ = 0;

class EveryEnding;

// Each way the driver ends, with the programs and what they left behind running when it comes.
struct Ending {
  const char* name;
  std::vector<std::string> switches;
  bool keys;  // sends keys to the window (xdotool)
  std::function<void(EveryEnding&)> end;
  int exitCode;
  int orExitCode = 0;  // another exit code it may end with
};

void PrintTo(const Ending& e, std::ostream* os) { *os << e.name; }

class EveryEnding : public ProgramsEnd, public ::testing::WithParamInterface<Ending> {
 public:
  void ProctorShutdown() {
    // The key goes to the window once the browser has asked for the start page (the window is up
    // and its first load under way); the dialog comes when the main loop next runs, which a
    // loaded machine can hold back for a while.
    // A key that reached no window (one not yet focused on a loaded machine) is pressed again
    // while no dialog shows: pressed again while it shows, it goes to the dialog. The bound is
    // against a hang only.
    ASSERT_TRUE(WaitForLog("<StartExam/>", 90000ms)) << zul_->Stderr();
    const auto end = std::chrono::steady_clock::now() + 120s;
    for (auto again = std::chrono::steady_clock::now();
         Xdo({"search", "--onlyvisible", "--name", "^Proctor Shutdown$"}).empty();) {
      ASSERT_LT(std::chrono::steady_clock::now(), end) << "no proctor dialog\n" << zul_->Stderr();
      if (std::chrono::steady_clock::now() >= again) {
        Xdo({"key", "--delay", "40", "ctrl+shift+slash"});
        again = std::chrono::steady_clock::now() + 5s;
      }
      std::this_thread::sleep_for(100ms);
    }
    Xdo({"type", "--delay", "40", kProctorCode});
    Xdo({"key", "Return"});
  }
  void EndSession() {
    EXPECT_EQ(Nav("command=endexam").status, 200);
    ASSERT_TRUE(WaitForLog("<EndOfSessionDisplay")) << ReadFile(log_);
  }
  void Signal(int sig) { ::kill(zul_->Pid(), sig); }
  // The signal, then a copy of again (the same signal or another ending one) every 200 us until
  // the driver has ended: copies come while its end runs. The driver is not reaped here, so its
  // pid stays its own.
  void SignalAgain(int sig, int again) {
    Signal(sig);
    for (const auto end = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < end;) {
      siginfo_t info{};
      if (::waitid(P_PID, static_cast<id_t>(zul_->Pid()), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
          info.si_pid == zul_->Pid())
        return;
      Signal(again);
      std::this_thread::sleep_for(200us);
    }
  }
};

TEST_P(EveryEnding, EndsEveryProgramAndWhatItLeftBehind) {
  const Ending& e = GetParam();
  if (e.keys && !fs::exists(kXdotool)) GTEST_SKIP() << "xdotool is not installed";
  StartWithPrograms(e.switches);
  if (HasFatalFailure()) return;
  e.end(*this);
  if (HasFatalFailure()) return;
  ExpectNoSurvivor(e.exitCode, e.orExitCode ? std::optional<int>(e.orExitCode) : std::nullopt);
  if (std::string(e.name) == "proctor") EXPECT_NE(ReadFile(log_).find("<ProctorShutdown"), std::string::npos);
}

const Ending kEndings[] = {
    {"shutdown", {}, false, [](EveryEnding& t) { t.Nav("command=shutdown"); }, 0},
    {"session", {}, false, [](EveryEnding& t) { t.EndSession(); }, 0},
    {"proctor", {}, true, [](EveryEnding& t) { t.ProctorShutdown(); }, 0},
    // Alt+F4 in orientation mode halts the driver at once.
    {"altF4", {"-ORIENTATION"}, true,
     [](EveryEnding& t) { t.Xdo({"key", "--delay", "40", "alt+F4"}); }, 0},
    {"sigterm", {}, false, [](EveryEnding& t) { t.Signal(SIGTERM); }, 128 + SIGTERM},
    {"sigint", {}, false, [](EveryEnding& t) { t.Signal(SIGINT); }, 128 + SIGINT},
    // A crash: the handler ends everything, then the signal's own action ends the driver.
    {"sigsegv", {}, false, [](EveryEnding& t) { t.Signal(SIGSEGV); }, 128 + SIGSEGV},
    {"sigabrt", {}, false, [](EveryEnding& t) { t.Signal(SIGABRT); }, 128 + SIGABRT},
    // Every other signal whose default action ends the process, SIGUSR1 too (the browser engine
    // uses it within the process). SIGPIPE is left out: the libraries ignore it, so it ends nothing.
#define ZUL_SIGNAL_ENDING(name, sig) {name, {}, false, [](EveryEnding& t) { t.Signal(sig); }, 128 + sig}
    ZUL_SIGNAL_ENDING("sighup", SIGHUP), ZUL_SIGNAL_ENDING("sigtrap", SIGTRAP),
    ZUL_SIGNAL_ENDING("sigusr1", SIGUSR1), ZUL_SIGNAL_ENDING("sigusr2", SIGUSR2),
    ZUL_SIGNAL_ENDING("sigalrm", SIGALRM), ZUL_SIGNAL_ENDING("sigstkflt", SIGSTKFLT),
    ZUL_SIGNAL_ENDING("sigxcpu", SIGXCPU), ZUL_SIGNAL_ENDING("sigxfsz", SIGXFSZ),
    ZUL_SIGNAL_ENDING("sigvtalrm", SIGVTALRM), ZUL_SIGNAL_ENDING("sigprof", SIGPROF),
    ZUL_SIGNAL_ENDING("sigio", SIGIO), ZUL_SIGNAL_ENDING("sigpwr", SIGPWR), ZUL_SIGNAL_ENDING("sigsys", SIGSYS),
    ZUL_SIGNAL_ENDING("sigrtmin", SIGRTMIN), ZUL_SIGNAL_ENDING("sigrtmax", SIGRTMAX),
#undef ZUL_SIGNAL_ENDING
    // More copies of the signal, or of another ending one, while the end runs: they wait for that
    // end, which the first signal's own action closes (or the other's, should that one come first).
    {"sighupAgain", {}, false, [](EveryEnding& t) { t.SignalAgain(SIGHUP, SIGHUP); }, 128 + SIGHUP},
    {"sighupThenSigalrm", {}, false, [](EveryEnding& t) { t.SignalAgain(SIGHUP, SIGALRM); }, 128 + SIGHUP,
     128 + SIGALRM},
};

INSTANTIATE_TEST_SUITE_P(Endings, EveryEnding, ::testing::ValuesIn(kEndings),
                         [](const ::testing::TestParamInfo<Ending>& i) { return std::string(i.param.name); });

// Nothing of the driver runs after SIGKILL: its programs get their parent-death signal (what
// they left behind is out of its reach).
TEST_F(ProgramsEnd, OnSigkill) {
  StartWithPrograms({}, false);
  if (HasFatalFailure()) return;
  ::kill(zul_->Pid(), SIGKILL);
  ExpectNoSurvivor(128 + SIGKILL);
}

// SIGTERM and SIGINT end the driver as the end of its message loop does, also once programs have
// started: every program and what it left behind ends, and the desktop is given back.
class SignalWhileLocked : public ProgramsEnd, public ::testing::WithParamInterface<int> {};

TEST_P(SignalWhileLocked, EndsEveryProgramAndGivesTheDesktopBack) {
  lockDesktop_ = true;
  StartWithPrograms();
  if (HasFatalFailure()) return;
  ::kill(zul_->Pid(), GetParam());
  ExpectNoSurvivor(128 + GetParam());
  const std::string calls = ReadFile(dir_.Path() + "lock.log");
  ASSERT_NE(calls.find("wlDisableKey"), std::string::npos) << "the desktop was never locked:\n" << calls;
  EXPECT_TRUE(calls.size() >= 13 && calls.compare(calls.size() - 13, 13, "wlRestoreAll\n") == 0)
      << "the desktop was not given back last:\n" << calls << zul_->Stderr();
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalWhileLocked, ::testing::Values(SIGTERM, SIGINT),
                         [](const ::testing::TestParamInfo<int>& i) { return i.param == SIGTERM ? "sigterm" : "sigint"; });

// The children of process pid that stay in its process group and session (the driver's own
// helpers: the browser engine's processes).
std::set<pid_t> OwnHelpers(pid_t pid) {
  auto statOf = [](pid_t p, pid_t& group, pid_t& session) {
    try {
      const std::string stat = ReadFile("/proc/" + std::to_string(p) + "/stat");
      std::istringstream rest(stat.substr(stat.rfind(')') + 2));
      char state;
      pid_t parent;
      return static_cast<bool>(rest >> state >> parent >> group >> session);
    } catch (const std::ios_base::failure&) {
      return false;
    }
  };
  std::set<pid_t> helpers;
  pid_t group = 0, session = 0;
  if (!statOf(pid, group, session)) return helpers;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
    std::istringstream children(ReadFile(task.path().string() + "/children"));
    for (pid_t child; children >> child;) {
      pid_t g = 0, s = 0;
      if (statOf(child, g, s) && g == group && s == session) helpers.insert(child);
    }
  }
  return helpers;
}

// The driver runs on, but a program's run is over: what the program left behind ends with it, and
// nothing of the driver's own. The case program leaves every kind and ends; the tool leaves a
// child in a session of its own and a daemon with its child, and is closed.
TEST_F(ProgramsEnd, WhatARunLeavesBehindEndsWithTheRun) {
  Start({}, true, CaseOrbita(tag_, "group,setsid,orphan,daemon,pgid"));
  if (HasFatalFailure()) return;
  ASSERT_TRUE(WaitForLog("<ExamBlock cmd=\"open\"", 60000ms)) << zul_->Stderr();
  const std::set<pid_t> helpers = OwnHelpers(zul_->Pid());
  ASSERT_FALSE(helpers.empty()) << "the browser engine's processes";
  EXPECT_EQ(Nav("command=launchapp").body, "<OK/>");
  ASSERT_TRUE(WaitForLog("<AppLaunchSuccess name=\"ORBITA\"")) << ReadFile(log_);
  // The run's end comes after what it left has ended.
  EXPECT_TRUE(LiveWith("--tag=" + tag_).empty()) << "the case run left:" << Survivors();

  ASSERT_EQ(Nav("command=launch_tool&name=Calc").body, "<OK/>");
  ASSERT_TRUE(LeftBy(2)) << zul_->Stderr();
  ASSERT_TRUE(WaitForPrograms(4)) << Survivors();
  ASSERT_EQ(Nav("command=launch_tool&name=Calc").body, "<OK/>");  // closes it
  EXPECT_TRUE(WaitForPrograms(0, 5000ms)) << "the closed tool left:" << Survivors();
  EXPECT_FALSE(zul_->Wait(0ms).has_value()) << "the driver runs on";
  const std::set<pid_t> after = OwnHelpers(zul_->Pid());
  for (pid_t helper : helpers) EXPECT_TRUE(after.count(helper)) << "the driver's own process " << helper << " ended";
}

// Two runs at once: the case program, held, and the tool, which leaves a daemon whose group and
// session name no program. That daemon may have come from either run: the end of the case
// program's run leaves it (and the tool's other leftovers) running; the tool's end ends it.
TEST_F(ProgramsEnd, ARunsEndSparesWhatARunGoingOnMayHaveLeft) {
  const std::string release = dir_.Path() + "release";
  extraEnv_["ZUL_TESTAPP_HOLD"] = release;
  Start({}, true, CaseOrbita(tag_, ""));
  if (HasFatalFailure()) return;
  ASSERT_TRUE(WaitForLog("<ExamBlock cmd=\"open\"", 60000ms)) << zul_->Stderr();
  auto caseRun = std::async(std::launch::async, [this] { return Nav("command=launchapp"); });
  ASSERT_TRUE(WaitForPrograms(1)) << "no case program\n" << zul_->Stderr();
  ASSERT_EQ(Nav("command=launch_tool&name=Calc").body, "<OK/>");
  ASSERT_TRUE(LeftBy(1)) << zul_->Stderr();
  // The case program, Calc, its child in a session of its own, the daemon and the daemon's child.
  ASSERT_TRUE(WaitForPrograms(5)) << Survivors();

  std::ofstream(release) << "go\n";
  ASSERT_EQ(caseRun.get().body, "<OK/>");
  ASSERT_TRUE(WaitForLog("<AppLaunchSuccess name=\"ORBITA\"")) << ReadFile(log_);
  EXPECT_EQ(LiveWith("--tag=" + tag_).size(), 4u) << "the tool's run is going on:" << Survivors();

  ASSERT_EQ(Nav("command=launch_tool&name=Calc").body, "<OK/>");  // closes it
  EXPECT_TRUE(WaitForPrograms(0, 5000ms)) << "the closed tool left:" << Survivors();
  EXPECT_FALSE(zul_->Wait(0ms).has_value()) << "the driver runs on";
}

// The start of a process, in clock ticks after boot (field 22 of its stat); 0 when unknown.
unsigned long long StartTicks(pid_t pid) {
  try {
    const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    std::istringstream rest(stat.substr(stat.rfind(')') + 2));
    std::string field;
    for (int i = 3; i < 22 && rest >> field; ++i) {
    }
    unsigned long long start = 0;
    rest >> start;
    return start;
  } catch (const std::ios_base::failure&) {
    return 0;
  }
}

// The clock the starts are counted by (the boot clock, in clock ticks).
unsigned long long NowTicks() {
  timespec t{};
  ::clock_gettime(CLOCK_BOOTTIME, &t);
  const auto perTick = 1000000000ull / static_cast<unsigned long long>(::sysconf(_SC_CLK_TCK));
  return (static_cast<unsigned long long>(t.tv_sec) * 1000000000ull + static_cast<unsigned long long>(t.tv_nsec)) /
         perTick;
}

// The case program leaves a child in a session of its own, and is held; then the tool starts, in
// a later clock tick, and leaves its own. The case child is older than the tool and cannot be its:
// the end of the case run ends it, while the tool and everything it left run on.
TEST_F(ProgramsEnd, ARunsLeftoverIsNotTiedToARunThatStartedAfterIt) {
  const std::string release = dir_.Path() + "release";
  extraEnv_["ZUL_TESTAPP_HOLD"] = release;
  Start({}, true, CaseOrbita(tag_, "setsid"));
  if (HasFatalFailure()) return;
  ASSERT_TRUE(WaitForLog("<ExamBlock cmd=\"open\"", 60000ms)) << zul_->Stderr();
  auto caseRun = std::async(std::launch::async, [this] { return Nav("command=launchapp"); });
  ASSERT_TRUE(LeftBy(1)) << zul_->Stderr();
  const std::vector<pid_t> caseOnes = LiveWith("--tag=" + tag_);  // the case program and its child
  ASSERT_EQ(caseOnes.size(), 2u) << Survivors();
  unsigned long long caseStart = 0;
  for (pid_t p : caseOnes) caseStart = std::max(caseStart, StartTicks(p));
  ASSERT_GT(caseStart, 0u);
  for (const auto end = std::chrono::steady_clock::now() + 10s; NowTicks() <= caseStart;) {
    ASSERT_LT(std::chrono::steady_clock::now(), end) << "the clock does not tick";
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_EQ(Nav("command=launch_tool&name=Calc").body, "<OK/>");
  ASSERT_TRUE(LeftBy(2)) << zul_->Stderr();
  // Besides the two: Calc, its child in a session of its own, the daemon and the daemon's child.
  ASSERT_TRUE(WaitForPrograms(6)) << Survivors();

  std::ofstream(release) << "go\n";
  ASSERT_EQ(caseRun.get().body, "<OK/>");
  ASSERT_TRUE(WaitForLog("<AppLaunchSuccess name=\"ORBITA\"")) << ReadFile(log_);
  const std::vector<pid_t> left = LiveWith("--tag=" + tag_);
  for (pid_t p : caseOnes)
    EXPECT_EQ(std::count(left.begin(), left.end(), p), 0) << "the case run's process " << p << " outlived it";
  EXPECT_EQ(left.size(), 4u) << "the tool's run is going on:" << Survivors();

  ASSERT_EQ(Nav("command=launch_tool&name=Calc").body, "<OK/>");  // closes it
  EXPECT_TRUE(WaitForPrograms(0, 5000ms)) << "the closed tool left:" << Survivors();
}

}  // namespace
}  // namespace zul::test
