#pragma once
// Exam definitions for tests, written from a few fields: the exam's settings with the values most
// tests share, its applications and its days of blocks. Header-only, so that the fuzz targets
// (built apart, without the test support library) use the same one.
#include <string>
#include <utility>
#include <vector>

namespace zul::test {

// An <Application> element. hosted and waitForComplete are written only when set; parameters go
// into <Parameters> in order; extra (URLParameter, TimeRemainParameter, ...) follows them.
struct TestApplication {
  std::string id, name, path;
  std::string hosted;           // "true", "false" or "" (left out)
  std::string waitForComplete;  // "true", "false" or "" (left out)
  std::vector<std::pair<std::string, std::string>> parameters;
  std::string extra;
  std::vector<int> returnCodes{0};

  std::string Xml() const {
    std::string x = "<Application id=\"" + id + "\" name=\"" + name + "\" path=\"" + path + "\"";
    if (!hosted.empty()) x += " hosted=\"" + hosted + "\"";
    if (!waitForComplete.empty()) x += " waitForComplete=\"" + waitForComplete + "\"";
    x += ">\n";
    if (!parameters.empty()) {
      x += "      <Parameters>";
      for (const auto& [n, v] : parameters) x += "<Parameter name=\"" + n + "\" value=\"" + v + "\"/>";
      x += "</Parameters>\n";
    }
    if (!extra.empty()) x += "      " + extra + "\n";
    x += "      <ReturnCodes>";
    for (int c : returnCodes) x += "<Code value=\"" + std::to_string(c) + "\"/>";
    return x + "</ReturnCodes>\n    </Application>";
  }
};

struct TestBlock {
  std::string id, caption;
  int time = 1800;
  std::string contents;  // the elements inside <Contents>
  int numItems = -1;     // written when not negative
  std::string istimed = "true";
};

struct TestDay {
  int number = 1;
  int time = 5400;
  int breakTime = 900;
  std::vector<TestBlock> blocks;
  std::string istimed = "true";
};

struct TestExam {
  std::string id = "TEST-EXAM", authcode, schedulingId = "TEST-0001";
  bool scoring = false;  // <Scoring value="true"/> when set
  int idleTimer = 900, warningTimer = 300;
  int dayWarningTimer = 600, blockWarningTimer = 300;  // left out when negative
  int shutdownTimer = 10;
  std::vector<TestApplication> applications;  // <Applications> left out when empty
  std::string applicationsXml;               // written inside <Applications> after the above
  std::vector<TestDay> days;

  std::string Xml() const {
    std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ExamMap id=\"" + id + "\" authcode=\"" + authcode +
                    "\" schedulingId=\"" + schedulingId + "\">\n"
                    "  <StartupParameters envHres=\"\" envVres=\"\" envNumColors=\"\"/>\n  <Settings>\n";
    if (scoring) x += "    <Scoring value=\"true\"/>\n";
    x += "    <AllowBreaks value=\"true\"/>\n";
    x += "    <IdleTimer value=\"" + std::to_string(idleTimer) + "\"/>\n";
    x += "    <WarningTimer value=\"" + std::to_string(warningTimer) + "\"/>\n";
    if (dayWarningTimer >= 0) x += "    <DayWarningTimer value=\"" + std::to_string(dayWarningTimer) + "\"/>\n";
    if (blockWarningTimer >= 0) x += "    <BlockWarningTimer value=\"" + std::to_string(blockWarningTimer) + "\"/>\n";
    x += "    <ShutdownTimer value=\"" + std::to_string(shutdownTimer) + "\"/>\n";
    x += "    <AllowSameDayRestart value=\"true\"/>\n"
         "    <FunctionToggle allowHighlight=\"true\" allowStrikeout=\"true\" allowLabValues=\"true\"\n"
         "        allowAnnotate=\"true\" allowMark=\"true\" allowCalculator=\"true\" allowHelp=\"true\"\n"
         "        allowLargeFont=\"true\" reportNegativeBreak=\"true\"/>\n  </Settings>\n";
    if (!applications.empty() || !applicationsXml.empty()) {
      x += "  <Applications>\n";
      for (const auto& a : applications) x += "    " + a.Xml() + "\n";
      if (!applicationsXml.empty()) x += "    " + applicationsXml + "\n";
      x += "  </Applications>\n";
    }
    x += "  <Days>\n";
    for (const auto& d : days) {
      x += "    <Day number=\"" + std::to_string(d.number) + "\" time=\"" + std::to_string(d.time) +
           "\" allocatedBreakTime=\"" + std::to_string(d.breakTime) + "\" istimed=\"" + d.istimed +
           "\">\n      <Blocks>\n";
      for (const auto& b : d.blocks) {
        x += "        <Block id=\"" + b.id + "\" caption=\"" + b.caption + "\" time=\"" + std::to_string(b.time) +
             "\" istimed=\"" + b.istimed + "\"";
        if (b.numItems >= 0) x += " numItems=\"" + std::to_string(b.numItems) + "\"";
        x += ">\n          <Contents>\n            " + b.contents + "\n          </Contents>\n        </Block>\n";
      }
      x += "      </Blocks>\n    </Day>\n";
    }
    return x + "  </Days>\n</ExamMap>\n";
  }
};

// The case-simulation item most program tests deliver, and the page after it.
inline TestBlock CaseBlock(const std::string& id = "C1", const std::string& caption = "Case simulation",
                          const std::string& display = "D2001") {
  return {id, caption, 1800,
          "<QVSItem id=\"Q1001\" caseID=\"1001\" poetAlias=\"\" caseTime=\"20\" warningTime=\"5\"/>\n"
          "            <Display id=\"" + display + "\"/>"};
}

}  // namespace zul::test
