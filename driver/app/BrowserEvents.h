#pragma once
// What the driver does on the browser's and the exam's events: message 2024 (the survey), a failed
// navigation, a failed page script, mouse activity over the page, and the end of the day's time.
// Main thread.
#include <functional>
#include <string>

namespace zul {

class ISurveyHost;
class TBrowserForm;
class TCommandServer;
class TDriverState;
class TErrorPage;
class TNavigator;
class TRunningExam;

class TBrowserEvents {
 public:
  struct Parts {
    TBrowserForm& browser;
    TCommandServer& server;
    TDriverState& state;
    TNavigator& navigator;
    const TRunningExam& exam;
    TErrorPage& errorPage;
    ISurveyHost& surveyHost;
    std::function<int()> port;                // the command server's port
    std::function<std::string()> serverUrl;  // the command server's "http://host:port/"
  };
  // Installs the script-error, idle-activity and survey handlers on the browser.
  explicit TBrowserEvents(Parts parts);

  // Message 2024: the survey is requested and shown.
  void StartSurveyMessage();
  void NavigationError(const std::string& url, const std::string& status);
  // A page script that failed: recorded through the error page.
  void ScriptFailed(const std::string& script);
  // Mouse activity over the page: the idle timer starts its count again.
  void IdleActivity();
  // The exam's day has run out.
  void DayExpired();

 private:
  Parts p_;
};

}  // namespace zul
