#pragma once
// The driver's HTTP calls back to the program that started it (the launcher): the candidate data
// at start-up, the break and identity-check notices, the survey launch and the end of a session.
#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "LauncherCallbacks.h"

namespace zul {

// A request that did not get a usable answer: the connection failed or timed out, or the answer
// carried a status of 300 or more (redirects are never followed).
class HttpError : public std::runtime_error {
 public:
  HttpError(const std::string& message, long status) : std::runtime_error(message), status_(status) {}
  // The answer's HTTP status; 0 when no answer came.
  long Status() const { return status_; }

 private:
  long status_;
};

struct HttpTimeouts {
  long connectMs = std::chrono::milliseconds(ILauncherCallbacks::kConnectTimeout).count();
  long totalMs = std::chrono::milliseconds(ILauncherCallbacks::kTotalTimeout).count();  // connecting included
};

// Prepares the HTTP client library once for the process. HttpGet calls it itself; calling it
// early, on the main thread, keeps the library's one-time set-up off the connection threads.
void HttpClientInit();

// One GET of url on a handle of its own (any thread may call it at any time), with the launcher
// client's headers: Accept "text/html, */*" and the user agent "Mozilla/3.0 (compatible; Indy
// Library)". Cookies are kept for the process. Returns the body; raises HttpError.
std::string HttpGet(const std::string& url, const HttpTimeouts& timeouts = {});

// Where the candidate data goes. Each setter is called in the order of the answer's attributes
// (imagefile, centerID, exam, examAcronym, name, appointmentId, functionCode), each value stored
// before the next is read, so a failure part way leaves the earlier ones stored.
struct CandidateInfoSink {
  std::function<void(const std::string&)> imageFile;
  std::function<void(const std::string&)> centerId;
  std::function<void(const std::string&)> examTitle;
  std::function<void(const std::string&)> examAcronym;    // only when present
  std::function<void(const std::string&)> candidateName;
  std::function<void(const std::string&)> appointmentId;
  std::function<void(const std::string&)> functionCode;   // only when present
};

// Reads the launcher's `CandidateInfo` answer (any root element name; the parser detects the
// encoding; values are handed over as UTF-8). Raises std::runtime_error when the body is not
// well-formed XML or a required attribute is missing.
void ReadCandidateInfo(std::string_view body, const CandidateInfoSink& sink);

// The five callbacks on the launcher's base URL (the -u value, used as given: each URL is the
// base directly followed by the path). With an empty base URL nothing is ever sent.
class TLauncherCalls final : public ILauncherCallbacks {
 public:
  explicit TLauncherCalls(std::string baseUrl = {}, HttpTimeouts timeouts = {})
      : baseUrl_(std::move(baseUrl)), timeouts_(timeouts) {}

  const std::string& BaseUrl() const { return baseUrl_; }
  bool Enabled() const { return !baseUrl_.empty(); }

  // "/candidate_info": fills sink from the answer; nothing when there is no base URL. Raises on
  // any failure (the exam build then fails).
  void FetchCandidateInfo(const CandidateInfoSink& sink) const;
  // The same into the session's candidate data and the candidate image file.
  void FetchCandidateInfo(TExamInfo& info, std::string& candidateImageFile) override;
  // "/onbreak" and "/offbreak": failures are swallowed. Never call them while holding the exam
  // lock: a launcher that does not answer would hold every other request for the time-out.
  void OnBreak() noexcept override;
  void OffBreak() noexcept override;
  // "/launchSurvey" and "/sessionComplete": failures raise HttpError to the caller.
  void LaunchSurvey() override;
  void SessionComplete() override;

 private:
  std::string Get(std::string_view path) const;

  std::string baseUrl_;
  HttpTimeouts timeouts_;
};

}  // namespace zul
