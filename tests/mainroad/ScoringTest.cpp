// Scoring on the real road: the sample exam over real HTTP with the sample pool's score rules;
// ending a block records its score, and the score report comes back to the page.
#include "Harness.h"
#include "ScoreMgr.h"

namespace zul::test {
namespace {

std::string Sample() { return FileText(EnvDir("ZUL_SOURCE_DIR") + "/content/exams/SampleExam.xml"); }

TEST(Scoring, EndingABlockRecordsItsScoreAndTheReportFollowsTheRules) {
  StubLauncher launcher;
  Harness h(Sample(), launcher.BaseUrl());
  TScoringManager scoring([&h](const std::string& name) { return h.Content().GetText(name); });
  // As start-up loads them: the sample rules fit the sample exam, so nothing is said.
  testing::internal::CaptureStderr();
  scoring.LoadRules(h.Built());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(scoring.CutScore("SAMPLE-EXAM-2D"), "5");
  h.scoring = &scoring;

  ASSERT_EQ(h.Nav("command=startexam&day=").status, 200);
  ASSERT_EQ(h.Nav("command=authenticate&CIN=4321").status, 200);
  // Block 1: M1001 right (key C), M1002 wrong (key AD, A alone), M1003 left unanswered; M1004 is
  // a free text of an item that is not scored.
  h.Nav("command=gotoitem&num=2");
  EXPECT_EQ(h.Status("command=answer_item&medley=M1001&id=P1&P1=C").status, 200);
  h.Nav("command=gotoitem&num=3");
  EXPECT_EQ(h.Status("command=answer_item&medley=M1002&id=P1&P1=A").status, 200);
  h.Nav("command=gotoitem&num=5");
  EXPECT_EQ(h.Status("command=answer_item&medley=M1004&id=P1&P1=an%20answer").status, 200);
  EXPECT_EQ(h.Status("command=get_score_rpt").body, "<ScoreReport/>") << "the last day has not ended";

  h.Nav("command=end_block");
  LogView log = h.Log();
  ASSERT_TRUE(log.Parses());
  std::vector<size_t> ends;
  for (size_t i : log.Find("ExamBlock"))
    if (log.Attr(i, "cmd") == "end") ends.push_back(i);
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(log.Attr(ends[0], "id"), "D1B1");
  EXPECT_EQ(log.Attr(ends[0], "numRight"), "1");
  EXPECT_EQ(log.Attr(ends[0], "numWrong"), "2");
  EXPECT_TRUE(log.Find("ScoreReport").empty());

  // Both days over (the second is another session of the driver): block 3 was never taken, so
  // its items are built for the report and its four counted questions are wrong (M1006's P2 is
  // not scored by the rules).
  {
    ExamGuard hold(h.Exam().Lock());
    for (int d = 0; d < h.Exam().Days().Count(); ++d) h.Exam().Days().Items(d).SetEnded(true);
  }
  HttpResponse r = h.Status("command=get_score_rpt");
  EXPECT_EQ(r.Header("Content-Type").substr(0, 8), "text/xml");
  const std::string report =
      "<ScoreReport percentCorrect=\"14.2857142857143\">"
      "<Block dayNumber=\"1\"  blockNumber=\"1\" numRight=\"1\" total=\"3\" percentCorrect=\"33.3333333333333\"/>"
      "<Block dayNumber=\"2\"  blockNumber=\"1\" numRight=\"0\" total=\"4\" percentCorrect=\"0\"/>"
      "<TDFCutScore rawScore=\"1\" TDFCutScore=\"5\"/><PassFail cond=\"fail\"/>"
      "<NonScorableItems>\n    <Question medley=\"M1006\" stem=\"P2\"/>\n  </NonScorableItems></ScoreReport>";
  EXPECT_EQ(r.body, report);
  log = h.Log();
  ASSERT_EQ(log.Find("ScoreReport").size(), 1u);
  // The record is the report on one line: its line ends as character references.
  std::string record;
  for (char c : report) record += c == '\n' ? std::string("&#10;") : std::string(1, c);
  EXPECT_NE(h.LogText().find(record + "\r\n"), std::string::npos) << h.LogText();
}

TEST(Scoring, StartUpNamesRulesThatMatchNothingInTheExam) {
  Harness h(Sample());
  TScoringManager scoring([](const std::string&) {
    return std::string("<R><CutScores><E name=\"SAMPLE-EXAM-1D\" cutScore=\"5\"/></CutScores><NonScorableItems>"
                       "<Q medley=\"M1006\" stem=\"P2\"/><Q medley=\"M9999\" stem=\"P1\"/></NonScorableItems></R>");
  });
  testing::internal::CaptureStderr();
  scoring.LoadRules(h.Built());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ZUL: ScoreRules.xml has no cut score for the exam id \"SAMPLE-EXAM-2D\": the pass/fail condition will be "
            "\"unknown\"\n"
            "ZUL: ScoreRules.xml lists the question \"P1\" of \"M9999\" as not scored, but the exam has no item "
            "\"M9999\"\n");
}

}  // namespace
}  // namespace zul::test
