// Requests per second and latency of cached "/driver_resource" hits, with the real driver on the
// sample pool, from 1 and from 8 keep-alive connections (one libcurl handle per thread).
#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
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

Result Run(const std::string& url, int connections, double seconds) {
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

  const int port = zul::test::FreeLoopbackPort();
  zul::test::Environment env = zul::test::CurrentEnvironment();
  env["ZUL_SETTINGS"] = build + "/content/zul.conf";
  env["WEBKIT_DISABLE_COMPOSITING_MODE"] = "1";
  zul::test::ChildProcess zul({build + "/driver/ZUL", "-m", "SampleExam.xml", "-e", build + "/content/", "-NODWL",
                               "-i" + std::to_string(port - 80)},
                              env);
  if (!zul.WaitForOutput("ZUL: command server on", std::chrono::milliseconds(20000), true)) {
    std::fprintf(stderr, "the driver did not start:\n%s\n", zul.Stderr().c_str());
    return 1;
  }
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/driver_resource/images/SampleImage.gif";
  Run(url, 1, 0.5);  // fills the cache and warms up
  std::printf("cached /driver_resource hits (%s), %.0f s per run\n", "images/SampleImage.gif", seconds);
  std::printf("%-12s %12s %10s %10s %10s %9s\n", "connections", "requests/s", "p50 us", "p99 us", "max us",
              "failures");
  for (int connections : {1, 8}) {
    Result r = Run(url, connections, seconds);
    std::printf("%-12d %12.0f %10.1f %10.1f %10.1f %9zu\n", connections, static_cast<double>(r.requests) / r.seconds,
                Percentile(r.latenciesUs, 0.50), Percentile(r.latenciesUs, 0.99),
                r.latenciesUs.empty() ? 0.0 : r.latenciesUs.back(), r.failures);
  }
  zul.Kill();
  curl_global_cleanup();
  return 0;
}
