#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "RecordXml.h"
#include "StubLauncher.h"
#include "TestSupport.h"

namespace zul {
namespace {

using namespace std::chrono_literals;
using test::StubLauncher;

std::string BuildDir() { return std::getenv("ZUL_BUILD_DIR"); }

struct Driver {
  test::TempDir dir;
  std::unique_ptr<test::ChildProcess> zul;
  std::string Log() const { return dir.Path() + "outcome.log"; }

  void Start(const std::string& launcherUrl) {
    test::Environment env = test::CurrentEnvironment();
    env["ZUL_SETTINGS"] = BuildDir() + "/content/zul.conf";
    int port = test::FreeLoopbackPort();
    zul = std::make_unique<test::ChildProcess>(
        std::vector<std::string>{BuildDir() + "/driver/ZUL", "-m", BuildDir() + "/content/SampleExam.xml", "-e",
                                 BuildDir() + "/content/", "-l", Log(), "-u", launcherUrl, "-NODWL", "-i",
                                 std::to_string(port - 80)},
        env);
    ASSERT_TRUE(zul->Started()) << zul->StartError();
  }
  // Waits until the log holds the text.
  bool WaitForLog(const std::string& text, std::chrono::milliseconds limit = 20s) {
    for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
      if (test::ReadFile(Log()).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
  ~Driver() {
    if (zul) zul->Terminate();
  }
};

TEST(RecordsEndToEnd, TheDriverTakesTheCandidateDataAndRecordsItsStart) {
  StubLauncher launcher;
  launcher.Answer("/candidate_info",
                  {200,
                   StubLauncher::CandidateInfo("imagefile=\"c.jpg\" centerID=\"C&lt;1&quot;\" exam=\"Step ]]&gt; 1 &#233;\" "
                                               "name=\"Ren&#233;\" appointmentId=\"A-7\" functionCode=\"F,9\""),
                   "text/xml", "", false});
  Driver d;
  d.Start(launcher.BaseUrl());
  ASSERT_TRUE(d.WaitForLog("</ExamStartup>")) << d.zul->Stderr();
  EXPECT_EQ(launcher.Paths(), std::vector<std::string>{"/candidate_info"});

  auto log = test::ParseLogText(test::ReadFile(d.Log()));
  ASSERT_TRUE(log) << "the log parses as a whole";
  // The browser may already have started the exam and added its own records after these three.
  ASSERT_GE(log.records.size(), 3u);
  EXPECT_EQ(log.Name(0), "ExamMap");
  EXPECT_EQ(log.Name(1), "ExamLaunched");
  EXPECT_EQ(log.Name(2), "ExamStartup");
  EXPECT_EQ(log.Attr(2, "centerId"), "C<1\"");
  EXPECT_EQ(log.Attr(2, "exam"), "Step ]]> 1 \xC3\xA9");
  EXPECT_EQ(log.Attr(2, "vendorFunctionCode"), "F,9");
  EXPECT_EQ(log.Attr(2, "actualDay"), "1");
  EXPECT_EQ(log.Attr(2, "poolVersion"), "1.0.0.1");
  EXPECT_FALSE(log.Attr(2, "driverVersion").empty());
  xmlNode* ws = xmlFirstElementChild(log.records[2]);
  ASSERT_NE(ws, nullptr);
  EXPECT_STREQ(reinterpret_cast<const char*>(ws->name), "WorkstationInformation");
  xmlChar* width = xmlGetProp(ws, reinterpret_cast<const xmlChar*>("screenResolutionHoriz"));
  EXPECT_GT(std::atoi(reinterpret_cast<char*>(width)), 0) << "the screen is read on the main thread";
  xmlFree(width);
  for (unsigned char c : test::ReadFile(d.Log())) ASSERT_LT(c, 0x80) << "the log is pure ASCII";
}

TEST(RecordsEndToEnd, ALauncherThatFailsStopsTheBuild) {
  struct Case {
    const char* what;
    StubLauncher::Reply reply;
    bool refuse;
    const char* message;
  };
  const Case cases[] = {
      {"status 500", {500, "<Error/>", "text/xml", "", false}, false, "HTTP/1.1 500"},
      {"missing attribute", {200, StubLauncher::CandidateInfo("imagefile=\"i\""), "text/xml", "", false}, false,
       "attribute \"centerID\" is missing"},
      {"refused", {200, "", "text/xml", "", false}, true, "failed"},
  };
  for (const auto& c : cases) {
    StubLauncher launcher;
    launcher.Answer("/candidate_info", c.reply);
    if (c.refuse) launcher.Stop();
    Driver d;
    d.Start(launcher.BaseUrl());
    EXPECT_TRUE(d.zul->WaitForOutput(c.message, 20s, true)) << c.what << ": " << d.zul->Stderr();
    EXPECT_EQ(test::ReadFile(d.Log()).find("<ExamLaunched"), std::string::npos) << c.what;
  }
}

}  // namespace
}  // namespace zul
