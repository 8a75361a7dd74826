// The exam timers of the real ZUL under X, read over HTTP: -NOTIMERS keeps every timer stopped,
// the error pages that stop the timers leave the block and day time where it was, and log
// playback takes a recorded negative time as 0. "Time goes by" is measured on the driver's own
// clock (the CurrentTime of its timer status), never by a sleep of the test.
#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "CommandServer.h"
#include "LogText.h"
#include "TestSupport.h"

namespace zul::test {
namespace {

using namespace std::chrono_literals;

std::string BuildDir() {
  const char* d = std::getenv("ZUL_BUILD_DIR");
  return d ? d : ".";
}

// The timer status as the driver reports it: each element's text by name, the attributes as
// "Element@attribute", and the whole text.
struct TimerStatus {
  std::map<std::string, std::string> v;
  std::string text;
  bool Has(const std::string& key) const { return v.count(key) != 0; }
  std::string operator[](const std::string& key) const {
    auto it = v.find(key);
    return it == v.end() ? "<missing>" : it->second;
  }
  // The driver's clock at the report, in milliseconds of the day; -1 when unreadable.
  int64_t ClockMs() const {
    std::smatch m;
    const std::string t = (*this)["CurrentTime"];
    if (!std::regex_search(t, m, std::regex("(\\d+):(\\d+):(\\d+)\\.(\\d{3})"))) return -1;
    return ((std::stoll(m[1]) * 60 + std::stoll(m[2])) * 60 + std::stoll(m[3])) * 1000 + std::stoll(m[4]);
  }
};

TimerStatus ParseTimerStatus(const std::string& xml) {
  TimerStatus s;
  s.text = xml;
  xmlDocPtr doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "timing", nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (!doc) return s;
  std::vector<xmlNode*> todo = {xmlDocGetRootElement(doc)};
  while (!todo.empty()) {
    xmlNode* n = todo.back();
    todo.pop_back();
    const std::string name = reinterpret_cast<const char*>(n->name);
    xmlChar* text = xmlNodeGetContent(n);
    s.v[name] = text ? reinterpret_cast<char*>(text) : "";
    xmlFree(text);
    for (xmlAttr* a = n->properties; a; a = a->next) {
      xmlChar* value = xmlNodeListGetString(doc, a->children, 1);
      s.v[name + "@" + reinterpret_cast<const char*>(a->name)] = value ? reinterpret_cast<char*>(value) : "";
      xmlFree(value);
    }
    for (xmlNode* c = xmlFirstElementChild(n); c; c = xmlNextElementSibling(c)) todo.push_back(c);
  }
  xmlFreeDoc(doc);
  return s;
}

// The real driver on the sample exam with its outcome log.
class Driver {
 public:
  explicit Driver(std::vector<std::string> more) {
    Environment env = CurrentEnvironment();
    env["ZUL_SETTINGS"] = BuildDir() + "/content/zul.conf";
    env["WEBKIT_DISABLE_COMPOSITING_MODE"] = "1";
    port_ = FreeLoopbackPort();
    std::vector<std::string> args = {BuildDir() + "/driver/ZUL", "-m", BuildDir() + "/content/SampleExam.xml",
                                     "-e", BuildDir() + "/content/", "-i" + std::to_string(port_ - 80), "-NODWL"};
    if (std::find(more.begin(), more.end(), "-ORIENTATION") == more.end()) {
      args.push_back("-l");
      args.push_back(Log());
    }
    args.insert(args.end(), more.begin(), more.end());
    zul_ = std::make_unique<ChildProcess>(args, env);
  }
  ~Driver() { zul_->Terminate(); }

  ChildProcess& Process() { return *zul_; }
  std::string Log() const { return dir_.Path() + "outcome.log"; }
  HttpResponse Get(const std::string& pathAndQuery, std::chrono::milliseconds timeout = 20000ms) {
    return HttpGet("http://127.0.0.1:" + std::to_string(port_) + pathAndQuery, timeout);
  }
  // Until the log holds the text or the limit has passed; true when it does.
  bool WaitForLog(const std::string& text, std::chrono::milliseconds limit) {
    for (auto end = std::chrono::steady_clock::now() + limit;; std::this_thread::sleep_for(50ms)) {
      if (ReadFile(Log()).find(text) != std::string::npos) return true;
      if (std::chrono::steady_clock::now() >= end) return false;
    }
  }
  HttpResponse Nav(const std::string& query) { return Get("/navigate?" + query + "&junk=1"); }
  HttpResponse Status(const std::string& query) { return Get("/status?" + query + "&junk=1"); }
  TimerStatus Timing() { return ParseTimerStatus(Status("command=timing").body); }

  // Waits until the log holds at least n matches of the pattern.
  bool WaitForLog(const std::string& pattern, size_t n = 1, std::chrono::milliseconds limit = 20s) {
    const std::regex re(pattern);
    for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
      const std::string text = ReadFile(Log());
      if (static_cast<size_t>(std::distance(std::sregex_iterator(text.begin(), text.end(), re),
                                            std::sregex_iterator())) >= n)
        return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
  // Asks for the timer status until it satisfies done; the last one read.
  TimerStatus TimingUntil(const std::function<bool(const TimerStatus&)>& done,
                          std::chrono::milliseconds limit = 20s) {
    TimerStatus s = Timing();
    for (auto end = std::chrono::steady_clock::now() + limit; !done(s) && std::chrono::steady_clock::now() < end;) {
      std::this_thread::sleep_for(100ms);
      s = Timing();
    }
    return s;
  }
  // The timer status once the driver's own clock has gone on by ms since `from`.
  TimerStatus TimingAfter(const TimerStatus& from, int64_t ms) {
    const int64_t start = from.ClockMs();
    return TimingUntil([&](const TimerStatus& s) {
      const int64_t now = s.ClockMs();
      return start >= 0 && now >= 0 && (now - start + 86400000) % 86400000 >= ms;
    }, std::chrono::milliseconds(ms + 20000));
  }
  // The browser's start page has opened block 1; the identity check passes and the page reports
  // its load, which starts the day and block timers (unless -NOTIMERS).
  void StartBlockOne() {
    // The browser's first page load is the slow step on a busy machine: each step waits for its
    // own event, the limits only end a run that is stuck.
    ASSERT_TRUE(zul_->WaitForOutput("ZUL: start page ", 30000ms, true)) << zul_->Stderr();
    ASSERT_TRUE(WaitForLog("<StartExam/>", 1, 90s)) << zul_->Stderr();
    ASSERT_TRUE(WaitForLog("<ExamBlock cmd=\"open\" id=\"D1B1\"")) << zul_->Stderr();
    ASSERT_EQ(Nav("command=authenticate&CIN=4321").status, 200);
    ASSERT_TRUE(WaitForLog("<ExamUnlocked")) << zul_->Stderr();
    ASSERT_EQ(Status("command=page_loaded").body, "<Done/>");
  }

 private:
  TempDir dir_;
  int port_ = 0;
  std::unique_ptr<ChildProcess> zul_;
};

class Timers : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display"; }
};

TEST_F(Timers, NoTimersKeepsEveryTimerStoppedThroughAWholeBlock) {
  Driver d({"-NOTIMERS"});
  d.StartBlockOne();
  const TimerStatus first = d.Timing();
  // Day 1: 7200 s and 1800 s of break; block 1: 1800 s; idle timeout 900 s.
  EXPECT_EQ(first["DayTimeRemaining"], "9000000") << first.text;
  EXPECT_EQ(first["DayElapsedTime"], "0");
  EXPECT_EQ(first["BlockTimeRemaining"], "1800000");
  EXPECT_EQ(first["BlockElapsedTime"], "0");
  EXPECT_EQ(first["IdleTimer"], "900");
  EXPECT_EQ(first["BreakTimer@active"], "false");

  // Through the block's pages to its end, each page reporting its load.
  for (int page = 0; page < 5; ++page) {
    ASSERT_EQ(d.Nav("command=next").status, 200);
    ASSERT_EQ(d.Status("command=page_loaded").body, "<Done/>");
  }
  ASSERT_EQ(d.Nav("command=end_block").status, 200);
  ASSERT_TRUE(d.WaitForLog("<ExamBlock cmd=\"end\"  id=\"D1B1\"")) << d.Process().Stderr();

  // Between blocks neither the break nor the break-start window runs; three seconds of the
  // driver's clock later nothing has counted.
  const TimerStatus last = d.TimingAfter(first, 3000);
  ASSERT_GE(last.ClockMs(), 0) << last.text;
  EXPECT_EQ(last["DayTimeRemaining"], "9000000") << last.text;
  EXPECT_EQ(last["DayElapsedTime"], "0");
  EXPECT_EQ(last["IdleTimer"], "900");
  EXPECT_EQ(last["BreakTimer@active"], "false");
  EXPECT_EQ(last["BreakElapsedTime"], "0");
  EXPECT_FALSE(last.Has("AutoBreakTimer")) << last.text;
  EXPECT_FALSE(last.Has("DayWarningState"));

  // The log: no record of the block carries a running block time, and the day's time stands.
  ParsedLog log = ParseLogText(ReadFile(d.Log()));
  ASSERT_TRUE(log) << "the log parses";
  const std::vector<size_t> open = log.Find("ExamBlock"), pages = log.Find("StatusCommand", "page_loaded");
  ASSERT_FALSE(open.empty());
  EXPECT_GE(pages.size(), 6u);
  size_t withDay = 0;
  for (size_t i = open.front(); i < log.records.size(); ++i) {
    SCOPED_TRACE(log.Name(i) + " record " + std::to_string(i));
    EXPECT_EQ(log.Attr(i, "blockTimeRemaining"), "<missing>");
    const std::string day = log.Attr(i, "dayTimeRemaining");
    if (day == "<missing>") continue;
    ++withDay;
    EXPECT_EQ(day, "9000000");
    EXPECT_EQ(log.Attr(i, "breakTimeElapsed"), "0");
  }
  EXPECT_GE(withDay, 10u);
  EXPECT_TRUE(log.Find("BlockTimeExpired").empty());
  EXPECT_TRUE(log.Find("DayTimeExpired").empty());
}

TEST_F(Timers, OrientationWithoutTimersReportsTheUntimedFormAndStillRunsTheApplicationTimer) {
  Driver d({"-ORIENTATION", "-NOTIMERS"});
  // No log in orientation mode: the browser's start page has opened block 1 once its status is
  // reported.
  ASSERT_TRUE(d.Process().WaitForOutput("ZUL: start page", 20000ms, true)) << d.Process().Stderr();
  for (auto end = std::chrono::steady_clock::now() + 20s; d.Status("command=block_status").body == "<ERROR/>";) {
    ASSERT_LT(std::chrono::steady_clock::now(), end) << d.Process().Stderr();
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_EQ(d.Nav("command=authenticate&CIN=4321").status, 200);
  ASSERT_EQ(d.Status("command=page_loaded").body, "<Done/>");
  const TimerStatus s = d.Timing();
  // The whole report but the clock: every timer untimed, the idle text the warning limit (300 s).
  const std::string expected =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<TimerStatus>\n"
      "  <DayTimer expired=\"false\">\n    <CurrentTime>T</CurrentTime>\n"
      "    <DayTotalTime>untimed</DayTotalTime>\n    <DayElapsedTime>untimed</DayElapsedTime>\n"
      "    <DayTimeRemaining>untimed</DayTimeRemaining>\n  </DayTimer>\n"
      "  <BlockTimer expired=\"false\">\n    <BlockTime>untimed</BlockTime>\n"
      "    <BlockElapsedTime>untimed</BlockElapsedTime>\n    <BlockTimeRemaining>untimed</BlockTimeRemaining>\n"
      "  </BlockTimer>\n  <BreakTimer active=\"false\">\n    <BreakTotalTime>untimed</BreakTotalTime>\n"
      "    <BreakElapsedTime>untimed</BreakElapsedTime>\n    <BreakTimeRemaining>untimed</BreakTimeRemaining>\n"
      "  </BreakTimer>\n  <IdleTimer warning=\"false\" warningLimit=\"300\" expired=\"false\">300</IdleTimer>\n"
      "</TimerStatus>\n";
  const std::string got = std::regex_replace(std::regex_replace(s.text, std::regex("\r\n"), "\n"),
                                             std::regex("<CurrentTime>[^<]*</CurrentTime>"),
                                             "<CurrentTime>T</CurrentTime>");
  EXPECT_EQ(got, expected);

  // A hosted application's own timer runs even so, from the largest count.
  EXPECT_EQ(d.Status("command=start_app_timer&apptime=60000").body, "<Started/>");
  const TimerStatus app = d.TimingUntil([](const TimerStatus& t) {
    return t.Has("AppTimeRemaining") && t["AppTimeRemaining"] != "2147483647";
  });
  EXPECT_EQ(app["AppTime"], "2147483647") << app.text;
  ASSERT_TRUE(app.Has("AppTimeRemaining")) << app.text;
  EXPECT_LT(std::stoll(app["AppTimeRemaining"]), 2147483647LL) << "the application timer counts";
}

// A log that exists holds the definition of the run it records; an orientation run neither reads
// it nor writes to it, but runs the definition it was given.
TEST_F(Timers, OrientationLeavesAnExistingLogAndTheDefinitionItHoldsAlone) {
  Driver exam({"-NOTIMERS"});
  ASSERT_TRUE(exam.WaitForLog("<ExamBlock cmd=\"open\" id=\"D1B1\"", 1, 90s)) << exam.Process().Stderr();
  exam.Process().Terminate();
  const std::string before = ReadFile(exam.Log());

  TempDir dir;
  const std::string other = dir.Write(
      "Other.xml", std::regex_replace(ReadFile(BuildDir() + "/content/SampleExam.xml"),
                                      std::regex("<Day number=\"1\" time=\"7200\""), "<Day number=\"1\" time=\"3600\""));
  Driver d({"-ORIENTATION", "-m", other, "-l", exam.Log()});
  ASSERT_TRUE(d.Process().WaitForOutput("ZUL: start page", 30000ms, true)) << d.Process().Stderr();
  for (auto end = std::chrono::steady_clock::now() + 20s; d.Status("command=block_status").body == "<ERROR/>";) {
    ASSERT_LT(std::chrono::steady_clock::now(), end) << d.Process().Stderr();
    std::this_thread::sleep_for(50ms);
  }
  // Day 1 of the given definition: 3600 s and 1800 s of break (the log's has 7200 s).
  EXPECT_EQ(d.Timing()["DayTotalTime"], "5400000") << d.Process().Stderr();
  ASSERT_EQ(d.Nav("command=authenticate&CIN=4321").status, 200);
  ASSERT_EQ(d.Status("command=page_loaded").body, "<Done/>");
  EXPECT_TRUE(ReadFile(exam.Log()) == before) << "nothing was written to the log";
}

// Each error page that stops the timers: once it has been asked for, three seconds of the
// driver's clock leave the block and day time exactly as they were.
TEST_F(Timers, ErrorPagesThatStopTheTimersKeepTheBlockAndDayTime) {
  struct Case {
    const char* what;
    const char* request;
    const char* message;  // the ERROR record's text
  };
  const Case cases[] = {
      {"the error route", "/error?text=Something%20broke", "Something broke"},
      {"play outside playback", "/play?xml=%3CX%2F%3E", "Invalid request"},
      {"content request timeout", "/status?command=content_request_timeout&max_attempts_tried=true&junk=1",
       "request timeout"},
  };
  Driver d({});
  d.StartBlockOne();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The timers run: the day counts down.
    ASSERT_EQ(d.Status("command=page_loaded").body, "<Done/>");
    const TimerStatus running = d.Timing();
    const TimerStatus later = d.TimingUntil([&](const TimerStatus& s) {
      return s["DayTimeRemaining"] != running["DayTimeRemaining"] &&
             s["BlockTimeRemaining"] != running["BlockTimeRemaining"];
    });
    ASSERT_NE(later["DayTimeRemaining"], running["DayTimeRemaining"]) << later.text;

    d.Get(c.request);
    ASSERT_TRUE(d.WaitForLog("<ERROR [^>]*><!\\[CDATA\\[" + std::string(c.message) + "\\]\\]>"))
        << d.Process().Stderr();
    const TimerStatus stopped = d.Timing();
    const TimerStatus after = d.TimingAfter(stopped, 3000);
    ASSERT_GE(after.ClockMs(), 0) << after.text;
    EXPECT_EQ(after["DayTimeRemaining"], stopped["DayTimeRemaining"]) << after.text;
    EXPECT_EQ(after["BlockTimeRemaining"], stopped["BlockTimeRemaining"]);
    EXPECT_EQ(after["BreakTimer@active"], "false");
    EXPECT_EQ(after["BreakElapsedTime"], stopped["BreakElapsedTime"]);
  }
}

// Playback without timers reloads the timers from each record; a negative recorded time is 0.
TEST_F(Timers, PlaybackTakesANegativeRecordedTimeAsZero) {
  Driver d({"-PLAYBACK", "-NOTIMERS", "-d", "1"});
  // Longer than the driver's own wait for the page (30 s), after which it answers anyway.
  auto play = [&](const std::string& record) { return d.Get("/play?xml=" + PercentEncode(record), 40000ms); };
  // The reader plays from the page the browser was sent to first, so its records come after the
  // browser's start request: played sooner, the jump would be undone by that request when it
  // starts the day and opens its first block. The day's start in the log marks the request done.
  // The browser's first page load is the slow step on a busy machine.
  ASSERT_TRUE(d.WaitForLog("<DayStart ", 90000ms)) << d.Process().Stderr();
  HttpResponse r = play("<ExamGoto dayIndex=\"0\" blockIndex=\"0\" itemIndex=\"1\"/>");
  ASSERT_EQ(r.body, "<OK/>") << r.error << d.Process().Stderr();
  r = play("<StatusCommand name=\"show_clock\" dayIndex=\"0\" dayTimeRemaining=\"-5\" blockTimeRemaining=\"-7\" "
           "breakTimeElapsed=\"-9\" breakTimeRemaining=\"60000\"/>");
  ASSERT_EQ(r.body, "<OK/>");
  const TimerStatus s = d.Timing();
  EXPECT_EQ(s["DayTimeRemaining"], "0") << s.text;
  EXPECT_EQ(s["BlockTimeRemaining"], "0") << d.Process().Stderr();
  EXPECT_EQ(s["BreakElapsedTime"], "0");
  EXPECT_EQ(s["BreakTotalTime"], "60000");
}

}  // namespace
}  // namespace zul::test
