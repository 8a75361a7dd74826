// The restart over logs written by the real dispatchers and session: work is done over HTTP, the
// run is dropped (the log as it stands is all that is left), and a new run on the same log must
// show the same exam: the same day, block, item and page, and every answer, mark, highlight,
// strike-out, note and locked page as before, with the timers of the last status record.
#include <cstring>
#include <functional>
#include <sstream>

#include "CommandServer.h"
#include "Harness.h"
#include "LogRecords.h"
#include "RecordXml.h"
#include "ScoreMgr.h"
#include "ShutdownForm.h"
#include "XmlDom.h"

namespace zul::test {
namespace {

std::string Sample() { return FileText(EnvDir("ZUL_SOURCE_DIR") + "/content/exams/SampleExam.xml"); }
bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
std::string Enc(const std::string& s) { return PercentEncode(s); }

// Everything of the exam a candidate can see or has done, as one text.
std::string Snapshot(TExam& e) {
  ExamGuard hold(e.Lock());
  std::ostringstream out;
  out << "day " << e.DayIndex() << "\n";
  TExamDay* day = e.CurrentDay();
  if (!day) return out.str();
  out << "block " << day->currentBlock() << (day->ended() ? " ended" : "") << "\n";
  TExamBlock* block = day->CurrentBlock();
  if (!block || !block->open()) return out.str() + "closed\n";
  out << "item " << block->currentItem() << "\n";
  for (int i = 0; i < block->ItemCount(); ++i) {
    TBasicItem& item = block->ItemList().Items(i);
    out << item.id() << " page " << item.pageIndex() << " markup [" << item.markup() << "] " << item.AnswersXml()
        << "\n";
    for (int p = 0; p < item.PageCount(); ++p) {
      const TPageBlock& pb = item.pageBlocks().Items(p);
      out << "  " << pb.refid() << (pb.marked() ? " marked" : "") << (pb.locked() ? " locked" : "") << " note ["
          << pb.annotation() << "] highlight [" << pb.highlightData() << "]\n";
    }
  }
  return out.str();
}

void StartAndUnlock(Harness& h) {
  ASSERT_EQ(h.Nav("command=startexam&day=").status, 200);
  ASSERT_EQ(h.Nav("command=authenticate&CIN=4321").status, 200);
  ASSERT_EQ(h.Status("command=page_loaded").body, "<Done/>");
}

// The page the browser shows after each move asks for its content: that status record carries
// the new position.
void Goto(Harness& h, int num) {
  h.Nav("command=gotoitem&num=" + std::to_string(num));
  h.Status("command=item_content");
}

struct Case {
  const char* what;
  std::function<void(Harness&)> work;
  bool nextBlock = false;  // the block was left ended: the restart opens the next one
};

const Case kCases[] = {
    {"nothing done", [](Harness&) {}},
    {"answers, the last one standing", [](Harness& h) {
       Goto(h, 2);
       h.Status("command=answer_item&medley=M1001&id=P1&P1=A");
       h.Status("command=answer_item&medley=M1001&id=P1&P1=C");
       Goto(h, 3);
       h.Status("command=answer_item&id=P1&P1_1=A&P1_2=D");
       Goto(h, 4);
     }},
    {"an answer given to another item than the current one", [](Harness& h) {
       Goto(h, 2);
       h.Status("command=answer_item&medley=M1003&id=P1&P1=B");
     }},
    {"marks, toggled and by medley and component", [](Harness& h) {
       Goto(h, 2);
       h.Status("command=mark");
       h.Status("command=mark&medleyId=M1002&compId=P1");
       h.Status("command=mark&medleyId=M1003&compId=P1");
       h.Status("command=mark&medleyId=M1003&compId=P1");
     }},
    {"highlights, strike-outs and notes with hostile values", [](Harness& h) {
       int num = 2;
       for (const std::string& v : HostileValues()) {
         Goto(h, num);
         h.Status("command=highlight&data=" + Enc(v));
         h.Status("command=strikeout&data=" + Enc(v + "|s"));
         h.Status("command=annotate&mode=true&annotation=" + Enc(v + "|n") + "&medleyId=&compId=");
         num = num == 5 ? 2 : num + 1;
       }
       h.Status("command=annotate&mode=maybe&annotation=refused");  // fails: stores nothing
     }},
    {"free text answers with hostile values", [](Harness& h) {
       Goto(h, 5);
       for (const std::string& v : HostileValues()) h.Status("command=answer_item&medley=M1004&id=P1&P1=" + Enc(v));
       h.Status("command=answer_item&medley=M1004&id=P1&P1=" + Enc("caf\xC3\xA9\r\n\"<x>\"]]>&amp;"));
     }},
    {"a locked page keeps its answer", [](Harness& h) {
       Goto(h, 3);
       h.Status("command=answer_item&id=P1&P1_1=B&P1_2=C");
       h.Nav("command=lock_page&medley=M1002&id=P1");
       h.Status("command=answer_item&id=P1&P1_1=A&P1_2=D");  // refused: the page is locked
       Goto(h, 4);
     }},
    {"the block ended: the next block starts at its first item", [](Harness& h) {
       Goto(h, 2);
       h.Status("command=answer_item&medley=M1001&id=P1&P1=A");
       h.Nav("command=end_block");
     }, true},
    {"on the break after a block", [](Harness& h) {
       h.Nav("command=end_block");
       h.Nav("command=start_break");
     }, true},
    {"the second block, after a first one", [](Harness& h) {
       h.Nav("command=end_block");
       h.Nav("command=openblock");
       h.Nav("command=authenticate&CIN=4321");
       h.Status("command=page_loaded");
       Goto(h, 2);
       h.Status("command=mark");
     }},
};

TEST(Restart, TheExamContinuesAsItWas) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    std::string log, before;
    uint32_t blockLeft = 0, dayLeft = 0;
    bool timed = false;
    {
      Harness h(Sample());
      StartAndUnlock(h);
      c.work(h);
      // Timer values the restart must bring back: the last status record carries them.
      h.Exam().Timers().SetBlockRemaining(654321);
      h.Exam().Timers().SetDayRemaining(5432100);
      h.Status("command=resetidle");
      before = Snapshot(h.Exam());
      timed = h.Exam().Timers().IsBlockEnabled();
      blockLeft = h.Exam().Timers().BlockTimeRemaining();
      dayLeft = h.Exam().Timers().DayTimeRemaining();
      log = h.LogText();
    }  // the run ends here without any record of its end, as a crash would leave it
    Harness h(Sample(), "", log);
    EXPECT_TRUE(h.Errors().empty()) << h.Errors().front();
    HttpResponse r = h.Nav("command=startexam&day=");
    ASSERT_EQ(r.status, 200) << r.body;
    const std::string after = Snapshot(h.Exam());
    if (c.nextBlock) {
      EXPECT_TRUE(Has(before, "block 0\nclosed\n")) << before;
      EXPECT_TRUE(Has(after, "day 0\nblock 1\nitem 0\nD2002 page 0 ")) << after;
      EXPECT_EQ(h.Exam().Timers().DayTimeRemaining(), 5432100u) << "the day goes on";
    } else {
      EXPECT_EQ(after, before);
    }
    if (timed && !c.nextBlock) {
      EXPECT_EQ(h.Exam().Timers().BlockTimeRemaining(), blockLeft);
      EXPECT_EQ(h.Exam().Timers().DayTimeRemaining(), dayLeft);
    }
    LogView view = h.Log();
    ASSERT_TRUE(view.Parses());
    ASSERT_FALSE(view.Find("ExamRestart").empty());
    EXPECT_EQ(view.Attr(view.Find("ExamRestart").back(), "type"), "block");
  }
}

// ---- where the restart continues --------------------------------------------------------------

// The log that a run of the definition leaves after the work.
std::string LogAfter(const std::string& definition, const std::function<void(Harness&)>& work) {
  Harness h(definition);
  StartAndUnlock(h);
  work(h);
  return h.LogText();
}

void EndDayOne(Harness& h) {
  h.Nav("command=end_block");
  h.Nav("command=start_break");
  h.Nav("command=openblock");
  h.Nav("command=authenticate&CIN=4321");
  h.Nav("command=end_block");
  h.Nav("command=startsurvey");
}

void AnswerInBlockOne(Harness& h) {
  Goto(h, 2);
  h.Status("command=answer_item&medley=M1001&id=P1&P1=A");
}

// Every date="..." of the log set to a date long past.
std::string DatedEarlier(std::string log) {
  const std::string today = GetDateText();
  for (size_t at = log.find("date=\"" + today + "\""); at != std::string::npos;
       at = log.find("date=\"" + today + "\"", at))
    log.replace(at + 6, today.size(), "01/02/03");
  return log;
}

// The last StatusCommand record with attributes added after its name.
std::string WithLastStatus(std::string log, const std::string& attributes) {
  size_t at = log.rfind("<StatusCommand name=\"resetidle\"");
  EXPECT_NE(at, std::string::npos);
  log.insert(at + std::string("<StatusCommand name=\"resetidle\"").size(), attributes);
  return log;
}

// The real clock with its wall time moved on by whole days: the exam's dates, not the counters.
class DaysOnClock final : public IClock {
 public:
  explicit DaysOnClock(int days) : days_(days) {}
  int64_t PerformanceCounter() override { return SystemClock().PerformanceCounter(); }
  int64_t CounterFrequency() override { return SystemClock().CounterFrequency(); }
  uint32_t TickCount() override { return SystemClock().TickCount(); }
  std::chrono::system_clock::time_point WallTime() override {
    return SystemClock().WallTime() + std::chrono::hours(24 * days_);
  }

 private:
  int days_;
};

TEST(Restart, WhereTheExamContinues) {
  SetLogLocale("C");
  const std::string sample = Sample();
  const std::string noSameDay = Tweak(sample, "<AllowSameDayRestart value=\"true\"/>",
                                      "<AllowSameDayRestart value=\"false\"/>");
  auto inBlockOne = [](Harness& h) {
    AnswerInBlockOne(h);
    h.Status("command=resetidle");
  };
  const std::string dayOneEnded = LogAfter(sample, EndDayOne);
  const std::string dayOneEndedStrict = LogAfter(noSameDay, EndDayOne);
  const std::string blockOneOpen = LogAfter(sample, inBlockOne);

  struct Case {
    const char* what;
    std::string log;
    uint8_t kind;
    int day, block, item;
    uint32_t lastDayDone;
    bool waitPage;           // the browser was sent to the restart's wait page
    std::string startReply;  // a text of the startexam answer
    int dayAfterStart;       // the exam's day once started
    int clockDaysOn = 0;     // the exam's clock this many days after the log's dates
  };
  const Case cases[] = {
      {"a new log", "", TExamRestartInfo::kNone, -1, -1, -1, 0, false, "", 0},
      {"a crash inside block 1", blockOneOpen, TExamRestartInfo::kBlock, 0, 0, 1, 0, true, "", 0},
      {"the block's time ran out before the crash",
       blockOneOpen + "<BlockTimeExpired dayIndex=\"0\" blockIndex=\"0\" timeStamp=\"1\"/>\r\n",
       TExamRestartInfo::kBlock, 0, 1, 0, 0, true, "", 0},
      {"a block left open on an earlier date: the next day", DatedEarlier(blockOneOpen), TExamRestartInfo::kDay, 1,
       0, 1, 1, true, "", 1},
      {"the day's time ran out: the start goes on with its end",
       blockOneOpen + "<DayTimeExpired dayIndex=\"0\" timeStamp=\"1\"/>\r\n", TExamRestartInfo::kBlock, 0, 2, 0, 0,
       true, "Please wait", 0},
      {"day 1 ended, same day restarts allowed", dayOneEnded, TExamRestartInfo::kDay, 1, -1, -1, 1, true, "", 1},
      {"day 1 ended, same day restart refused", dayOneEndedStrict, TExamRestartInfo::kDay, 1, -1, -1, 1, true,
       "Same day restart not allowed", 0},
      {"day 1 ended on an earlier date", DatedEarlier(dayOneEndedStrict), TExamRestartInfo::kDay, 1, -1, -1, 1, true,
       "", 1},
      // Both date tests read the exam's clock: the scan's and the day start's.
      {"a block left open, the exam's clock two days on: the next day", blockOneOpen, TExamRestartInfo::kDay, 1, 0,
       1, 1, true, "", 1, 2},
      {"day 1 ended, the exam's clock two days on: day 2 starts", dayOneEndedStrict, TExamRestartInfo::kDay, 1, -1,
       -1, 1, true, "", 1, 2},
      {"the exam complete, the end of the session shown",
       dayOneEnded + "<ExamComplete/>\r\n<EndOfSessionDisplay dayIndex=\"1\" timeStamp=\"1\"/>\r\n",
       TExamRestartInfo::kDay, 2, -1, -1, 2, false, "The exam is already complete.", 2},
      {"the exam complete before its end of session", dayOneEnded + "<ExamComplete/>\r\n", TExamRestartInfo::kDay,
       2, -1, -1, 2, false, "The session has ended", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DaysOnClock clock(c.clockDaysOn);
    std::unique_ptr<Harness> h;
    ASSERT_NO_THROW(h = std::make_unique<Harness>(sample, "", c.log, &clock));
    const TExamRestartInfo r = h->Exam().RestartInfo();
    EXPECT_EQ(r.kind, c.kind);
    EXPECT_EQ(r.day, c.day);
    if (c.kind == TExamRestartInfo::kBlock) {
      EXPECT_EQ(r.block, c.block);
      EXPECT_EQ(r.item, c.item);
    }
    if (c.kind != TExamRestartInfo::kNone) {
      EXPECT_EQ(h->Exam().LastDayDone(), c.lastDayDone);
    }
    bool waited = false;
    for (const std::string& url : h->Navigations()) waited |= Has(url, "/driver_resource/html/RestartWait.html");
    EXPECT_EQ(waited, c.waitPage);
    HttpResponse start = h->Nav("command=startexam&day=");
    if (!c.startReply.empty()) {
      EXPECT_TRUE(Has(start.body, c.startReply)) << start.body;
    } else {
      EXPECT_TRUE(h->Exam().IsBlockOpen()) << start.body;
    }
    EXPECT_EQ(h->Exam().DayIndex(), c.dayAfterStart);
  }
}

// The last block of a day ended and the driver stopped on the "Please wait" page, before the
// day-over timer led on to the survey and the end of the session: no DayEnd was written. The
// restart goes on with that end from the same page, and once it is complete the next day starts.
TEST(Restart, AStopInsideTheEndOfADayCompletesThatEnd) {
  SetLogLocale("C");
  const std::string sample = Sample();
  auto endLastBlock = [](Harness& h) {
    h.Nav("command=end_block");
    h.Nav("command=start_break");
    h.Nav("command=openblock");
    h.Nav("command=authenticate&CIN=4321");
    EXPECT_TRUE(Has(h.Nav("command=end_block").body, "Please wait"));
    EXPECT_TRUE(h.dayOverTimer);
  };
  const std::string inDayOneEnd = LogAfter(sample, endLastBlock);
  std::string inDayTwoEnd;
  {
    Harness h(sample, "", LogAfter(sample, EndDayOne));
    ASSERT_EQ(h.Nav("command=startexam&day=2").status, 200);
    h.Nav("command=authenticate&CIN=4321");
    endLastBlock(h);
    inDayTwoEnd = h.LogText();
  }
  struct Case {
    const char* what;
    std::string log;
    const char* day;             // the -d of the command line, the same at every start
    int endedDay;                // the day whose end the restart completes
    const char* nextDay;         // the -d of the start after that end
    std::string nextStartReply;  // a text of that start's answer; empty: the day's first block opens
  };
  const Case cases[] = {
      {"day 1 of 2", inDayOneEnd, "", 0, "2", ""},
      {"day 1 of 2, started with -d 1", inDayOneEnd, "1", 0, "2", ""},
      {"the last day", inDayTwoEnd, "2", 1, "2", kExamAlreadyComplete},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t dayEndsBefore = LogView(c.log).Find("DayEnd").size();
    std::string log;
    {
      StubLauncher launcher;
      Harness h(sample, launcher.BaseUrl(), c.log);
      const TExamRestartInfo r = h.Exam().RestartInfo();
      EXPECT_EQ(r.kind, TExamRestartInfo::kBlock);
      EXPECT_EQ(r.day, c.endedDay);
      EXPECT_EQ(r.block, 2);
      HttpResponse start = h.Nav(std::string("command=startexam&day=") + c.day);
      EXPECT_TRUE(Has(start.body, "Please wait")) << start.body;
      EXPECT_TRUE(h.dayOverTimer);
      EXPECT_EQ(h.Exam().DayIndex(), c.endedDay);
      EXPECT_EQ(h.Log().Find("DayEnd").size(), dayEndsBefore) << "the day ends when its end is shown";
      // No block of the ended day opens again, and the day stays over, whatever the page asks for.
      h.Nav("command=openblock");
      EXPECT_FALSE(h.Exam().IsBlockOpen());
      EXPECT_TRUE(Has(h.Nav("command=end_block").body, "Please wait"));
      // As the day-over timer does.
      HttpResponse end = h.Nav("command=startsurvey");
      EXPECT_TRUE(Has(end.body, "The session has ended")) << end.body;
      LogView view = h.Log();
      std::vector<size_t> dayEnds = view.Find("DayEnd");
      ASSERT_EQ(dayEnds.size(), dayEndsBefore + 1);
      EXPECT_EQ(view.Attr(dayEnds.back(), "dayIndex"), std::to_string(c.endedDay));
      EXPECT_EQ(view.Find("ExamComplete").size(), c.endedDay == 1 ? 1u : 0u);
      std::vector<std::string> paths = launcher.Paths();
      EXPECT_NE(std::find(paths.begin(), paths.end(), "/sessionComplete"), paths.end());
      log = h.LogText();
    }
    Harness h(sample, "", log);
    EXPECT_EQ(h.Exam().LastDayDone(), static_cast<uint32_t>(c.endedDay + 1));
    HttpResponse next = h.Nav(std::string("command=startexam&day=") + c.nextDay);
    if (c.nextStartReply.empty()) {
      EXPECT_TRUE(h.Exam().IsBlockOpen()) << next.body;
      EXPECT_EQ(h.Exam().DayIndex(), c.endedDay + 1);
      EXPECT_EQ(h.Exam().CurrentBlock()->id(), "D2B1");
    } else {
      EXPECT_TRUE(Has(next.body, c.nextStartReply)) << next.body;
    }
  }
}

// A finished exam started again answers that it is complete, whichever day the command line asks
// for, and what the ended exam reports (its score report) is what it reported before.
TEST(Restart, AFinishedExamStaysFinished) {
  SetLogLocale("C");
  const std::string sample = Sample();
  auto scored = [](Harness& h) {
    auto scoring = std::make_unique<TScoringManager>([&h](const std::string& name) { return h.Content().GetText(name); });
    scoring->LoadRules(h.Built());
    h.scoring = scoring.get();
    return scoring;
  };
  std::string log, report;
  {
    Harness h(sample);
    auto scoring = scored(h);
    StartAndUnlock(h);
    AnswerInBlockOne(h);  // M1001 answered A: wrong
    Goto(h, 3);
    h.Status("command=answer_item&id=P1&P1_1=A&P1_2=D");  // right
    EndDayOne(h);
    log = h.LogText();
  }
  {
    Harness h(sample, "", log);
    auto scoring = scored(h);
    ASSERT_EQ(h.Nav("command=startexam&day=2").status, 200);
    h.Nav("command=authenticate&CIN=4321");
    h.Nav("command=end_block");
    h.Nav("command=start_break");
    h.Nav("command=openblock");
    h.Nav("command=authenticate&CIN=4321");
    h.Nav("command=end_block");
    EXPECT_TRUE(Has(h.Nav("command=startsurvey").body, "The session has ended"));
    report = h.Status("command=get_score_rpt").body;
    ASSERT_TRUE(Has(report, "<Block dayNumber=\"1\"  blockNumber=\"1\" numRight=\"1\" total=\"3\"")) << report;
    log = h.LogText();
  }
  for (const char* day : {"", "0", "1", "2", "3"}) {
    SCOPED_TRACE(std::string("-d ") + day);
    StubLauncher launcher;
    Harness h(sample, launcher.BaseUrl(), log);
    auto scoring = scored(h);
    EXPECT_EQ(h.Exam().LastDayDone(), 2u);
    HttpResponse start = h.Nav(std::string("command=startexam&day=") + day);
    EXPECT_TRUE(Has(start.body, kExamAlreadyComplete)) << start.body;
    std::vector<std::string> paths = launcher.Paths();
    EXPECT_NE(std::find(paths.begin(), paths.end(), "/sessionComplete"), paths.end());
    EXPECT_EQ(h.Status("command=get_score_rpt").body, report);
    EXPECT_TRUE(h.Log().Find("DayStart").size() == 2u) << "no day starts again";
  }
}

// The exam's clock at a local date and time.
class WallClockAt final : public IClock {
 public:
  explicit WallClockAt(std::chrono::system_clock::time_point at) : at_(at) {}
  int64_t PerformanceCounter() override { return SystemClock().PerformanceCounter(); }
  int64_t CounterFrequency() override { return SystemClock().CounterFrequency(); }
  uint32_t TickCount() override { return SystemClock().TickCount(); }
  std::chrono::system_clock::time_point WallTime() override { return at_; }

 private:
  std::chrono::system_clock::time_point at_;
};

std::chrono::system_clock::time_point LocalTimeOf(int year, int month, int day, int hour, int minute) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

// A block is continued unless the restart comes more than 24 hours after its day began (the
// date and time of the day's first start together): a day started before midnight and stopped
// after it goes on like any other. The hours are the hours that passed: in a zone with daylight
// saving time, in summer, and across a change of the clocks, when a day has 23 or 25 of them.
TEST(Restart, ABlockLeftOpenContinuesUntil24HoursAfterTheDayBegan) {
  SetLogLocale("C");
  const std::string sample = Sample();
  auto runAt = [&](std::chrono::system_clock::time_point when, const std::string& previous, bool restart) {
    WallClockAt clock(when);
    Harness h(sample, "", previous, &clock);
    StartAndUnlock(h);
    EXPECT_EQ(h.Log().Find("ExamRestart").size(), restart ? 1u : 0u);
    AnswerInBlockOne(h);
    h.Status("command=resetidle");
    return h.LogText();
  };
  struct Case {
    const char* what;
    std::string log;
    std::chrono::system_clock::time_point restart;
    bool continued;
  };
  auto check = [&](const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      WallClockAt clock(c.restart);
      Harness h(sample, "", c.log, &clock);
      const TExamRestartInfo r = h.Exam().RestartInfo();
      EXPECT_EQ(r.kind, c.continued ? TExamRestartInfo::kBlock : TExamRestartInfo::kDay);
      EXPECT_EQ(r.day, c.continued ? 0 : 1);
      ASSERT_EQ(h.Nav("command=startexam&day=").status, 200);
      EXPECT_EQ(h.Exam().DayIndex(), c.continued ? 0 : 1);
      if (c.continued) {
        EXPECT_TRUE(Has(Snapshot(h.Exam()), "label=\"A\" checked=\"true\"")) << Snapshot(h.Exam());
      }
    }
  };

  // Around midnight on days without a change of the clocks: in March without daylight saving
  // time, in July with it.
  for (const auto& [zone, month] : {std::pair<const char*, int>{"UTC0", 3}, {"CET-1CEST,M3.5.0,M10.5.0/3", 7}}) {
    SCOPED_TRACE(zone);
    ZoneFor in(zone);
    auto at = [month = month](int day, int hour, int minute) { return LocalTimeOf(2026, month, day, hour, minute); };
    const std::string startedLate = runAt(at(10, 23, 50), "", false);
    // Began in the morning; started again late in the evening, which writes another DayStart.
    const std::string startedAgainLate = runAt(at(10, 23, 50), runAt(at(10, 9, 0), "", false), true);
    check({
        {"32 minutes later, after midnight", startedLate, at(11, 0, 22), true},
        {"23 hours 59 minutes later", startedLate, at(11, 23, 49), true},
        {"24 hours 1 minute later", startedLate, at(11, 23, 51), false},
        {"a day begun at 09:00 and started again at 23:50, the next day at 09:30", startedAgainLate, at(11, 9, 30),
         false},
        {"the same, the next day at 08:30", startedAgainLate, at(11, 8, 30), true},
    });
  }

  // Across the changes of 2026 in central Europe: 29 March has 23 hours, 25 October 25.
  ZoneFor in("CET-1CEST,M3.5.0,M10.5.0/3");
  const std::string beforeSpring = runAt(LocalTimeOf(2026, 3, 28, 23, 50), "", false);
  const std::string beforeAutumn = runAt(LocalTimeOf(2026, 10, 24, 23, 50), "", false);
  check({
      {"spring: 23 hours 59 minutes later, at 00:49 two days on", beforeSpring, LocalTimeOf(2026, 3, 30, 0, 49), true},
      {"spring: 24 hours 1 minute later, at 00:51 two days on", beforeSpring, LocalTimeOf(2026, 3, 30, 0, 51), false},
      {"autumn: 23 hours 59 minutes later, at 22:49 the next day", beforeAutumn, LocalTimeOf(2026, 10, 25, 22, 49),
       true},
      {"autumn: 24 hours 1 minute later, at 22:51 the next day", beforeAutumn, LocalTimeOf(2026, 10, 25, 22, 51),
       false},
  });
}

// A day begun late in the evening and started again after midnight (which writes a DayStart of the
// next date) goes on until 24 hours after it began; a start later than that begins the next day,
// also where a second start of a day on one date is refused: the day is measured from when it
// began, not from the date of its later start.
TEST(Restart, TwentyFourHoursAfterADayBeganTheNextDayStarts) {
  SetLogLocale("C");
  const std::string sample = Sample();
  const std::string strict =
      Tweak(sample, "<AllowSameDayRestart value=\"true\"/>", "<AllowSameDayRestart value=\"false\"/>");
  for (const std::string* definition : {&sample, &strict}) {
    SCOPED_TRACE(definition == &strict ? "same-day restarts refused" : "same-day restarts allowed");
    auto runAt = [&](std::chrono::system_clock::time_point when, const std::string& previous) {
      WallClockAt clock(when);
      Harness h(*definition, "", previous, &clock);
      StartAndUnlock(h);
      AnswerInBlockOne(h);
      h.Status("command=resetidle");
      return h.LogText();
    };
    for (const auto& [zone, month] : {std::pair<const char*, int>{"UTC0", 3}, {"CET-1CEST,M3.5.0,M10.5.0/3", 7}}) {
      SCOPED_TRACE(zone);
      ZoneFor in(zone);
      auto at = [month = month](int day, int hour, int minute) { return LocalTimeOf(2026, month, day, hour, minute); };
      const std::string startedAgain = runAt(at(11, 0, 10), runAt(at(10, 23, 51), ""));
      struct Case {
        const char* what;
        std::chrono::system_clock::time_point when;
        const char* day;  // the -d of the start
        int dayIndex;     // the day that goes on
      };
      const Case cases[] = {
          {"23 hours 54 minutes after the day began", at(11, 23, 45), "", 0},
          {"23 hours 54 minutes after the day began, -d 1", at(11, 23, 45), "1", 0},
          {"24 hours 4 minutes after the day began, before midnight", at(11, 23, 55), "", 1},
          {"24 hours 4 minutes after the day began, before midnight, -d 2", at(11, 23, 55), "2", 1},
          {"after midnight", at(12, 0, 5), "2", 1},
      };
      for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WallClockAt clock(c.when);
        Harness h(*definition, "", startedAgain, &clock);
        const HttpResponse start = h.Nav(std::string("command=startexam&day=") + c.day);
        ASSERT_TRUE(h.Exam().IsBlockOpen()) << start.body;
        EXPECT_EQ(h.Exam().DayIndex(), c.dayIndex);
        EXPECT_EQ(Has(Snapshot(h.Exam()), "label=\"A\" checked=\"true\""), c.dayIndex == 0) << Snapshot(h.Exam());
      }
    }
  }
}

// The day timer runs out (the real timer, on the main context) and the run stops right after its
// DayTimeExpired, before the "Please wait" page's timer led on to the day's end.
std::string RunOutOfDayTime(Harness& h) {
  const size_t before = h.Log().Find("DayTimeExpired").size();
  h.Exam().Timers().SetDayRemaining(300);
  EXPECT_TRUE(h.RunUntil([&] { return h.Log().Find("DayTimeExpired").size() > before; })) << h.LogText();
  return h.LogText();
}

std::unique_ptr<TScoringManager> Scored(Harness& h) {
  auto scoring = std::make_unique<TScoringManager>([&h](const std::string& name) { return h.Content().GetText(name); });
  scoring->LoadRules(h.Built());
  h.scoring = scoring.get();
  return scoring;
}

// Day 2 started on a log whose day 1 ended, with the work of the candidate in its first block.
void StartDayTwo(Harness& h) {
  ASSERT_EQ(h.Nav("command=startexam&day=2").status, 200);
  h.Nav("command=authenticate&CIN=4321");
  h.Status("command=page_loaded");
  h.Status("command=answer_item&medley=M1005&id=P1&P1=B");  // right
}

// A stop right after a DayTimeExpired: the start goes on with that day's end as the candidate
// would have met it ("Please wait", then the end of the session with DayEnd, ExamComplete on the
// last day and the launcher told), never with the day again, and the next start goes on to the
// next day. The work of the block the time cut short counts as it did on the end the candidate
// would have seen.
TEST(Restart, ADayWhoseTimeRanOutEndsAsTheCandidateWouldHaveMetIt) {
  SetLogLocale("C");
  const std::string sample = Sample();
  const std::string dayOneEnded = LogAfter(sample, EndDayOne);
  const std::string dayOneRanOut = [&] {
    Harness h(sample);
    StartAndUnlock(h);
    AnswerInBlockOne(h);
    return RunOutOfDayTime(h);
  }();
  std::string dayTwoRanOut, uninterruptedReport;
  {
    Harness h(sample, "", dayOneEnded);
    auto scoring = Scored(h);
    StartDayTwo(h);
    dayTwoRanOut = RunOutOfDayTime(h);
    // What the candidate met without the stop.
    EXPECT_TRUE(Has(h.Nav("command=dayexpired").body, "Please wait"));
    EXPECT_TRUE(Has(h.Nav("command=startsurvey").body, "The session has ended"));
    uninterruptedReport = h.Status("command=get_score_rpt").body;
    ASSERT_TRUE(Has(uninterruptedReport, "<Block dayNumber=\"2\"  blockNumber=\"1\" numRight=\"1\"")) << uninterruptedReport;
  }
  // Both days ran out as a driver that started the next day without ending the first one left
  // them: no DayEnd between the two expiries.
  std::string bothRanOut;
  {
    const std::string dayEnd = "<DayEnd dayIndex=\"0\" blockCount=\"2\" date=\"" + GetDateText() + "\"/>\r\n";
    Harness h(sample, "", dayOneRanOut + dayEnd);
    auto scoring = Scored(h);
    StartDayTwo(h);
    bothRanOut = Tweak(RunOutOfDayTime(h), dayEnd, "");
  }
  struct Case {
    const char* what;
    std::string log;
    const char* day;  // the day the start page asks for
    int endedDay;
  };
  const Case cases[] = {
      {"day 1 of 2", dayOneRanOut, "", 0},
      {"day 1 of 2, day 1 asked for", dayOneRanOut, "1", 0},
      {"day 2 of 2", dayTwoRanOut, "2", 1},
      {"day 2 of 2, no day asked for", dayTwoRanOut, "", 1},
      {"both days, without a DayEnd between them", bothRanOut, "2", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const LogView previous(c.log);
    ASSERT_EQ(previous.Name(previous.records.size() - 1), "DayTimeExpired");
    const size_t dayEndsBefore = previous.Find("DayEnd").size();
    const size_t recordsBefore = previous.records.size();
    std::string log;
    {
      StubLauncher launcher;
      Harness h(sample, launcher.BaseUrl(), c.log);
      auto scoring = Scored(h);
      const TExamRestartInfo r = h.Exam().RestartInfo();
      EXPECT_EQ(r.kind, TExamRestartInfo::kBlock);
      EXPECT_EQ(r.day, c.endedDay);
      EXPECT_EQ(r.block, 2);
      EXPECT_EQ(h.Exam().LastDayDone(), static_cast<uint32_t>(c.endedDay));
      HttpResponse start = h.Nav(std::string("command=startexam&day=") + c.day);
      EXPECT_TRUE(Has(start.body, "Please wait")) << start.body;
      EXPECT_TRUE(h.dayOverTimer);
      EXPECT_EQ(h.Exam().DayIndex(), c.endedDay);
      EXPECT_FALSE(h.Exam().Timers().IsDayEnabled());
      h.Nav("command=openblock");
      EXPECT_FALSE(h.Exam().IsBlockOpen());
      // As the day-over timer does.
      EXPECT_TRUE(Has(h.Nav("command=startsurvey").body, "The session has ended"));
      LogView view = h.Log();
      for (size_t i = recordsBefore; i < view.records.size(); ++i) {
        EXPECT_NE(view.Name(i), "DayStart") << "the day is never given back";
        EXPECT_FALSE(view.Name(i) == "ExamBlock" && view.Attr(i, "cmd") == "open") << "no block of the day opens";
      }
      std::vector<size_t> dayEnds = view.Find("DayEnd");
      ASSERT_EQ(dayEnds.size(), dayEndsBefore + 1);
      EXPECT_EQ(view.Attr(dayEnds.back(), "dayIndex"), std::to_string(c.endedDay));
      EXPECT_EQ(view.Find("ExamComplete").size(), c.endedDay == 1 ? 1u : 0u);
      EXPECT_FALSE(view.Find("EndOfSessionDisplay").empty());
      std::vector<std::string> paths = launcher.Paths();
      EXPECT_NE(std::find(paths.begin(), paths.end(), "/sessionComplete"), paths.end());
      if (c.endedDay == 1) {
        const std::string report = h.Status("command=get_score_rpt").body;
        if (c.log == dayTwoRanOut) {
          EXPECT_EQ(report, uninterruptedReport);
        } else {
          EXPECT_TRUE(Has(report, "<Block dayNumber=\"2\"  blockNumber=\"1\" numRight=\"1\"")) << report;
        }
      }
      log = h.LogText();
    }
    Harness h(sample, "", log);
    EXPECT_EQ(h.Exam().LastDayDone(), static_cast<uint32_t>(c.endedDay + 1));
    HttpResponse next = h.Nav("command=startexam&day=2");
    if (c.endedDay == 0) {
      ASSERT_TRUE(h.Exam().IsBlockOpen()) << next.body;
      EXPECT_EQ(h.Exam().DayIndex(), 1);
      EXPECT_EQ(h.Exam().CurrentBlock()->id(), "D2B1");
    } else {
      EXPECT_TRUE(Has(next.body, kExamAlreadyComplete)) << next.body;
    }
  }
}

// The block timer runs out (the real timer, on the main context) and the run stops right after its
// BlockTimeExpired, before the candidate ended the block.
std::string RunOutOfBlockTime(Harness& h) {
  const size_t before = h.Log().Find("BlockTimeExpired").size();
  h.Exam().Timers().SetBlockRemaining(300);
  EXPECT_TRUE(h.RunUntil([&] { return h.Log().Find("BlockTimeExpired").size() > before; })) << h.LogText();
  return h.LogText();
}

// A stop right after a block's time ran out, before the candidate ended it: the start ends that
// block as the candidate would have (its end record with its scores, where the candidate stood)
// and goes on with the next block, or with the day's end after its last block. The score report
// at the exam's end is the report of the run without the stop, on the first day and on a later
// one.
TEST(Restart, ABlockWhoseTimeRanOutIsEndedWithItsWork) {
  SetLogLocale("C");
  const std::string sample = Sample();
  const size_t dayTwo = sample.find("<Day number=\"2\"");
  const size_t dayTwoEnd = sample.find("</Day>", dayTwo) + 6;
  // One day, its second block timed as well.
  const std::string oneDay =
      Tweak(sample.substr(0, dayTwo) + sample.substr(dayTwoEnd), "time=\"900\"", "time=\"900\" istimed=\"true\"");
  const std::string dayOneEnded = LogAfter(sample, EndDayOne);
  using Steps = std::vector<std::string>;  // navigations, in order
  struct Case {
    const char* what;
    const std::string& definition;
    const std::string& previous;  // the log the run starts on
    const char* day;              // the -d of each start
    std::function<void(Harness&)> work;  // after the block's first page loaded
    std::string ranOutId;
    Steps uninterrupted;  // after the expiry, up to the end of the exam
    Steps restarted;      // after the restart's start, up to the end of the exam
    const char* restartPage;  // a text of the restart's start page
  };
  const std::string none;
  const Steps lastBlockEnds = {"command=authenticate&CIN=4321", "command=end_block", "command=startsurvey"};
  const Case cases[] = {
      {"day 1, its first block", oneDay, none, "",
       [](Harness& h) {
         Goto(h, 3);
         h.Status("command=answer_item&id=P1&P1_1=A&P1_2=D");  // right
         Goto(h, 2);
       },
       "D1B1", {"command=end_block", "command=openblock", "command=authenticate&CIN=4321", "command=end_block",
                "command=startsurvey"},
       lastBlockEnds, "authenticate"},
      {"day 1, its last block", oneDay, none, "",
       [](Harness& h) {
         Goto(h, 3);
         h.Status("command=answer_item&id=P1&P1_1=A&P1_2=D");
         h.Nav("command=end_block");
         h.Nav("command=openblock");
         h.Nav("command=authenticate&CIN=4321");
         h.Status("command=page_loaded");
       },
       "D1B2", {"command=end_block", "command=startsurvey"}, {"command=startsurvey"}, "Please wait"},
      {"day 2, its first block", sample, dayOneEnded, "2",
       [](Harness& h) { h.Status("command=answer_item&medley=M1005&id=P1&P1=B"); },  // right
       "D2B1", {"command=end_block", "command=openblock", "command=authenticate&CIN=4321", "command=end_block",
                "command=startsurvey"},
       lastBlockEnds, "authenticate"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string ranOut, uninterruptedReport;
    {
      Harness h(c.definition, "", c.previous);
      auto scoring = Scored(h);
      ASSERT_EQ(h.Nav(std::string("command=startexam&day=") + c.day).status, 200);
      h.Nav("command=authenticate&CIN=4321");
      h.Status("command=page_loaded");
      c.work(h);
      ASSERT_EQ(h.Exam().CurrentBlock()->id(), c.ranOutId);
      ranOut = RunOutOfBlockTime(h);
      for (const std::string& step : c.uninterrupted) h.Nav(step);
      uninterruptedReport = h.Status("command=get_score_rpt").body;
      ASSERT_TRUE(Has(uninterruptedReport, "<ScoreReport percentCorrect=")) << uninterruptedReport;
    }
    Harness h(c.definition, "", ranOut);
    auto scoring = Scored(h);
    const size_t recordsBefore = LogView(ranOut).records.size();
    const HttpResponse start = h.Nav(std::string("command=startexam&day=") + c.day);
    EXPECT_TRUE(Has(start.body, c.restartPage)) << start.body;
    LogView view = h.Log();
    std::vector<size_t> ends;
    for (size_t i = recordsBefore; i < view.records.size(); ++i)
      if (view.Name(i) == "ExamBlock" && view.Attr(i, "cmd") == "end") ends.push_back(i);
    ASSERT_EQ(ends.size(), 1u) << h.LogText().substr(h.LogText().rfind("<StartExam/>"));
    EXPECT_EQ(view.Attr(ends[0], "id"), c.ranOutId);
    if (c.ranOutId != "D1B2") EXPECT_EQ(view.Attr(ends[0], "numRight"), "1");
    for (const std::string& step : c.restarted) h.Nav(step);
    EXPECT_EQ(h.Status("command=get_score_rpt").body, uninterruptedReport);
    EXPECT_EQ(h.Log().Find("BlockTimeExpired").size(), 1u);
  }
}

// The timers a restart puts back are those of the latest record that carries them, whatever its
// kind: what the log records as used after the last status record (up to a proctor's shutdown)
// is not given back. A restart's own DayStart, which carries the day's whole allowance before the
// block puts back what was left, is never taken.
TEST(Restart, TheTimersComeFromTheLatestRecordThatCarriesThem) {
  SetLogLocale("C");
  const std::string sample = Sample();
  constexpr uint32_t kBlockAtStatus = 654321, kDayAtStatus = 5432100;
  constexpr uint32_t kBlockLater = 632000, kDayLater = 5410000;
  // Break time taken before the stop (the sample's day 1 allows 1800 s): the restart charges it once.
  constexpr uint32_t kBreakUsed = 123000, kBreakAllowed = 1800000;
  auto atStatus = [&](Harness& h) {
    h.Exam().Timers().SetBlockRemaining(kBlockAtStatus);
    h.Exam().Timers().SetDayRemaining(kDayAtStatus);
    h.Exam().Timers().SetBreakElapsed(kBreakUsed);
    h.Status("command=resetidle");
  };
  auto later = [&](Harness& h) {
    h.Exam().Timers().SetBlockRemaining(kBlockLater);
    h.Exam().Timers().SetDayRemaining(kDayLater);
  };
  const std::string statusLast = LogAfter(sample, atStatus);
  // Started again on that log and stopped right after the day's DayStart.
  std::string stoppedAfterDayStart;
  {
    Harness h(sample, "", statusLast);
    ASSERT_EQ(h.Nav("command=startexam&day=").status, 200);
    const std::string log = h.LogText();
    const size_t dayStart = log.rfind("<DayStart ");
    ASSERT_NE(dayStart, std::string::npos);
    stoppedAfterDayStart = log.substr(0, log.find("\r\n", dayStart) + 2);
  }
  struct Case {
    const char* what;
    std::string log;
    uint32_t block, day;
  };
  const Case cases[] = {
      {"the last status record", statusLast, kBlockAtStatus, kDayAtStatus},
      {"a proctor's shutdown after it", LogAfter(sample, [&](Harness& h) {
         atStatus(h);
         later(h);
         h.Exam().LogRecord(ProctorShutdownRecord(h.Exam().GetPositionAttributes()));
       }), kBlockLater, kDayLater},
      {"a navigation after it", LogAfter(sample, [&](Harness& h) {
         atStatus(h);
         later(h);
         h.Nav("command=gotoitem&num=2");
       }), kBlockLater, kDayLater},
      {"a restart stopped after its DayStart", stoppedAfterDayStart, kBlockAtStatus, kDayAtStatus},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Harness h(sample, "", c.log);
    const TExamRestartInfo r = h.Exam().RestartInfo();
    ASSERT_EQ(r.kind, TExamRestartInfo::kBlock);
    EXPECT_EQ(r.blockRemaining, c.block);
    EXPECT_EQ(r.dayRemaining, c.day);
    EXPECT_EQ(r.breakElapsed, static_cast<int32_t>(kBreakUsed));
    EXPECT_EQ(r.breakAllowance, static_cast<int32_t>(kBreakAllowed));
    ASSERT_EQ(h.Nav("command=startexam&day=").status, 200);
    h.Nav("command=authenticate&CIN=4321");
    h.Status("command=page_loaded");
    // Read at once: the timers have run for no more than a tick or two since.
    EXPECT_NEAR(h.Exam().Timers().BlockTimeRemaining(), c.block, 2000.0);
    EXPECT_NEAR(h.Exam().Timers().DayTimeRemaining(), c.day, 2000.0);
    EXPECT_NEAR(h.Exam().Timers().GetBreakTimeRemaining(), kBreakAllowed - kBreakUsed, 2000.0);
  }
}

// The walk for the times ends at the DayStart that began the restart day: with no record of that
// day carrying times after it, the day has its whole allowance (day 2 of the sample: 5400 s and
// 900 s of break), never what the day before had left.
TEST(Restart, ADayStartedWithNoTimesRecordedSinceHasItsWholeAllowance) {
  SetLogLocale("C");
  const std::string sample = Sample();
  const std::string dayOneEnded = LogAfter(sample, [](Harness& h) {
    h.Exam().Timers().SetDayRemaining(4321000);
    h.Exam().Timers().SetBreakElapsed(99000);
    EndDayOne(h);
  });
  std::string dayTwoOpened;
  {
    Harness h(sample, "", dayOneEnded);
    ASSERT_EQ(h.Nav("command=startexam&day=2").status, 200);
    dayTwoOpened = h.LogText();
  }
  // The day's first block opened and nothing since: its open record without the times.
  const size_t open = dayTwoOpened.rfind("<ExamBlock cmd=\"open\"");
  ASSERT_NE(open, std::string::npos);
  ASSERT_EQ(dayTwoOpened.find("\r\n", open) + 2, dayTwoOpened.size()) << dayTwoOpened.substr(open);
  std::string noTimes = dayTwoOpened;
  for (const char* name : {"blockTimeRemaining", "dayTimeRemaining", "breakTimeElapsed", "breakTimeRemaining"}) {
    const size_t at = noTimes.find(std::string(" ") + name + "=\"", open);
    if (at == std::string::npos) continue;
    noTimes.erase(at, noTimes.find('"', at + std::strlen(name) + 3) + 1 - at);
  }
  ASSERT_EQ(noTimes.find("TimeRemaining", open), std::string::npos) << noTimes.substr(open);
  Harness h(sample, "", noTimes);
  const TExamRestartInfo r = h.Exam().RestartInfo();
  ASSERT_EQ(r.kind, TExamRestartInfo::kBlock);
  EXPECT_EQ(r.day, 1);
  EXPECT_EQ(r.block, 0);
  EXPECT_EQ(r.dayRemaining, (5400u + 900u) * 1000u);
  EXPECT_EQ(r.breakAllowance, 900000);
  EXPECT_EQ(r.breakElapsed, 0);
}

TEST(Restart, TheTimeARunningApplicationUsedIsChargedToTheBlockAndTheDay) {
  SetLogLocale("C");
  const std::string log = LogAfter(Sample(), [](Harness& h) {
    h.Exam().Timers().SetDayRemaining(3000000);
    h.Status("command=resetidle");
  });
  // Rewritten as the record of an application's turn: the block timer stood at 600000 before the
  // launch and the application has run for the time of the case.
  // An application that ran longer than its block had left charges the day only what the block had,
  // as at a run's end in its block.
  struct Case {
    const char* elapsed;
    uint32_t block, day;
  };
  const Case cases[] = {{"120000", 480000u, 3000000u - 120000u}, {"700000", 0u, 3000000u - 600000u}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.elapsed);
    std::string withApp = log;
    size_t at = withApp.rfind(" blockTimeRemaining=\"");
    ASSERT_NE(at, std::string::npos);
    withApp.erase(at, withApp.find('"', at + 21) + 1 - at);
    withApp = WithLastStatus(withApp, std::string(" appElapsedTime=\"") + c.elapsed +
                                          "\" blockTimeRemainingBeforeLaunch=\"600000\"");
    Harness h(Sample(), "", withApp);
    const TExamRestartInfo& r = h.Exam().RestartInfo();
    EXPECT_EQ(r.blockRemaining, c.block);
    EXPECT_EQ(r.dayRemaining, c.day);
  }
}

TEST(Restart, ALogThatDoesNotParseStopsTheBuild) {
  std::string log = LogAfter(Sample(), AnswerInBlockOne) + "<StatusCommand name=\"x\"><b></StatusCommand>\r\n";
  try {
    Harness h(Sample(), "", log);
    ADD_FAILURE() << "built";
  } catch (const std::runtime_error& e) {
    EXPECT_TRUE(Has(e.what(), "Unable to parse the log file.")) << e.what();
  }
}

// The day start's index, as every number of a record, is read as a whole decimal number.
TEST(Restart, ANumberOfARecordIsAWholeDecimalNumberAndNothingElse) {
  const std::string log = LogAfter(Sample(), AnswerInBlockOne);
  const size_t dayStart = log.rfind("<DayStart ");
  const std::string day = " dayIndex=\"0\"";
  const size_t at = log.find(day, dayStart);
  ASSERT_NE(dayStart, std::string::npos);
  ASSERT_LT(at, log.find('>', dayStart));
  auto withDay = [&](const std::string& value) {
    return std::string(log).replace(at, day.size(), " dayIndex=\"" + value + "\"");
  };
  for (const char* bad : {"", "x", "1x", " 0", "0 ", "+-0", "--0", "0x0", "99999999999999999999"}) {
    try {
      Harness h(Sample(), "", withDay(bad));
      ADD_FAILURE() << "built with dayIndex \"" << bad << "\"";
    } catch (const std::runtime_error& e) {
      EXPECT_TRUE(Has(e.what(), "'" + std::string(bad) + "' is not a valid integer value (DayStart dayIndex)"))
          << e.what();
    }
  }
  for (const char* good : {"+0", "-0", "00"}) {
    Harness h(Sample(), "", withDay(good));
    StartAndUnlock(h);
    EXPECT_EQ(h.Exam().DayIndex(), 0) << good;
  }
}

TEST(Restart, ALogEndingOnTheBlockEndPageRestarts) {
  // Past the last item a status record carries the item index with page 0; a log written before
  // it did carries no page index at all, and that reads as 0.
  const std::string log = LogAfter(Sample(), [](Harness& h) {
    Goto(h, 2);
    h.Status("command=answer_item&medley=M1001&id=P1&P1=C");
    for (int i = 0; i < 12 && !h.Exam().CurrentBlock()->PastEnd(); ++i) h.Nav("command=next");
    ASSERT_TRUE(h.Exam().CurrentBlock()->PastEnd());
    h.Status("command=resetidle");
    h.Status("command=timing");
  });
  const size_t last = log.rfind("<StatusCommand name=\"resetidle\"");
  ASSERT_NE(last, std::string::npos);
  const std::string page = "  subitemIndex=\"0\"  timeStamp";
  ASSERT_NE(log.find(page, last), std::string::npos) << log.substr(last);
  std::string older = log;
  older.replace(older.find(page, last), page.size(), "  timeStamp");
  for (const std::string& text : {log, older}) {
    Harness h(Sample(), "", text);
    EXPECT_TRUE(h.Errors().empty()) << h.Errors().front();
    ASSERT_EQ(h.Nav("command=startexam&day=").status, 200);
    EXPECT_TRUE(Has(Snapshot(h.Exam()), "M1001 page 0 markup [] <MCQItemAnswers medleyId=\"M1001\">"));
    EXPECT_TRUE(Has(Snapshot(h.Exam()), "label=\"C\" checked=\"true\"")) << Snapshot(h.Exam());
  }
}

TEST(Restart, EveryFreeTextAnswerComesBackByteForByte) {
  auto answerOf = [](TExam& e) {
    ExamGuard hold(e.Lock());
    TBasicItem* item = e.FindItem("M1004", e.CurrentBlock());
    auto* text = item ? dynamic_cast<const TFreeTextAnswer*>(item->pageBlocks().Items(0).answer()) : nullptr;
    return text ? text->text() : std::string("<no free-text answer>");
  };
  for (const std::string& v : HostileValues()) {
    SCOPED_TRACE(PercentEncode(v));
    const std::string log = LogAfter(Sample(), [&](Harness& h) {
      Goto(h, 5);
      h.Status("command=answer_item&medley=M1004&id=P1&P1=" + Enc(v));
      EXPECT_EQ(answerOf(h.Exam()), v);
    });
    Harness h(Sample(), "", log);
    ASSERT_EQ(h.Nav("command=startexam&day=").status, 200);
    EXPECT_EQ(answerOf(h.Exam()), v);
  }
}

// Drivers before 1.0.0.2 wrote a control character of a value as U+E000 and a letter, and U+E000
// itself doubled: their records are read so (a control character then counts as U+FFFD); later
// drivers' records keep U+E000 as it was sent.
TEST(Restart, RecordsOfEarlierDriversHaveTheirControlMarksRead) {
  const std::string sent = "a\xEE\x80\x80" "Ab \xEE\x80\x80\xEE\x80\x80 \xEE\x80\x80";
  const std::string log = LogAfter(Sample(), [&](Harness& h) {
    Goto(h, 5);
    h.Status("command=answer_item&medley=M1004&id=P1&P1=" + Enc(sent));
  });
  ASSERT_TRUE(Has(log, "driverVersion=\"1.0.0.2\"")) << log;
  struct Case { const char* version; std::string back; };
  const Case cases[] = {
      {"1.0.0.2", sent},
      {"1.3", sent},  // no version of this driver: read as written
      {"1.0.0.1", "a\xEF\xBF\xBD" "b \xEE\x80\x80 \xEE\x80\x80"},
      {"0.9.7.12", "a\xEF\xBF\xBD" "b \xEE\x80\x80 \xEE\x80\x80"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    std::string earlier = log;
    ReplaceAll(earlier, "driverVersion=\"1.0.0.2\"", std::string("driverVersion=\"") + c.version + "\"", false);
    Harness h(Sample(), "", earlier);
    ASSERT_EQ(h.Nav("command=startexam&day=").status, 200);
    ExamGuard hold(h.Exam().Lock());
    TBasicItem* item = h.Exam().FindItem("M1004", h.Exam().CurrentBlock());
    ASSERT_NE(item, nullptr);
    auto* text = dynamic_cast<const TFreeTextAnswer*>(item->pageBlocks().Items(0).answer());
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text(), c.back);
  }
}

// A power cut while a record was being written leaves any prefix of its line on the disk: the
// restart continues from the records before it, or with it once its line is whole. Cut through the
// last two records, an answer's status record (which the restart replays) and its answer record:
// the answer comes back only with its answer record whole, as it was acknowledged only then.
TEST(Restart, ALogCutAnywhereInItsLastRecordRestarts) {
  const std::string value = "say \"hi\" <b>&amp;]]>\t\x7F\x01\r\ncaf\xC3\xA9";
  std::string log, before, after;
  {
    Harness h(Sample());
    StartAndUnlock(h);
    Goto(h, 5);
    h.Status("command=answer_item&medley=M1004&id=P1&P1=first");
    h.Status("command=mark");
    before = Snapshot(h.Exam());
    h.Status("command=answer_item&medley=M1004&id=P1&P1=" + Enc(value));
    after = Snapshot(h.Exam());
    log = h.LogText();
  }
  ASSERT_NE(before, after);
  // The answer's status record, which the restart replays, and the answer record after it.
  const size_t last = log.rfind("<StatusCommand name=\"answer_item\"");
  ASSERT_NE(last, std::string::npos);
  const size_t status = log.find("\r\n", last) + 2 - last;
  ASSERT_EQ(log.compare(last + status, 11, "<ItemAnswer"), 0);
  ASSERT_EQ(log.find("\r\n", last + status) + 2, log.size()) << log.substr(last);
  const std::string head = log.substr(0, last), tail = log.substr(last);
  for (size_t cut = 0; cut <= tail.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut) + " of " + std::to_string(tail.size()));
    Harness h(Sample(), "", head + tail.substr(0, cut));
    ASSERT_TRUE(h.Errors().empty()) << h.Errors().front();
    ASSERT_EQ(h.Nav("command=startexam&day=").status, 200);
    ASSERT_EQ(Snapshot(h.Exam()), cut == tail.size() ? after : before);
    ASSERT_TRUE(h.Log().Parses());
  }
}

TEST(Restart, WorkSurvivesTwoRestartsOfTheSameDay) {
  std::string log = LogAfter(Sample(), [](Harness& h) {
    Goto(h, 2);
    h.Status("command=answer_item&medley=M1001&id=P1&P1=A");
  });
  std::string before;
  {
    Harness h(Sample(), "", log);
    h.Nav("command=startexam&day=");
    h.Nav("command=authenticate&CIN=4321");
    h.Status("command=page_loaded");
    Goto(h, 3);
    h.Status("command=answer_item&id=P1&P1_1=B&P1_2=E");
    h.Status("command=mark");
    before = Snapshot(h.Exam());
    log = h.LogText();
  }
  Harness h(Sample(), "", log);
  h.Nav("command=startexam&day=");
  EXPECT_EQ(Snapshot(h.Exam()), before);
  EXPECT_TRUE(Has(before, "label=\"A\" checked=\"true\"")) << before;
  EXPECT_TRUE(Has(before, "label=\"E\" checked=\"true\"")) << before;
  EXPECT_EQ(h.Log().Find("DayStart").size(), 3u);
}

TEST(Restart, TheScoresOfEndedBlocksComeBack) {
  const std::string log = LogAfter(Sample(), [](Harness& h) {
    h.Exam().CurrentBlock()->SetNumRight(3);  // as the scoring would have counted
    h.Exam().CurrentBlock()->SetNumWrong(2);
    h.Nav("command=end_block");
  });
  Harness h(Sample(), "", log);
  const TExamBlock& block = *h.Exam().Days().Items(0).Block(0);
  EXPECT_EQ(block.numRight(), 3);
  EXPECT_EQ(block.numWrong(), 2);
}

TEST(Restart, ACaseSimulationRunningAtTheCrashIsRecovered) {
  // A second launch refused while the case ran leaves the first still running at the crash.
  for (const bool refusedSecond : {false, true}) {
    SCOPED_TRACE(refusedSecond ? "with a refused second launch" : "one launch");
    // Day 2's second block holds the case item; the run that reaches it starts day 2 after day 1.
    std::string log = LogAfter(Sample(), EndDayOne);
    {
      Harness h(Sample(), "", log);
      ASSERT_EQ(h.Nav("command=startexam&day=2").status, 200);
      h.Nav("command=authenticate&CIN=4321");
      h.Nav("command=end_block");
      h.Nav("command=start_break");
      h.Nav("command=openblock");
      h.Nav("command=authenticate&CIN=4321");
      ASSERT_EQ(h.Exam().CurrentBlock()->id(), "D2B2");
      h.Status("command=item_content");
      // The launch's first record, written before the program starts; the driver stopped while it ran.
      h.Exam().LogRecord(AppLaunchAttemptRecord("ORBITA", h.Exam().GetPositionAttributes()));
      if (refusedSecond) h.Exam().LogRecord(AppLaunchRefusedRecord("ORBITA", h.Exam().GetPositionAttributes()));
      log = h.LogText();
    }
    Harness h(Sample(), "", log);
    const TExamRestartInfo& r = h.Exam().RestartInfo();
    EXPECT_EQ(r.kind, TExamRestartInfo::kBlock);
    EXPECT_EQ(r.day, 1);
    EXPECT_EQ(r.block, 1);
    EXPECT_EQ(r.item, 0);
    TExamBlock& block = *h.Exam().Days().Items(1).Block(1);
    ASSERT_TRUE(block.itemsBuilt());
    EXPECT_EQ(block.ItemList().Items(0).launchCount(), 1);
    LogView view = h.Log();
    std::vector<size_t> recovered = view.Find("AppCrashRecovery");
    ASSERT_EQ(recovered.size(), 1u);
    EXPECT_EQ(view.Attr(recovered[0], "name"), "ORBITA");
    EXPECT_EQ(view.Attr(recovered[0], "itemIndex"), "0");
    EXPECT_EQ(view.Attr(recovered[0], "subitemIndex"), "0");
    EXPECT_NE(view.Attr(recovered[0], "timeStamp"), "<missing>");
    EXPECT_NE(FindChild(view.records[recovered[0]], "ItemLog"), nullptr);
  }
}

}  // namespace
}  // namespace zul::test
