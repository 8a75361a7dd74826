// The end page's print in the real ZUL: the print timer that the end of the session starts, and
// the status command "print". The print has no dialog and goes to the default printer; this
// test's GTK knows only the file printer, which is no default, so each print that is made shows
// as the driver's "printing failed" line on stderr. "shutdown" answers only once the print timer
// has gone off, and the program's end follows: a print not on stderr by then was not made.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "StubLauncher.h"
#include "TestSupport.h"

namespace zul::test {
namespace {

using namespace std::chrono_literals;

std::string EnvDir(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : ".";
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

constexpr const char* kPrinted = "ZUL: printing failed: ";
constexpr const char* kNoPrinterSection = "Centres without a printer";

struct Case {
  const char* what;
  const char* centre;  // the launcher's centre id; nullptr: no launcher, the centre stays "?"
  bool log;
  bool orientation;
  const char* printBeforeEnd;  // status commands sent while the block is open
  const char* printAtEnd;      // and on the end page
  size_t prints;
};

class EndPagePrint : public ::testing::TestWithParam<Case> {};

TEST_P(EndPagePrint, PrintsAsTheSessionAndTheRunModeSay) {
  const Case& c = GetParam();
  const std::string build = EnvDir("ZUL_BUILD_DIR");
  TempDir dir;
  dir.Write("config/gtk-3.0/settings.ini", "[Settings]\ngtk-print-backends=file\n");
  StubLauncher launcher;
  if (c.centre)
    launcher.Answer("/candidate_info",
                    {200, StubLauncher::CandidateInfo(std::string("imagefile=\"cand.jpg\" centerID=\"") + c.centre +
                                                      "\" exam=\"Step 1\" examAcronym=\"S1\" name=\"Ann Lee\" "
                                                      "appointmentId=\"A-7\" functionCode=\"F9\"")});
  const int port = FreeLoopbackPort();
  std::vector<std::string> argv = {build + "/driver/ZUL", "-e", build + "/content/", "-s", "SCHED1",
                                   "-i" + std::to_string(port - 80), "-NODWL"};
  if (c.orientation) argv.insert(argv.end(), {"-m", "Orient1.xml", "-ORIENTATION"});
  else argv.insert(argv.end(), {"-m", build + "/content/SampleExam.xml"});
  if (c.log) argv.insert(argv.end(), {"-l", dir.Path() + "outcome.log"});
  if (c.centre) argv.insert(argv.end(), {"-u", launcher.BaseUrl()});
  Environment env = CurrentEnvironment();
  env["ZUL_SETTINGS"] = build + "/content/zul.conf";
  env["WEBKIT_DISABLE_COMPOSITING_MODE"] = "1";
  env["XDG_CONFIG_HOME"] = dir.Path() + "config";
  ChildProcess zul(argv, env);
  ASSERT_TRUE(zul.Started()) << zul.StartError();
  ASSERT_TRUE(zul.WaitForOutput("ZUL: start page ", 30000ms, true)) << zul.Stderr();
  auto get = [&](const std::string& query) {
    return HttpGet("http://127.0.0.1:" + std::to_string(port) + "/" + query + "&junk=1", 30000ms);
  };
  // The browser's first page starts the exam and opens its first block.
  for (auto end = std::chrono::steady_clock::now() + 90s;
       get("status?command=block_status").body.find("<BlockStatus ") == std::string::npos;) {
    ASSERT_LT(std::chrono::steady_clock::now(), end) << "no block opened\n" << zul.Stderr();
    std::this_thread::sleep_for(50ms);
  }
  if (c.printBeforeEnd) EXPECT_EQ(get(c.printBeforeEnd).body, "<Done/>");
  HttpResponse endPage = get("navigate?command=endexam");
  ASSERT_EQ(endPage.status, 200) << endPage.body;
  if (c.printAtEnd) EXPECT_EQ(get(c.printAtEnd).body, "<Done/>");
  EXPECT_EQ(get("navigate?command=shutdown").body, "<html><body>Closing...</body></html>");
  ASSERT_EQ(zul.Wait(30000ms), 0) << zul.Stderr();
  EXPECT_EQ(Count(zul.Stderr(), kPrinted), c.prints) << zul.Stderr();
  // A failed print says which page it was, that the exam goes on, and where the README tells
  // what a centre without a printer sees.
  const std::string err = zul.Stderr();
  for (size_t at = err.find(kPrinted); at != std::string::npos; at = err.find(kPrinted, at + 1)) {
    const std::string line = err.substr(at, err.find('\n', at) - at);
    // (with the title of the page the browser shows, when it has one)
    EXPECT_EQ(line.rfind(std::string(kPrinted) + "the end page", 0), 0u) << line;
    EXPECT_NE(line.find(". The exam is not affected: its results are in the outcome log (README: \"" +
                        std::string(kNoPrinterSection) + "\")"),
              std::string::npos)
        << line;
  }
}

TEST(EndPagePrintReadme, HasTheSectionAFailedPrintPointsTo) {
  const std::string readme = ReadFile(EnvDir("ZUL_SOURCE_DIR") + "/README.md");
  EXPECT_NE(readme.find("\n### " + std::string(kNoPrinterSection) + "\n"), std::string::npos);
}

const Case kCases[] = {
    {"TheTimerPrintsAtACentreWithALog", "C42", true, false, nullptr, nullptr, 1},
    {"TheTimerDoesNotPrintWithoutALog", "C42", false, false, nullptr, nullptr, 0},
    {"TheTimerDoesNotPrintOnTheDesktop", "Desktop", true, false, nullptr, nullptr, 0},
    {"TheTimerDoesNotPrintWithoutACentre", nullptr, true, false, nullptr, nullptr, 0},
    {"TheCommandPrintsTheEndPage", nullptr, false, false, nullptr, "status?command=print", 1},
    {"TheCommandDoesNotPrintBeforeTheEndPage", nullptr, false, false, "status?command=print", nullptr, 0},
    {"TheCommandDoesNotPrintInOrientation", "C42", false, true, nullptr, "status?command=print", 0},
};

INSTANTIATE_TEST_SUITE_P(EndPagePrint, EndPagePrint, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace zul::test
