/*
 * Prepares and runs the survey launch. Free functions derive the survey's identity, its key, its
 * time texts and an acceptable address from plain values; TSurveyLaunch keeps the web-service
 * settings and results under its mutex m_ and drives the sequence. The session sets defaults,
 * address, times and session number, then LaunchSurvey calls RequestSurvey when no answer is
 * stored: parameters are built, logged without the key and posted, and the answer is kept.
 * LaunchSurvey then parses it, adjusts the day timer, checks the address and navigates the host
 * there with identity fields appended.
 */
#include "SurveyLaunch.h"

#include <libxml/tree.h>

#include <algorithm>
#include <ctime>
#include <limits>
#include <random>

#include "Exam.h"
#include "LogRecords.h"
#include "VEXAHyperStr.h"
#include "XmlDom.h"
#include "XmlText.h"

namespace zul {
namespace {

// The order matches the values array in BuildParams index by index; both must change together.
constexpr const char* kParamNames[] = {"exam", "scheduling_id", "test_center", "session_number",
                                       "start_time", "end_time", "key"};

// The digits of text read as one decimal number; 0 with fewer than two digits.
int64_t DigitsValue(std::string_view text) {
  std::string digits(text);
  digits.resize(static_cast<size_t>(KeepDigits(digits)));
  // One digit or none counts as zero: "7" gives 0.
  if (digits.size() < 2) return 0;
  // Leading zeros are skipped; an all-zero text leaves significant empty and gives 0, and
  // "0012345" gives 12345.
  const std::string_view significant = std::string_view(digits).substr(
      std::min(digits.find_first_not_of('0'), digits.size()));
  // At ten digits a string comparison equals a numeric one, so anything above 2147483647 throws,
  // as does any longer number.
  if (significant.size() > 10 ||
      (significant.size() == 10 && significant > std::to_string(std::numeric_limits<int32_t>::max())))
    throw SurveyKeyError("'" + digits + "' is not a valid integer value");
  return significant.empty() ? 0 : std::stoll(std::string(significant));
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

std::string FormatSurveyTime(std::chrono::system_clock::time_point t) {
  const std::time_t s = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&s, &tm);
  // Hour 0 is written as 12 am and hour 13 as 01 pm; the time is local, from localtime_r.
  const int hour12 = tm.tm_hour % 12 == 0 ? 12 : tm.tm_hour % 12;
  char text[64];
  std::snprintf(text, sizeof text, "%02d/%02d/%04d %02d:%02d:%02d %s", tm.tm_mon + 1, tm.tm_mday, tm.tm_year + 1900,
                hour12, tm.tm_min, tm.tm_sec, tm.tm_hour < 12 ? "am" : "pm");
  return text;
}

SurveyIdentity MakeSurveyIdentity(const TExamInfo& info, bool debug, const std::function<int()>& random99) {
  SurveyIdentity id;
  id.exam = info.ExamAcronym;
  if (id.exam.empty() && debug) id.exam = "ZULQA3";
  id.testCenter = info.CenterID;
  if (id.testCenter.empty() || id.testCenter == "?" || id.testCenter == "Desktop") id.testCenter = "0000";
  id.schedulingId = info.SchedulingId;
  if (id.testCenter == "0000") {
    if (id.schedulingId.empty() && debug) {
      id.schedulingId = "DEBUG";
      // Each of the nine numbers has one or two digits, so "DEBUG...X" is 15 to 24 characters, cut
      // below to its last 8, which end in "X".
      for (int i = 0; i < 9; ++i) id.schedulingId += std::to_string(random99());
      id.schedulingId += "X";
    }
    // For the "0000" centre the last 8 characters are kept; for any other centre the first 8.
    if (id.schedulingId.size() > 8) id.schedulingId = id.schedulingId.substr(id.schedulingId.size() - 8);
  } else if (id.schedulingId.size() > 8) {
    id.schedulingId.resize(8);
  }
  return id;
}

std::string MakeSurveyKey(std::string_view schedulingId, std::string_view testCenter, std::string_view startTime,
                          uint32_t modulus) {
  // Zero is refused before the remainder below, which would otherwise divide by zero.
  if (modulus == 0) throw SurveyKeyError("The survey key modulus is 0");
  // Summed in 64 bits: two 32-bit values cannot overflow it.
  const int64_t sum = DigitsValue(schedulingId) + DigitsValue(testCenter);
  // Example: scheduling id "12345678" and centre "0000" (value 0) sum to 12345678; with modulus
  // 1000 the key is the Base64 of "678" followed by the start text.
  return Base64Encode(std::to_string(sum % modulus) + std::string(startTime));
}

std::string AcceptableSurveyUrl(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  const std::string upper = UpperInLocale(text);
  size_t rest;
  // The scheme is matched case-insensitively on the upper-cased copy, while the trimmed original
  // is checked and returned unchanged.
  if (upper.rfind("HTTP://", 0) == 0) rest = 7;
  else if (upper.rfind("HTTPS://", 0) == 0) rest = 8;
  else return {};
  const size_t hostEnd = std::min(text.find_first_of("/?#", rest), text.size());
  if (hostEnd == rest) return {};
  // Any blank or control character, DEL, quote, angle bracket or backslash anywhere refuses the
  // whole address.
  for (unsigned char c : text)
    if (c <= ' ' || c == 0x7f || c == '"' || c == '<' || c == '>' || c == '\\') return {};
  return std::string(text);
}

TSurveyLaunch::TSurveyLaunch(TExam& exam, std::chrono::system_clock::time_point startTime)
    : exam_(exam), startTime_(startTime) {}

void TSurveyLaunch::SetDefaults(const WebServiceSettings& settings) {
  // Every field but requested_ is guarded by m_; each setter and getter holds it for one access
  // only.
  std::lock_guard<std::mutex> g(m_);
  server_ = settings.host;
  port_ = settings.port;
  action_ = settings.action;
  keyModulus_ = settings.keyModulus;
}

void TSurveyLaunch::SetURL(std::string url) {
  std::lock_guard<std::mutex> g(m_);
  url_ = std::move(url);
}
void TSurveyLaunch::SetMinTime(int32_t seconds) {
  std::lock_guard<std::mutex> g(m_);
  minTime_ = seconds;
}
void TSurveyLaunch::SetExtraTime(int32_t seconds) {
  std::lock_guard<std::mutex> g(m_);
  extraTime_ = seconds;
}
void TSurveyLaunch::SetDisplayName(std::string name) {
  std::lock_guard<std::mutex> g(m_);
  displayName_ = std::move(name);
}
void TSurveyLaunch::SetAction(std::string action) {
  std::lock_guard<std::mutex> g(m_);
  action_ = std::move(action);
}
void TSurveyLaunch::SetPort(int32_t port) {
  std::lock_guard<std::mutex> g(m_);
  port_ = port;
}
void TSurveyLaunch::SetServer(std::string server) {
  std::lock_guard<std::mutex> g(m_);
  server_ = std::move(server);
}
void TSurveyLaunch::SetEndTime(std::chrono::system_clock::time_point t) {
  std::lock_guard<std::mutex> g(m_);
  endTime_ = t;
}
void TSurveyLaunch::SetSessionNumber(int32_t n) {
  std::lock_guard<std::mutex> g(m_);
  sessionNumber_ = n;
}

std::string TSurveyLaunch::URL() const {
  std::lock_guard<std::mutex> g(m_);
  return url_;
}
std::string TSurveyLaunch::DisplayName() const {
  std::lock_guard<std::mutex> g(m_);
  return displayName_;
}
SurveyParams TSurveyLaunch::Params() const {
  std::lock_guard<std::mutex> g(m_);
  return params_;
}
std::string TSurveyLaunch::Response() const {
  std::lock_guard<std::mutex> g(m_);
  return response_;
}

std::string TSurveyLaunch::Param(std::string_view name) const {
  std::lock_guard<std::mutex> g(m_);
  for (const auto& [n, v] : params_)
    if (n == name) return v;
  return {};
}

void TSurveyLaunch::BuildParams(bool debug) {
  TExamInfo info;
  {
    // The exam information is copied under the exam lock, which is released before m_ is taken, so
    // this method never holds both.
    ExamGuard hold(exam_.Lock());
    info = exam_.ExamInfo();
  }
  std::random_device seed;
  std::mt19937 random(seed());
  std::uniform_int_distribution<int> upTo99(0, 99);
  const SurveyIdentity id = MakeSurveyIdentity(info, debug, [&] { return upTo99(random); });

  std::lock_guard<std::mutex> g(m_);
  const std::string start = FormatSurveyTime(startTime_);
  // MakeSurveyKey may throw here, before params_ is cleared, so the previous parameters stay in
  // place.
  const std::string values[] = {id.exam,
                                id.schedulingId,
                                id.testCenter,
                                std::to_string(sessionNumber_),
                                start,
                                FormatSurveyTime(endTime_),
                                MakeSurveyKey(id.schedulingId, id.testCenter, start, keyModulus_)};
  params_.clear();
  for (size_t i = 0; i < std::size(kParamNames); ++i) params_.emplace_back(kParamNames[i], values[i]);
}

std::string TSurveyLaunch::RecordParamLines() const {
  std::lock_guard<std::mutex> g(m_);
  std::string lines;
  // The key's value is left out of the logged lines; each line ends in CR LF.
  for (const auto& [name, value] : params_) lines += name + "=" + (name == "key" ? std::string() : value) + "\r\n";
  return lines;
}

void TSurveyLaunch::WebPostError(const std::string& text, int code) {
  exam_.LogError(std::to_string(code) + " " + text);
}

bool TSurveyLaunch::RequestSurvey(ISurveyHost& host) {
  // The answer may take the whole time-out; every other request would wait for it.
  if (exam_.Lock().HeldByCurrentThread()) {
    exam_.LogError("The web service is not asked while the exam lock is held");
    return false;
  }
  // Only the first call gets past this flag, even if it then fails; every later call returns false
  // without posting.
  if (requested_.exchange(true)) return false;
  if (URL().empty()) return false;
  try {
    BuildParams(host.DebugFlag());
  } catch (const std::exception& e) {
    exam_.LogError(e.what());  // nothing is sent without a key
    return false;
  }

  std::string server, action;
  int32_t port;
  {
    std::lock_guard<std::mutex> g(m_);
    server = server_;
    action = action_;
    port = port_;
  }
  exam_.LogRecord(GetWebServiceRecord(exam_.GetPositionAttributes(), server, action, RecordParamLines()));

  std::string response;
  try {
    TWebPostForm& post = host.WebPost();
    post.Items.clear();
    for (const auto& [name, value] : Params()) post.Items.push_back({name, value});
    TTimerManager& timers = exam_.Timers();
    const int64_t started = timers.ReadPerformanceCounter();
    // Post errors reach the exam's error log through WebPostError while this post runs; the
    // handler is cleared after a completed post.
    post.OnError = [this](TWebPostForm&, const std::string& text, int code) { WebPostError(text, code); };
    post.Port = port;
    post.Server = server;
    post.Action = action;
    post.Post();
    post.OnError = nullptr;
    response = post.Response;
    {
      std::lock_guard<std::mutex> g(m_);
      // The answer is stored even when empty or refused, and LaunchSurvey reads it from there.
      response_ = response;
    }
    if (response.empty()) return false;
    // The marker is found case-insensitively; an answer holding it but starting with "<HTML>" is
    // thrown as an error and logged by the catch.
    if (UpperInLocale(response).find("<SURVEYURL>") != std::string::npos) {
      if (response.rfind("<HTML>", 0) == 0) throw std::runtime_error(response);
      host.AddTiming("Web Service:", timers.CounterSpanMs(started, timers.ReadPerformanceCounter()));
      return true;
    }
    exam_.LogError("Bad result:" + response);
    return false;
  } catch (const std::exception& e) {
    exam_.LogError(e.what());
    return false;
  }
}

bool TSurveyLaunch::LaunchSurvey(ISurveyHost& host) {
  // RequestSurvey posts only once, so a later launch after a failed request goes on with an empty
  // answer and stops at the parse.
  if (Response().empty()) RequestSurvey(host);
  XmlDoc doc;
  try {
    doc = ParseXml(Response(), "survey answer");
  } catch (const XmlError& e) {
    host.GetErrorPage(e.what(), false);
    return false;
  }

  int32_t extraTime, minTime;
  {
    std::lock_guard<std::mutex> g(m_);
    extraTime = extraTime_;
    minTime = minTime_;
  }
  TTimerManager& timers = exam_.Timers();
  if (extraTime > 0) {
    // Seconds become milliseconds, capped at the largest uint32_t: 600 seconds gives 600000.
    const int64_t wanted = std::min<int64_t>(int64_t{extraTime} * 1000, std::numeric_limits<uint32_t>::max());
    ExamGuard hold(exam_.Lock());
    const uint32_t remaining = timers.DayTimeRemaining();
    // Only a longer time changes the timer: with 120000 ms remaining, 600000 ms is set, the break
    // timer enabled and the change logged.
    if (wanted > remaining) {
      timers.EnableBreakTimer(true);
      exam_.LogRecord(ExtraSurveyTimeRecord(remaining, wanted, exam_.GetPositionAttributes()));
      timers.SetDayRemaining(static_cast<uint32_t>(wanted));
      if (!timers.IsDayEnabled()) timers.EnableDayTimer(true);
    }
  } else if (int64_t{minTime} * 1000 > timers.DayTimeRemaining()) {
    return false;
  }

  // The address is the document element's own text; an element inside it is no address.
  const xmlNode* root = xmlDocGetRootElement(doc.get());
  if (!root || FirstElementChild(root)) {
    host.GetErrorPage("The survey answer holds no plain address", false);
    return false;
  }
  xmlChar* content = xmlNodeGetContent(root);
  const std::string text = content ? reinterpret_cast<const char*>(content) : "";
  xmlFree(content);
  const std::string url = AcceptableSurveyUrl(text);
  if (url.empty()) {
    exam_.LogError("Survey address refused: " + text);
    return false;
  }

  exam_.LogRecord(StartSurveyRecord(exam_.GetPositionAttributes(), url, RecordParamLines()));
  // The values are encoded, so that none can add a field to the survey's address.
  host.NavigateTo(url + "&id=" + FormUrlEncode(Param("scheduling_id")) + "&centerid=" +
                  FormUrlEncode(Param("test_center")) + "&sessno=" + FormUrlEncode(Param("session_number")) +
                  "&exam=" + FormUrlEncode(Param("exam")) + "&driver=1");
  return true;
}

}  // namespace zul
