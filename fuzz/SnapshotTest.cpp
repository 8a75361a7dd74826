// The request target's reset: the sample exam built and started once, then put back to that start
// after each input (the exam's snapshot and its log's length). An input must meet the same exam
// whatever the inputs before it did, or what the target finds cannot be replayed.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace zul::fuzz
