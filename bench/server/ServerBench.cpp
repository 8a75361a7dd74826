// Requests per second and latency of cached "/driver_resource" hits, with the real driver on the
// sample pool, from 1 and from 8 keep-alive connections (one libcurl handle per thread), and from
// one client that opens a new connection for each request. Each figure is taken beside the same
// driver without the owner check of its command server (zul_any_user_bench), the two runs taking
// turns, so that what the check costs shows in one run.
#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "AppPath.h"
#include "TestSupport.h"

namespace {

using Clock = std::chrono::steady_clock;

size_t Discard(char*, size_t size, size_t n, void*) { return size * n; }

struct Result {
  size_t requests = 0, failures = 0;
  double seconds = 0;
  std::vector<double> latenciesUs;
};

Result Run(const std::string& url, int connections, double seconds, bool reuse = true) {
  std::vector<std::vector<double>> perThread(connections);
  std::atomic<size_t> failures{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  const auto start = Clock::now();
  for (int t = 0; t < connections; ++t) {
    threads.emplace_back([&, t] {
      CURL* h = curl_easy_init();
      curl_easy_setopt(h, CURLOPT_URL, url.c_str());
      curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, Discard);
      curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
      curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, 5000L);
      curl_easy_setopt(h, CURLOPT_FORBID_REUSE, reuse ? 0L : 1L);
      while (!stop.load(std::memory_order_relaxed)) {
        const auto t0 = Clock::now();
        long status = 0;
        if (curl_easy_perform(h) != CURLE_OK ||
            (curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status), status != 200))
          ++failures;
        perThread[t].push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
      }
      curl_easy_cleanup(h);
    });
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop = true;
  for (auto& th : threads) th.join();
  Result r;
  r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  for (auto& v : perThread) r.latenciesUs.insert(r.latenciesUs.end(), v.begin(), v.end());
  r.requests = r.latenciesUs.size();
  r.failures = failures;
  std::sort(r.latenciesUs.begin(), r.latenciesUs.end());
  return r;
}

double Percentile(const std::vector<double>& sorted, double p) {
  if (sorted.empty()) return 0;
  size_t i = static_cast<size_t>(p * static_cast<double>(sorted.size() - 1) + 0.5);
  return sorted[std::min(i, sorted.size() - 1)];
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
  const char* buildEnv = std::getenv("ZUL_BUILD_DIR");
  const std::string build = buildEnv ? buildEnv : zul::AppPath() + "../..";
  curl_global_init(CURL_GLOBAL_DEFAULT);

  zul::test::Environment env = zul::test::CurrentEnvironment();
  env["ZUL_SETTINGS"] = build + "/content/zul.conf";
  env["WEBKIT_DISABLE_COMPOSITING_MODE"] = "1";
  struct Driver {
    const char* what;
    std::string program;
    int port = zul::test::FreeLoopbackPort();
    std::unique_ptr<zul::test::ChildProcess> process;
    std::string url;
  };
  Driver drivers[] = {{"checked", build + "/driver/ZUL"}, {"any user", build + "/bench/server/zul_any_user_bench"}};
  for (Driver& d : drivers) {
    d.process = std::make_unique<zul::test::ChildProcess>(
        std::vector<std::string>{d.program, "-m", "SampleExam.xml", "-e", build + "/content/", "-NODWL",
                                 "-i" + std::to_string(d.port - 80)},
        env);
    if (!d.process->WaitForOutput("ZUL: command server on", std::chrono::milliseconds(20000), true)) {
      std::fprintf(stderr, "%s did not start:\n%s\n", d.program.c_str(), d.process->Stderr().c_str());
      return 1;
    }
    d.url = "http://127.0.0.1:" + std::to_string(d.port) + "/driver_resource/images/SampleImage.gif";
    Run(d.url, 1, 0.5);  // fills the cache and warms up
  }
  std::printf("cached /driver_resource hits (%s), %.0f s per run in turns, with and without the owner check\n",
              "images/SampleImage.gif", seconds);
  std::printf("%-12s %12s %12s %8s %10s %10s %9s\n", "connections", "checked/s", "any user/s", "ratio", "p50 us",
              "p99 us", "failures");
  struct Row {
    const char* name;
    int connections;
    bool reuse;
  };
  for (const Row& row : {Row{"1", 1, true}, Row{"8", 8, true}, Row{"1-new", 1, false}}) {
    Result sum[2];
    constexpr int kTurns = 4;
    for (int turn = 0; turn < kTurns; ++turn) {
      for (int i = 0; i < 2; ++i) {
        // The order alternates, so that neither driver always runs on a warmer machine.
        const int d = (turn % 2 == 0) ? i : 1 - i;
        Result r = Run(drivers[d].url, row.connections, seconds / kTurns, row.reuse);
        sum[d].requests += r.requests;
        sum[d].failures += r.failures;
        sum[d].seconds += r.seconds;
        sum[d].latenciesUs.insert(sum[d].latenciesUs.end(), r.latenciesUs.begin(), r.latenciesUs.end());
      }
    }
    std::sort(sum[0].latenciesUs.begin(), sum[0].latenciesUs.end());
    const double checked = static_cast<double>(sum[0].requests) / sum[0].seconds;
    const double anyUser = static_cast<double>(sum[1].requests) / sum[1].seconds;
    std::printf("%-12s %12.0f %12.0f %8.3f %10.1f %10.1f %9zu\n", row.name, checked, anyUser, anyUser / checked,
                Percentile(sum[0].latenciesUs, 0.50), Percentile(sum[0].latenciesUs, 0.99),
                sum[0].failures + sum[1].failures);
  }
  for (Driver& d : drivers) d.process->Kill();
  curl_global_cleanup();
  return 0;
}
