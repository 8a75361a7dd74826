// Record write latency and throughput through TFileLogger, and the floor it sits on: the same
// 200-byte line appended with one O_DSYNC write. Both run in the same process, same folder.
//   bench_log_write [folder] [records]   (default: the system temp folder, 3000 records)
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "ExamLock.h"
#include "Logging.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string Record(int n) {
  std::string r = "<NavigateCommand command=\"next\" type=\"\" dayIndex=\"0\"  blockIndex=\"1\"  "
                  "itemIndex=\"" + std::to_string(n % 50) +
                  "\"  timeStamp=\"10:00:00.000\" dayTimeRemaining=\"3600000\"  "
                  "breakTimeRemaining=\"0\"  timerFreq=\"1000000000\" />";
  r.resize(198, ' ');  // 200 bytes with CR LF
  return r;
}

struct Figures {
  double p50, p99, max, perSecond;
};

Figures Summarise(std::vector<double> us, double totalUs) {
  std::sort(us.begin(), us.end());
  return {us[us.size() / 2], us[us.size() * 99 / 100], us.back(), us.size() / (totalUs / 1e6)};
}

void Print(const char* what, const Figures& f) {
  std::printf("%-28s p50 %7.1f us   p99 %7.1f us   max %8.1f us   %8.0f records/s\n", what, f.p50,
              f.p99, f.max, f.perSecond);
}

}  // namespace

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  fs::path dir = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path();
  int count = argc > 2 ? std::atoi(argv[2]) : 3000;
  fs::path floorPath = dir / ("zul-bench-floor-" + std::to_string(getpid()));
  fs::path logPath = dir / ("zul-bench-log-" + std::to_string(getpid()));

  std::string line = Record(0) + "\r\n";
  int fd = ::open(floorPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_DSYNC | O_CLOEXEC, 0600);
  if (fd < 0) return 1;
  zul::ExamLock lock;
  zul::TFileLogger log;
  log.SetLock(&lock);
  log.SetFileName(logPath.string());
  log.Open();
  log.Write("<ExamMap id=\"bench\"/>");
  std::vector<std::string> records;
  for (int i = 0; i < count; ++i) records.push_back(Record(i));

  // Interleaved, one floor append then one logger record, so that both see the same disk: on a
  // shared virtual disk the latency moves by tens of times from one second to the next.
  std::vector<double> floorUs, loggerUs;
  double floorTotal = 0, loggerTotal = 0;
  for (int i = 0; i < count; ++i) {
    auto t0 = Clock::now();
    if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) std::abort();
    auto t1 = Clock::now();
    if (!log.Write(records[i])) std::abort();
    auto t2 = Clock::now();
    floorUs.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    loggerUs.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count());
    floorTotal += floorUs.back();
    loggerTotal += loggerUs.back();
  }
  ::close(fd);
  log.Close();
  Figures floor = Summarise(floorUs, floorTotal);
  Figures logger = Summarise(loggerUs, loggerTotal);

  std::printf("%d records of 200 bytes in %s\n", count, dir.c_str());
  Print("raw O_DSYNC append (floor)", floor);
  Print("TFileLogger::Write", logger);
  std::printf("logger / floor: p50 %.2f   p99 %.2f\n", logger.p50 / floor.p50, logger.p99 / floor.p99);
  fs::remove(floorPath);
  fs::remove(logPath);
  return 0;
}
