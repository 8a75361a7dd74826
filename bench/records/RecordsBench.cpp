// Report and record latency of the exam session:
//   GetTimerStatus, GetItemReview for a 40-item block (p50, p99 over many calls), and
//   LogStatusRequest with its disk write, interleaved with the floor: the same record's bytes
//   appended with one raw O_DSYNC write to a file in the same folder.
//   bench_records [folder] [records]   (default: the system temp folder, 2000 records)
#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "Exam.h"
#include "MCQitem.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace zul;

std::unique_ptr<TBasicItem> Question(int n) {
  auto item = std::make_unique<TBasicMCQItem>();
  item->SetId("Q" + std::to_string(n));
  item->SetMedleyId("M" + std::to_string(n));
  auto page = std::make_unique<TPageBlock>();
  page->SetRefid("Q" + std::to_string(n) + "a");
  page->SetPageIndex(1);
  page->SetAnswerable(true);
  auto answer = std::make_unique<TMCQAnswer>();
  answer->SetId(page->refid());
  answer->SetKey("B");
  answer->SetMaxResponses(1);
  for (const char* label : {"A", "B", "C", "D", "E"}) answer->AddOption(label);
  page->SetAnswer(std::move(answer));
  item->pageBlocks().Add(std::move(page));
  return item;
}

struct Figures {
  double p50, p99;
};

Figures Measure(int n, const std::function<void()>& f) {
  std::vector<double> us;
  us.reserve(n);
  for (int i = 0; i < n; ++i) {
    auto t0 = Clock::now();
    f();
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  std::sort(us.begin(), us.end());
  return {us[us.size() / 2], us[us.size() * 99 / 100]};
}

Figures Summarise(std::vector<double> us) {
  std::sort(us.begin(), us.end());
  return {us[us.size() / 2], us[us.size() * 99 / 100]};
}

void Print(const char* what, Figures f) { std::printf("%-34s p50 %8.1f us   p99 %8.1f us\n", what, f.p50, f.p99); }

}  // namespace

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  fs::path dir = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path();
  int records = argc > 2 ? std::atoi(argv[2]) : 2000;
  fs::path logPath = dir / ("zul-bench-records-" + std::to_string(getpid()));
  fs::path floorPath = dir / ("zul-bench-records-floor-" + std::to_string(getpid()));

  GMainContext* ctx = g_main_context_new();
  {
    TTimerManager timers(SystemClock(), ctx);
    TExam exam(timers, SystemClock());
    exam.Start("bench", "", logPath.string());
    auto day = std::make_unique<TExamDay>();
    day->SetDayTimed(true);
    day->SetDayTime(3600);
    day->SetBlocksTime(3600);
    day->SetTotalTime(4200);
    auto block = std::make_unique<TExamBlock>();
    block->SetId("B1");
    block->SetTimed(true);
    block->SetTime(3600);
    block->SetDefinedTime(3600);
    for (int i = 0; i < 40; ++i) block->AddItem(Question(i));
    block->SetOpen(true);
    day->AddBlock(std::move(block));
    day->SetCurrentBlock(0);
    exam.AddDay(std::move(day));
    exam.ReenterDay(0);
    exam.SetExamURL("http://localhost:5080/");
    timers.SetDayRemaining(3000000);
    timers.SetBlockRemaining(2000000);
    timers.EnableBlockTimer(true);
    timers.EnableDayTimer(true);
    exam.Items().GotoItem(17);

    std::string sink;
    Figures status = Measure(20000, [&] { sink = exam.Reports().GetTimerStatus(); });
    Figures review = Measure(20000, [&] { sink = exam.Reports().GetItemReview(); });
    std::printf("timer status %zu bytes, item review %zu bytes\n", exam.Reports().GetTimerStatus().size(),
                exam.Reports().GetItemReview().size());

    // The record and its floor, interleaved so that both see the same disk.
    const AnswerFields fields = {{"command", "answer_item"}, {"medley", "M17"}, {"id", "Q17a"}, {"Q17a", "B"}};
    std::string line = StatusCommandRecord("answer_item", exam.GetPositionAttributes(),
                                           StatusRequestText("answer_item", fields)) + "\r\n";
    int fd = ::open(floorPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_DSYNC | O_CLOEXEC, 0600);
    if (fd < 0) return 1;
    std::vector<double> floorUs, recordUs;
    for (int i = 0; i < records; ++i) {
      auto t0 = Clock::now();
      if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) std::abort();
      auto t1 = Clock::now();
      exam.Reports().LogStatusRequest("answer_item", fields);
      auto t2 = Clock::now();
      floorUs.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
      recordUs.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count());
    }
    ::close(fd);
    Figures floor = Summarise(floorUs), record = Summarise(recordUs);
    Print("GetTimerStatus", status);
    Print("GetItemReview (40 items)", review);
    std::printf("%d records of %zu bytes in %s\n", records, line.size(), dir.c_str());
    Print("raw O_DSYNC append (floor)", floor);
    Print("LogStatusRequest", record);
    std::printf("record / floor: p50 %.2f   p99 %.2f\n", record.p50 / floor.p50, record.p99 / floor.p99);
  }
  g_main_context_unref(ctx);
  fs::remove(floorPath);
  fs::remove(logPath);
  return 0;
}
