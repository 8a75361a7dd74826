// The real driver under a display, killed with SIGKILL in the middle of a block and started again
// on the same outcome log: the candidate finds the answers, marks, highlight and position as they
// were.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "CommandServer.h"
#include "TestSupport.h"

namespace zul::test {
namespace {

std::string BuildDir() { return std::getenv("ZUL_BUILD_DIR"); }

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

bool WaitFor(const std::function<bool()>& done, int ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// The part of the item review that the candidate's work makes: the position and every item's
// state (the times go on running and are left out).
std::string Work(const std::string& review) {
  size_t at = review.find("<ItemInfo>");
  return at == std::string::npos ? review : review.substr(at);
}

class RestartProcess : public ::testing::Test {
 protected:
  // Starts the driver on the sample exam and the log, and waits until its browser has started the
  // exam's day (the page asks for it by itself).
  std::unique_ptr<ChildProcess> Start(int dayStarts) {
    port_ = FreeLoopbackPort();
    Environment env = CurrentEnvironment();
    env["ZUL_SETTINGS"] = BuildDir() + "/content/zul.conf";
    env["XDG_CACHE_HOME"] = dir_.Path() + "xdg-cache";
    env["XDG_DATA_HOME"] = dir_.Path() + "xdg-data";
    auto p = std::make_unique<ChildProcess>(
        std::vector<std::string>{BuildDir() + "/driver/ZUL", "-m", BuildDir() + "/content/SampleExam.xml", "-e",
                                 BuildDir() + "/content", "-l", log_, "-i", std::to_string(port_ - 80), "-NODWL"},
        env);
    EXPECT_TRUE(p->Started()) << p->StartError();
    // Each step waits for its own event; the limits only end a run that is stuck. The browser's
    // first page load (the engine's start, its fonts) is the slow step on a busy machine.
    EXPECT_TRUE(p->WaitForOutput("ZUL: start page ", milliseconds(30000), true)) << p->Stderr();
    EXPECT_TRUE(WaitFor([&] { return Count(ReadFile(log_), "<StartExam/>") >= size_t(dayStarts); }, 90000))
        << p->Stderr() << ReadFile(log_);
    EXPECT_TRUE(WaitFor([&] { return Count(ReadFile(log_), "<ExamBlock cmd=\"open\"") >= size_t(dayStarts); }, 30000))
        << p->Stderr() << ReadFile(log_);
    return p;
  }
  HttpResponse Get(const std::string& pathAndQuery) {
    return HttpGet("http://127.0.0.1:" + std::to_string(port_) + pathAndQuery + "&junk=1", milliseconds(20000));
  }
  HttpResponse Nav(const std::string& q) { return Get("/navigate?" + q); }
  HttpResponse Status(const std::string& q) { return Get("/status?" + q); }

  TempDir dir_;
  std::string log_ = dir_.Path() + "exam.log";
  int port_ = 0;
};

TEST_F(RestartProcess, AKilledDriverContinuesWhereItStopped) {
  const std::string hostile = "say \"hi\" <b>&amp; x]]>y\r\ncaf\xC3\xA9 \xE2\x82\xAC, it's";
  std::string review, highlight, page;
  {
    auto zul = Start(1);
    ASSERT_EQ(Nav("command=authenticate&CIN=4321").status, 200);
    Nav("command=gotoitem&num=3");
    Status("command=item_content");
    ASSERT_EQ(Status("command=answer_item&id=P1&P1_1=A&P1_2=D").status, 200);
    Nav("command=gotoitem&num=5");
    Status("command=item_content");
    ASSERT_EQ(Status("command=answer_item&medley=M1004&id=P1&P1=" + PercentEncode(hostile)).status, 200);
    Status("command=mark");
    Status("command=highlight&data=" + PercentEncode(hostile));
    Nav("command=gotoitem&num=4");
    Status("command=item_content");
    Status("command=answer_item&id=P1&P1=B");
    Nav("command=gotoitem&num=5");
    Status("command=item_content");
    page = Status("command=item_content").body;
    review = Status("command=item_review_xml").body;
    highlight = Status("command=get_highlight").body;
    zul->Kill();
  }
  ASSERT_NE(Work(review).find("<CurrentItem>5</CurrentItem>"), std::string::npos) << review;
  auto zul = Start(2);
  EXPECT_EQ(Count(ReadFile(log_), "<ExamRestart type=\"block\"/>"), 1u);
  ASSERT_EQ(Nav("command=authenticate&CIN=4321").status, 200);
  EXPECT_EQ(Work(Status("command=item_review_xml").body), Work(review));
  EXPECT_EQ(Status("command=get_highlight").body, highlight);
  EXPECT_NE(highlight.find("x]]&gt;y&#13;&#10;caf"), std::string::npos) << highlight;
  // The item's page: its free text answer character for character, its mark and highlight.
  EXPECT_EQ(Status("command=item_content").body, page);
  EXPECT_NE(page.find("caf\xC3\xA9 \xE2\x82\xAC, it"), std::string::npos) << page;
  zul->Terminate();
  // The browser keeps nothing on disk: no HTTP cache of the exam's pages, no site data.
  for (const char* kept : {"xdg-cache/ZUL", "xdg-data/ZUL"})
    EXPECT_FALSE(std::filesystem::exists(dir_.Path() + kept)) << kept;
}

// A power cut while the driver wrote an answer leaves a prefix of the last records' lines: the
// real driver started on such a log continues with the work before the answer, or with the answer
// once its status record is whole.
TEST_F(RestartProcess, ALogCutInItsLastRecordsContinuesWithTheWholeOnes) {
  std::string before, after, log;
  {
    auto zul = Start(1);
    ASSERT_EQ(Nav("command=authenticate&CIN=4321").status, 200);
    Nav("command=gotoitem&num=5");
    Status("command=item_content");
    ASSERT_EQ(Status("command=answer_item&medley=M1004&id=P1&P1=first").status, 200);
    before = Work(Status("command=item_review_xml").body) + Status("command=item_content").body;
    ASSERT_EQ(Status("command=answer_item&medley=M1004&id=P1&P1=" + PercentEncode("second\t\x01\r\n]]>")).status,
              200);
    log = ReadFile(log_);
    after = Work(Status("command=item_review_xml").body) + Status("command=item_content").body;
    zul->Kill();
  }
  ASSERT_NE(before, after);
  // The answer's status record (which the restart replays) and its answer record end the log.
  const size_t last = log.rfind("<StatusCommand name=\"answer_item\"");
  ASSERT_NE(last, std::string::npos);
  const size_t status = log.find("\r\n", last) + 2 - last;
  ASSERT_EQ(log.compare(last + status, 11, "<ItemAnswer"), 0);
  ASSERT_EQ(log.find("\r\n", last + status) + 2, log.size());
  const std::string head = log.substr(0, last), tail = log.substr(last);
  for (size_t cut : {size_t(1), status / 2, status - 1, status, status + 40, tail.size() - 1}) {
    SCOPED_TRACE("cut at " + std::to_string(cut) + " of " + std::to_string(tail.size()));
    log_ = dir_.Write("cut" + std::to_string(cut) + ".log", head + tail.substr(0, cut));
    auto zul = Start(2);
    ASSERT_EQ(Nav("command=authenticate&CIN=4321").status, 200);
    EXPECT_EQ(Work(Status("command=item_review_xml").body) + Status("command=item_content").body,
              cut >= status ? after : before);
    EXPECT_EQ(Count(ReadFile(log_), "<ExamRestart type=\"block\"/>"), 1u);
    zul->Terminate();
  }
}

}  // namespace
}  // namespace zul::test
