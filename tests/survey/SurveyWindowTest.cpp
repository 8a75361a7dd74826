// The survey in the real program: the real ZUL under X with WebKitGTK, started on the last day of
// an exam whose survey service is a loopback stub. "startsurvey" over HTTP makes the data module
// ask the service and the browser open the survey address with the identifying values.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "Harness.h"
#include "StubLauncher.h"
#include "TestSupport.h"
#include "WebServiceStub.h"

namespace zul::test {
namespace {

using namespace std::chrono_literals;

class SurveyWindow : public ::testing::Test {
 protected:
  void Run(const std::string& answer, WebServiceStub::Reply surveyPage = {200, "<html><body>Tell us</body></html>"}) {
    build_ = EnvDir("ZUL_BUILD_DIR");
    log_ = dir_.Path() + "outcome.log";
    const std::string survey = "<Surveys><Survey URL=\"https://survey.example/\" server=\"127.0.0.1\" port=\"" +
                               std::to_string(service_.Port()) + "\"/></Surveys>\n  <Days>";
    // The sample exam with its second day only: the survey follows the exam's last day.
    std::string sample = FileText(EnvDir("ZUL_SOURCE_DIR") + "/content/exams/SampleExam.xml");
    const size_t day1 = sample.find("<Day number=\"1\""), day2 = sample.find("<Day number=\"2\"");
    ASSERT_TRUE(day1 != std::string::npos && day2 != std::string::npos);
    sample.erase(day1, day2 - day1);
    std::ofstream(dir_.Path() + "map.xml", std::ios::binary) << Tweak(sample, "<Days>", survey);
    service_.Answer("/ExamService/ExamService.do", {200, answer});
    service_.Answer("/survey", surveyPage);
    port_ = FreeLoopbackPort();
    Environment env = CurrentEnvironment();
    env["ZUL_SETTINGS"] = build_ + "/content/zul.conf";
    env["WEBKIT_DISABLE_COMPOSITING_MODE"] = "1";
    zul_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{build_ + "/driver/ZUL", "-m", dir_.Path() + "map.xml", "-e", build_ + "/content/",
                                 "-s", "SCHED1234", "-u", launcher_.BaseUrl(),
                                 "-i" + std::to_string(port_ - 80), "-NODWL", "-l", log_},
        env);
    ASSERT_TRUE(zul_->Started()) << zul_->StartError();
    // The browser's first page load (the engine's start, its fonts) is the slow step on a busy
    // machine: each step waits for its own event, the limits only end a run that is stuck.
    ASSERT_TRUE(zul_->WaitForOutput("ZUL: start page ", 30000ms, true)) << zul_->Stderr();
    ASSERT_TRUE(WaitFor("<StartExam/>", 90000ms)) << zul_->Stderr();
    ASSERT_TRUE(WaitFor("<ExamBlock cmd=\"open\" id=\"D2B1\"")) << zul_->Stderr();
    HttpResponse r = HttpGet("http://127.0.0.1:" + std::to_string(port_) + "/navigate?command=startsurvey&junk=1",
                             10000ms);
    ASSERT_EQ(r.status, 200) << r.body;
  }
  void TearDown() override {
    if (zul_) zul_->Terminate();
  }
  bool WaitFor(const std::string& text, std::chrono::milliseconds limit = 15000ms) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (FileText(log_).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  TempDir dir_;
  StubLauncher launcher_;
  WebServiceStub service_;
  std::string build_, log_;
  int port_ = 0;
  std::unique_ptr<ChildProcess> zul_;
};

TEST_F(SurveyWindow, TheBrowserOpensTheSurveyAddress) {
  Run("<SURVEYURL>" + service_.BaseUrl() + "/survey?s=1</SURVEYURL>");
  ASSERT_TRUE(service_.WaitFor("/survey", 15000ms)) << zul_->Stderr();
  WebServiceStub::Request page;
  for (const auto& r : service_.Requests())
    if (r.path == "/survey") page = r;
  EXPECT_EQ(page.method, "GET");
  EXPECT_EQ(page.query, "s=1&id=SCHED123&centerid=C42&sessno=1&exam=S1&driver=1");
  EXPECT_TRUE(WaitFor("<StartSurvey ")) << FileText(log_);
  const auto paths = launcher_.Paths();
  EXPECT_NE(std::find(paths.begin(), paths.end(), "/launchSurvey"), paths.end());
}

TEST_F(SurveyWindow, ARefusedAddressEndsTheSession) {
  Run("<SURVEYURL>file:///etc/passwd?http</SURVEYURL>");
  EXPECT_TRUE(WaitFor("<EndOfSessionDisplay")) << zul_->Stderr();
  EXPECT_TRUE(WaitFor("Survey address refused"));
  for (const auto& r : service_.Requests()) EXPECT_NE(r.path, "/survey");
}

// A survey page that fails to load is recorded under the survey's own name, with its status and
// address, and the session ends instead.
TEST_F(SurveyWindow, AFailedSurveyPageIsRecordedAndEndsTheSession) {
  Run("<SURVEYURL>" + service_.BaseUrl() + "/survey?s=1</SURVEYURL>", {404, "<html><body>gone</body></html>"});
  ASSERT_TRUE(WaitFor("<EndOfSessionDisplay")) << zul_->Stderr();
  const std::string log = FileText(log_);
  const std::string url = service_.BaseUrl() + "/survey?s=1&id=SCHED123&centerid=C42&sessno=1&exam=S1&driver=1";
  const size_t record = log.find("<SurveyNavigationError statusCode=\"404\" ");
  ASSERT_NE(record, std::string::npos) << log;
  const size_t end = log.find("</SurveyNavigationError>", record);
  ASSERT_NE(end, std::string::npos) << log;
  EXPECT_NE(log.substr(record, end - record).find("<Url><![CDATA[" + url + "]]></Url>"), std::string::npos) << log;
  EXPECT_LT(record, log.find("<EndOfSessionDisplay")) << "the session ends after the record";
  EXPECT_EQ(log.find("<NavigationError "), std::string::npos) << log;
}

// A page script that fails in the page shown (the survey page has none of the driver's scripts)
// is written as an error record naming the script; the page stays.
TEST_F(SurveyWindow, AScriptThatFailsInThePageIsRecorded) {
  Run("<SURVEYURL>" + service_.BaseUrl() + "/survey?s=1</SURVEYURL>");
  ASSERT_TRUE(service_.WaitFor("/survey", 15000ms)) << zul_->Stderr();
  ASSERT_TRUE(WaitFor("<StartSurvey ")) << FileText(log_);
  // The status command that has the page fetch its content again.
  HttpResponse r = HttpGet("http://127.0.0.1:" + std::to_string(port_) + "/status?command=get_answer&junk=2", 10000ms);
  ASSERT_EQ(r.status, 200) << r.body;
  ASSERT_TRUE(WaitFor("<![CDATA[Failed to call javascript: KELM.exam.Navigator.getItemContent()]]></ERROR>"))
      << FileText(log_) << zul_->Stderr();
  EXPECT_EQ(FileText(log_).find("<EndOfSessionDisplay"), std::string::npos);
  size_t surveyLoads = 0;
  for (const auto& q : service_.Requests()) surveyLoads += q.path == "/survey";
  EXPECT_EQ(surveyLoads, 1u) << "the survey page stays";
}

}  // namespace
}  // namespace zul::test
