#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <thread>

#include <glib.h>

#include "Exam.h"
#include "FakeClock.h"
#include "LauncherCalls.h"
#include "StubLauncher.h"

namespace zul {
namespace {

using test::StubLauncher;
using Fields = std::map<std::string, std::string>;

constexpr HttpTimeouts kShort{500, 800};

// A sink that records which fields were stored, with their values.
CandidateInfoSink Recorder(Fields& f) {
  auto to = [&f](const char* key) { return [&f, key](const std::string& v) { f[key] = v; }; };
  return {to("imagefile"), to("centerID"), to("exam"), to("examAcronym"),
          to("name"), to("appointmentId"), to("functionCode")};
}

TEST(LauncherCalls, EachCallbackAsksItsPathWithTheClientHeaders) {
  StubLauncher stub;
  TLauncherCalls calls(stub.BaseUrl(), kShort);
  Fields f;
  calls.FetchCandidateInfo(Recorder(f));
  calls.OnBreak();
  calls.OffBreak();
  calls.LaunchSurvey();
  calls.SessionComplete();

  EXPECT_EQ(stub.Paths(), (std::vector<std::string>{"/candidate_info", "/onbreak", "/offbreak",
                                                     "/launchSurvey", "/sessionComplete"}));
  for (const auto& r : stub.Requests()) {
    EXPECT_EQ(r.accept, "text/html, */*") << r.path;
    EXPECT_EQ(r.userAgent, "Mozilla/3.0 (compatible; Indy Library)") << r.path;
  }
  EXPECT_EQ(f, (Fields{{"imagefile", "cand.jpg"}, {"centerID", "C42"}, {"exam", "Step 1"},
                       {"examAcronym", "S1"}, {"name", "Ann Lee"}, {"appointmentId", "A-7"},
                       {"functionCode", "F9"}}));
}

TEST(LauncherCalls, NoBaseUrlSendsNothing) {
  StubLauncher stub;
  TLauncherCalls calls;
  Fields f;
  calls.FetchCandidateInfo(Recorder(f));
  calls.OnBreak();
  calls.OffBreak();
  calls.LaunchSurvey();
  calls.SessionComplete();
  EXPECT_TRUE(f.empty());
  EXPECT_TRUE(stub.Paths().empty());
}

TEST(LauncherCalls, BaseUrlIsUsedAsGiven) {
  StubLauncher stub;
  TLauncherCalls(stub.BaseUrl() + "/", kShort).SessionComplete();
  EXPECT_EQ(stub.Paths(), std::vector<std::string>{"//sessionComplete"});
}

TEST(LauncherCalls, CandidateInfoAnswers) {
  const std::string all =
      "imagefile=\"i.png\" centerID=\"C1\" exam=\"E\" name=\"N\" appointmentId=\"A\"";
  struct Case {
    const char* what;
    std::string body;
    Fields stored;
    bool raises;
  };
  const Case cases[] = {
      {"optional attributes absent", StubLauncher::CandidateInfo(all),
       {{"imagefile", "i.png"}, {"centerID", "C1"}, {"exam", "E"}, {"name", "N"}, {"appointmentId", "A"}},
       false},
      {"empty values are stored empty",
       StubLauncher::CandidateInfo("imagefile=\"\" centerID=\"\" exam=\"\" examAcronym=\"\" name=\"\" "
                                   "appointmentId=\"\" functionCode=\"\""),
       {{"imagefile", ""}, {"centerID", ""}, {"exam", ""}, {"examAcronym", ""}, {"name", ""},
        {"appointmentId", ""}, {"functionCode", ""}},
       false},
      {"the root element's name is not checked",
       "<Other imagefile=\"i\" centerID=\"c\" exam=\"e\" name=\"n\" appointmentId=\"a\"/>",
       {{"imagefile", "i"}, {"centerID", "c"}, {"exam", "e"}, {"name", "n"}, {"appointmentId", "a"}},
       false},
      {"escaped and non-ASCII values arrive as text",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><CandidateInfo imagefile=\"i\" centerID=\"&lt;c&amp;\" "
       "exam=\"e\" name=\"Ren\xE9\" appointmentId=\"a\"/>",
       {{"imagefile", "i"}, {"centerID", "<c&"}, {"exam", "e"}, {"name", "Ren\xC3\xA9"}, {"appointmentId", "a"}},
       false},
      {"missing name: the fields before it stay stored",
       StubLauncher::CandidateInfo("imagefile=\"i\" centerID=\"c\" exam=\"e\" examAcronym=\"x\" appointmentId=\"a\""),
       {{"imagefile", "i"}, {"centerID", "c"}, {"exam", "e"}, {"examAcronym", "x"}}, true},
      {"missing imagefile", StubLauncher::CandidateInfo("centerID=\"c\" exam=\"e\" name=\"n\" appointmentId=\"a\""),
       {}, true},
      {"missing appointmentId",
       StubLauncher::CandidateInfo("imagefile=\"i\" centerID=\"c\" exam=\"e\" name=\"n\" functionCode=\"f\""),
       {{"imagefile", "i"}, {"centerID", "c"}, {"exam", "e"}, {"name", "n"}}, true},
      {"malformed XML", "<CandidateInfo imagefile=\"i\" centerID=\"c\"", {}, true},
      {"empty answer", "", {}, true},
  };
  StubLauncher stub;
  TLauncherCalls calls(stub.BaseUrl(), kShort);
  for (const auto& c : cases) {
    stub.Answer("/candidate_info", {200, c.body, "text/xml", "", false});
    Fields f;
    if (c.raises) {
      EXPECT_THROW(calls.FetchCandidateInfo(Recorder(f)), std::runtime_error) << c.what;
    } else {
      EXPECT_NO_THROW(calls.FetchCandidateInfo(Recorder(f))) << c.what;
    }
    EXPECT_EQ(f, c.stored) << c.what;
  }
}

TEST(LauncherCalls, FailuresRaiseExceptTheBreakNotices) {
  struct Case {
    const char* what;
    StubLauncher::Reply reply;
    bool refuse;
    long status;
  };
  const Case cases[] = {
      {"status 500", {500, "<Error/>", "text/xml", "", false}, false, 500},
      {"redirect not followed", {302, "", "text/html", "/onbreak", false}, false, 302},
      {"status 404", {404, "no", "text/html", "", false}, false, 404},
      {"never answers", {200, "", "text/xml", "", true}, false, 0},
      {"connection refused", {200, "", "text/xml", "", false}, true, 0},
  };
  for (const auto& c : cases) {
    StubLauncher stub;
    for (const char* p : {"/candidate_info", "/onbreak", "/offbreak", "/launchSurvey", "/sessionComplete"})
      stub.Answer(p, c.reply);
    if (c.refuse) stub.Stop();
    TLauncherCalls calls(stub.BaseUrl(), {300, 300});
    Fields f;

    auto started = std::chrono::steady_clock::now();
    try {
      calls.FetchCandidateInfo(Recorder(f));
      ADD_FAILURE() << c.what << ": no exception";
    } catch (const HttpError& e) {
      EXPECT_EQ(e.Status(), c.status) << c.what << ": " << e.what();
      if (c.status) {
        EXPECT_NE(std::string(e.what()).find(std::to_string(c.status)), std::string::npos) << e.what();
      }
    }
    EXPECT_THROW(calls.LaunchSurvey(), HttpError) << c.what;
    EXPECT_THROW(calls.SessionComplete(), HttpError) << c.what;
    EXPECT_NO_THROW(calls.OnBreak()) << c.what;
    EXPECT_NO_THROW(calls.OffBreak()) << c.what;
    auto took = std::chrono::steady_clock::now() - started;
    EXPECT_LT(took, std::chrono::seconds(5)) << c.what << ": five calls must each end by the time-out";
    EXPECT_TRUE(f.empty()) << c.what;
    if (!c.refuse) {  // the redirect target is never asked for: one request per call
      EXPECT_EQ(stub.Paths(), (std::vector<std::string>{"/candidate_info", "/launchSurvey",
                                                         "/sessionComplete", "/onbreak", "/offbreak"}))
          << c.what;
    }
  }
}

TEST(LauncherCalls, ExamStartAsksForTheCandidateData) {
  FakeClock clock;
  GMainContext* ctx = g_main_context_new();
  {
    TTimerManager timers(clock, ctx);
    StubLauncher stub;
    TLauncherCalls calls(stub.BaseUrl(), kShort);
    TExam exam(timers, clock);
    exam.SetLauncherCallbacks(&calls);
    exam.Start("E1", "", "");
    EXPECT_EQ(exam.ExamInfo().CenterID, "C42");
    EXPECT_EQ(exam.ExamInfo().ExamTitle, "Step 1");
    EXPECT_EQ(exam.ExamInfo().ExamAcronym, "S1");
    EXPECT_EQ(exam.ExamInfo().CandidateName, "Ann Lee");
    EXPECT_EQ(exam.ExamInfo().AppointmentId, "A-7");
    EXPECT_EQ(exam.ExamInfo().FunctionCode, "F9");
    EXPECT_EQ(exam.CandidateImageFile(), "cand.jpg");
    EXPECT_EQ(stub.Paths(), std::vector<std::string>{"/candidate_info"});

    // A launcher that takes the connection and never answers cannot hold the build for ever.
    stub.Answer("/candidate_info", {200, "", "text/xml", "", true});
    TLauncherCalls slow(stub.BaseUrl(), {300, 300});
    TExam second(timers, clock);
    second.SetLauncherCallbacks(&slow);
    auto started = std::chrono::steady_clock::now();
    EXPECT_THROW(second.Start("E1", "", ""), HttpError);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
    EXPECT_EQ(second.ExamInfo().CenterID, "?");
  }
  g_main_context_unref(ctx);
}

TEST(LauncherCalls, ConcurrentCallersEachGetTheirOwnRequest) {
  StubLauncher stub;
  TLauncherCalls calls(stub.BaseUrl(), kShort);
  constexpr int kThreads = 8, kEach = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        if (t % 2) calls.OnBreak(); else calls.SessionComplete();
      }
    });
  for (auto& t : threads) t.join();
  auto paths = stub.Paths();
  ASSERT_EQ(paths.size(), size_t{kThreads * kEach});
  EXPECT_EQ(std::count(paths.begin(), paths.end(), "/onbreak"), kThreads / 2 * kEach);
}

}  // namespace
}  // namespace zul
