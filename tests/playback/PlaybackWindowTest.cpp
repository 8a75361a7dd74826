// The real ZUL in playback mode under X: "/play" answers once the real page has reported its
// loaded page, and a record that moves the exam waits for the page the driver shows next.
#include <gtk/gtk.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "CommandServer.h"
#include "LogText.h"
#include "TestSupport.h"
#include "XmlDom.h"

namespace zul::test {
namespace {

using namespace std::chrono_literals;

std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string BuildDir() {
  const char* d = std::getenv("ZUL_BUILD_DIR");
  return d ? d : ".";
}

TEST(PlaybackWindow, PlayAnswersAfterTheRealPageHasLoaded) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
  const std::string build = BuildDir();
  const int port = FreeLoopbackPort();
  TempDir dir;
  Environment env = CurrentEnvironment();
  env["ZUL_SETTINGS"] = build + "/content/zul.conf";
  env["WEBKIT_DISABLE_COMPOSITING_MODE"] = "1";
  ChildProcess zul({build + "/driver/ZUL", "-m", build + "/content/SampleExam.xml", "-e", build + "/content/",
                    "-i" + std::to_string(port - 80), "-NODWL", "-PLAYBACK", "-d", "1", "-l", dir.Path() + "outcome.log"},
                   env);
  ASSERT_TRUE(zul.Started()) << zul.StartError();
  ASSERT_TRUE(zul.WaitForOutput("command server on", 10000ms, true)) << zul.Stderr();
  auto play = [&](const std::string& record) {
    // Longer than the driver's own wait for the page (30 s), after which it answers anyway.
    return HttpGet("http://127.0.0.1:" + std::to_string(port) + "/play?xml=" + PercentEncode(record), 40000ms);
  };

  // The driver shows the identification page, which reports no loaded page. A jump to an item
  // refreshes the page; the item page's report releases the answer.
  // The reader plays from the page the browser was sent to first, so its records come after the
  // browser's start request: played sooner, the jump would be undone by that request (or by the
  // driver asking for the start page again) when it starts the day and opens its first block.
  // The day's start in the log marks the request done. The browser's first page load is the slow
  // step on a busy machine: the limit only ends a run that is stuck.
  const auto logged = std::chrono::steady_clock::now() + 90000ms;
  while (FileText(dir.Path() + "outcome.log").find("<DayStart ") == std::string::npos) {
    ASSERT_LT(std::chrono::steady_clock::now(), logged) << "no day started\n" << zul.Stderr();
    std::this_thread::sleep_for(50ms);
  }
  HttpResponse r = play("<ExamGoto dayIndex=\"0\" blockIndex=\"0\" itemIndex=\"1\"/>");
  EXPECT_EQ(r.status, 200) << r.error << "\n" << zul.Stderr();
  EXPECT_EQ(r.body, "<OK/>");
  // The page is ready now: a record that changes no page is answered at once.
  const auto next = std::chrono::steady_clock::now();
  r = play("<StatusCommand name=\"show_clock\"/>");
  EXPECT_EQ(r.body, "<OK/>");
  // The 500 ms pause and no wait: a wait would last the driver's 30 s, as no page follows.
  EXPECT_LT(std::chrono::steady_clock::now() - next, 10000ms);
  // The item page reports itself loaded twice: the page (which released the jump above), then
  // its item once on the screen. The candidate moves on from an item on the screen; a record
  // played between the two reports would be released by the second.
  const auto shown = std::chrono::steady_clock::now() + 30000ms;
  while (FileText(dir.Path() + "outcome.log").find("<StatusCommand name=\"item_loaded\"") == std::string::npos) {
    ASSERT_LT(std::chrono::steady_clock::now(), shown) << "no item shown\n" << zul.Stderr();
    std::this_thread::sleep_for(50ms);
  }
  // The candidate's jump to the fourth page: the page script makes it through the navigator, the
  // driver records it, and the answer waits for the page that follows.
  r = play("<NavigateCommand name=\"gotoitem\" displayIndex=\"2\"><Parameters>num=4</Parameters></NavigateCommand>");
  EXPECT_EQ(r.body, "<OK/>") << r.error;
  const std::string log = FileText(dir.Path() + "outcome.log");
  EXPECT_NE(log.find("<NavigateCommand name=\"gotoitem\""), std::string::npos) << log;
  EXPECT_NE(log.find("num=4"), std::string::npos);
  zul.Terminate();
  EXPECT_EQ(zul.Stderr().find("answered anyway"), std::string::npos) << zul.Stderr();
}

// The real ZUL on the sample exam, in its window, with an outcome log.
class Driver {
 public:
  explicit Driver(bool playback) {
    const std::string build = BuildDir();
    port_ = FreeLoopbackPort();
    Environment env = CurrentEnvironment();
    env["ZUL_SETTINGS"] = build + "/content/zul.conf";
    env["WEBKIT_DISABLE_COMPOSITING_MODE"] = "1";
    std::vector<std::string> argv{build + "/driver/ZUL", "-m", build + "/content/SampleExam.xml", "-e",
                                  build + "/content/", "-i" + std::to_string(port_ - 80), "-NODWL", "-l", Log()};
    if (playback) argv.insert(argv.end(), {"-PLAYBACK", "-d", "1"});
    zul_ = std::make_unique<ChildProcess>(argv, env);
  }
  ~Driver() { zul_->Terminate(); }
  std::string Log() const { return dir_.Path() + "outcome.log"; }
  std::string LogText() const { return FileText(Log()); }
  ChildProcess& Process() { return *zul_; }
  HttpResponse Get(const std::string& pathAndQuery, std::chrono::milliseconds limit = 10000ms) {
    return HttpGet("http://127.0.0.1:" + std::to_string(port_) + pathAndQuery, limit);
  }
  HttpResponse Nav(const std::string& query) { return Get("/navigate?" + query + "&junk=1"); }
  HttpResponse Status(const std::string& query) { return Get("/status?" + query + "&junk=1"); }
  bool WaitForLog(const std::string& text, std::chrono::milliseconds limit = 20000ms) {
    for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
      if (LogText().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

 private:
  TempDir dir_;
  int port_ = 0;
  std::unique_ptr<ChildProcess> zul_;
};

// A day of the sample exam recorded by the real ZUL, replayed by the real ZUL in playback mode:
// every record is answered once the page it leads to has reported itself loaded, the identity
// checks pass again although the log keeps no code, and the replay reaches the end of the day.
TEST(PlaybackWindow, ARecordedDayReplaysFromItsFirstRecordToItsLast) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
  std::string recorded;
  {
    Driver exam(false);
    ASSERT_TRUE(exam.Process().Started()) << exam.Process().StartError();
    ASSERT_TRUE(exam.WaitForLog("<ExamBlock cmd=\"open\" id=\"D1B1\"")) << exam.Process().Stderr();
    // What the candidate's pages ask, in the order a candidate did it.
    const std::vector<std::pair<char, std::string>> steps = {
        {'n', "command=authenticate&CIN=4321"},
        {'n', "command=gotoitem&num=2"},
        {'s', "command=answer_item&medley=M1001&id=P1&P1=C&mode=click"},
        {'s', "command=mark"},
        {'s', "command=highlight&data=0-12"},
        {'s', "command=strikeout&data=P1_A"},
        {'s', "command=annotate&mode=true&annotation=check%20the%20dose&medleyId=&compId="},
        {'n', "command=next"},
        {'n', "command=end_block"},
        {'n', "command=start_break"},
        {'n', "command=openblock"},
        {'n', "command=authenticate&CIN=4321"},
        {'n', "command=next"},
        {'n', "command=end_block"},
    };
    for (const auto& [kind, query] : steps) {
      HttpResponse r = kind == 'n' ? exam.Nav(query) : exam.Status(query);
      ASSERT_EQ(r.status, 200) << query << "\n" << r.body << exam.Process().Stderr();
    }
    ASSERT_TRUE(exam.WaitForLog("<EndOfSessionDisplay")) << exam.LogText();
    recorded = exam.LogText();
  }
  ParsedLog log = ParseLogText(recorded);
  ASSERT_TRUE(log.Parses());
  for (const char* name : {"ExamUnlocked", "ItemAnswer", "HighlightItem", "StrikeoutItem", "AnnotateItem", "StartBreak"})
    EXPECT_FALSE(log.Find(name).empty()) << name << " was recorded";
  EXPECT_EQ(recorded.find("CIN=4321"), std::string::npos) << "no identity code in the log";
  EXPECT_NE(recorded.find("CIN=***"), std::string::npos);

  Driver player(true);
  ASSERT_TRUE(player.Process().Started()) << player.Process().StartError();
  ASSERT_TRUE(player.Process().WaitForOutput("command server on", 10000ms, true)) << player.Process().Stderr();
  const auto start = std::chrono::steady_clock::now();
  size_t played = 0;
  for (xmlNode* record : log.records) {
    const std::string text = NodeXml(record);
    const auto before = std::chrono::steady_clock::now();
    HttpResponse r;
    // Until the exam is built "/play" is not handled.
    do {
      r = player.Get("/play?xml=" + PercentEncode(text), 40000ms);
    } while (played == 0 && r.status != 200 && std::chrono::steady_clock::now() - before < 30000ms);
    ASSERT_EQ(r.status, 200) << NodeName(record) << "\n" << r.error << player.Process().Stderr();
    ++played;
  }
  // Each answer waited for the page's report, not for the driver's limit: checked on stderr below.
  const auto took = std::chrono::steady_clock::now() - start;
  std::printf("replayed %zu records in %lld ms\n", played,
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
  // The replay went the candidate's way to the end of the day.
  ASSERT_TRUE(player.WaitForLog("<EndOfSessionDisplay")) << player.LogText();
  ParsedLog replayed = ParseLogText(player.LogText());
  EXPECT_EQ(replayed.Find("ExamUnlocked").size(), 2u);
  EXPECT_EQ(replayed.Find("ExamBlock").size(), 4u) << "two blocks opened and ended";
  EXPECT_FALSE(replayed.Find("ItemAnswer").empty());
  EXPECT_FALSE(replayed.Find("StrikeoutItem").empty());
  EXPECT_NE(player.LogText().find("CIN=***"), std::string::npos);
  EXPECT_EQ(player.Process().Stderr().find("answered anyway"), std::string::npos) << player.Process().Stderr();
}

// Playback mouse block: the reviewer's clicks reach no page, and each press parks the pointer in
// the screen's corner. Clicks sweep the identity page where its "Continue" button lies.
TEST(PlaybackWindow, ClicksAreIgnoredAndThePointerIsParked) {
  const std::string xdotool = "/usr/bin/xdotool";
  if (::access(xdotool.c_str(), X_OK) != 0) GTEST_SKIP() << "xdotool is not installed";
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
  Driver player(true);
  ASSERT_TRUE(player.Process().Started()) << player.Process().StartError();
  ASSERT_TRUE(player.WaitForLog("<StatusCommand name=\"html_loaded\"")) << "the identity page is shown\n"
                                                                         << player.Process().Stderr();
  auto xdo = [&](std::vector<std::string> args) {
    args.insert(args.begin(), xdotool);
    RunResult r = RunProgram(args, CurrentEnvironment(), 5000ms);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r.out;
  };
  for (int x = 400; x <= 520; x += 40)
    for (int y = 240; y <= 600; y += 15) xdo({"mousemove", std::to_string(x), std::to_string(y), "click", "1"});
  std::string where;
  for (int i = 0; i < 100; ++i) {
    where = xdo({"getmouselocation"});
    if (where.rfind("x:0 y:0 ", 0) == 0) break;
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(where.rfind("x:0 y:0 ", 0), 0u) << where;
  // The recorded identity check, replayed by its outcome: it is the only one the driver gets.
  HttpResponse r = player.Get(
      "/play?xml=" + PercentEncode("<NavigateCommand name=\"authenticate\"><Parameters><![CDATA[command=authenticate,"
                                   "CIN=***]]></Parameters></NavigateCommand>"),
      40000ms);
  EXPECT_EQ(r.body, "<OK/>");
  EXPECT_EQ(player.Get("/play?xml=" + PercentEncode("<ExamUnlocked/>"), 40000ms).body, "<Ok/>");
  ParsedLog log = ParseLogText(player.LogText());
  EXPECT_EQ(log.Find("NavigateCommand", "authenticate").size(), 1u) << player.LogText();
}

}  // namespace
}  // namespace zul::test
