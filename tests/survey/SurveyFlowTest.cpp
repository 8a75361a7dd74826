// The survey through the real navigate dispatcher over HTTP: "startsurvey" on the last day tells
// the launcher, the survey message asks the loopback web service with a form POST and sends the
// browser to the survey address with the identifying values, or ends the session.
#include <glib.h>

#include <regex>

#include "Harness.h"
#include "SurveyLaunch.h"
#include "WebPost.h"
#include "VEXAHyperStr.h"
#include "WebServiceStub.h"

namespace zul::test {
namespace {

using namespace std::chrono_literals;

std::string Sample() { return FileText(EnvDir("ZUL_SOURCE_DIR") + "/content/exams/SampleExam.xml"); }

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The dispatchers' host with the survey wired as the data module wires it; message 2024 runs on
// the main context, which the test turns.
class SurveyHarness : public Harness {
 public:
  using Harness::Harness;

  std::string SurveyUrl(TExam& e) override { return e.Survey().URL(); }
  bool SurveyRequested(TExam& e) override { return e.Survey().Requested(); }
  void MarkSurveyStarted(TExam& e) override { e.Survey().SetSurveyStarted(true); }
  void SetSurveySession(TExam& e, int n) override {
    e.Survey().SetEndTime(std::chrono::system_clock::now());
    e.Survey().SetSessionNumber(n);
  }
  void PostStartSurvey() override {
    g_idle_add(
        [](gpointer p) -> gboolean {
          static_cast<SurveyHarness*>(p)->SurveyMessage();
          return G_SOURCE_REMOVE;
        },
        this);
  }
  void SurveyMessage() {
    TSurveyLaunch& s = Exam().Survey();
    if (!(s.RequestSurvey(host_) && s.LaunchSurvey(host_))) NavigateTo(ServerUrl() + "navigate?command=endexam&junk=1");
    ++messages;
  }

  bool Request() { return Exam().Survey().RequestSurvey(host_); }
  std::atomic<int> messages{0};
  TWebPost post;

 private:
  struct Host : ISurveyHost {
    explicit Host(SurveyHarness& h) : h(h) {}
    TWebPostForm& WebPost() override { return h.post; }
    bool DebugFlag() override { return false; }
    std::string GetErrorPage(const std::string& m, bool stop) override { return h.GetErrorPage(m, stop); }
    void NavigateTo(const std::string& url) override { h.NavigateTo(url); }
    void AddTiming(const std::string& label, double) override { h.timings.push_back(label); }
    SurveyHarness& h;
  } host_{*this};

 public:
  std::vector<std::string> timings;
};

class SurveyFlow : public ::testing::Test {
 protected:
  // The sample exam with a survey on the stub service (extra attributes of Survey in attrs).
  std::unique_ptr<SurveyHarness> Start(const std::string& attrs = "") {
    const std::string survey = "<Surveys><Survey URL=\"https://survey.example/\" server=\"127.0.0.1\" port=\"" +
                               std::to_string(service_->Port()) + "\" action=\"/ExamService/ExamService.do\" " + attrs +
                               "/></Surveys>\n  <Days>";
    auto h = std::make_unique<SurveyHarness>(Tweak(Sample(), "<Days>", survey), launcher_.BaseUrl());
    h->post.TimeOut = 1000;
    EXPECT_EQ(h->Nav("command=startexam&day=2").status, 200);
    EXPECT_EQ(h->Exam().DayIndex(), 1);  // the last day
    return h;
  }
  // startsurvey, then the survey message; the browser's last navigation.
  std::string RunSurvey(SurveyHarness& h) {
    const int before = h.messages;
    HttpResponse r = h.Nav("command=startsurvey");
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_TRUE(h.RunUntil([&] { return h.messages > before; })) << "no survey message";
    auto nav = h.Navigations();
    return nav.empty() ? "" : nav.back();
  }
  std::string Records(SurveyHarness& h, const std::string& name) {
    LogView log = h.Log();
    std::string out;
    for (size_t i : log.Find(name)) out += log.Text(i) + "\n";
    return out;
  }
  std::string SurveyAddress() { return service_->BaseUrl() + "/survey?s=1"; }

  StubLauncher launcher_;
  std::unique_ptr<WebServiceStub> service_ = std::make_unique<WebServiceStub>();
};

TEST_F(SurveyFlow, TheBrowserGoesToTheSurveyWithTheIdentifyingValues) {
  // The answer's element name in lower case is accepted; blanks around the address are dropped.
  service_->Answer("/ExamService/ExamService.do", {200, "<surveyurl> " + SurveyAddress() + " </surveyurl>"});
  auto h = Start();
  const std::string nav = RunSurvey(*h);
  EXPECT_EQ(nav, SurveyAddress() + "&id=sched&centerid=C42&sessno=2&exam=S1&driver=1");
  EXPECT_EQ(h->timings, std::vector<std::string>{"Web Service:"});

  // The launcher heard of the survey before the service was asked.
  const auto paths = launcher_.Paths();
  EXPECT_EQ(paths.back(), "/launchSurvey");

  const auto requests = service_->Requests();
  ASSERT_EQ(requests.size(), 1u);
  const std::string body = requests[0].body;
  std::smatch m;
  ASSERT_TRUE(std::regex_match(body, m,
                               std::regex("exam=S1&scheduling_id=sched&test_center=C42&session_number=2&"
                                          "start_time=(\\d\\d%2F\\d\\d%2F\\d{4}\\+\\d\\d%3A\\d\\d%3A\\d\\d\\+[ap]m)&"
                                          "end_time=[^&]+&key=([A-Za-z0-9%]+)")))
      << body;
  // The key: (digits of the scheduling id, here none: 0) + 42, modulo the modulus, then start_time.
  std::string key = m[2];
  key = std::regex_replace(key, std::regex("%3D"), "=");
  std::string start = std::regex_replace(std::string(m[1]), std::regex("%2F"), "/");
  start = std::regex_replace(std::regex_replace(start, std::regex("%3A"), ":"), std::regex("\\+"), " ");
  EXPECT_EQ(Base64Decode(key), "42" + start);

  // The records name the service and the values (lines ended by CR LF), never the key.
  const std::string asked = h->LogText();
  EXPECT_FALSE(Has(asked, key)) << asked;
  LogView records = h->Log();
  ASSERT_EQ(records.Find("GetWebService").size(), 1u) << asked;
  ASSERT_EQ(records.Find("StartSurvey").size(), 1u) << asked;
  const std::string service = records.Text(records.Find("GetWebService")[0]);
  EXPECT_TRUE(Has(service, "server=\"127.0.0.1\" action=\"/ExamService/ExamService.do\" Params=\"exam=S1\r\n")) << service;
  EXPECT_TRUE(Has(service, "\r\nkey=\r\n\"")) << service;
  const std::string survey = records.Text(records.Find("StartSurvey")[0]);
  EXPECT_TRUE(Has(survey, "URL=\"" + SurveyAddress() + "\" Params=\"exam=S1\r\n")) << survey;
  EXPECT_TRUE(h->Exam().Survey().SurveyStarted());

  // The request is made once per run: a second startsurvey ends the session.
  HttpResponse again = h->Nav("command=startsurvey");
  EXPECT_TRUE(Has(again.body, "The session has ended")) << again.body;
  EXPECT_EQ(service_->Requests().size(), 1u);
}

// Values from the launcher go into the survey's address encoded: none adds a field of its own.
TEST_F(SurveyFlow, TheIdentifyingValuesAreEncodedInTheAddress) {
  launcher_.Answer("/candidate_info",
                   {200,
                    StubLauncher::CandidateInfo("imagefile=\"c.jpg\" centerID=\"C&amp;driver=0 #1\" exam=\"Step 1\" "
                                                "examAcronym=\"S/1?\" name=\"Ann\" appointmentId=\"A\" functionCode=\"F\""),
                    "text/xml", "", false});
  service_->Answer("/ExamService/ExamService.do", {200, "<SurveyURL>" + SurveyAddress() + "</SurveyURL>"});
  auto h = Start();
  EXPECT_EQ(RunSurvey(*h), SurveyAddress() + "&id=sched&centerid=C%26driver%3D0+%231&sessno=2&exam=S%2F1%3F&driver=1");
}

TEST_F(SurveyFlow, EveryFailureEndsTheSessionInstead) {
  const std::string ok = "<SURVEYURL>" + SurveyAddress() + "</SURVEYURL>";
  struct Case {
    const char* name;
    WebServiceStub::Reply reply;
    std::string error;  // part of the ERROR record or error page that explains it
  };
  const Case cases[] = {
      {"server error", {500, ok}, "500 HTTP status 500"},
      {"time-out", WebServiceStub::Reply::Hang(), "28 "},
      {"no survey tag", {200, "hello"}, "Bad result:hello"},
      {"an HTML page", {200, "<HTML><SURVEYURL>x</SURVEYURL></HTML>"}, "<HTML><SURVEYURL>x</SURVEYURL></HTML>"},
      {"malformed answer", {200, "<SURVEYURL>http://x"}, "survey answer"},
      {"elements instead of an address", {200, "<SURVEYURL><a>http://x/</a></SURVEYURL>"}, "no plain address"},
      {"script address", {200, "<SURVEYURL>javascript:alert('http')</SURVEYURL>"}, "Survey address refused"},
      {"file address", {200, "<SURVEYURL>file:///etc/http</SURVEYURL>"}, "Survey address refused"},
      {"address without a host", {200, "<SURVEYURL>http:///x</SURVEYURL>"}, "Survey address refused"},
      {"address with a blank inside", {200, "<SURVEYURL>http://a b/</SURVEYURL>"}, "Survey address refused"},
  };
  for (const auto& c : cases) {
    service_->Answer("/ExamService/ExamService.do", c.reply);
    auto h = Start();
    const std::string nav = RunSurvey(*h);
    EXPECT_TRUE(Has(nav, "navigate?command=endexam")) << c.name << ": " << nav;
    EXPECT_EQ(Records(*h, "StartSurvey"), "") << c.name;
    const std::string errors = Records(*h, "ERROR");
    EXPECT_TRUE(Has(errors, c.error)) << c.name << ": " << errors;
    // A failed request is not made again.
    HttpResponse again = h->Nav("command=startsurvey");
    EXPECT_TRUE(Has(again.body, "The session has ended")) << c.name;
    service_ = std::make_unique<WebServiceStub>();  // the old one releases a hanging answer
  }
}

TEST_F(SurveyFlow, ARefusedServiceEndsTheSession) {
  auto h = Start();
  service_->Stop();
  EXPECT_TRUE(Has(RunSurvey(*h), "navigate?command=endexam"));
  EXPECT_TRUE(Has(Records(*h, "ERROR"), "7 ")) << Records(*h, "ERROR");
}

TEST_F(SurveyFlow, ExtraTimeAndMinimumTime) {
  struct Case {
    const char* name;
    std::string attrs;
    uint32_t dayLeft;
    bool shown;
    uint32_t dayAfter;
    std::string extraRecord;  // "" : none
  };
  const Case cases[] = {
      {"extra time granted", "extraTime=\"600\"", 120000, true, 600000,
       "originalDayRemaining=\"120000\" newDayRemaining=\"600000\""},
      {"enough time: no extra", "extraTime=\"600\"", 900000, true, 900000, ""},
      {"too little time", "minTime=\"300\" extraTime=\"0\"", 200000, false, 200000, ""},
      {"just enough time", "minTime=\"300\"", 300000, true, 300000, ""},
  };
  for (const auto& c : cases) {
    service_->Answer("/ExamService/ExamService.do", {200, "<SURVEYURL>" + SurveyAddress() + "</SURVEYURL>"});
    auto h = Start(c.attrs);
    TTimerManager& t = h->Exam().Timers();
    t.EnableDayTimer(false);
    t.SetDayRemaining(c.dayLeft);
    const std::string nav = RunSurvey(*h);
    EXPECT_EQ(Has(nav, "/survey?s=1&id="), c.shown) << c.name << ": " << nav;
    EXPECT_NEAR(t.DayTimeRemaining(), c.dayAfter, 1000) << c.name;
    const std::string log = h->LogText();
    if (c.extraRecord.empty()) {
      EXPECT_FALSE(Has(log, "<ExtraSurveyTime")) << c.name;
    } else {
      EXPECT_TRUE(Has(log, "<ExtraSurveyTime " + c.extraRecord)) << c.name << "\n" << log;
      EXPECT_TRUE(t.IsDayEnabled()) << c.name;
      EXPECT_TRUE(t.IsBreakEnabled()) << c.name;
    }
    t.EnableDayTimer(false);
  }
}

TEST_F(SurveyFlow, TheServiceIsNotAskedWhileTheExamLockIsHeld) {
  service_->Answer("/ExamService/ExamService.do", {200, "<SURVEYURL>" + SurveyAddress() + "</SURVEYURL>"});
  auto h = Start();
  {
    ExamGuard hold(h->Exam().Lock());
    EXPECT_FALSE(h->Request());
  }
  EXPECT_TRUE(service_->Requests().empty());
  EXPECT_TRUE(Has(Records(*h, "ERROR"), "while the exam lock is held"));
  EXPECT_TRUE(h->Request());  // the refusal did not use up the one request
  EXPECT_EQ(service_->Requests().size(), 1u);
}

TEST_F(SurveyFlow, NoSurveyOnAnEarlierDay) {
  service_->Answer("/ExamService/ExamService.do", {200, "<SURVEYURL>" + SurveyAddress() + "</SURVEYURL>"});
  const std::string survey = "<Surveys><Survey URL=\"https://survey.example/\" server=\"127.0.0.1\" port=\"" +
                             std::to_string(service_->Port()) + "\"/></Surveys>\n  <Days>";
  SurveyHarness h(Tweak(Sample(), "<Days>", survey), launcher_.BaseUrl());
  ASSERT_EQ(h.Nav("command=startexam&day=1").status, 200);
  HttpResponse r = h.Nav("command=startsurvey");
  EXPECT_TRUE(Has(r.body, "The session has ended")) << r.body;
  EXPECT_TRUE(service_->Requests().empty());
  EXPECT_FALSE(h.Exam().Survey().SurveyStarted());
}

}  // namespace
}  // namespace zul::test
