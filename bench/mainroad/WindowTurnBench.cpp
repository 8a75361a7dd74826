// From the candidate's click on Next (or Previous) to the new item painted, in the real window:
// the real ZUL under X with WebKitGTK, a copy of the sample pool with bench.js added to the item
// page, clicks made with xdotool. Measured side by side in one run with two floors: the same item
// shown by a page-local DOM change that makes no request, and the same change after two small
// static resources fetched from the command server one after the other (the engine's own cost of
// two requests). Prints p50 and p99 of each and their ratios.
//   tests/with-display.sh build/bench/mainroad/window_turn_bench [turns]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"

namespace {

using namespace std::chrono_literals;
using namespace zul::test;
namespace fs = std::filesystem;

std::string Env(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v ? v : fallback;
}

std::string Text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

double Percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1) + 0.5))];
}

bool Xdo(std::vector<std::string> args) {
  args.insert(args.begin(), "/usr/bin/xdotool");
  return RunProgram(args, CurrentEnvironment(), 5000ms).exitCode == 0;
}

// The figures the page reported so far, by kind.
void Figures(const std::string& log, std::vector<double>& turn, std::vector<double>& local,
             std::vector<double>& fetched) {
  static const std::regex re("kind=(turn|local|fetch2),ms=([0-9.]+)");
  turn.clear();
  local.clear();
  fetched.clear();
  const std::string text = Text(log);
  for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it)
    ((*it)[1] == "turn" ? turn : (*it)[1] == "local" ? local : fetched).push_back(std::stod((*it)[2]));
}

// Where the page last said its buttons are (the "bench_buttons" record): each "x,y" by name.
struct Buttons {
  std::string next, prev, local, fetch;
  bool Whole() const { return !next.empty() && !prev.empty() && !local.empty() && !fetch.empty(); }
};
Buttons ButtonsOfPage(const std::string& log) {
  const std::string text = Text(log);
  const size_t at = text.rfind("command=bench_buttons,");
  if (at == std::string::npos) return {};
  const std::string record = text.substr(at, text.find('<', at) - at);
  auto centre = [&record](const std::string& name) {
    std::smatch m;
    return std::regex_search(record, m, std::regex(name + "=([0-9]+,[0-9]+)")) ? m[1].str() : std::string();
  };
  return {centre("next"), centre("prev"), centre("local"), centre("fetch")};
}

// xdotool's arguments that move the pointer to "x,y" and click.
std::vector<std::string> ClickAt(const std::string& xy) {
  const size_t comma = xy.find(',');
  return {"mousemove", xy.substr(0, comma), xy.substr(comma + 1), "click", "1"};
}

}  // namespace

int main(int argc, char** argv) {
  const int turns = argc > 1 ? std::atoi(argv[1]) : 300;
  const std::string build = Env("ZUL_BUILD_DIR", BENCH_BUILD_DIR), source = Env("ZUL_SOURCE_DIR", BENCH_SOURCE_DIR);
  TempDir dir;

  // The bench pool: the sample pool's sources with bench.js loaded by the item page.
  const std::string sources = dir.Path() + "pool-src/";
  fs::copy(source + "/content/pool", sources, fs::copy_options::recursive);
  fs::copy_file(source + "/bench/mainroad/bench.js", sources + "js/bench.js");
  std::string page = Text(sources + "xslt/BasicMCQItem.xslt");
  page.replace(page.find("</head>"), 7, "<script src=\"/driver_resource/js/bench.js\"></script></head>");
  std::ofstream(sources + "xslt/BasicMCQItem.xslt", std::ios::binary | std::ios::trunc) << page;
  fs::create_directories(dir.Path() + "pool");
  RunResult built = RunProgram({build + "/tools/zulpool", "build", "--settings", build + "/content/zul.conf", sources,
                                dir.Path() + "pool/pool.res"},
                               CurrentEnvironment(), 60000ms);
  if (built.exitCode != 0) {
    std::fprintf(stderr, "zulpool failed: %s\n", built.err.c_str());
    return 1;
  }

  const std::string log = dir.Path() + "outcome.log";
  const int port = FreeLoopbackPort();
  Environment env = CurrentEnvironment();
  env["ZUL_SETTINGS"] = build + "/content/zul.conf";
  env["WEBKIT_DISABLE_COMPOSITING_MODE"] = "1";
  ChildProcess zul({build + "/driver/ZUL", "-m", build + "/content/SampleExam.xml", "-e", dir.Path() + "pool/",
                    "-i" + std::to_string(port - 80), "-NODWL", "-l", log},
                   env);
  auto waitLog = [&](const std::string& part, std::chrono::milliseconds limit) {
    for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;
         std::this_thread::sleep_for(20ms))
      if (Text(log).find(part) != std::string::npos) return true;
    return false;
  };
  if (!zul.WaitForOutput("ZUL: start page ", 30000ms, true) || !waitLog("<ExamBlock cmd=\"open\"", 90000ms)) {
    std::fprintf(stderr, "the exam did not start: %s\n", zul.Stderr().c_str());
    return 1;
  }
  for (int attempt = 0; attempt < 10 && Text(log).find("<ExamUnlocked") == std::string::npos; ++attempt) {
    Xdo({"key", "ctrl+a"});
    Xdo({"type", "4321"});
    Xdo({"key", "Return"});
    waitLog("<ExamUnlocked", 2000ms);
  }
  if (!waitLog("name=\"item_loaded\"", 10000ms)) {
    std::fprintf(stderr, "no item page\n");
    return 1;
  }
  // The buttons are clicked where the page says they are: a figure never goes missing for a
  // layout's sake, and one that cannot be measured ends the benchmark with the reason.
  Buttons buttons;
  for (int w = 0; w < 500 && !buttons.Whole(); ++w, std::this_thread::sleep_for(20ms)) buttons = ButtonsOfPage(log);
  if (!buttons.Whole()) {
    std::fprintf(stderr, "the page never told where all its buttons are (next \"%s\", previous \"%s\", "
                 "same item \"%s\", two fetches \"%s\"): no figure can be measured\n",
                 buttons.next.c_str(), buttons.prev.c_str(), buttons.local.c_str(), buttons.fetch.c_str());
    const std::string t = Text(log);
    std::fprintf(stderr, "the log ends with:\n%s\n", t.substr(t.size() > 3000 ? t.size() - 3000 : 0).c_str());
    return 1;
  }
  std::this_thread::sleep_for(500ms);

  std::vector<double> turn, local, fetched;
  int pageNo = 1, step = 1;
  for (int i = 0; i < turns + 10; ++i) {  // the first 10 of each warm up
    if (pageNo + step < 1 || pageNo + step > 5) step = -step;
    buttons = ButtonsOfPage(log);
    Xdo(ClickAt(step > 0 ? buttons.next : buttons.prev));
    pageNo += step;
    size_t want = static_cast<size_t>(i) + 1;
    for (int w = 0; w < 250; ++w, std::this_thread::sleep_for(20ms)) {
      Figures(log, turn, local, fetched);
      if (turn.size() >= want) break;
    }
    Xdo(ClickAt(buttons.local));
    for (int w = 0; w < 250; ++w, std::this_thread::sleep_for(20ms)) {
      Figures(log, turn, local, fetched);
      if (local.size() >= want) break;
    }
    Xdo(ClickAt(buttons.fetch));
    for (int w = 0; w < 250; ++w, std::this_thread::sleep_for(20ms)) {
      Figures(log, turn, local, fetched);
      if (fetched.size() >= want) break;
    }
    if (turn.size() < want || local.size() < want || fetched.size() < want) {
      const std::string t = Text(log);
      std::fprintf(stderr, "turn %d was not reported (%s); the log ends with:\n%s\n", i,
                   turn.size() < want ? "the page turn" : local.size() < want ? "the page-local change" : "the two fetches",
                   t.substr(t.size() > 3000 ? t.size() - 3000 : 0).c_str());
      return 1;
    }
  }
  Figures(log, turn, local, fetched);
  turn.erase(turn.begin(), turn.begin() + 10);
  local.erase(local.begin(), local.begin() + 10);
  fetched.erase(fetched.begin(), fetched.begin() + 10);
  const double t50 = Percentile(turn, 0.5), t99 = Percentile(turn, 0.99);
  const double l50 = Percentile(local, 0.5), l99 = Percentile(local, 0.99);
  const double f50 = Percentile(fetched, 0.5), f99 = Percentile(fetched, 0.99);
  std::printf("click to new item painted, %zu of each, in the real window (compositing off):\n", turn.size());
  std::printf("  page turn (next/prev + item_content)  p50 %7.2f ms   p99 %7.2f ms\n", t50, t99);
  std::printf("  page-local DOM change (no request)    p50 %7.2f ms   p99 %7.2f ms\n", l50, l99);
  std::printf("  same change after 2 static fetches    p50 %7.2f ms   p99 %7.2f ms\n", f50, f99);
  std::printf("  ratio turn / no request               p50 %7.2f      p99 %7.2f\n", t50 / l50, t99 / l99);
  std::printf("  ratio turn / 2 static fetches         p50 %7.2f      p99 %7.2f\n", t50 / f50, t99 / f99);
  if (std::getenv("BENCH_DETAIL")) {
    std::istringstream lines(Text(log));
    int n = 0;
    for (std::string line; std::getline(lines, line) && n < 15;)
      if (line.find("kind=turn") != std::string::npos &&
          std::stod(line.substr(line.find("kind=turn,ms=") + 13)) >= std::atof(std::getenv("BENCH_DETAIL"))) {
        ++n;
        std::printf("  %s\n", line.substr(line.find("kind=turn")).c_str());
      }
  }
  zul.Terminate();
  return 0;
}
