#include <gtest/gtest.h>

#include <optional>

#include "ExamError.h"
#include "QVSItem.h"
#include "TestSupport.h"
#include "VEXAHyperStr.h"

namespace zul {
namespace {

struct CaseHost : ICaseHost {
  uint32_t left = 100000;  // ms in the block and the day
  uint32_t BlockTimeRemaining() const override { return left; }
  uint32_t DayTimeRemaining() const override { return left; }
  uint32_t LaunchMinimumSeconds() const override { return 0; }
  int CaseCount() const override { return 1; }
  bool AtLastItem() const override { return true; }
};

TEST(QVSItem, CaseTimesOfAnySizeAreComputedWithoutWrapping) {
  struct Case { const char* caseTime; const char* warning; const char* orbita; bool reduced; };
  const Case cases[] = {
      {"30", "5", "caseTime=\"25\" caseWarning=\"5\" ", true},
      {"1", "0", "caseTime=\"1\" caseWarning=\"0\" ", false},
      // 71582789 minutes are 4294967340 s: more than the 100 s left, not 44 s.
      {"71582789", "0", "caseTime=\"71582789\" caseWarning=\"0\" ", true},
      {"-2147483648", "1", "caseTime=\"-2147483649\" caseWarning=\"1\" ", false},
      {"2147483647", "-1", "caseTime=\"2147483648\" caseWarning=\"-1\" ", true},
  };
  CaseHost host;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caseTime);
    TQVSItem item;
    item.SetId("Q1");
    item.SetCaseTime(c.caseTime);
    item.SetWarningTime(c.warning);
    item.SetCaseHost(&host);
    const std::string state = item.StateXml();
    EXPECT_NE(state.find(c.orbita), std::string::npos) << state;
    EXPECT_EQ(state.find("<ReducedTime/>") != std::string::npos, c.reduced) << state;
  }
}

TEST(QVSItem, TheResultFileStaysInTheLogFolderAndAHostileCaseIdIsRefused) {
  struct Case { const char* caseId; const char* dir; const char* file; };
  const Case accepted[] = {
      {"1234", "/logs", "/logs/QVS1234.xml"},
      {"1234", "", "/tmp/QVS1234.xml"},
      {"A-7.b", "/logs", "/logs/QVSA-7.b.xml"},
  };
  for (const Case& c : accepted) {
    TQVSItem item;
    item.SetCaseID(c.caseId);
    item.ResultFileName(c.dir);
    EXPECT_EQ(item.resultFile(), c.file);
  }
  for (const char* hostile : {"", "..", "../x", "a/b", "/etc/passwd", "a\\..\\b", "x\ny", "7/../../y"}) {
    SCOPED_TRACE(hostile);
    TQVSItem item;
    item.SetCaseID(hostile);
    EXPECT_THROW(item.ResultFileName("/logs"), ExamError);
    EXPECT_EQ(item.resultFile(), "");
  }
}

TEST(QVSItem, LaunchArgumentsAreOneArgumentPerSwitch) {
  TQVSItem item;
  item.SetCaseID("7");
  item.SetCaseTime("30");
  item.SetWarningTime("5");
  item.ResultFileName("/logs");
  EXPECT_EQ(item.LaunchArgumentList(), (std::vector<std::string>{"-c7", "-d/logs/QVS7.xml", "-t30", "-w5"}));
  EXPECT_EQ(item.LaunchArguments(), "-c7 -d/logs/QVS7.xml -t30 -w5 ");
  item.SetAlias("A1");
  EXPECT_EQ(item.LaunchArguments(), "-c7 -d/logs/QVS7.xml -t30 -w5 -pA1 ");
}

TEST(QVSItem, ReadingTheCaseResult) {
  const std::string finished32 = "<?xml version=\"1.0\"?>\n<R a=\"1\"><TRANSACTION_TYPE>32</TRANSACTION_TYPE></R>";
  const std::string finished20 = "<R><TRANSACTION_TYPE>20</TRANSACTION_TYPE><X>\xc3\xa9</X></R>";
  const std::string unfinished = "<R><TRANSACTION_TYPE>5</TRANSACTION_TYPE></R>";
  const std::string malformed = "<R><TRANSACTION_TYPE>32</TRANSACTION_TYPE>";
  struct Case {
    const char* name;
    std::optional<std::string> file;  // nothing: no result file
    int launchCount;
    bool orientation;
    bool result, complete, appComplete;
    std::string answer;
  };
  const Case cases[] = {
      {"finished (32)", finished32, 1, false, true, true, true, "<R a=\"1\"><TRANSACTION_TYPE>32</TRANSACTION_TYPE></R>"},
      {"finished (20), kept as ASCII", finished20, 1, false, true, true, true,
       "<R><TRANSACTION_TYPE>20</TRANSACTION_TYPE><X>&#233;</X></R>"},
      {"unfinished, first launch", unfinished, 1, false, false, false, false, "<R><TRANSACTION_TYPE>5</TRANSACTION_TYPE></R>"},
      {"unfinished, second launch", unfinished, 2, false, true, true, false, "<R><TRANSACTION_TYPE>5</TRANSACTION_TYPE></R>"},
      {"malformed", malformed, 1, false, false, true, false, "<![CDATA[" + Base64Encode(malformed) + "]]>"},
      {"missing", std::nullopt, 1, false, false, false, false, ""},
      {"missing in orientation", std::nullopt, 1, true, false, true, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    TQVSItem item;
    item.SetId("Q1");
    item.SetCaseID("9");
    item.SetOrientation(c.orientation);
    item.SetLaunchCount(c.launchCount);
    item.ResultFileName(dir.Path().substr(0, dir.Path().size() - 1));
    if (c.file) dir.Write("QVS9.xml", *c.file);
    EXPECT_EQ(item.Answer({{"ignored", "x"}}), c.result);
    EXPECT_EQ(item.complete(), c.complete);
    EXPECT_EQ(item.appComplete(), c.appComplete);
    EXPECT_EQ(item.answerText(), c.answer);
    EXPECT_NE(item.ItemLogText().find("<Answer>" + c.answer + "</Answer></Item>"), std::string::npos);
  }
}

}  // namespace
}  // namespace zul
