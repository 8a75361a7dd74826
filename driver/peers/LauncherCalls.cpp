/*
 * Makes the driver's HTTP GET requests to its launcher with libcurl and reads the launcher's XML
 * candidate data with libxml2. HttpClientInit sets up both libraries and the process-wide cookie
 * share exactly once. Every HttpGet then uses a fresh easy handle attached to that share, so
 * cookies set by one answer go out with later requests on any thread. Body and status line are
 * gathered through callbacks into a per-request Transfer. TLauncherCalls joins its base URL with a
 * fixed path for each callback. The notice calls swallow failures, while the data and completion
 * calls pass them to the caller.
 */
#include "LauncherCalls.h"

#include <curl/curl.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <memory>
#include <mutex>

#include "Exam.h"

namespace zul {
namespace {

constexpr const char* kUserAgent = "Mozilla/3.0 (compatible; Indy Library)";
constexpr const char* kAccept = "Accept: text/html, */*";

// Cookies are shared by every request of the process, as one client component would keep them.
// The share is created once and lives until the process ends.
struct CookieShare {
  CURLSH* share = nullptr;
  // One mutex per kind of shared data, indexed by the curl_lock_data value that libcurl passes to
  // Lock and Unlock.
  std::mutex locks[CURL_LOCK_DATA_LAST];

  CookieShare() {
    share = curl_share_init();
    if (!share) return;
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Lock);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Unlock);
    // libcurl keeps this pointer for the callbacks, so the object must live as long as the share,
    // which is one reason Cookies never frees it.
    curl_share_setopt(share, CURLSHOPT_USERDATA, this);
    // Only cookies are shared; connections and DNS data stay per handle.
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
  }
  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<CookieShare*>(self)->locks[data].lock();
  }
  static void Unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<CookieShare*>(self)->locks[data].unlock();
  }
};

// The share is built on first use. HttpClientInit calls this inside call_once so that the first
// creation does not race between threads.
CookieShare& Cookies() {
  static CookieShare* cookies = new CookieShare;  // never freed: handles may outlive statics
  return *cookies;
}

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct DocDeleter {
  void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};

// Filled by OnBody and OnHeader during one transfer and then read by HttpGet.
struct Transfer {
  std::string body;
  std::string statusLine;  // first line of the answer's header, without CR LF
  bool headerSeen = false;
};

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  static_cast<Transfer*>(user)->body.append(data, size * count);
  // Returning any other count would make libcurl abort the transfer with a write error.
  return size * count;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  // Only the first status line is kept; later header blocks in the same transfer do not replace
  // it.
  if (!t->headerSeen && line.rfind("HTTP/", 0) == 0) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    t->statusLine.assign(line);
    t->headerSeen = true;
  }
  return size * count;
}

std::string ErrorText(const xmlError* e) {
  if (!e || !e->message) return "not well-formed";
  std::string m = e->message;
  while (!m.empty() && (m.back() == '\n' || m.back() == '\r')) m.pop_back();
  return m + " (line " + std::to_string(e->line) + ")";
}

}  // namespace

void HttpClientInit() {
  static std::once_flag once;
  std::call_once(once, [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    xmlInitParser();
    Cookies();
  });
}

std::string HttpGet(const std::string& url, const HttpTimeouts& timeouts) {
  HttpClientInit();
  std::unique_ptr<CURL, EasyDeleter> h(curl_easy_init());
  std::unique_ptr<curl_slist, SlistDeleter> headers(curl_slist_append(nullptr, kAccept));
  if (!h || !headers) throw HttpError("HTTP client: out of memory", 0);

  Transfer t;
  char errbuf[CURL_ERROR_SIZE] = "";
  // The unique_ptrs keep ownership; every option below is set on the raw handle, and the header
  // list must outlive curl_easy_perform.
  CURL* c = h.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  // Only plain HTTP and HTTPS URLs are accepted.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);  // time-outs without SIGALRM: any thread may call
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, timeouts.connectMs);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, timeouts.totalMs);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_USERAGENT, kUserAgent);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_COOKIEFILE, "");  // cookie engine on, nothing read from disk
  // Without a share the cookie engine still runs, but cookies then live only as long as this one
  // handle.
  if (Cookies().share) curl_easy_setopt(c, CURLOPT_SHARE, Cookies().share);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &OnBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &OnHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);

  CURLcode rc = curl_easy_perform(c);
  long status = 0;
  // Read even after a failure, so HttpError carries the status of an answer that arrived before
  // the error, or 0 when none did.
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  if (rc != CURLE_OK) {
    std::string why = errbuf[0] ? errbuf : curl_easy_strerror(rc);
    throw HttpError("GET " + url + " failed: " + why, status);
  }
  if (status >= 300) {
    // The server's own status line becomes the message, for example "HTTP/1.1 404 Not Found", with
    // the number only as a fallback.
    std::string line = t.statusLine.empty() ? "HTTP status " + std::to_string(status) : t.statusLine;
    throw HttpError(line, status);
  }
  // Any status below 300 counts as success, and the body is handed over without copying.
  return std::move(t.body);
}

void ReadCandidateInfo(std::string_view body, const CandidateInfoSink& sink) {
  HttpClientInit();
  // No network, no entity substitution, no DTD loading: the answer is data, never a pointer to more.
  std::unique_ptr<xmlDoc, DocDeleter> doc(
      xmlReadMemory(body.data(), static_cast<int>(body.size()), "candidate_info", nullptr,
                    XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
  // With the parser's error output switched off, the last error is the only source of the reason.
  if (!doc) throw std::runtime_error("CandidateInfo: " + ErrorText(xmlGetLastError()));
  xmlNode* root = xmlDocGetRootElement(doc.get());
  if (!root) throw std::runtime_error("CandidateInfo: the answer has no document element");

  // A missing optional attribute skips its setter, and an empty setter discards the value, so a
  // sink may leave out the fields it does not need.
  auto read = [&](const char* name, bool required, const std::function<void(const std::string&)>& store) {
    xmlAttr* a = xmlHasProp(root, reinterpret_cast<const xmlChar*>(name));
    if (!a) {
      if (required) throw std::runtime_error(std::string("CandidateInfo: attribute \"") + name + "\" is missing");
      return;
    }
    // For an attribute node this yields its text value, allocated by libxml2 and released with
    // xmlFree.
    xmlChar* v = xmlNodeGetContent(reinterpret_cast<xmlNode*>(a));
    std::string value = v ? reinterpret_cast<const char*>(v) : "";
    xmlFree(v);
    if (store) store(value);
  };
  read("imagefile", true, sink.imageFile);
  read("centerID", true, sink.centerId);
  read("exam", true, sink.examTitle);
  read("examAcronym", false, sink.examAcronym);
  read("name", true, sink.candidateName);
  read("appointmentId", true, sink.appointmentId);
  read("functionCode", false, sink.functionCode);
}

std::string TLauncherCalls::Get(std::string_view path) const {
  return HttpGet(baseUrl_ + std::string(path), timeouts_);
}

void TLauncherCalls::FetchCandidateInfo(const CandidateInfoSink& sink) const {
  if (!Enabled()) return;
  ReadCandidateInfo(Get("/candidate_info"), sink);
}

void TLauncherCalls::FetchCandidateInfo(TExamInfo& info, std::string& candidateImageFile) {
  // Each setter captures its field by reference, which holds here because the fetch completes
  // before this call returns.
  auto to = [](std::string& field) { return [&field](const std::string& v) { field = v; }; };
  FetchCandidateInfo(CandidateInfoSink{to(candidateImageFile), to(info.CenterID), to(info.ExamTitle),
                                       to(info.ExamAcronym), to(info.CandidateName), to(info.AppointmentId),
                                       to(info.FunctionCode)});
}

void TLauncherCalls::OnBreak() noexcept {
  if (!Enabled()) return;
  try {
    // The answer body is ignored; only a failure would matter, and that is caught.
    Get("/onbreak");
  } catch (...) {
    // The break goes on whatever the launcher says.
  }
}

void TLauncherCalls::OffBreak() noexcept {
  if (!Enabled()) return;
  try {
    Get("/offbreak");
  } catch (...) {
  }
}

// Unlike the break notices, an HttpError here reaches the caller.
void TLauncherCalls::LaunchSurvey() {
  if (Enabled()) Get("/launchSurvey");
}

void TLauncherCalls::SessionComplete() {
  if (Enabled()) Get("/sessionComplete");
}

}  // namespace zul
