// The sample exam's case simulation from the README's own command: its application "orbita" is
// the sample case program the build puts beside the driver, which writes a finished case. Day 1
// is taken first (the second day follows a finished first one), then the case of day 2 is
// launched: the run is a success and the case is complete.
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>

#include "TestSupport.h"

namespace zul::test {
namespace {

using namespace std::chrono_literals;

class SampleDay {
 public:
  SampleDay(const std::string& log, const std::string& day) : log_(log) {
    const std::string build = std::getenv("ZUL_BUILD_DIR") ? std::getenv("ZUL_BUILD_DIR") : ".";
    port_ = FreeLoopbackPort();
    Environment env = CurrentEnvironment();
    env["ZUL_SETTINGS"] = build + "/content/zul.conf";
    env["WEBKIT_DISABLE_COMPOSITING_MODE"] = "1";
    zul_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{build + "/driver/ZUL", "-m", build + "/content/SampleExam.xml", "-e",
                                 build + "/content/", "-l", log, "-d", day, "-NODWL", "-i" + std::to_string(port_ - 80)},
        env);
  }
  ~SampleDay() { zul_->Terminate(); }
  ChildProcess& Process() { return *zul_; }
  HttpResponse Nav(const std::string& query) {
    return HttpGet("http://127.0.0.1:" + std::to_string(port_) + "/navigate?" + query + "&junk=1", 60000ms);
  }
  bool WaitFor(const std::string& pattern, size_t n = 1) {
    for (auto end = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < end;) {
      const std::string text = ReadFile(log_);
      std::regex re(pattern);
      if (static_cast<size_t>(std::distance(std::sregex_iterator(text.begin(), text.end(), re),
                                            std::sregex_iterator())) >= n)
        return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
  // Through the day's blocks as a candidate who answers nothing: the identity check, the end of
  // each block, and the way on from the block's end.
  void Through(int blocks) {
    for (int b = 0; b < blocks; ++b) {
      for (const char* q : {"command=authenticate&CIN=4321", "command=end_block"}) {
        HttpResponse r = Nav(q);
        ASSERT_EQ(r.status, 200) << q << "\n" << r.body << zul_->Stderr();
      }
      if (b + 1 < blocks) ASSERT_EQ(Nav("command=openblock").status, 200) << zul_->Stderr();
    }
  }

 private:
  std::string log_;
  int port_ = 0;
  std::unique_ptr<ChildProcess> zul_;
};

TEST(SampleCase, TheSampleExamsCaseRunsTheSampleCaseProgram) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
  TempDir dir;
  const std::string log = dir.Path() + "sample.log";
  {
    SampleDay day1(log, "1");
    ASSERT_TRUE(day1.Process().Started()) << day1.Process().StartError();
    ASSERT_TRUE(day1.WaitFor("<ExamBlock cmd=\"open\" id=\"D1B1\"")) << day1.Process().Stderr();
    day1.Through(2);
    ASSERT_TRUE(day1.WaitFor("<DayEnd ")) << ReadFile(log);
  }
  SampleDay day2(log, "2");
  ASSERT_TRUE(day2.Process().Started()) << day2.Process().StartError();
  ASSERT_TRUE(day2.WaitFor("<ExamBlock cmd=\"open\" id=\"D2B1\"")) << day2.Process().Stderr() << ReadFile(log);
  day2.Through(1);
  ASSERT_EQ(day2.Nav("command=openblock").status, 200);
  ASSERT_EQ(day2.Nav("command=authenticate&CIN=4321").status, 200);
  ASSERT_TRUE(day2.WaitFor("<ExamBlock cmd=\"open\" id=\"D2B2\"")) << ReadFile(log);
  HttpResponse r = day2.Nav("command=launchapp");
  ASSERT_EQ(r.status, 200) << r.body << day2.Process().Stderr();
  ASSERT_TRUE(day2.WaitFor("<AppLaunchSuccess name=\"ORBITA\"[^>]*returnCode=\"0\"><ItemLog><Item id=\"Q1001\" "
                           "complete=\"true\"[^>]*><Answer><CaseResult caseID=\"1001\"[^>]*>(\\s|&#1[03];)*"
                           "<TRANSACTION_TYPE>32</TRANSACTION_TYPE>"))
      << ReadFile(log) << day2.Process().Stderr();
  EXPECT_EQ(ReadFile(log).find("Invalid Application Path"), std::string::npos);
  EXPECT_EQ(ReadFile(log).find("<AppLaunchFailure"), std::string::npos);
}

}  // namespace
}  // namespace zul::test
