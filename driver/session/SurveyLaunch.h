#pragma once
// The post-exam survey: the exam web service is asked, with a form POST that names the exam, the
// appointment and the session, for the survey page's address; the browser is then sent there with
// the identifying values added to it. The exam owns one instance; the factory fills its settings
// from the definition over the settings file's web-service defaults.
//
// Threads: `startsurvey` (a connection thread) reads the URL and the requested flag and sets the
// session values; the request and the launch run on the main thread (message 2024), never with
// the exam lock held while the web service is asked.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Settings.h"
#include "WebPostForm.h"

namespace zul {

class TExam;
struct TExamInfo;

// What the survey needs of the data module around it.
class ISurveyHost {
 public:
  virtual ~ISurveyHost() = default;
  virtual TWebPostForm& WebPost() = 0;
  virtual bool DebugFlag() = 0;  // -YODEBUG
  // The error page builder: writes the ERROR record.
  virtual std::string GetErrorPage(const std::string& message, bool stopTimers) = 0;
  virtual void NavigateTo(const std::string& url) = 0;
  virtual void AddTiming(const std::string& label, double milliseconds) = 0;
};

using SurveyParams = std::vector<std::pair<std::string, std::string>>;

// "mm/dd/yyyy hh:nn:ss am/pm" in local time (12-hour clock, hour 12 for noon and midnight).
std::string FormatSurveyTime(std::chrono::system_clock::time_point t);

// The identifying values sent: `exam`, `testCenter`, `schedulingId` after the rules of the
// request (test centre "0000" for none, the scheduling id cut to 8 characters). random99 gives
// the numbers 0 to 99 of a debug scheduling id.
struct SurveyIdentity {
  std::string exam, testCenter, schedulingId;
};
SurveyIdentity MakeSurveyIdentity(const TExamInfo& info, bool debug, const std::function<int()>& random99);

// A digit string too long for a 32-bit integer: the key cannot be made.
class SurveyKeyError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// Base64 of ((digits of schedulingId) + (digits of testCenter)) mod modulus, in decimal, followed
// by startTime. A text with fewer than two digits counts 0. Raises SurveyKeyError.
std::string MakeSurveyKey(std::string_view schedulingId, std::string_view testCenter, std::string_view startTime,
                          uint32_t modulus);

// The survey address in the service's answer, when it is one the browser may show: an absolute
// http or https URL (scheme in any letter case) with a host, no blanks or control characters
// inside (blanks around it are dropped). Anything else (file:, javascript:, data:, a relative
// address, a text that only mentions "http") gives an empty text.
std::string AcceptableSurveyUrl(std::string_view text);

class TSurveyLaunch {
 public:
  TSurveyLaunch(TExam& exam, std::chrono::system_clock::time_point startTime);

  // The settings file's web-service host, port, action and key modulus.
  void SetDefaults(const WebServiceSettings& settings);

  // ---- set by the factory -------------------------------------------------------------------
  void SetURL(std::string url);
  void SetMinTime(int32_t seconds);
  void SetExtraTime(int32_t seconds);
  void SetDisplayName(std::string name);
  void SetAction(std::string action);
  void SetPort(int32_t port);
  void SetServer(std::string server);

  // ---- set by startsurvey ----------------------------------------------------------------------
  void SetEndTime(std::chrono::system_clock::time_point t);
  void SetSessionNumber(int32_t n);
  void SetSurveyStarted(bool started) { surveyStarted_ = started; }

  std::string URL() const;
  std::string DisplayName() const;
  bool Requested() const { return requested_; }
  bool SurveyStarted() const { return surveyStarted_; }
  SurveyParams Params() const;
  std::string Response() const;

  // Asks the web service for the survey address, once per run; true when an acceptable answer
  // arrived on this call. Refused (false, an ERROR record) while this thread holds the exam lock.
  bool RequestSurvey(ISurveyHost& host);
  // Checks the day time, grants the extra time and sends the browser to the survey; true when it
  // was sent there.
  bool LaunchSurvey(ISurveyHost& host);

  // Fills the parameters (`exam`, `scheduling_id`, `test_center`, `session_number`,
  // `start_time`, `end_time`, `key`). Raises SurveyKeyError.
  void BuildParams(bool debug);
  // The web post's error event.
  void WebPostError(const std::string& text, int code);

 private:
  // The parameter lines for a record, each ended by CR LF. The key is never written anywhere.
  std::string RecordParamLines() const;
  std::string Param(std::string_view name) const;

  friend class TExamSnapshot;

  TExam& exam_;
  const std::chrono::system_clock::time_point startTime_;
  mutable std::mutex m_;  // the fields below, between the connection thread and the main thread
  std::string url_;
  int32_t minTime_ = 300;
  int32_t extraTime_ = 0;
  std::string displayName_ = "Survey";
  std::string server_ = "localhost";
  std::string action_ = "/ExamService/ExamService.do";
  int32_t port_ = 443;
  uint32_t keyModulus_ = 9973;
  std::chrono::system_clock::time_point endTime_{};
  int32_t sessionNumber_ = 0;
  SurveyParams params_;
  std::string response_;
  std::atomic<bool> requested_{false};
  std::atomic<bool> surveyStarted_{false};
};

}  // namespace zul
