// The real ZUL in playback mode under X: "/play" answers once the real page has reported its
// loaded page, and a record that moves the exam waits for the page the driver shows next.
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "CommandServer.h"
#include "TestSupport.h"

namespace zul::test {
namespace {

using namespace std::chrono_literals;

std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string BuildDir() {
  const char* d = std::getenv("ZUL_BUILD_DIR");
  return d ? d : ".";
}

TEST(PlaybackWindow, PlayAnswersAfterTheRealPageHasLoaded) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
  const std::string build = BuildDir();
  const int port = FreeLoopbackPort();
  TempDir dir;
  Environment env = CurrentEnvironment();
  env["ZUL_SETTINGS"] = build + "/content/zul.conf";
  env["WEBKIT_DISABLE_COMPOSITING_MODE"] = "1";
  ChildProcess zul({build + "/driver/ZUL", "-m", build + "/content/SampleExam.xml", "-e", build + "/content/",
                    "-i" + std::to_string(port - 80), "-NODWL", "-PLAYBACK", "-d", "1", "-l", dir.Path() + "outcome.log"},
                   env);
  ASSERT_TRUE(zul.Started()) << zul.StartError();
  ASSERT_TRUE(zul.WaitForOutput("command server on", 10000ms, true)) << zul.Stderr();
  auto play = [&](const std::string& record) {
    // Longer than the driver's own wait for the page (30 s), after which it answers anyway.
    return HttpGet("http://127.0.0.1:" + std::to_string(port) + "/play?xml=" + PercentEncode(record), 40000ms);
  };

  // The driver shows the identification page, which reports no loaded page. A jump to an item
  // refreshes the page; the item page's report releases the answer. (Until the exam is built
  // "/play" is not handled.)
  // The browser's first page load is the slow step on a busy machine: the limits only end a run
  // that is stuck.
  ASSERT_TRUE(zul.WaitForOutput("ZUL: start page ", 30000ms, true)) << zul.Stderr();
  const auto start = std::chrono::steady_clock::now();
  HttpResponse r;
  do {
    r = play("<ExamGoto dayIndex=\"0\" blockIndex=\"0\" itemIndex=\"1\"/>");
    if (r.status == 200) break;
    std::this_thread::sleep_for(50ms);
  } while (std::chrono::steady_clock::now() - start < 90000ms);
  EXPECT_EQ(r.status, 200) << r.error << "\n" << zul.Stderr();
  EXPECT_EQ(r.body, "<OK/>");
  // The page is ready now: a record that changes no page is answered at once.
  const auto next = std::chrono::steady_clock::now();
  r = play("<StatusCommand name=\"show_clock\"/>");
  EXPECT_EQ(r.body, "<OK/>");
  EXPECT_LT(std::chrono::steady_clock::now() - next, 2000ms);  // the 500 ms pause and no wait
  // The candidate's jump to the fourth page: the page script makes it through the navigator, the
  // driver records it, and the answer waits for the page that follows.
  r = play("<NavigateCommand name=\"gotoitem\" displayIndex=\"2\"><Parameters>num=4</Parameters></NavigateCommand>");
  EXPECT_EQ(r.body, "<OK/>") << r.error;
  const std::string log = FileText(dir.Path() + "outcome.log");
  EXPECT_NE(log.find("<NavigateCommand name=\"gotoitem\""), std::string::npos) << log;
  EXPECT_NE(log.find("num=4"), std::string::npos);
  zul.Terminate();
  EXPECT_EQ(zul.Stderr().find("answered anyway"), std::string::npos) << zul.Stderr();
}

}  // namespace
}  // namespace zul::test
