// A pool that shares nothing of the sample pool's medley vocabulary: its medleys (root Exercise,
// sheets, picks and essays; a generic U25163 of leaves and probes) are converted by its own
// stylesheets into the documents the driver reads, and its own page stylesheet shows its item
// XML. Its support pages (the flow's HTML, scripts and styles, the item frame and review) are the
// sample pool's. check-exam passes its exam without a word, and the real driver runs it whole:
// single and multiple choice, a two-screen item with free text, a display page, a generic
// medley, two blocks, a kill and a restart; the score report says what counting by hand says.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "TestSupport.h"

namespace zul::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : ".";
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

std::string PercentEncode(const std::string& text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// The pool's folder: the sample pool's support files without its medleys, its scoring rules and
// the stylesheets that read its medley vocabulary; then this pool's own files.
void MakePoolFolder(const fs::path& to) {
  const fs::path sample = Env("ZUL_SOURCE_DIR") + "/content/pool";
  for (const auto& f : fs::recursive_directory_iterator(sample)) {
    if (!f.is_regular_file()) continue;
    const fs::path rel = f.path().lexically_relative(sample);
    const std::string name = rel.generic_string();
    if (rel.parent_path().empty() && rel.extension() == ".xml") continue;
    if (name == "xslt/options.xslt" || name == "xslt/zulconvert.xslt" || name == "xslt/generic_to_content.xsl" ||
        name == "xslt/KelmMedley.xslt")
      continue;
    fs::create_directories((to / rel).parent_path());
    fs::copy_file(f.path(), to / rel);
  }
  fs::copy(Env("ZUL_SOURCE_DIR") + "/tests/secondpool/pool", to,
           fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

class SecondPool : public ::testing::Test {
 protected:
  void SetUp() override {
    MakePoolFolder(dir_.Path() + "source");
    fs::create_directories(dir_.Path() + "app");
    const RunResult built = RunProgram({Zulpool(), "build", "--settings", settings_, dir_.Path() + "source",
                                        dir_.Path() + "app/pool.res"},
                                       CurrentEnvironment(), 60000ms);
    ASSERT_EQ(built.exitCode, 0) << built.err;
    fs::copy_file(Env("ZUL_SOURCE_DIR") + "/tests/secondpool/Exam.xml", exam_);
  }

  static std::string Zulpool() { return Env("ZUL_BUILD_DIR") + "/tools/zulpool"; }

  // Starts the driver on the exam and waits until the browser has opened a block for the n-th
  // time and that block's page has loaded.
  std::unique_ptr<ChildProcess> Start(size_t opens) {
    port_ = FreeLoopbackPort();
    Environment env = CurrentEnvironment();
    env["ZUL_SETTINGS"] = settings_;
    env["XDG_CACHE_HOME"] = dir_.Path() + "xdg-cache";
    env["XDG_DATA_HOME"] = dir_.Path() + "xdg-data";
    auto p = std::make_unique<ChildProcess>(
        std::vector<std::string>{Env("ZUL_BUILD_DIR") + "/driver/ZUL", "-m", exam_, "-e", dir_.Path() + "app/",
                                 "-l", log_, "-i", std::to_string(port_ - 80), "-NODWL"},
        env);
    EXPECT_TRUE(p->Started()) << p->StartError();
    // The browser's first page load is the slow step on a busy machine; each wait is for its event.
    EXPECT_TRUE(p->WaitForOutput("ZUL: start page ", 30000ms, true)) << p->Stderr();
    EXPECT_TRUE(WaitForOpenBlock(opens)) << p->Stderr() << ReadFile(log_);
    return p;
  }
  bool WaitForOpenBlock(size_t opens) {
    return WaitFor(
        [&] {
          const std::string log = ReadFile(log_);
          const size_t open = log.rfind("<ExamBlock cmd=\"open\"");
          return Count(log, "<ExamBlock cmd=\"open\"") >= opens &&
                 (log.find("<StatusCommand name=\"html_loaded\"", open) != std::string::npos ||
                  log.find("<StatusCommand name=\"item_loaded\"", open) != std::string::npos);
        },
        90000ms);
  }
  HttpResponse Get(const std::string& pathAndQuery) {
    return HttpGet("http://127.0.0.1:" + std::to_string(port_) + pathAndQuery + "&junk=1", 20000ms);
  }
  HttpResponse Nav(const std::string& q) { return Get("/navigate?" + q); }
  HttpResponse Status(const std::string& q) { return Get("/status?" + q); }
  // Goes to a page of the open block and answers it; returns the page's content as shown after.
  std::string Answer(int page, const std::string& fields) {
    EXPECT_EQ(Nav("command=gotoitem&num=" + std::to_string(page)).status, 200);
    Status("command=item_content");
    EXPECT_EQ(Status("command=answer_item&" + fields).status, 200) << fields;
    return Status("command=item_content").body;
  }

  TempDir dir_;
  std::string settings_ = Env("ZUL_BUILD_DIR") + "/content/zul.conf";
  std::string exam_ = dir_.Path() + "Exam.xml";
  std::string log_ = dir_.Path() + "exam.log";
  int port_ = 0;
};

TEST_F(SecondPool, CheckExamFindsNothingToSay) {
  const RunResult r =
      RunProgram({Zulpool(), "check-exam", "--settings", settings_, exam_, dir_.Path() + "app/pool.res"},
                 CurrentEnvironment(), 60000ms);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, exam_ + ": every medley builds from " + dir_.Path() + "app/pool.res\n");
}

TEST_F(SecondPool, AWholeExamRunsThroughARestartAndScoresAsCounted) {
  {
    auto zul = Start(1);
    EXPECT_EQ(zul->Stderr().find("warning"), std::string::npos) << zul->Stderr();
    ASSERT_EQ(Nav("command=authenticate&CIN=2468").status, 200);
    // The display page, then one right answer of one option and one of two.
    EXPECT_NE(Status("command=item_content").body.find("About this exercise"), std::string::npos);
    std::string page = Answer(2, "id=S1&S1=B");
    EXPECT_NE(page.find("Mercury"), std::string::npos) << page;
    EXPECT_NE(page.find("type=\"radio\""), std::string::npos) << page;
    page = Answer(3, "id=S1&S1_1=A&S1_2=C");
    EXPECT_NE(page.find("type=\"checkbox\""), std::string::npos) << page;
    EXPECT_EQ(Count(page, "checked"), 2u) << page;
    zul->Kill();
  }
  // Started again on its log: the answers are there, and the block goes on.
  auto zul = Start(2);
  EXPECT_EQ(Count(ReadFile(log_), "<ExamRestart "), 1u) << ReadFile(log_);
  ASSERT_EQ(Nav("command=authenticate&CIN=2468").status, 200);
  for (const auto& [page, checked] : {std::pair<int, size_t>{2, 1}, {3, 2}}) {
    ASSERT_EQ(Nav("command=gotoitem&num=" + std::to_string(page)).status, 200);
    const std::string shown = Status("command=item_content").body;
    EXPECT_EQ(Count(shown, "checked"), checked) << shown;
  }
  // The two-screen item: a wrong choice, then free text (which the rules leave out).
  Answer(4, "id=S1&S1=B");
  const std::string essay = Answer(5, "id=S2&S2=" + PercentEncode("I counted from 09:40."));
  EXPECT_NE(essay.find("Screen 2 of 2"), std::string::npos) << essay;
  EXPECT_NE(essay.find("I counted from 09:40."), std::string::npos) << essay;
  // Without breaks the next block opens at once.
  Nav("command=end_block");
  ASSERT_TRUE(WaitForOpenBlock(3)) << zul->Stderr() << ReadFile(log_);
  ASSERT_NE(ReadFile(log_).find("<ExamBlock cmd=\"open\" id=\"B2\""), std::string::npos);
  // The generic medley (right), and the unscored trial question (wrong, not counted).
  EXPECT_NE(Answer(1, "id=S1&S1=C").find("Water boils"), std::string::npos);
  Answer(2, "id=S1&S1=A");
  Nav("command=end_block");
  ASSERT_TRUE(WaitFor([&] { return ReadFile(log_).find("<EndOfSessionDisplay") != std::string::npos; }, 60000ms))
      << zul->Stderr() << ReadFile(log_);

  // By hand: block 1 counts E1 (right), E2 (right) and E3's first screen (wrong), 2 of 3; block 2
  // counts GEN1 (right), 1 of 1; 3 of 4 in all against a cut score of 3.
  const std::string report = Status("command=get_score_rpt").body;
  EXPECT_NE(report.find("<ScoreReport percentCorrect=\"75\">"), std::string::npos) << report;
  EXPECT_NE(report.find("<Block dayNumber=\"1\"  blockNumber=\"1\" numRight=\"2\" total=\"3\" "
                        "percentCorrect=\"66.6666666666667\"/>"),
            std::string::npos)
      << report;
  EXPECT_NE(report.find("<Block dayNumber=\"1\"  blockNumber=\"2\" numRight=\"1\" total=\"1\" percentCorrect=\"100\"/>"),
            std::string::npos)
      << report;
  EXPECT_NE(report.find("<TDFCutScore rawScore=\"3\" TDFCutScore=\"3\"/><PassFail cond=\"pass\"/>"), std::string::npos)
      << report;
  const std::string log = ReadFile(log_);
  EXPECT_EQ(log.find("<ERROR"), std::string::npos) << log;
  EXPECT_EQ(log.find("NavigationError"), std::string::npos) << log;
  EXPECT_EQ(zul->Stderr().find("warning"), std::string::npos) << zul->Stderr();
  Nav("command=shutdown");
  EXPECT_EQ(zul->Wait(20000ms), 0) << zul->Stderr();
}

}  // namespace
}  // namespace zul::test
