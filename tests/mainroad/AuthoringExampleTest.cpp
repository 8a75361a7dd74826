// The worked example of docs/authoring.md, exactly as written there: its files are written, its
// commands run, the pool it builds is run by the real ZUL, a candidate answers as the text says,
// and the outcome log holds the lines the text shows. So the author's reference stays true.
//
// The page's fenced blocks carry what the test needs after their language: "file=PATH" (the
// block is that file), "setup" (commands, run in order from the top folder), "run" (the
// driver's command line), "log" (lines the outcome log must hold), "score" (the command that asks
// for the score report) with "score-report" (lines it answers), "check" (commands whose last one
// fails) with "check-message" (the lines it prints on stderr).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Harness.h"
#include "TestSupport.h"

namespace zul::test {
namespace {

using namespace std::chrono_literals;

struct Block {
  std::string tag;  // the word after the language: "setup", "run", "log" or "file=..."
  std::string text;
};

std::vector<Block> FencedBlocks(const std::string& markdown) {
  std::vector<Block> blocks;
  std::istringstream in(markdown);
  std::string line;
  Block* open = nullptr;
  while (std::getline(in, line)) {
    if (line.rfind("```", 0) == 0) {
      if (open) {
        open = nullptr;
        continue;
      }
      const size_t blank = line.find(' ');
      blocks.push_back({blank == std::string::npos ? "" : line.substr(blank + 1), ""});
      open = &blocks.back();
      continue;
    }
    if (open) open->text += line + "\n";
  }
  return blocks;
}

bool WaitForText(const std::string& path, const std::string& text, std::chrono::milliseconds limit = 20000ms) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (FileText(path).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

TEST(AuthoringExample, BuildsRunsAndScoresAsTheReferenceSays) {
  const std::string doc = FileText(EnvDir("ZUL_SOURCE_DIR") + "/docs/authoring.md");
  ASSERT_FALSE(doc.empty());
  TempDir top;
  std::filesystem::create_directory_symlink(EnvDir("ZUL_SOURCE_DIR") + "/content", top.Path() + "content");
  std::filesystem::create_directory_symlink(EnvDir("ZUL_BUILD_DIR"), top.Path() + "build");

  std::string run, log, score, scoreReport, checkMessage;
  RunResult check;
  size_t files = 0;
  for (const Block& b : FencedBlocks(doc)) {
    if (b.tag.rfind("file=", 0) == 0) {
      top.Write(b.tag.substr(5), b.text);
      ++files;
    } else if (b.tag == "setup") {
      RunResult r = RunProgram({"/bin/bash", "-euc", "cd '" + top.Path() + "'\n" + b.text}, CurrentEnvironment(), 60000ms);
      ASSERT_EQ(r.exitCode, 0) << b.text << r.out << r.err;
    } else if (b.tag == "run") {
      run = b.text;
    } else if (b.tag == "log") {
      log = b.text;
    } else if (b.tag == "score") {
      score = b.text;
    } else if (b.tag == "score-report") {
      scoreReport = b.text;
    } else if (b.tag == "check") {
      check = RunProgram({"/bin/bash", "-euc", "cd '" + top.Path() + "'\n" + b.text}, CurrentEnvironment(), 60000ms);
    } else if (b.tag == "check-message") {
      checkMessage = b.text;
    }
  }
  ASSERT_EQ(files, 7u) << "four medleys, the scoring rules, the definition and a medley with a mistake";
  ASSERT_FALSE(run.empty());
  ASSERT_FALSE(log.empty());
  ASSERT_FALSE(score.empty());
  ASSERT_FALSE(scoreReport.empty());

  // The medley with a mistake: the check fails with the message shown.
  ASSERT_FALSE(checkMessage.empty());
  EXPECT_EQ(check.exitCode, 1) << check.out << check.err;
  EXPECT_EQ(check.err, checkMessage);

  // The command as written, on a free port.
  const int port = FreeLoopbackPort();
  const size_t offset = run.find("-i 8000");
  ASSERT_NE(offset, std::string::npos) << run;
  run.replace(offset, 7, "-i " + std::to_string(port - 80));
  Environment env = CurrentEnvironment();
  env["WEBKIT_DISABLE_COMPOSITING_MODE"] = "1";
  ChildProcess zul({"/bin/bash", "-c", "cd '" + top.Path() + "' && " + run}, env);
  const std::string outcome = top.Path() + "my-exam/outcome.log";
  ASSERT_TRUE(WaitForText(outcome, "<ExamBlock cmd=\"open\" id=\"B1\"")) << zul.Stderr();
  EXPECT_EQ(zul.Stderr().find("has no content"), std::string::npos) << zul.Stderr();

  // The candidate: the code, B, A and C, a sentence, the end of the block.
  const std::string base = "http://127.0.0.1:" + std::to_string(port) + "/";
  auto get = [&](const std::string& path) {
    HttpResponse r = HttpGet(base + path + "&junk=1", 10000ms);
    EXPECT_EQ(r.status, 200) << path << "\n" << r.body << zul.Stderr();
  };
  get("navigate?command=authenticate&CIN=2468");
  get("status?command=answer_item&medley=Q1&id=P1&P1=B");
  get("navigate?command=next&type=");
  get("status?command=answer_item&medley=Q2&id=P1&P1_A=A&P1_C=C");
  get("navigate?command=next&type=");
  get("status?command=answer_item&medley=Q3&id=P1&P1=So%20that%20we%20carry%20no%20germs.");
  get("navigate?command=next&type=");
  get("navigate?command=next&type=");
  get("status?command=answer_item&medley=Q4&id=P2&P2=A");
  get("navigate?command=end_block");
  ASSERT_TRUE(WaitForText(outcome, "<EndOfSessionDisplay")) << zul.Stderr();

  // The score report, asked for as the text says, while the end page is up.
  const size_t at = score.find("localhost:8080");
  ASSERT_NE(at, std::string::npos) << score;
  score.replace(at, 14, "localhost:" + std::to_string(port));
  RunResult report = RunProgram({"/bin/bash", "-euc", score}, CurrentEnvironment(), 20000ms);
  EXPECT_EQ(report.exitCode, 0) << report.err;
  std::istringstream reportLines(scoreReport);
  for (std::string line; std::getline(reportLines, line);)
    EXPECT_NE(report.out.find(line), std::string::npos) << line << "\n" << report.out;
  ASSERT_TRUE(WaitForText(outcome, "<ScoreReport"));

  const std::string text = FileText(outcome);
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);)
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  EXPECT_EQ(text.find("<ERROR"), std::string::npos) << text;
  zul.Terminate();
}

}  // namespace
}  // namespace zul::test
