// Restart time from a 20,000-record outcome log (about 7 MB) beside a small log of the same exam,
// measured side by side in one run: the exam build on the log (read, torn-tail check, ExamMap,
// restart scan, ExamStartup) and then the startexam command, which opens the restart block.
// Goal: the large log adds under 100 ms to the small log's start.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "Harness.h"

namespace zul::test {
namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

std::string Sample() { return FileText(std::string(ZUL_SOURCE_TREE) + "/content/exams/SampleExam.xml"); }

// A run in block 1 with answers, marks and notes; its log ends in the block.
std::string SmallLog() {
  Harness h(Sample());
  h.Nav("command=startexam&day=");
  h.Nav("command=authenticate&CIN=4321");
  h.Status("command=page_loaded");
  h.Nav("command=gotoitem&num=2");
  h.Status("command=item_content");
  h.Status("command=answer_item&medley=M1001&id=P1&P1=C");
  h.Status("command=mark");
  h.Status("command=annotate&mode=true&annotation=note&medleyId=&compId=");
  h.Nav("command=gotoitem&num=3");
  h.Status("command=item_content");
  h.Status("command=answer_item&id=P1&P1_1=A&P1_2=D");
  h.Status("command=resetidle");
  return h.LogText();
}

// The small log with the block's work repeated until 20,000 records follow its opening.
std::string LargeLog(const std::string& small) {
  const size_t open = small.find("<ExamBlock cmd=\"open\"");
  const size_t work = small.find("\r\n", open) + 2;
  const std::string repeated = small.substr(work);
  const size_t perRound = ParseLogText(repeated).records.size();
  std::string log = small.substr(0, work);
  for (size_t records = 0; records < 20000; records += perRound) log += repeated;
  return log;
}

struct Timing {
  double build, open;
};

Timing Restart(const std::string& log) {
  const auto start = Clock::now();
  Harness h(Sample(), "", log);
  const auto built = Clock::now();
  HttpResponse r = h.Nav("command=startexam&day=");
  const auto opened = Clock::now();
  TExamBlock* block = h.Exam().CurrentBlock();
  if (r.status != 200 || !block || !block->open()) {
    std::fprintf(stderr, "the restart did not open the block: %ld %s\n", static_cast<long>(r.status), r.body.c_str());
    std::exit(1);
  }
  return {Ms(built - start), Ms(opened - start)};
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace
}  // namespace zul::test

int main() {
  using namespace zul::test;
  setenv("ZUL_BUILD_DIR", ZUL_BUILD_TREE, 0);
  setenv("ZUL_SOURCE_DIR", ZUL_SOURCE_TREE, 0);
  zul::SetLogLocale("C");
  const std::string small = SmallLog();
  const std::string large = LargeLog(small);
  if (const char* dump = std::getenv("ZUL_BENCH_DUMP")) std::ofstream(dump, std::ios::binary) << large;
  const int rounds = 7;
  std::vector<double> smallBuild, smallOpen, largeBuild, largeOpen;
  for (int i = 0; i < rounds; ++i) {  // alternated, so that both see the same machine
    Timing s = Restart(small), l = Restart(large);
    smallBuild.push_back(s.build);
    smallOpen.push_back(s.open);
    largeBuild.push_back(l.build);
    largeOpen.push_back(l.open);
  }
  auto records = [](const std::string& t) { return ParseLogText(t).records.size(); };
  std::printf("log                      bytes records  build (to ExamStartup) ms  to the open block ms\n");
  std::printf("small   %17zu %7zu %26.1f %21.1f\n", small.size(), records(small), Median(smallBuild), Median(smallOpen));
  std::printf("large   %17zu %7zu %26.1f %21.1f\n", large.size(), records(large), Median(largeBuild), Median(largeOpen));
  std::printf("the large log adds %.1f ms to the open block (medians of %d alternated runs; goal < 100 ms)\n",
              Median(largeOpen) - Median(smallOpen), rounds);
  return 0;
}
