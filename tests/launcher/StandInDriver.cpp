// A stand-in for the exam driver: records what it was started with, calls the launcher back like
// the driver does, holds while a hold file exists, and exits.
//   ZUL_STANDIN_RECORD  file that receives the record (written whole when the calls are done)
//   ZUL_STANDIN_HOLD    while this file exists the program keeps running (at most 30 s)
//   ZUL_STANDIN_ENDED   file that receives, as the program's last act, the steady clock's count
//                       of nanoseconds (the system's monotonic clock, the same in every process)
// Record lines: "arg <parameter>" for each parameter, "settings <ZUL_SETTINGS>", "fd <n>" for
// each inherited descriptor above 2, "own-group <0|1>", then "<path> <status> <body>" for the
// callbacks "/candidate_info" and "/onbreak".
#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "TestSupport.h"

int main(int argc, char** argv) {
  std::ostringstream record;
  // Descriptors first, before this program opens any of its own (the listing's own one aside).
  if (DIR* d = ::opendir("/proc/self/fd")) {
    int own = ::dirfd(d);
    while (dirent* e = ::readdir(d)) {
      int fd = std::atoi(e->d_name);
      if (e->d_name[0] != '.' && fd > 2 && fd != own) record << "fd " << fd << "\n";
    }
    ::closedir(d);
  }
  std::string url;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    record << "arg " << a << "\n";
    if (a.rfind("-u", 0) == 0) url = a.substr(2);
  }
  const char* settings = std::getenv("ZUL_SETTINGS");
  record << "settings " << (settings ? settings : "") << "\n";
  record << "own-group " << (::getpgrp() == ::getpid() ? 1 : 0) << "\n";
  if (!url.empty()) {
    for (const char* path : {"/candidate_info", "/onbreak"}) {
      auto r = zul::test::HttpGet(url + path);
      record << path << " " << r.status << " " << r.body << "\n";
    }
  }
  if (const char* out = std::getenv("ZUL_STANDIN_RECORD")) {
    std::string tmp = std::string(out) + ".tmp";
    std::ofstream(tmp) << record.str();
    std::rename(tmp.c_str(), out);
  }
  if (const char* hold = std::getenv("ZUL_STANDIN_HOLD")) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (::access(hold, F_OK) == 0 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (const char* ended = std::getenv("ZUL_STANDIN_ENDED")) {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    std::string tmp = std::string(ended) + ".tmp";
    std::ofstream(tmp) << std::chrono::duration_cast<std::chrono::nanoseconds>(now).count() << "\n";
    std::rename(tmp.c_str(), ended);
  }
  return 0;
}
