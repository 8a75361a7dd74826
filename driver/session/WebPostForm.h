#pragma once
// One HTML form to POST to a web server, and its answer as text: what the survey asks the exam web
// service. The sending is the network's part (TWebPost); everything else is here.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zul {

class TWebPostForm;

// One form field.
struct TWebPostItem {
  std::string Name;
  std::string Value;
};

// The error event: the component, the report text, the error code (a client-library code for a
// failed transfer, the HTTP status for an answer that is not a success).
using TWebPostError = std::function<void(TWebPostForm& sender, const std::string& errorStr, int errorCode)>;

// application/x-www-form-urlencoded: ASCII letters, digits and "*-._" stay, a blank becomes "+",
// every other byte "%XX". Names and values alike, so no value can add or change a field.
std::string FormUrlEncode(std::string_view text);

class TWebPostForm {
 public:
  static constexpr int kDefaultTimeOutMs = 30000;

  virtual ~TWebPostForm() = default;

  std::string Agent = "WebPost";
  int Port = 0;          // 0: 80; 443: HTTPS
  std::string Server;    // host name
  std::string Action;    // request path
  std::vector<TWebPostItem> Items;
  int TimeOut = 0;       // ms, connect and whole request; 0 or less: kDefaultTimeOutMs
  bool WaitResponse = true;
  TWebPostError OnError;

  // The body of the last successful answer; cleared at each send.
  std::string Response;

  // Tests only: connect to this "host:port" instead of the URL's own (curl's CONNECT_TO form
  // "HOST:PORT:CONNECT-TO-HOST:CONNECT-TO-PORT"), so that the HTTPS rule of port 443 can be
  // exercised against a loopback server on another port. The TLS checks are unchanged.
  std::string ConnectTo;

  // The request URL and body that Post sends.
  std::string Url() const;
  std::string Body() const;

  // Sends the form; with WaitResponse reads the answer into Response. True only when
  // WaitResponse is set and a success answer (2xx) was read whole. Every failure is reported once
  // through ReportError.
  virtual bool Post() = 0;

  // Hands a failure to OnError or, when none is assigned, to stderr.
  void ReportError(const std::string& text, int code);
};

}  // namespace zul
