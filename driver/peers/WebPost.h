#pragma once
// One HTML-form POST to a web server and its answer as text: the exam web service's survey
// request. Port 443 is HTTPS with the peer's certificate and host name verified; any other port
// is plain HTTP (0 means 80). Redirects are not followed. Every request has a connect and a total
// time-out.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zul {

class TWebPost;

// One form field.
struct TWebPostItem {
  std::string Name;
  std::string Value;
};

// The error event: the component, the report text, the error code (a client-library code for a
// failed transfer, the HTTP status for an answer that is not a success).
using TWebPostError = std::function<void(TWebPost& sender, const std::string& errorStr, int errorCode)>;

// application/x-www-form-urlencoded: ASCII letters, digits and "*-._" stay, a blank becomes "+",
// every other byte "%XX". Names and values alike, so no value can add or change a field.
std::string FormUrlEncode(std::string_view text);

class TWebPost {
 public:
  static constexpr int kDefaultTimeOutMs = 30000;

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

  static const char* Version() { return "1.0.4.0"; }

  // The request URL and body that Post sends.
  std::string Url() const;
  std::string Body() const;

  // Sends the form; with WaitResponse reads the answer into Response. True only when
  // WaitResponse is set and a success answer (2xx) was read whole. Every failure is reported once
  // through ReportError. When called on the thread that can own the default main context, that
  // context keeps running (timers, page scripts) while the request is under way, so nothing
  // reached from it may start another post on this instance.
  bool Post();

  // Hands a failure to OnError or, when none is assigned, to stderr.
  void ReportError(const std::string& text, int code);
};

}  // namespace zul
