// What the exam window's hold on the desktop costs while nothing happens: the real ZUL on the
// sample exam, shown and idle on its first page, locked and unlocked (-NODWL) in turn, the CPU
// time of the driver's own process (where the hold's checks run) over the same idle time. Prints
// each as a share of one core and the difference, the hold's cost (goal: below 1 %).
//   ZUL_TEST_WM=openbox tests/with-display.sh build/bench/desktop/hold_idle_bench [seconds] [rounds]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"

namespace {

using namespace std::chrono_literals;
using namespace zul::test;

// User and system time of the process, in seconds.
double CpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(in, text);
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(text.substr(close + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i)
    if (i == 14 || i == 15) ticks += std::stod(field);
  return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The share of one core the driver used while idle, in percent; negative when it did not start.
double IdleShare(bool locked, int seconds) {
  const std::string build = BENCH_BUILD_DIR;
  const int port = FreeLoopbackPort();
  Environment env = CurrentEnvironment();
  env["ZUL_SETTINGS"] = build + "/content/zul.conf";
  env["WEBKIT_DISABLE_COMPOSITING_MODE"] = "1";
  std::vector<std::string> argv = {build + "/driver/ZUL", "-m", build + "/content/SampleExam.xml", "-e",
                                   build + "/content/", "-i" + std::to_string(port - 80), "-n", "Idle exam"};
  if (!locked) argv.push_back("-NODWL");
  ChildProcess zul(argv, env);
  if (!zul.Started() || !zul.WaitForOutput("ZUL: start page ", 60000ms, true)) {
    std::fprintf(stderr, "the driver did not start: %s\n", zul.Stderr().c_str());
    return -1;
  }
  // Settled: the page loaded and the window shown; then the same idle time for both.
  std::this_thread::sleep_for(5s);
  const double before = CpuSeconds(zul.Pid());
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const double used = CpuSeconds(zul.Pid()) - before;
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  zul.Terminate();
  return 100.0 * used / wall;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 20;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 2;
  double locked = 0, unlocked = 0;
  for (int round = 0; round < rounds; ++round) {
    const double l = IdleShare(true, seconds), u = IdleShare(false, seconds);
    if (l < 0 || u < 0) return 1;
    std::printf("round %d: locked %.3f %%, unlocked %.3f %% of a core\n", round + 1, l, u);
    locked += l / rounds;
    unlocked += u / rounds;
  }
  std::printf("idle, locked:    %.3f %% of a core\n", locked);
  std::printf("idle, unlocked:  %.3f %% of a core\n", unlocked);
  std::printf("the hold's cost: %.3f %% of a core (goal < 1 %%)\n", locked - unlocked);
  return locked - unlocked < 1.0 ? 0 : 1;
}
