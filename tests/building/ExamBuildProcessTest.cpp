// The real ZUL under a display, building the sample exam from the sample pool.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "TestSupport.h"

namespace zul::test {
namespace {

std::string BuildDir() { return std::getenv("ZUL_BUILD_DIR"); }

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class ExamBuildProcess : public ::testing::Test {
 protected:
  // Starts the driver and waits until it has sent its browser to the first page. The page itself
  // needs the navigation commands; what counts here is what the build left behind.
  std::unique_ptr<ChildProcess> Start(const std::string& map, const std::string& log, int& port,
                                      const char* waitFor = "start page") {
    port = FreeLoopbackPort();
    Environment env = CurrentEnvironment();
    env["ZUL_SETTINGS"] = BuildDir() + "/content/zul.conf";
    auto p = std::make_unique<ChildProcess>(
        std::vector<std::string>{BuildDir() + "/driver/ZUL", "-m", map, "-e", BuildDir() + "/content", "-l", log,
                                 "-i", std::to_string(port - 80), "-NODWL"},
        env);
    EXPECT_TRUE(p->Started()) << p->StartError();
    EXPECT_TRUE(p->WaitForOutput(waitFor, milliseconds(20000), true)) << p->Stderr();
    return p;
  }
  TempDir dir_;
};

TEST_F(ExamBuildProcess, ARestartRunsTheDefinitionOfItsLog) {
  const std::string sample = ReadFile(BuildDir() + "/content/SampleExam.xml");
  ASSERT_FALSE(sample.empty());
  const std::string map = dir_.Write("map.xml", sample);
  const std::string log = dir_.Path() + "exam.log";
  int port = 0;
  {
    auto zul = Start(map, log, port);
    EXPECT_NE(zul->Stderr().find("navigate?command=startexam"), std::string::npos) << zul->Stderr();
    HttpResponse script = HttpGet("http://127.0.0.1:" + std::to_string(port) + "/driver_resource/js/KELM.js");
    EXPECT_EQ(script.status, 200);
    EXPECT_NE(script.body.find("KELM.request"), std::string::npos);
    zul->Terminate();
  }
  // The -m file now names another exam; the log's own definition is the one that runs.
  std::string changed = sample;
  changed.replace(changed.find("SAMPLE-EXAM-2D"), 14, "CHANGED-EXAM");
  dir_.Write("map.xml", changed);
  {
    auto zul = Start(map, log, port);
    zul->Terminate();
  }
  const std::string text = ReadFile(log);
  EXPECT_EQ(text.rfind("<ExamMap id=\"SAMPLE-EXAM-2D\"", 0), 0u);
  EXPECT_EQ(Count(text, "<ExamMap"), 1u);
  EXPECT_EQ(Count(text, "<ExamLaunched "), 2u);
  EXPECT_EQ(Count(text, "<ExamStartup "), 2u);
  EXPECT_EQ(text.find("CHANGED-EXAM"), std::string::npos);
}

TEST_F(ExamBuildProcess, AMissingDefinitionEndsOnTheErrorPage) {
  int port = 0;
  auto zul = Start(dir_.Path() + "absent.xml", dir_.Path() + "exam.log", port, "The exam cannot be built");
  HttpResponse page = HttpGet("http://127.0.0.1:" + std::to_string(port) + "/error");
  EXPECT_NE(page.body.find("Exam map not found"), std::string::npos) << page.status << page.body;
  zul->Terminate();
  EXPECT_EQ(ReadFile(dir_.Path() + "exam.log"), "");
}

}  // namespace
}  // namespace zul::test
