// A page turn on the server side: "/navigate?command=next" (or "prev" at the block's end)
// followed by "/status?command=item_content", on loopback, one keep-alive connection, with the
// outcome log written through to the disk. The exam is the sample exam over the sample pool,
// built in this process with the real dispatchers, command server and logger; only the browser
// window is absent. Prints p50, p99 and the worst of the turns, and beside them the same turns on a
// second exam whose command server has no owner check (taking turns with the first, 50 turns at
// a time), so that what the check costs shows in one run.
//   ZUL_BUILD_DIR=build ZUL_SOURCE_DIR=. build/bench/mainroad/page_turn_bench [turns]
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "Harness.h"
#include "HttpDaemon.h"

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

// One exam and its client: the turns taken so far, and where they stand.
struct Turner {
  std::unique_ptr<zul::test::Harness> h;
  CURL* c = curl_easy_init();
  std::string body;
  int pages = 0, page = 1, step = 1, taken = 0;
  std::vector<double> ms, nav;

  explicit Turner(std::unique_ptr<zul::test::Harness> harness) : h(std::move(harness)) {
    h->Nav("command=startexam&day=");
    h->Nav("command=authenticate&CIN=4321");
    pages = h->Exam().CurrentBlock()->totalPages();
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, Keep);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, 10000L);
  }
  ~Turner() { curl_easy_cleanup(c); }
  void Get(const std::string& url) {
    body.clear();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    long status = 0;
    if (curl_easy_perform(c) != CURLE_OK || (curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status), status != 200)) {
      std::fprintf(stderr, "request failed: %s\n", url.c_str());
      std::exit(1);
    }
  }
  // n turns; the first 20 of the run warm up and are not counted.
  void Turn(int n) {
    const std::string base = h->ServerUrl();
    for (int k = 0; k < n; ++k, ++taken) {
      if (page + step < 1 || page + step > pages) step = -step;
      const auto t0 = Clock::now();
      Get(base + (step > 0 ? "navigate?command=next&type=&junk=" : "navigate?command=prev&type=&junk=") +
          std::to_string(taken));
      const auto tm = Clock::now();
      Get(base + "status?command=item_content&junk=" + std::to_string(taken));
      page += step;
      if (taken >= 20) {
        nav.push_back(std::chrono::duration<double, std::milli>(tm - t0).count());
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      }
      if (body.find("itemBody") == std::string::npos) {
        std::fprintf(stderr, "turn %d showed no item\n", taken);
        std::exit(1);
      }
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  using namespace zul::test;
  const int turns = argc > 1 ? std::atoi(argv[1]) : 1000;
  curl_global_init(CURL_GLOBAL_DEFAULT);
  const std::string definition = FileText(EnvDir("ZUL_SOURCE_DIR") + "/content/exams/SampleExam.xml");
  Turner checked(std::make_unique<Harness>(definition));
  zul::AnswerEveryLocalUserFromNowOn();
  Turner anyUser(std::make_unique<Harness>(definition));
  checked.Turn(20);
  anyUser.Turn(20);
  for (int done = 0; done < turns; done += 50) {
    const int n = std::min(50, turns - done);
    checked.Turn(n);
    anyUser.Turn(n);
  }
  std::printf("page turn (next/prev + item_content, write-through log), %d turns over %d pages:\n", turns,
              checked.pages);
  std::printf("  p50 %.3f ms   p99 %.3f ms   max %.3f ms\n", Percentile(checked.ms, 0.5),
              Percentile(checked.ms, 0.99), *std::max_element(checked.ms.begin(), checked.ms.end()));
  std::printf("  navigate alone p50 %.3f ms\n", Percentile(checked.nav, 0.5));
  std::printf("  without the owner check: p50 %.3f ms   p99 %.3f ms\n", Percentile(anyUser.ms, 0.5),
              Percentile(anyUser.ms, 0.99));
  std::printf("  checked / without, p50 %.3f\n", Percentile(checked.ms, 0.5) / Percentile(anyUser.ms, 0.5));
  return 0;
}
