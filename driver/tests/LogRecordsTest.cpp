// Golden texts of the outcome-log records: every blank, quote and attribute in its order. Stored
// logs, the restart and log playback read these texts, so each one is compared byte for byte.
#include <gtest/gtest.h>

#include <string>

#include "LogRecords.h"
#include "RestartInfo.h"

namespace zul {
namespace {

// Position attributes as the exam writes them inside an open block (they begin with a blank, and
// only timeStamp is not followed by one of its own).
const std::string kPos =
    " dayIndex=\"0\"  blockIndex=\"1\"  itemIndex=\"2\"  subitemIndex=\"0\"  itemID=\"M1\"  subItemID=\"P1\"  "
    "displayIndex=\"3\"  timeStamp=\"22:27:09.045\" blockTimeRemaining=\"1200000\"  dayTimeRemaining=\"3000000\"  "
    "breakTimeElapsed=\"0\"  breakTimeRemaining=\"0\"  timerFreq=\"1000000000\" ";
const std::string kWs = "<WorkstationInformation/>";
const std::string kItemLog = "<Item id=\"C1\"><Answer><R><TRANSACTION_TYPE>32</TRANSACTION_TYPE></R></Answer></Item>";
const std::string kParams = "scheduling_id=S1\r\ncenterid=C1\r\n";
// kParams after its first value as CDATA keeps it: every line end between sections, the record on one line.
const std::string kParamLineEnds = "&#13;&#10;<![CDATA[centerid=C1]]>&#13;&#10;<![CDATA[";

TEST(LogRecords, GoldenTexts) {
  struct Case {
    const char* what;
    std::string built, expected;
  };
  const Case cases[] = {
      // Navigation commands: one blank after the name, so "<X />" before any day.
      {"StartExam", StartExamRecord(), "<StartExam/>"},
      {"UnauthorizedBreak", UnauthorizedBreakRecord(kPos), "<UnauthorizedBreak " + kPos + "/>"},
      {"UnauthorizedBreak before any day", UnauthorizedBreakRecord(""), "<UnauthorizedBreak />"},
      {"StartBreak", StartBreakRecord(kPos), "<StartBreak " + kPos + "/>"},
      {"StartBreak before any day", StartBreakRecord(""), "<StartBreak />"},
      {"EndOfSessionDisplay", EndOfSessionDisplayRecord(kPos), "<EndOfSessionDisplay " + kPos + "/>"},
      {"EndOfSessionDisplay before any day", EndOfSessionDisplayRecord(""), "<EndOfSessionDisplay />"},
      // Browser host.
      {"AppURLNavigate", AppURLNavigateRecord(kPos, "http://localhost:9000/go"),
       "<AppURLNavigate " + kPos + "><URL><![CDATA[http://localhost:9000/go]]></URL></AppURLNavigate>"},
      {"AppURLNavigate before any day", AppURLNavigateRecord("", "http://h/go"),
       "<AppURLNavigate ><URL><![CDATA[http://h/go]]></URL></AppURLNavigate>"},
      {"NavigationError", NavigationErrorRecord(false, "404", kPos, "http://h/x"),
       "<NavigationError statusCode=\"404\" " + kPos + "><Url><![CDATA[http://h/x]]></Url></NavigationError>"},
      {"NavigationError of the identity check: the code it sent is not kept",
       NavigationErrorRecord(false, "500", kPos, "http://h/navigate?command=authenticate&CIN=4321&first=1&C%49N=4321#CIN=1"),
       "<NavigationError statusCode=\"500\" " + kPos +
           "><Url><![CDATA[http://h/navigate?command=authenticate&CIN=***&first=1&C%49N=***#CIN=1]]></Url></NavigationError>"},
      {"SurveyNavigationError", NavigationErrorRecord(true, "Not Found", kPos, "http://s/"),
       "<SurveyNavigationError statusCode=\"Not Found\" " + kPos +
           "><Url><![CDATA[http://s/]]></Url></SurveyNavigationError>"},
      // Item operations.
      {"ItemAnswer", ItemAnswerRecord("check", kPos, "<MCQItemAnswers medleyId=\"M1\"></MCQItemAnswers>"),
       "<ItemAnswer mode=\"check\"" + kPos + "><MCQItemAnswers medleyId=\"M1\"></MCQItemAnswers></ItemAnswer>"},
      {"HighlightItem", HighlightItemRecord("M1", kPos, "hi"),
       "<HighlightItem name=\"M1\"" + kPos + "><![CDATA[aGk=]]></HighlightItem>"},
      {"StrikeoutItem", StrikeoutItemRecord("M1", kPos, "<s>B</s>"),
       "<StrikeoutItem name=\"M1\"" + kPos + "><![CDATA[<s>B</s>]]></StrikeoutItem>"},
      {"AnnotateItem", AnnotateItemRecord("M1", kPos, "a\tnote"),
       "<AnnotateItem name=\"M1\"" + kPos + "><![CDATA[a note]]></AnnotateItem>"},
      {"LockItem", LockItemRecord("Q<2&\"", kPos, 1),
       "<LockItem name=\"Q&lt;2&amp;&quot;\"" + kPos + " pageIndex=\"1\"/>"},
      // Blocks, breaks and days: two blanks between cmd and id in the end record.
      {"ExamBlock open", ExamBlockOpenRecord("B1", kPos, 4, kWs),
       "<ExamBlock cmd=\"open\" id=\"B1\"" + kPos + " itemCount=\"4\">" + kWs + "</ExamBlock>"},
      {"ExamBlock end, scored", ExamBlockEndRecord("B1", kPos, BlockScore{3, 1}, 4, kWs),
       "<ExamBlock cmd=\"end\"  id=\"B1\"" + kPos + " numRight=\"3\" numWrong=\"1\" itemCount=\"4\">" + kWs +
           "</ExamBlock>"},
      {"ExamBlock end, not scored", ExamBlockEndRecord("B1", kPos, std::nullopt, 4, kWs),
       "<ExamBlock cmd=\"end\"  id=\"B1\"" + kPos + " itemCount=\"4\">" + kWs + "</ExamBlock>"},
      {"ExamUnlocked", ExamUnlockedRecord(kPos), "<ExamUnlocked" + kPos + "/>"},
      {"IdleTimerExpired", IdleTimerExpiredRecord(kPos), "<IdleTimerExpired" + kPos + "/>"},
      {"DayTimeExpired", DayTimeExpiredRecord(kPos), "<DayTimeExpired" + kPos + "/>"},
      {"BlockTimeExpired", BlockTimeExpiredRecord(kPos), "<BlockTimeExpired" + kPos + "/>"},
      {"EnableDayTimer", EnableDayTimerRecord(kPos), "<EnableDayTimer" + kPos + "/>"},
      {"DayEnd", DayEndRecord(kPos, 3, "11/14/23"), "<DayEnd" + kPos + " blockCount=\"3\" date=\"11/14/23\"/>"},
      {"ExamComplete", ExamCompleteRecord(), "<ExamComplete/>"},
      // Day start and restart.
      {"ExamRestart day", [] { TExamRestartInfo r; r.kind = TExamRestartInfo::kDay; return r.RestartXml(); }(),
       "<ExamRestart type=\"day\"/>"},
      {"ExamRestart block", [] { TExamRestartInfo r; r.kind = TExamRestartInfo::kBlock; return r.RestartXml(); }(),
       "<ExamRestart type=\"block\"/>"},
      {"ExamRestart none", TExamRestartInfo().RestartXml(), ""},
      {"DayStart", DayStartRecord(kPos, 3, "11/14/23"), "<DayStart " + kPos + " blockCount=\"3\" date=\"11/14/23\"/>"},
      {"AppCrashRecovery", AppCrashRecoveryRecord("ORBITA", 2, 0, "22:27:09.045", kItemLog),
       "<AppCrashRecovery name=\"ORBITA\" itemIndex=\"2\" subitemIndex=\"0\" timeStamp=\"22:27:09.045\"><ItemLog>" +
           kItemLog + "</ItemLog></AppCrashRecovery>"},
      // Item application launch: two blanks before the time stamp of the timer records.
      {"AppLaunchAttempt", AppLaunchAttemptRecord("ORBITA", kPos), "<AppLaunchAttempt name=\"ORBITA\"" + kPos + "/>"},
      {"AppLaunchSuccess", AppLaunchResultRecord(true, "ORBITA", kPos, 0, kItemLog),
       "<AppLaunchSuccess name=\"ORBITA\"" + kPos + " returnCode=\"0\"><ItemLog>" + kItemLog +
           "</ItemLog></AppLaunchSuccess>"},
      {"AppLaunchFailure, refused", AppLaunchRefusedRecord("ORBITA", kPos),
       "<AppLaunchFailure name=\"ORBITA\"" + kPos + " returnCode=\"0\"/>"},
      {"AppLaunchFailure", AppLaunchResultRecord(false, "ORBITA", kPos, 3221225477u, kItemLog),
       "<AppLaunchFailure name=\"ORBITA\"" + kPos + " returnCode=\"3221225477\"><ItemLog>" + kItemLog +
           "</ItemLog></AppLaunchFailure>"},
      {"AppTimerStarted", AppTimerStartedRecord("22:27:09.045"), "<AppTimerStarted  timeStamp=\"22:27:09.045\"/>"},
      {"AppWarningTimer", AppWarningTimerRecord("22:27:09.045"), "<AppWarningTimer  timeStamp=\"22:27:09.045\"/>"},
      {"ItemReview", ItemReviewRecord("22:27:09.045"), "<ItemReview timeStamp=\"22:27:09.045\"/>"},
      // Survey launch.
      {"GetWebService", GetWebServiceRecord(kPos, "ws.example", "/survey", kParams),
       "<GetWebService" + kPos + "><![CDATA[server=\"ws.example\" action=\"/survey\" Params=\"scheduling_id=S1]]>" +
           kParamLineEnds + "\"]]></GetWebService>"},
      {"ExtraSurveyTime", ExtraSurveyTimeRecord(60000, 300000, kPos),
       "<ExtraSurveyTime originalDayRemaining=\"60000\" newDayRemaining=\"300000\"" + kPos + "/>"},
      {"StartSurvey", StartSurveyRecord(kPos, "https://s/q?x=1", kParams),
       "<StartSurvey" + kPos + "><![CDATA[URL=\"https://s/q?x=1\" Params=\"scheduling_id=S1]]>" + kParamLineEnds +
           "\"]]></StartSurvey>"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.built, c.expected) << c.what;
}

// Every record writes its position attributes through one writer, so a value escapes alike in all
// of them (a time stamp from any locale needs no escaping; an item id may).
TEST(LogRecords, PositionAttributesEscapeAlikeInEveryRecord) {
  const std::string stamp = "1<2 & \"3\"";
  const std::string escaped = "timeStamp=\"1&lt;2 &amp; &quot;3&quot;\"";
  RecordPlace place;
  place.dayIndex = 1;
  place.block = RecordPlace::Block{0, 2, 1};
  place.item = RecordPlace::Item{"Q<2", "p&3", 4};
  place.timeStamp = stamp;
  RecordTimes times;
  times.timerFreq = 1000;
  const std::string built[] = {PlaceAttributes(place), PositionAttributes(place, times),
                               AppCrashRecoveryRecord("A", 2, 1, stamp, ""), AppTimerStartedRecord(stamp),
                               AppWarningTimerRecord(stamp), ItemReviewRecord(stamp)};
  for (const std::string& text : built) EXPECT_NE(text.find(escaped), std::string::npos) << text;
  EXPECT_EQ(PlaceAttributes(place), " dayIndex=\"1\"  blockIndex=\"0\"  itemIndex=\"2\"  subitemIndex=\"1\"  "
                                    "itemID=\"Q&lt;2\"  subItemID=\"p&amp;3\"  displayIndex=\"4\"  " +
                                        escaped);
}

}  // namespace
}  // namespace zul
