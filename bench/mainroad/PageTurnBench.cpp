// A page turn on the server side: "/navigate?command=next" (or "prev" at the block's end)
// followed by "/status?command=item_content", on loopback, one keep-alive connection, with the
// outcome log written through to the disk. The exam is the sample exam over the sample pool,
// built in this process with the real dispatchers, command server and logger; only the browser
// window is absent. Prints p50, p99 and the worst of the turns.
//   ZUL_BUILD_DIR=build ZUL_SOURCE_DIR=. build/bench/mainroad/page_turn_bench [turns]
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "Harness.h"

namespace {

using Clock = std::chrono::steady_clock;

size_t Keep(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

double Percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1) + 0.5))];
}

}  // namespace

int main(int argc, char** argv) {
  using namespace zul::test;
  const int turns = argc > 1 ? std::atoi(argv[1]) : 1000;
  curl_global_init(CURL_GLOBAL_DEFAULT);
  Harness h(FileText(EnvDir("ZUL_SOURCE_DIR") + "/content/exams/SampleExam.xml"));
  h.Nav("command=startexam&day=");
  h.Nav("command=authenticate&CIN=4321");
  const int pages = h.Exam().CurrentBlock()->totalPages();

  const std::string base = h.ServerUrl();
  CURL* c = curl_easy_init();
  std::string body;
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, Keep);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, 10000L);
  curl_easy_setopt(c, CURLOPT_RESOLVE, nullptr);
  auto get = [&](const std::string& url) {
    body.clear();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    long status = 0;
    if (curl_easy_perform(c) != CURLE_OK || (curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status), status != 200)) {
      std::fprintf(stderr, "request failed: %s\n", url.c_str());
      std::exit(1);
    }
  };

  std::vector<double> ms, nav;
  ms.reserve(static_cast<size_t>(turns));
  int page = 1, step = 1;
  for (int i = 0; i < turns + 20; ++i) {  // the first 20 warm up
    if (page + step < 1 || page + step > pages) step = -step;
    const auto t0 = Clock::now();
    get(base + (step > 0 ? "navigate?command=next&type=&junk=" : "navigate?command=prev&type=&junk=") +
        std::to_string(i));
    const auto tm = Clock::now();
    get(base + "status?command=item_content&junk=" + std::to_string(i));
    if (i >= 20) nav.push_back(std::chrono::duration<double, std::milli>(tm - t0).count());
    const double took = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    page += step;
    if (i >= 20) ms.push_back(took);
    if (body.find("itemBody") == std::string::npos) {
      std::fprintf(stderr, "turn %d showed no item\n", i);
      return 1;
    }
  }
  curl_easy_cleanup(c);
  std::printf("page turn (next/prev + item_content, write-through log), %d turns over %d pages:\n", turns, pages);
  std::printf("  p50 %.3f ms   p99 %.3f ms   max %.3f ms\n", Percentile(ms, 0.5), Percentile(ms, 0.99),
              *std::max_element(ms.begin(), ms.end()));
  std::printf("  navigate alone p50 %.3f ms\n", Percentile(nav, 0.5));
  return 0;
}
