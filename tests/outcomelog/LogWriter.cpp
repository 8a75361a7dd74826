// Test helper: drives one TFileLogger in its own process.
//   zul_logwriter durable <log> plain|enc   writes records for ever; prints each acknowledged number
//   zul_logwriter fsize <log> <bytes>       writes under a file-size limit until a write fails
//   zul_logwriter hold <log>                opens the log, prints its descriptor, waits for EOF
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "Logging.h"

namespace {

std::string Record(int n) {
  // About 200 bytes, like a NavigateCommand with its position attributes.
  return "<Rec n=\"" + std::to_string(n) +
         "\" dayIndex=\"0\"  blockIndex=\"0\"  itemIndex=\"3\"  timeStamp=\"10:00:00.000\" "
         "dayTimeRemaining=\"3600000\"  breakTimeElapsed=\"0\"  breakTimeRemaining=\"0\"  "
         "timerFreq=\"1000000000\" />";
}

const char kExamMap[] = "<ExamMap id=\"E1\">\r\n  <Days/>\r\n</ExamMap>";

int Durable(zul::TFileLogger& log) {
  if (!log.Write(kExamMap)) return 2;
  for (int n = 1; n < 10000000; ++n) {
    if (!log.Write(Record(n))) return 3;
    std::printf("%d\n", n);
    std::fflush(stdout);
  }
  return 0;
}

int FileSize(zul::TFileLogger& log) {
  int failures = 0;
  std::string message;
  log.SetOnFailure([&](const std::string& m) {
    ++failures;
    message = m;
  });
  int acked = 0;
  if (!log.Write(kExamMap)) return 2;
  for (int n = 1; n < 100000 && log.Write(Record(n)); ++n) acked = n;
  bool later = log.Write(Record(999999));
  std::printf("acked %d\nfailures %d\nmessage %s\nlater %d\nfailed %d\n", acked, failures,
              message.c_str(), later ? 1 : 0, log.Failed() ? 1 : 0);
  return 0;
}

int Hold(zul::TFileLogger&, const std::string& path) {
  for (auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (std::filesystem::read_symlink(e.path(), ec) == std::filesystem::path(path))
      std::printf("fd %s\n", e.path().filename().c_str());
  }
  std::fflush(stdout);
  char c;
  while (read(0, &c, 1) > 0) {
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 64;
  std::string mode = argv[1], path = argv[2];
  if (mode == "fsize" && argc > 3) {
    signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG
    rlimit limit{static_cast<rlim_t>(std::atoll(argv[3])), static_cast<rlim_t>(std::atoll(argv[3]))};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 65;
  }
  zul::TFileLogger log;
  log.SetFileName(path);
  log.SetEncoded(argc > 3 && std::string(argv[3]) == "enc");
  try {
    log.Open();
  } catch (const std::exception& e) {
    std::printf("refused %s\n", e.what());
    return 1;
  }
  if (mode == "durable") return Durable(log);
  if (mode == "fsize") return FileSize(log);
  if (mode == "hold") return Hold(log, path);
  return 64;
}
