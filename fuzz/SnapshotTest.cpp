// The request target's reset: the sample exam built and started once, then put back to that start
// after each input (the exam's snapshot and its log's length). An input must meet the same exam
// whatever the inputs before it did, or what the target finds cannot be replayed.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "DriverHost.h"

namespace zul::fuzz {
namespace {

// Requests that show what the candidate's commands change: where the candidate is, every item's
// answers, marks, notes, highlights and strike-outs, the block, the timers, the lock, and what the
// next commands do with all that. The item commands are status requests; a navigate request of
// their name is only recorded.
const std::vector<std::string> kProbe = {
    "/status?command=item_review_xml",
    "/status?command=block_status",
    "/status?command=get_block_map",
    "/status?command=get_overview",
    "/status?command=timing",
    "/status?command=get_highlight",
    "/status?command=item_content",
    "/navigate?command=gotoitem&num=2",
    "/status?command=get_highlight",
    "/status?command=item_content",
    "/status?command=answer_item&medley=M1001&id=P1&P1=B",
    "/status?command=mark&medleyId=M1001&compId=P1",
    "/status?command=annotate&mode=false&annotation=probe&medleyId=M1001&compId=P1",
    "/status?command=item_review_xml",
    "/navigate?command=next",
    "/status?command=item_content",
    "/navigate?command=gotoitem&num=3",
    "/status?command=item_content",
    "/status?command=item_review",
    "/navigate?command=end_block",
    "/navigate?command=openblock",
    "/status?command=item_review_xml",
    "/status?command=item_content",
    "/navigate?command=endexam",
};

// What inputs do to the exam: answers, marks, notes, highlights and strike-outs, moves, the
// review, the end of a block and of the day, breaks and the lock, the timers, an application's
// page, the annotate mode, the show-answer feature, the error page, the next day, the end of the
// session and the exit timer, and requests that make no sense.
const std::vector<std::vector<std::string>> kInputs = {
    {"/navigate?command=gotoitem&num=2", "/status?command=answer_item&medley=M1001&id=P1&P1=A",
     "/status?command=mark&medleyId=M1001&compId=P1",
     "/status?command=annotate&mode=true&annotation=note&medleyId=M1001&compId=P1",
     "/status?command=highlight&data=say%20hi", "/status?command=strikeout&data=A"},
    {"/navigate?command=gotoitem&num=4", "/status?command=answer_item&id=P1&P1_1=B&P1_2=C",
     "/status?command=answer_item&medley=M1003&id=P1&P1=D", "/navigate?command=lock_page",
     "/navigate?command=next", "/navigate?command=prev", "/navigate?command=next&type=mark"},
    {"/status?command=page_loaded", "/status?command=resetidle", "/status?command=init_app&url=http://localhost:1/x",
     "/status?command=item_review", "/navigate?command=end_block", "/navigate?command=start_break"},
    {"/status?command=show_answer", "/status?command=get_answer", "/navigate?command=gotoitem&num=2",
     "/status?command=show_answer", "/status?command=get_answer"},
    {"/navigate?command=unathbreak", "/navigate?command=authenticate&CIN=1111", "/navigate?command=next"},
    {"/navigate?command=lock", "/navigate?command=end_block", "/navigate?command=openblock",
     "/status?command=answer_item&medley=M1001&id=P1&P1=C"},
    {"/navigate?command=end_block", "/navigate?command=openblock", "/status?command=page_loaded",
     "/navigate?command=end_block", "/navigate?command=openblock", "/navigate?command=dayexpired",
     "/navigate?command=endexam"},
    {"/navigate?command=endexam", "/navigate?command=startexam&day=2", "/navigate?command=authenticate&CIN=4321",
     "/navigate?command=openblock", "/navigate?command=gotoitem&num=2",
     "/status?command=answer_item&medley=M1006&id=P1&P1=A"},
    {"/status?command=start_app_timer&apptime=1000", "/status?command=start_app_warning&warningtime=500",
     "/status?command=app_complete", "/navigate?command=launchapp", "/navigate?command=startsurvey"},
    {"/navigate?command=shutdown", "/navigate?command=quit"},
    {"/status?command=content_request_timeout&max_attempts_tried=true", "/resource/missing.xml",
     "/navigate?command=no_such_command", "/status?command=no_such_status"},
    {"/navigate?command=gotoitem&num=-2147483648", "/navigate?command=gotoitem&num=99999999999",
     "/navigate?command=goto_item&num=x", "/status?command=mark&medleyId=M9999&compId=P9",
     "/status?command=answer_item&medley=M1001&id=nope&nope=A", "/navigate?command=startexam&day=7"},
};

// The exam's state that no request shows: the exit timer, which ends the program.
std::string ExitTimerState(DriverHost& host) {
  TCountDownTimer& exit = host.Exam().ExitTimer();
  return "exit timer: enabled " + std::to_string(exit.Enabled()) + " remaining " + std::to_string(exit.Remaining()) +
         " reset " + std::to_string(exit.ResetValue()) + " interval " + std::to_string(exit.Interval()) + "\n";
}

// The exam's time stamps and durations read the wall clock: they are the one difference allowed.
std::string Steady(std::string text) {
  static const std::regex clock(R"(\d{1,2}:\d{2}:\d{2}(\.\d+)?|\d{4}-\d{2}-\d{2}|\d{1,2}/\d{1,2}/\d{2}(\d{2})?)");
  return std::regex_replace(text, clock, "T");
}

// The probe's answers and the records it adds to the outcome log.
std::string Transcript(DriverHost& host) {
  const std::string before = FileText(host.LogPath());
  std::string text = ExitTimerState(host);
  for (const std::string& line : kProbe) {
    HttpAnswer answer = host.Get(line);
    text += line + " -> " + std::to_string(answer.status) + "\n" + (answer.stream ? *answer.stream : answer.body) + "\n";
  }
  const std::string after = FileText(host.LogPath());
  EXPECT_EQ(after.compare(0, before.size(), before), 0) << "the probe changed what the log held";
  return Steady(text + "---- log ----\n" + after.substr(before.size()));
}

void Prepare(DriverHost& host) {
  ASSERT_TRUE(host.Build(FileText(BuildDir() + "/content/SampleExam.xml")));
  host.Get("/navigate?command=startexam&day=");
  host.Get("/navigate?command=authenticate&CIN=4321");
}

TEST(RequestTargetReset, EveryInputMeetsTheExamAsFirstStarted) {
  // The exam as a fresh build and start leaves it.
  std::string fresh;
  {
    DriverHost host;
    Prepare(host);
    fresh = Transcript(host);
  }
  DriverHost host;
  Prepare(host);
  host.Snapshot();
  const std::string startLog = FileText(host.LogPath());
  // The probe itself changes the exam: put back, it must meet the same exam again.
  EXPECT_EQ(Transcript(host), fresh);
  ASSERT_TRUE(host.Restore());
  EXPECT_TRUE(FileText(host.LogPath()) == startLog) << "the log holds more or less than at the start";
  for (const auto& input : kInputs) {
    for (const std::string& line : input) host.Get(line);
    ASSERT_TRUE(host.Restore());
    EXPECT_TRUE(FileText(host.LogPath()) == startLog) << "after " << input.front();
    EXPECT_EQ(Transcript(host), fresh) << "after " << input.front();
    ASSERT_TRUE(host.Restore());
  }
}

// The real clock with its wall time moved on at will: the exam's records and its timing record's
// interval read the wall time.
class MovedClock final : public IClock {
 public:
  int64_t PerformanceCounter() override { return SystemClock().PerformanceCounter(); }
  int64_t CounterFrequency() override { return SystemClock().CounterFrequency(); }
  uint32_t TickCount() override { return SystemClock().TickCount(); }
  std::chrono::system_clock::time_point WallTime() override { return SystemClock().WallTime() + on_.load(); }
  void MoveOn(std::chrono::minutes m) { on_ = on_.load() + m; }

 private:
  std::atomic<std::chrono::minutes> on_{std::chrono::minutes(0)};
};

// What the browser does when a page asks for the survey: it asks the web service once, which
// answers nothing here.
class NoWebService : public ISurveyHost, public TWebPostForm {
 public:
  TWebPostForm& WebPost() override { return *this; }
  bool DebugFlag() override { return false; }
  std::string GetErrorPage(const std::string&, bool) override { return {}; }
  void NavigateTo(const std::string&) override {}
  void AddTiming(const std::string&, double) override {}
  bool Post() override { return false; }
};

// What only a later request reads back is put back too: the time of the last timing record, the
// survey's requested flag, and the running number of the case programs.
TEST(RequestTargetReset, WhatOnlyALaterRequestReadsIsPutBack) {
  std::string sample = FileText(BuildDir() + "/content/SampleExam.xml");
  std::string withSurvey = sample;
  withSurvey.insert(withSurvey.find("<Applications>"),
                    "<Surveys><Survey URL=\"http://localhost:1/survey\" server=\"localhost\" port=\"1\"/></Surveys>");
  const std::vector<std::string> start = {"/navigate?command=startexam&day=", "/navigate?command=authenticate&CIN=4321"};
  // The second day's last block ended: the survey comes next.
  const std::vector<std::string> dayTwoEnded = {"/navigate?command=end_block", "/navigate?command=start_break",
                                                "/navigate?command=openblock", "/navigate?command=authenticate&CIN=4321",
                                                "/navigate?command=end_block"};
  // The second day's first block ended: its case block comes next.
  const std::vector<std::string> beforeCase = {"/navigate?command=end_block", "/navigate?command=start_break"};
  struct Row {
    const char* what;
    const std::string& definition;
    bool secondDay;  // set up on the second day, after a run of the first to its end
    std::vector<std::string> setUp;
    std::chrono::minutes clockOn;  // after the snapshot: past the timing record's interval
    std::vector<std::string> change;
    bool askSurvey;  // then the page asks for the survey
    std::vector<std::string> probe;
  };
  const Row rows[] = {
      {"a timing record", sample, false, start, std::chrono::minutes(31), {"/status?command=timing"}, false,
       {"/status?command=timing"}},
      {"the survey asked for at the last day's end", withSurvey, true, dayTwoEnded, {},
       {"/navigate?command=startsurvey"}, true, {"/navigate?command=startsurvey"}},
      {"a case launched on the second day", sample, true, beforeCase, {},
       {"/navigate?command=openblock", "/navigate?command=authenticate&CIN=4321", "/status?command=item_content",
        "/navigate?command=launchapp"},
       false, {"/navigate?command=openblock", "/navigate?command=authenticate&CIN=4321", "/status?command=item_content"}},
  };
  auto setUp = [](DriverHost& host, const Row& row) {
    ASSERT_TRUE(host.Build(row.definition));
    if (row.secondDay) {
      for (const char* line : {"/navigate?command=startexam&day=", "/navigate?command=authenticate&CIN=4321",
                               "/navigate?command=end_block", "/navigate?command=start_break",
                               "/navigate?command=openblock", "/navigate?command=authenticate&CIN=4321",
                               "/navigate?command=end_block", "/navigate?command=startsurvey"})
        host.Get(line);
      ASSERT_TRUE(host.Build(row.definition, FileText(host.LogPath())));
      host.Get("/navigate?command=startexam&day=2");
      host.Get("/navigate?command=authenticate&CIN=4321");
    }
    for (const std::string& line : row.setUp) host.Get(line);
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    auto probe = [&](DriverHost& host) {
      const std::string before = FileText(host.LogPath());
      std::string text;
      for (const std::string& line : row.probe) {
        HttpAnswer answer = host.Get(line);
        text += line + " -> " + std::to_string(answer.status) + "\n" + (answer.stream ? *answer.stream : answer.body) + "\n";
      }
      return Steady(text + "---- log ----\n" + FileText(host.LogPath()).substr(before.size()));
    };
    std::string fresh;
    {
      MovedClock clock;
      DriverHost host(clock);
      setUp(host, row);
      clock.MoveOn(row.clockOn);
      fresh = probe(host);
    }
    MovedClock clock;
    DriverHost host(clock);
    setUp(host, row);
    host.Snapshot();
    clock.MoveOn(row.clockOn);
    for (const std::string& line : row.change) host.Get(line);
    if (row.askSurvey) {
      NoWebService browser;
      host.Exam().Survey().RequestSurvey(browser);
    }
    ASSERT_TRUE(host.Restore());
    EXPECT_EQ(probe(host), fresh);
  }
}

}  // namespace
}  // namespace zul::fuzz
