#include "WebPost.h"

#include <curl/curl.h>
#include <glib.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>

#include "LauncherCalls.h"

namespace zul {
namespace {

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

struct Received {
  std::string body;
  bool keep = true;
  size_t bytes = 0;
  bool tooLarge = false;
};

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* r = static_cast<Received*>(user);
  const size_t n = size * count;
  // An answer past the bound ends the transfer (a short count is a write error to the client
  // library): a service that streams on must not take the driver's memory with it.
  if (n > TWebPost::kMaxAnswerBytes - r->bytes) {
    r->tooLarge = true;
    return 0;
  }
  r->bytes += n;
  if (r->keep) r->body.append(data, n);
  return n;
}

// Runs the transfer on a worker thread. The calling thread, when it can own the default main
// context (the main thread, or any thread while no loop runs), keeps that context's sources
// running until the worker is done; otherwise it simply waits.
CURLcode PerformKeepingLoop(CURL* handle) {
  std::atomic<bool> done{false};
  CURLcode result = CURLE_OK;
  GMainContext* context = g_main_context_default();
  std::thread worker([&] {
    result = curl_easy_perform(handle);
    done = true;
    g_main_context_wakeup(context);  // a blocked iteration below returns and sees done
  });
  if (g_main_context_acquire(context)) {
    while (!done) g_main_context_iteration(context, TRUE);
    g_main_context_release(context);
  }
  worker.join();
  return result;
}

}  // namespace

bool TWebPost::Post() {
  HttpClientInit();
  Response.clear();
  const std::string url = Url();
  const std::string body = Body();
  const long timeout = TimeOut > 0 ? TimeOut : kDefaultTimeOutMs;

  std::unique_ptr<CURL, EasyDeleter> h(curl_easy_init());
  std::unique_ptr<curl_slist, SlistDeleter> headers(
      curl_slist_append(nullptr, "Content-Type: application/x-www-form-urlencoded"));
  std::unique_ptr<curl_slist, SlistDeleter> connectTo(
      ConnectTo.empty() ? nullptr : curl_slist_append(nullptr, ConnectTo.c_str()));
  if (!h || !headers || (!ConnectTo.empty() && !connectTo)) {
    ReportError("HTTP client: out of memory", CURLE_OUT_OF_MEMORY);
    return false;
  }
  char errorText[CURL_ERROR_SIZE] = "";
  Received received;
  received.keep = WaitResponse;
  CURL* c = h.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, timeout);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, timeout);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_USERAGENT, Agent.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_POST, 1L);
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &OnBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &received);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);
  if (connectTo) curl_easy_setopt(c, CURLOPT_CONNECT_TO, connectTo.get());

  const CURLcode code = PerformKeepingLoop(c);
  if (received.tooLarge) {
    ReportError("The answer of " + url + " is larger than " + std::to_string(kMaxAnswerBytes) + " bytes",
                CURLE_FILESIZE_EXCEEDED);
    return false;
  }
  if (code != CURLE_OK) {
    ReportError(errorText[0] ? errorText : curl_easy_strerror(code), static_cast<int>(code));
    return false;
  }
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status > 299) {
    // An error page is not an answer: its body never reaches Response.
    ReportError("HTTP status " + std::to_string(status) + " from " + url, static_cast<int>(status));
    return false;
  }
  if (!WaitResponse) return false;
  Response = std::move(received.body);
  return true;
}

}  // namespace zul
