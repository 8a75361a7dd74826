// Start-up and the ways the driver ends, with the real program under a display on loopback.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <filesystem>
#include <map>
#include <regex>

#include "CacheBuster.h"
#include "ZulFixture.h"

namespace zul::test {
namespace {

::testing::Environment* const kDisplay = ::testing::AddGlobalTestEnvironment(new KeepDisplayOpen);
const std::string kFakeExam = ZUL_FAKE_EXAM_PROGRAM;
const std::string kTestLock = ZUL_TESTLOCK_DIR;

std::vector<std::string> LockCalls(bool orientation) {
  std::vector<std::string> all = {
      "wlVersion 196610",       "wlDisableKey 0 522 255 1", "wlDisableKey 0 2 0 1",   "wlDisableKey 0 2 255 1",
      "wlDisableKey 0 166 0 1", "wlDisableKey 0 168 0 1",   "wlDisableKey 0 116 0 1", "wlDisableKey 0 78 2 1",
      "wlDisableKey 0 44 255 1", "wlDisableKey 0 76 2 1",   "wlDisableKey 0 79 2 1",  "wlDisableKey 0 66 2 1",
      "wlDisableKey 0 80 2 1",  "wlDisableKey 0 70 2 1",    "wlDisableKey 0 53 2 1",  "wlDisableKey 0 65 2 1",
      "wlDisableKey 0 116 255 1", "wlDisableKey 0 117 255 1", "wlDisableKey 0 121 4 1", "wlDisableKey 0 91 0 1",
      "wlDisableKey 0 92 0 1",  "wlDisableKey 0 95 0 1",    "wlDisableKey 0 93 0 1",  "wlDisableKey 0 112 0 1",
      "wlDisableKey 0 122 0 1", "wlDisableKey 0 27 2 1",    "wlDisableItem 3 1",      "wlDisableItem 1 1",
      "wlDisableKey 0 9 1 1",   "wlDisableKey 0 27 1 1",    "wlDisableKey 0 32 1 1",  "wlDisableKey 0 115 1 1",
  };
  if (orientation) all.resize(9);
  return all;
}

std::vector<std::string> Plus(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The command line and what start-up makes of it, with an exam built by the stand-in factory.
TEST(Startup, CommandLines) {
  struct Case {
    const char* what;
    std::function<std::vector<std::string>(const std::string& pool, const std::string& offset)> args;
    Environment env;
    std::string build;       // the factory's request
    std::string startPage;   // regular expression, after the base URL
    std::vector<std::string> examCalls;  // after BuildExam
    bool locked;
    bool orientation = false;
  };
  const Case cases[] = {
      {"launcher line, values joined",
       [](auto& pool, auto& off) {
         return std::vector<std::string>{"-mOrient.xml", "-e" + pool, "-sschedulingId", "-uhttp://localhost:1",
                                         "-ORIENTATION", "-NOTIMERS", "-ALLOWANS", "-i" + off};
       },
       {}, "map=Orient.xml log= mode=1 day=0 scheduling=schedulingId", "navigate\\?command=startexam&day=&junk=\\d+",
       {"SetExamURL", "SetOnDayExpired", "SetFeatureBits 133"}, true, true},
      {"values apart, a day",
       [](auto& pool, auto& off) {
         return std::vector<std::string>{"-m", "Exam 1.xml", "-e", pool, "-d", "2", "-i", off, "-NODWL"};
       },
       {}, "map=Exam 1.xml log= mode=0 day=2 scheduling=", "navigate\\?command=startexam&day=2&junk=\\d+",
       {"SetExamURL", "SetOnDayExpired"}, false},
      {"the day text is encoded in the start page",
       [](auto& pool, auto& off) {
         return std::vector<std::string>{"-mE.xml", "-e" + pool, "-d+3", "-i" + off, "-NODWL", "-PLAYBACK"};
       },
       {}, "map=E.xml log= mode=3 day=3 scheduling=", "navigate\\?command=startexam&day=%2B3&junk=\\d+",
       {"SetExamURL", "SetOnDayExpired"}, false},
      {"switch letters inside values set nothing",
       [](auto& pool, auto& off) {
         return std::vector<std::string>{"-mE.xml", "-e" + pool, "-l/tmp/log-d7/out-i3.log", "-sx-ORIENTATION",
                                         "-i" + off, "-NODWL"};
       },
       {}, "map=E.xml log=/tmp/log-d7/out-i3.log mode=0 day=0 scheduling=x-ORIENTATION",
       "navigate\\?command=startexam&day=&junk=\\d+", {"SetExamURL", "SetOnDayExpired"}, false},
      {"a value is not read again as a switch",
       [](auto& pool, auto& off) {
         return std::vector<std::string>{"-m", "-NODWL", "-e", pool, "-i", off, "-QCMODE"};
       },
       {}, "map=-NODWL log= mode=2 day=0 scheduling=", "navigate\\?command=startexam&day=&junk=\\d+",
       {"SetExamURL", "SetOnDayExpired"}, true},
      {"an error text left by the build opens the error page",
       [](auto& pool, auto& off) {
         return std::vector<std::string>{"-mE.xml", "-e" + pool, "-d1", "-i" + off, "-NODWL"};
       },
       {{"ZUL_TEST_EXAM_ERROR", "An error has occurred accessing content: js/x.js"}},
       "map=E.xml log= mode=0 day=1 scheduling=", "error\\?junk=\\d+", {"SetExamURL", "SetOnDayExpired"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ZulSetup setup(kFakeExam);
    const int port = FreeLoopbackPort();
    const std::string examLog = setup.Top() + "exam.txt", lockLog = setup.Top() + "lock.txt";
    Environment env = c.env;
    env["ZUL_TEST_EXAM_LOG"] = examLog;
    env["ZUL_TEST_LOCK_LOG"] = lockLog;
    env["LD_LIBRARY_PATH"] = kTestLock;
    Zul zul(setup, c.args(setup.PoolDir(), std::to_string(port - 80)), env);
    const std::string base = "http://localhost:" + std::to_string(port) + "/";
    const std::string start = zul.StartPage();
    ASSERT_FALSE(start.empty()) << zul.Stderr();
    EXPECT_TRUE(std::regex_match(start, std::regex(std::regex_replace(base, std::regex("[.:/]"), "\\$&") + c.startPage)))
        << start;
    EXPECT_NE(zul.Stderr().find("ZUL: command server on 127.0.0.1:" + std::to_string(port)), std::string::npos);

    std::vector<std::string> expected = Plus({"BuildExam " + c.build}, c.examCalls);
    expected[1] += " " + base;
    EXPECT_EQ(ReadLines(examLog), expected);
    EXPECT_EQ(ReadLines(lockLog), c.locked ? LockCalls(c.orientation) : std::vector<std::string>{});
    EXPECT_EQ(RawGet(port, "/error").status, 200);
    // The error page always has a reason: the build's, or its own words when nobody gave one.
    const auto built = c.env.find("ZUL_TEST_EXAM_ERROR");
    const std::string reason =
        built != c.env.end() ? built->second : std::string("An error was reported without its reason");
    EXPECT_TRUE(zul.WaitFor("ZUL: error page: " + reason + "\n")) << zul.Stderr();
  }
}

// The cache-buster of the start page is the minutes since the date-time epoch followed by the time.
TEST(Startup, StartPageCarriesTheCacheBuster) {
  ZulSetup setup(kFakeExam);
  int port;
  const int64_t before = MinutesSinceEpoch(SystemWallClock().Now());
  Zul zul(setup, StandardArgs(setup, port, {"-NODWL"}));
  const std::string start = zul.StartPage();
  const int64_t after = MinutesSinceEpoch(SystemWallClock().Now());
  std::smatch m;
  ASSERT_TRUE(std::regex_search(start, m, std::regex("&junk=(\\d+)$"))) << start;
  const std::string junk = m[1];
  bool matches = false;
  for (int64_t minutes = before; minutes <= after; ++minutes)
    matches |= junk.rfind(std::to_string(minutes), 0) == 0 && junk.size() >= std::to_string(minutes).size() + 4;
  EXPECT_TRUE(matches) << junk;
}

TEST(Startup, CaptionAndForeground) {
  ZulSetup setup(kFakeExam);
  int port;
  Zul zul(setup, StandardArgs(setup, port, {"-NODWL", "-nMy Exam Caption"}));
  ASSERT_TRUE(zul.WaitFor("ZUL: start page"));
  RunResult found = RunProgram({kXdotool, "search", "--sync", "--onlyvisible", "--name", "^My Exam Caption$"},
                               CurrentEnvironment(), milliseconds(10000));
  ASSERT_EQ(found.exitCode, 0);
  const std::string window = found.out.substr(0, found.out.find('\n'));
  RunResult focus = RunProgram({kXdotool, "getwindowfocus"}, CurrentEnvironment(), milliseconds(5000));
  EXPECT_EQ(focus.out.substr(0, focus.out.find('\n')), window);
}

// Bad input gets a clear message (also on stderr); start-up stops, and once the message is
// answered the program ends.
TEST(Startup, BadInputStopsStartUpWithAClearMessage) {
  struct Case {
    const char* what;
    std::function<std::vector<std::string>(ZulSetup&, int port)> args;
    std::function<std::string(ZulSetup&, int port)> message;
    bool serverRuns = false;
    bool heldOnIpv6 = false;  // another program listens on the port of ::1 only
  };
  auto off = [](int port) { return "-i" + std::to_string(port - 80); };
  const Case cases[] = {
      {"no -m", [&](ZulSetup& s, int p) { return std::vector<std::string>{"-e" + s.PoolDir(), off(p)}; },
       [](ZulSetup&, int) { return "ZUL: Missing startup parameters"; }},
      {"no -e", [&](ZulSetup&, int p) { return std::vector<std::string>{"-mE.xml", off(p)}; },
       [](ZulSetup&, int) { return "ZUL: Missing startup parameters"; }},
      {"day not a number",
       [&](ZulSetup& s, int p) { return std::vector<std::string>{"-mE.xml", "-e" + s.PoolDir(), "-dtwo", off(p)}; },
       [](ZulSetup&, int) { return "ZUL: 'two' is not a valid integer value for the day (-d)"; }},
      {"offset not a number",
       [&](ZulSetup& s, int) { return std::vector<std::string>{"-mE.xml", "-e" + s.PoolDir(), "-i", "1x"}; },
       [](ZulSetup&, int) { return "ZUL: '1x' is not a valid integer value for the port offset (-i)"; }},
      {"port out of range",
       [&](ZulSetup& s, int) { return std::vector<std::string>{"-mE.xml", "-e" + s.PoolDir(), "-i70000"}; },
       [](ZulSetup&, int) { return "ZUL: The port offset (-i) 70000 gives port 70080, outside 1..65535"; }},
      {"no pool",
       [&](ZulSetup& s, int p) { return std::vector<std::string>{"-mE.xml", "-e" + s.Top() + "none/", off(p)}; },
       [](ZulSetup& s, int) { return "ZUL: The content pool " + s.Top() + "none/pool.res cannot be read: "; }},
      {"another access key",
       [&](ZulSetup& s, int p) {
         s.WriteSettings("PoolAccessKey=some other key\n");
         return std::vector<std::string>{"-mE.xml", "-e" + s.PoolDir(), off(p)};
       },
       [](ZulSetup& s, int) { return "ZUL: The content pool " + s.PoolDir() + "pool.res cannot be read: "; }},
      {"truncated pool",
       [&](ZulSetup& s, int p) {
         std::string bytes = ReadFile(s.PoolDir() + "pool.res");
         s.Dir().Write("pool/pool.res", bytes.substr(0, bytes.size() / 2));
         return std::vector<std::string>{"-mE.xml", "-e" + s.PoolDir(), off(p)};
       },
       [](ZulSetup& s, int) { return "ZUL: The content pool " + s.PoolDir() + "pool.res cannot be read: "; }},
      {"port in use",
       [&](ZulSetup& s, int p) { return std::vector<std::string>{"-mE.xml", "-e" + s.PoolDir(), off(p)}; },
       [](ZulSetup&, int p) {
         return "ZUL: The command server cannot listen on port " + std::to_string(p) +
                " of 127.0.0.1: Address already in use";
       },
       true},
      // The browser would try "localhost" there first.
      {"port in use on ::1",
       [&](ZulSetup& s, int p) { return std::vector<std::string>{"-mE.xml", "-e" + s.PoolDir(), off(p)}; },
       [](ZulSetup&, int p) {
         return "ZUL: The command server cannot hold port " + std::to_string(p) + " of ::1: Address already in use";
       },
       false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ZulSetup setup;
    const int port = FreeLoopbackPort();
    std::unique_ptr<HeldPort> held;  // someone else holds the port
    std::unique_ptr<HeldIpv6Port> heldOnIpv6;
    if (c.serverRuns) {
      held = std::make_unique<HeldPort>(port);
      ASSERT_GE(held->fd, 0) << "the port could not be held";
    }
    if (c.heldOnIpv6) {
      heldOnIpv6 = std::make_unique<HeldIpv6Port>(port);
      if (heldOnIpv6->fd < 0) {
        std::printf("no IPv6 loopback here: case skipped\n");
        continue;
      }
    }
    Zul zul(setup, c.args(setup, port));
    const std::string message = c.message(setup, port);
    EXPECT_TRUE(zul.WaitFor(message)) << zul.Stderr();
    EXPECT_EQ(zul.Process().Wait(milliseconds(300)), std::nullopt) << "the message waits for its answer";
    if (!c.serverRuns) {
      EXPECT_EQ(RawGet(port, "/error").status, 0) << "no command server";
    }
    ASSERT_TRUE(PressInWindow("^ZUL$", "Return"));
    EXPECT_EQ(zul.Process().Wait(milliseconds(10000)), 5) << zul.Stderr();
    EXPECT_EQ(zul.Stderr().find("ZUL: start page"), std::string::npos);
  }
}

// The sample exam (scoring on) over the sample pool's items, with the rules given.
std::map<std::string, std::string> SampleItemsWithRules(const std::string& rules) {
  namespace fs = std::filesystem;
  const fs::path root = std::string(std::getenv("ZUL_SOURCE_DIR")) + "/content/pool";
  std::map<std::string, std::string> items;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) items[fs::relative(e.path(), root).generic_string()] = ReadFile(e.path().string());
  items["ScoreRules.xml"] = rules;
  return items;
}

// Rules with an element that lacks an attribute stop start-up before the outcome log is written
// or anything is served; the message goes to the screen and stderr.
TEST(Startup, ScoreRulesWithoutAnAttributeStopStartUp) {
  ZulSetup setup(BuildDir() + "/driver/ZUL",
                 SampleItemsWithRules("<ScoreRules>\n  <TDFCutScores>\n    <Exam TDFCutScore=\"5\"/>\n"
                                      "  </TDFCutScores>\n</ScoreRules>"));
  const std::string log = setup.Top() + "outcome.log";
  int port = 0;
  std::vector<std::string> args = StandardArgs(setup, port, {"-l", log, "-NODWL"});
  args[1] = std::string(std::getenv("ZUL_SOURCE_DIR")) + "/content/exams/SampleExam.xml";
  Zul zul(setup, args);
  EXPECT_TRUE(zul.WaitFor("ZUL: ScoreRules.xml: <Exam> (line 3) has no name attribute")) << zul.Stderr();
  EXPECT_EQ(zul.Process().Wait(milliseconds(300)), std::nullopt) << "the empty window stays";
  EXPECT_EQ(RawGet(port, "/navigate?command=startexam&day=").status, 0) << "nothing is served";
  EXPECT_FALSE(std::filesystem::exists(log)) << ReadFile(log);
  EXPECT_EQ(zul.Stderr().find("ZUL: start page"), std::string::npos);
}

TEST(Startup, FewerThanTwoParametersEndTheProgram) {
  ZulSetup setup;
  Zul zul(setup, {"-mE.xml"});
  ASSERT_TRUE(zul.WaitFor("ZUL: Missing parameters"));
  ASSERT_TRUE(PressInWindow("^ZUL$", "Return"));
  EXPECT_EQ(zul.Process().Wait(milliseconds(10000)), 2);
  EXPECT_NE(zul.Stderr().find("usage: ZUL -m <exam definition> -e <pool folder>"), std::string::npos);
}

// A command line without switches, or with a switch the driver does not know, gets the switch
// table on stderr before anything needs the display.
TEST(Startup, UsageComesBeforeTheDisplay) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string unknown;  // the line naming an unknown switch, when one is expected
  };
  const Case cases[] = {
      {"no parameters", {}, ""},
      {"an unknown switch among known ones", {"-mE.xml", "-x", "-e", "/pool/", "-NODWL", "NODWL"},
       "ZUL: unknown switch \"-x\" (ignored)\nZUL: unknown switch \"NODWL\" (ignored)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ZulSetup setup;
    Zul zul(setup, c.args, {{"DISPLAY", ":65000"}});
    EXPECT_EQ(zul.Process().Wait(milliseconds(10000)), 4);
    const std::string err = zul.Stderr();
    const size_t usage = err.find("usage: ZUL -m <exam definition> -e <pool folder> [switches]\n");
    ASSERT_NE(usage, std::string::npos) << err;
    EXPECT_EQ(err.rfind(c.unknown, usage), c.unknown.empty() ? usage : 0u) << err;
    for (const char* line : {"  -i <value>     port offset: the command server listens on port 80 + this number\n",
                             "  -NODWL        no desktop lock\n"})
      EXPECT_NE(err.find(line, usage), std::string::npos) << line;
    EXPECT_LT(usage, err.find("ZUL: cannot open the display")) << err;
  }
}

// Each way a started exam ends, with the desktop-lock calls it makes.
TEST(Startup, EndsAndTheDesktopLock) {
  struct Case {
    const char* what;
    std::vector<std::string> more;
    bool lockByName;                  // else from the settings file's folder
    std::vector<std::string> afterLock;  // calls after the start-up lock
    bool orientation = false;
    std::function<void(Zul&, int port)> end = nullptr;  // nullptr: the exit timer ends the loop
    int exitCode = 0;
    bool withoutErrorPage = false;
  };
  const Case cases[] = {
      {"end of session restores", {}, true, {"wlRestoreAll"}},
      {"orientation, lock from the settings folder", {"-ORIENTATION"}, false, {"wlRestoreAll"}, true},
      {"local-files mode does not restore", {"-UNTILVIEW"}, true, {}},
      {"Alt+F4 in orientation restores before it ends", {"-ORIENTATION", "-nOrientation run"}, true,
       {"wlDisableKey 0 115 1 1", "wlRestoreAll"}, true,
       [](Zul&, int) { EXPECT_TRUE(PressInWindow("^Orientation run$", "alt+F4")); }},
      {"an unreadable error page ends the program and restores", {}, true, {"wlRestoreAll"}, false,
       [](Zul& z, int port) {
         RawGet(port, "/error");
         EXPECT_TRUE(z.WaitFor("ZUL: the error page cannot be read, the program ends"));
       },
       3, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto items = StandardItems();
    if (c.withoutErrorPage) items.erase("html/ErrorPage.html");
    ZulSetup setup(kFakeExam, items);
    const std::string lockLog = setup.Top() + "lock.txt";
    Environment env = {{"ZUL_TEST_LOCK_LOG", lockLog}};
    if (c.lockByName) env["LD_LIBRARY_PATH"] = kTestLock;
    else setup.WriteSettings("PoolAccessKey=" + kAccessKey + "\nDesktopLockFolder=" + kTestLock + "\n");
    if (!c.end) env["ZUL_TEST_EXAM_QUIT_MS"] = "300";
    int port;
    Zul zul(setup, StandardArgs(setup, port, c.more), env);
    ASSERT_TRUE(zul.WaitFor("ZUL: start page")) << zul.Stderr();
    if (c.end) c.end(zul, port);
    EXPECT_EQ(zul.Process().Wait(milliseconds(10000)), c.exitCode) << zul.Stderr();
    EXPECT_EQ(ReadLines(lockLog), Plus(LockCalls(c.orientation), c.afterLock));
  }
}

TEST(Startup, LockLibraryTroubles) {
  {
    SCOPED_TRACE("an entry point is missing: a start-up error");
    ZulSetup setup(kFakeExam);
    int port;
    Zul zul(setup, StandardArgs(setup, port), {{"LD_LIBRARY_PATH", ZUL_PARTIALLOCK_DIR}});
    EXPECT_TRUE(zul.WaitFor("ZUL: error: method not found:wlDisableItem")) << zul.Stderr();
    EXPECT_EQ(zul.Process().Wait(milliseconds(300)), std::nullopt);
    ASSERT_TRUE(PressInWindow("^ZUL$", "Return"));
    EXPECT_EQ(zul.Process().Wait(milliseconds(10000)), 5);
  }
  {
    SCOPED_TRACE("no library: the user is asked, then the program ends with exit code 1");
    ZulSetup setup(kFakeExam);
    int port;
    Zul zul(setup, StandardArgs(setup, port));
    ASSERT_TRUE(zul.WaitFor("ZUL: cannot find libdwlgina3.so\n\rplease select path to libdwlgina3.so"))
        << zul.Stderr();
    ASSERT_TRUE(PressInWindow("^ZUL$", "Return"));
    ASSERT_TRUE(PressInWindow("^Open$", "Escape"));
    ASSERT_TRUE(zul.WaitFor("ZUL: cannot load libdwlgina3.so\r\n"));
    ASSERT_TRUE(PressInWindow("^ZUL$", "Return"));
    EXPECT_EQ(zul.Process().Wait(milliseconds(10000)), 1);
  }
}

// The sample pool's items, read from its sources, less those named.
std::map<std::string, std::string> SampleItems(const std::vector<std::string>& without = {}) {
  const std::string root = std::string(std::getenv("ZUL_SOURCE_DIR")) + "/content/pool/";
  std::map<std::string, std::string> items;
  for (const auto& f : std::filesystem::recursive_directory_iterator(root))
    if (f.is_regular_file()) items[f.path().string().substr(root.size())] = ReadFile(f.path().string());
  for (const auto& name : without) items.erase(name);
  return items;
}

// The sample exam with other items in place of some.
std::string SampleExam(const std::vector<std::pair<std::string, std::string>>& replace) {
  std::string text = ReadFile(BuildDir() + "/content/SampleExam.xml");
  for (const auto& [from, to] : replace) {
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
  }
  return text;
}

// Pages that the exam's flow needs are looked up at start-up: start-up stops with a message that
// names every missing one, before the outcome log is written, and the program ends once the
// message is answered.
TEST(Startup, MissingPagesOfTheFlowStopStartUpBeforeTheLog) {
  struct Case {
    std::vector<std::string> without;
    std::string named;
  };
  const Case cases[] = {
      {{"SHUTDOWN", "html/BreakPage.html"}, "html/BreakPage.html, SHUTDOWN"},
      // The stylesheets that convert the items.
      {{"xslt/zulconvert.xslt", "xslt/options.xslt"}, "xslt/options.xslt, xslt/zulconvert.xslt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.named);
    ZulSetup setup(BuildDir() + "/driver/ZUL", SampleItems(c.without));
    setup.Dir().Write("app/Exam.xml", SampleExam({}));
    const std::string log = setup.Top() + "outcome.log";
    int port;
    Zul zul(setup, StandardArgs(setup, port, {"-NODWL", "-l", log}));
    ASSERT_TRUE(zul.WaitFor("ZUL: The exam cannot run: the content pool " + setup.PoolDir() +
                            "pool.res lacks the pages it needs: " + c.named + "\n"))
        << zul.Stderr();
    EXPECT_FALSE(std::filesystem::exists(log) && std::filesystem::file_size(log) > 0) << "nothing is logged";
    ASSERT_TRUE(PressInWindow("^ZUL$", "Return"));
    EXPECT_EQ(zul.Process().Wait(milliseconds(10000)), 5) << zul.Stderr();
    EXPECT_EQ(zul.Stderr().find("ZUL: start page"), std::string::npos);
  }
}

// Every medley the exam names is built at start-up, before anything is logged, and judged by the
// documents the pool's stylesheets make of it: a medley of a type the driver does not build, one
// whose options lack their Choices (so its page takes an answer without an option set) and one
// the pool lacks stop start-up with one message that names all three, where they stand and what
// is at fault. A misspelt setting of the definition is a warning. The program ends once the
// message is answered.
TEST(Startup, MedleysThatDoNotBuildStopStartUpWithOneMessage) {
  std::map<std::string, std::string> items = SampleItems();
  items["Q1.xml"] = "<Medley id=\"Q1\" type=\"Q\">\n<Page refid=\"P1\" displayName=\"Q\"><Stem/></Page></Medley>";
  items["Q2.xml"] = "<Medley id=\"Q2\" type=\"A\">\n<Page refid=\"P1\" displayName=\"Q\"><Stem/>\n"
                    "<Choice type=\"list\"><Choice label=\"A\">a</Choice></Choice></Page></Medley>";
  ZulSetup setup(BuildDir() + "/driver/ZUL", items);
  setup.Dir().Write("app/Exam.xml", SampleExam({{"<Medley id=\"M1003\"/>", "<Medley id=\"Q1\"/>"},
                                                {"<Display id=\"D2002\"/>", "<Display id=\"Q2\"/>"},
                                                {"<Medley id=\"M1005\"/>", "<Medley id=\"M9999\"/>"},
                                                {"<Scoring value=\"true\"/>", "<Scorng value=\"true\"/>"}}));
  const std::string log = setup.Top() + "outcome.log";
  int port;
  Zul zul(setup, StandardArgs(setup, port, {"-NODWL", "-l", log}));
  const std::string pool = "the content pool " + setup.PoolDir() + "pool.res";
  const std::string message =
      "ZUL: The exam cannot run: 3 faults in its medleys:\n"
      "  day 1, block D1B1: Medley Q1: Q1.xml: its options document's type is \"Q\", not a medley type "
      "(A, G, AP, F, B, K, R, RP, E)\n"
      "  day 1, block D1B2: Display Q2: Q2.xml: page block \"P1\" (page 1) takes an answer but the medley has no "
      "option set\n"
      "  day 2, block D2B1: Medley M9999: M9999.xml is missing or empty in " + pool + "\n";
  ASSERT_TRUE(zul.WaitFor(message)) << zul.Stderr();
  const std::string err = zul.Stderr();
  const size_t warning = err.find("ZUL: warning: the exam definition: <Scorng> (line ");
  EXPECT_NE(warning, std::string::npos) << err;
  EXPECT_NE(err.find(") in <Settings> is not read by the driver; it is ignored\n", warning), std::string::npos) << err;
  EXPECT_FALSE(std::filesystem::exists(log) && std::filesystem::file_size(log) > 0) << "nothing is logged";
  ASSERT_TRUE(PressInWindow("^ZUL$", "Return"));
  EXPECT_EQ(zul.Process().Wait(milliseconds(10000)), 5) << zul.Stderr();
  EXPECT_EQ(zul.Stderr().find("ZUL: start page"), std::string::npos);
}

// An exam with thousands of medleys that do not build still stops promptly: the message box shows
// the first of them and is answered as any other, and stderr names every one.
TEST(Startup, ThousandsOfMedleysThatDoNotBuildStillGiveAnAnswerableMessage) {
  std::map<std::string, std::string> items = SampleItems();
  items["Q1.xml"] = "<Medley id=\"Q1\" type=\"Q\">\n<Page refid=\"P1\" displayName=\"Q\"><Stem/></Page></Medley>";
  std::string many;
  for (int i = 0; i < 3000; ++i) many += "<Medley id=\"Q1\"/>";
  ZulSetup setup(BuildDir() + "/driver/ZUL", items);
  setup.Dir().Write("app/Exam.xml", SampleExam({{"<Medley id=\"M1003\"/>", many}}));
  int port;
  Zul zul(setup, StandardArgs(setup, port, {"-NODWL"}));
  ASSERT_TRUE(zul.WaitFor("ZUL: The exam cannot run: 3000 faults in its medleys:\n")) << zul.Stderr();
  ASSERT_TRUE(PressInWindow("^ZUL$", "Return"));
  EXPECT_EQ(zul.Process().Wait(milliseconds(10000)), 5);
  const std::string err = zul.Stderr();
  size_t named = 0;
  for (size_t at = err.find("day 1, block D1B1: Medley Q1: Q1.xml: "); at != std::string::npos;
       at = err.find("day 1, block D1B1: Medley Q1: Q1.xml: ", at + 1))
    ++named;
  EXPECT_EQ(named, 3000u);
}

// A block that cannot be built when it opens (here a case item without its case id) shows the
// driver's error page with the reason, and the reason is logged.
TEST(Startup, ABlockThatCannotBeBuiltShowsTheErrorPage) {
  ZulSetup setup(BuildDir() + "/driver/ZUL", SampleItems());
  setup.Dir().Write("app/Exam.xml",
                    SampleExam({{"<Medley id=\"M1003\"/>", "<QVSItem id=\"Q9\" poetAlias=\"\" caseTime=\"20\" warningTime=\"5\"/>"}}));
  const std::string log = setup.Top() + "outcome.log";
  int port;
  Zul zul(setup, StandardArgs(setup, port, {"-NODWL", "-l", log}));
  ASSERT_TRUE(zul.WaitFor("ZUL: start page")) << zul.Stderr();

  // The start page opens block D1B1, which cannot be built.
  const std::string reason = "Element <QVSItem> (line 31) lacks the required attribute \"caseID\"";
  ASSERT_TRUE(zul.WaitFor("ZUL: error page: NavHandler Exception:" + reason + "\n")) << zul.Stderr();
  // A request that fails answers the driver's error page, status 500, with its reason.
  RawAnswer content = RawGet(port, "/status?command=item_content&junk=1");
  EXPECT_EQ(content.status, 500);
  EXPECT_NE(content.body.find("An error has occurred"), std::string::npos) << content.body;
  EXPECT_NE(content.body.find("status request failed: item_content: "), std::string::npos) << content.body;
  EXPECT_EQ(content.body.find("Cannot open file"), std::string::npos) << content.body;
  // A failed request's reason is its own answer's: an error page asked for later without a reason
  // does not show it.
  RawAnswer error = RawGet(port, "/error?junk=1");
  EXPECT_NE(error.body.find("An error has occurred"), std::string::npos) << error.body;
  EXPECT_EQ(error.body.find("status request failed"), std::string::npos) << error.body;
  EXPECT_EQ(error.body.find("NavHandler Exception"), std::string::npos) << error.body;
  const std::string text = ReadFile(log);
  EXPECT_NE(text.find("<![CDATA[NavHandler Exception:" + reason + "]]></ERROR>"), std::string::npos) << text;
  EXPECT_EQ(text.find("<![CDATA[]]></ERROR>"), std::string::npos) << text;
}

// The identity code stays out of stderr and the log, also when the navigation that carried it
// fails: the item page after a right code cannot be made (its stylesheet stops the transform),
// and the failed navigation is told and recorded with the code's value hidden.
TEST(Startup, TheIdentityCodeOfAFailedNavigationIsNeitherToldNorLogged) {
  std::map<std::string, std::string> items = SampleItems();
  items["xslt/BasicMCQItem.xslt"] =
      "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
      "<xsl:template match=\"/\"><xsl:message terminate=\"yes\">stop</xsl:message></xsl:template></xsl:stylesheet>";
  ZulSetup setup(BuildDir() + "/driver/ZUL", items);
  setup.Dir().Write("app/Exam.xml", SampleExam({{"authcode=\"4321\"", "authcode=\"97531\""}}));
  const std::string log = setup.Top() + "outcome.log";
  int port;
  Zul zul(setup, StandardArgs(setup, port, {"-NODWL", "-l", log}));
  ASSERT_TRUE(zul.WaitFor("ZUL: start page")) << zul.Stderr();
  // The identity check's number field has the focus once its focus ring shows along its top edge.
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  auto ring = [](int x, int y) {
    GdkPixbuf* dot = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), x, y, 1, 1);
    if (!dot) return false;
    const guchar* p = gdk_pixbuf_get_pixels(dot);
    const bool yes = p[0] > 200 && p[1] > 150 && p[2] < 120;
    g_object_unref(dot);
    return yes;
  };
  auto until = std::chrono::steady_clock::now() + milliseconds(15000);
  while (!(ring(400, 337) && ring(900, 337))) {
    ASSERT_LT(std::chrono::steady_clock::now(), until) << "the identity check's field never had the focus";
    std::this_thread::sleep_for(milliseconds(50));
  }
  ASSERT_EQ(RunProgram({kXdotool, "type", "--delay", "40", "97531"}, CurrentEnvironment(), milliseconds(5000)).exitCode, 0);
  ASSERT_EQ(RunProgram({kXdotool, "key", "Return"}, CurrentEnvironment(), milliseconds(5000)).exitCode, 0);
  ASSERT_TRUE(zul.WaitFor("ZUL: navigation to ")) << zul.Stderr();
  ASSERT_TRUE(zul.WaitFor("command=authenticate&CIN=***&first=1&junk=")) << zul.Stderr();
  EXPECT_EQ(zul.Stderr().find("97531"), std::string::npos) << zul.Stderr();
  // The failed navigation's record follows the navigation's line on stderr.
  std::string text = ReadFile(log);
  for (auto end = std::chrono::steady_clock::now() + milliseconds(15000);
       text.find("<NavigationError ") == std::string::npos && std::chrono::steady_clock::now() < end;
       text = ReadFile(log))
    std::this_thread::sleep_for(milliseconds(50));
  EXPECT_NE(text.find("<ExamUnlocked "), std::string::npos) << "the code was right";
  EXPECT_NE(text.find("<NavigationError statusCode=\"500\""), std::string::npos) << text;
  // The definition itself, the first record, holds the code: the restart reads it back from there.
  const size_t definitionEnd = text.find("</ExamMap>");
  ASSERT_NE(definitionEnd, std::string::npos);
  EXPECT_EQ(text.find("97531", definitionEnd), std::string::npos) << text;
}

}  // namespace
}  // namespace zul::test
