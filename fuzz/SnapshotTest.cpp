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
// answers, marks and notes, the block, the timers, the lock, and what the next commands do with
// all that.
const std::vector<std::string> kProbe = {
    "/status?command=item_review_xml",
    "/status?command=block_status",
    "/status?command=get_block_map",
    "/status?command=timing",
    "/status?command=get_highlight",
    "/status?command=get_answer",
    "/navigate?command=gotoitem&num=2",
    "/status?command=item_content",
    "/navigate?command=answer_item&medley=M1001&id=P1&P1=B",
    "/navigate?command=mark&medleyId=M1001&compId=P1",
    "/status?command=item_review_xml",
    "/navigate?command=next",
    "/navigate?command=gotoitem&num=3",
    "/navigate?command=item_review",
    "/navigate?command=end_block",
    "/navigate?command=openblock",
    "/status?command=item_review_xml",
    "/navigate?command=endexam",
};

// What inputs do to the exam: answers, marks, notes, highlights and strike-outs, moves, the
// review, the end of a block and of the day, breaks and the lock, the timers, an application's
// page, the annotate mode.
const std::vector<std::vector<std::string>> kInputs = {
    {"/navigate?command=answer_item&medley=M1001&id=P1&P1=A", "/navigate?command=mark&medleyId=M1001&compId=P1",
     "/navigate?command=annotate&mode=true&annotation=note&medleyId=M1001&compId=P1",
     "/navigate?command=highlight&data=say%20hi", "/navigate?command=strikeout&data=A"},
    {"/navigate?command=gotoitem&num=3", "/navigate?command=answer_item&id=P1&P1_1=B&P1_2=C",
     "/navigate?command=next", "/navigate?command=prev", "/navigate?command=lock_page"},
    {"/navigate?command=page_loaded", "/navigate?command=resetidle", "/navigate?command=init_app&url=http://localhost:1/x",
     "/navigate?command=item_review", "/navigate?command=end_block", "/navigate?command=start_break"},
    {"/navigate?command=unathbreak", "/navigate?command=authenticate&CIN=4321"},
    {"/navigate?command=lock", "/navigate?command=end_block", "/navigate?command=openblock",
     "/navigate?command=answer_item&medley=M1001&id=P1&P1=C"},
    {"/navigate?command=end_block", "/navigate?command=openblock", "/navigate?command=end_block",
     "/navigate?command=openblock", "/navigate?command=endexam", "/navigate?command=dayexpired"},
    {"/navigate?command=endexam", "/navigate?command=startexam&day=2", "/navigate?command=authenticate&CIN=4321",
     "/navigate?command=openblock"},
    {"/navigate?command=shutdown", "/navigate?command=quit"},
    {"/resource/missing.xml", "/navigate?command=no_such_command", "/status?command=no_such_status"},
};

// The exam's time stamps and durations read the wall clock: they are the one difference allowed.
std::string Steady(std::string text) {
  static const std::regex clock(R"(\d{1,2}:\d{2}:\d{2}(\.\d+)?|\d{4}-\d{2}-\d{2}|\d{1,2}/\d{1,2}/\d{4})");
  return std::regex_replace(text, clock, "T");
}

// The probe's answers and the records it adds to the outcome log.
std::string Transcript(DriverHost& host) {
  const std::string before = FileText(host.LogPath());
  std::string text;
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
