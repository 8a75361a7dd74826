// What the exam window's hold on the desktop costs while nothing happens: the real ZUL on the
// sample exam, shown and idle on its first page, locked and unlocked (-NODWL) in turn, the CPU
// time of the driver's own process (where the hold's checks run) and of the X server (which
// answers them) over the same idle time. Prints each as a share of one core and the difference of
// the two together, the hold's cost (goal: below 1 %), with the machine's load while measuring.
//   ZUL_TEST_WM=openbox tests/with-display.sh build/bench/desktop/hold_idle_bench [seconds] [rounds]
// The X server is the Xvfb that tests/with-display.sh started beside the benchmark, or the process
// that ZUL_X_SERVER_PID names. ZUL_BENCH_DRIVER names another driver program to measure (one
// built before a change, for a comparison).
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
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

// The name of the process's program; empty when it is gone.
std::string NameOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

// The parent of the process; 0 when it is gone.
pid_t ParentOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(in, text);
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(text.substr(close + 2));
  std::string state;
  pid_t parent = 0;
  rest >> state >> parent;
  return parent;
}

// The X server the driver shows its window on: the one named, or an Xvfb started by the same
// parent as this program; 0 when none is found.
pid_t XServer() {
  if (const char* named = std::getenv("ZUL_X_SERVER_PID")) return static_cast<pid_t>(std::atol(named));
  const pid_t parent = ::getppid();
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(name));
    if (ParentOf(pid) == parent && NameOf(pid) == "Xvfb") return pid;
  }
  return 0;
}

// The load average of the last minute.
double Load() {
  std::ifstream in("/proc/loadavg");
  double load = -1;
  in >> load;
  return load;
}

struct Share {
  double driver = -1, server = -1, load = 0;  // percent of one core; the load while measuring
};

// The shares of one core the driver and the X server used while the exam was idle, in percent;
// negative when the driver did not start.
Share IdleShare(bool locked, int seconds, pid_t server) {
  const std::string build = BENCH_BUILD_DIR;
  const int port = FreeLoopbackPort();
  Environment env = CurrentEnvironment();
  env["ZUL_SETTINGS"] = build + "/content/zul.conf";
  env["WEBKIT_DISABLE_COMPOSITING_MODE"] = "1";
  const char* driver = std::getenv("ZUL_BENCH_DRIVER");
  std::vector<std::string> argv = {driver ? std::string(driver) : build + "/driver/ZUL", "-m", build + "/content/SampleExam.xml", "-e",
                                   build + "/content/", "-i" + std::to_string(port - 80), "-n", "Idle exam"};
  if (!locked) argv.push_back("-NODWL");
  ChildProcess zul(argv, env);
  if (!zul.Started() || !zul.WaitForOutput("ZUL: start page ", 60000ms, true)) {
    std::fprintf(stderr, "the driver did not start: %s\n", zul.Stderr().c_str());
    return {};
  }
  // Settled: the page loaded and the window shown; then the same idle time for both.
  std::this_thread::sleep_for(5s);
  const double before = CpuSeconds(zul.Pid()), serverBefore = CpuSeconds(server);
  const double loadBefore = Load();
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const double used = CpuSeconds(zul.Pid()) - before, serverUsed = CpuSeconds(server) - serverBefore;
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  Share share{100.0 * used / wall, 100.0 * serverUsed / wall, (loadBefore + Load()) / 2};
  zul.Terminate();
  return share;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 20;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 2;
  const pid_t server = XServer();
  if (server <= 0 || CpuSeconds(server) < 0) {
    std::fprintf(stderr, "no X server found to measure (run under tests/with-display.sh or name it in "
                         "ZUL_X_SERVER_PID)\n");
    return 1;
  }
  Share locked{0, 0, 0}, unlocked{0, 0, 0};
  for (int round = 0; round < rounds; ++round) {
    const Share l = IdleShare(true, seconds, server), u = IdleShare(false, seconds, server);
    if (l.driver < 0 || u.driver < 0) return 1;
    std::printf("round %d: locked %.3f %% + X %.3f %%, unlocked %.3f %% + X %.3f %% of a core (load %.1f, %.1f)\n",
                round + 1, l.driver, l.server, u.driver, u.server, l.load, u.load);
    for (auto [sum, one] : {std::pair{&locked, l}, std::pair{&unlocked, u}}) {
      sum->driver += one.driver / rounds;
      sum->server += one.server / rounds;
      sum->load += one.load / rounds;
    }
  }
  const double cost = locked.driver + locked.server - unlocked.driver - unlocked.server;
  std::printf("idle, locked:    %.3f %% of a core, X server %.3f %%\n", locked.driver, locked.server);
  std::printf("idle, unlocked:  %.3f %% of a core, X server %.3f %%\n", unlocked.driver, unlocked.server);
  std::printf("the hold's cost: %.3f %% of a core, driver %.3f %% and X server %.3f %% (goal < 1 %%; load %.1f)\n",
              cost, locked.driver - unlocked.driver, locked.server - unlocked.server, (locked.load + unlocked.load) / 2);
  return cost < 1.0 ? 0 : 1;
}
