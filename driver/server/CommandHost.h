#pragma once
// What the navigate and status dispatchers need of the program around them: the error page, the
// browser window, the data module's form timers, content pages and the parts that start other
// programs. The data module implements it; tests put a recorder in its place.
//
// Every operation may be called from a command-server connection thread. None of them waits for
// the main thread: browser work and timer switches are handed over and return at once.
#include <string>

#include "ContentMgr.h"
#include "Item.h"

namespace zul {

class TExam;

class ICommandHost {
 public:
  virtual ~ICommandHost() = default;

  // ---- the data module ----------------------------------------------------------------------
  // The error page for the message; writes the ERROR record when an exam exists and, when asked,
  // stops the BREAK, BLOCK and DAY timers.
  virtual std::string GetErrorPage(const std::string& message, bool stopTimers) = 0;
  virtual void SetErrorText(const std::string& text) = 0;
  // "http://" + host + ":" + port + "/" of the command server.
  virtual std::string ServerUrl() = 0;
  virtual std::string MakeCacheBuster() const = 0;
  // A driver page through the content manager's cached resource read; null after a failure the
  // content manager has reported.
  virtual ContentStream ReadResource(const std::string& name) = 0;
  // The content manager's local-files (viewer) mode.
  virtual bool LocalFiles() = 0;
  // A timing line for the debug window.
  virtual void AddTiming(const std::string& label, double milliseconds) = 0;

  // ---- form timers ----------------------------------------------------------------------------
  virtual bool PrintTimerEnabled() = 0;
  virtual void EnablePrintTimer() = 0;
  virtual void EnableDayOverTimer() = 0;
  virtual void EnableAppOverTimer() = 0;

  // ---- the browser form -----------------------------------------------------------------------
  virtual void NavigateTo(const std::string& url) = 0;
  virtual void RunScript(const std::string& script) = 0;
  virtual void SetNavigationErrorReporting(bool on) = 0;
  virtual void SetPageLoaded(bool loaded) = 0;
  // Message 2024: the survey is requested and shown on the main thread.
  virtual void PostStartSurvey() = 0;
  // Prints the shown page without a prompt.
  virtual void PrintPage() = 0;

  // ---- log playback: the page-ready flag ------------------------------------------------------
  virtual void SetPageReady(int ready) = 0;

  // ---- external applications, the survey and the score report --------------------------------
  // Closes the open tool windows.
  virtual void CloseToolWindows() = 0;
  // Launches the application of the current item.
  virtual void LaunchItemApplication(TExam& exam) = 0;
  // Launches the tool of that exact name without extra arguments; false when there is none.
  virtual bool LaunchTool(TExam& exam, const std::string& name) = 0;
  // The survey's URL; empty when the exam offers none.
  virtual std::string SurveyUrl(TExam& exam) = 0;
  // The survey request has already been made.
  virtual bool SurveyRequested(TExam& exam) = 0;
  // The survey's surveyStarted flag.
  virtual void MarkSurveyStarted(TExam& exam) = 0;
  // The survey's endTime := now and sessionNumber := the day number.
  virtual void SetSurveySession(TExam& exam, int sessionNumber) = 0;
  // The scoring manager's score report.
  virtual std::string ScoreReport(TExam& exam) = 0;
  // The hosted application's timers (start_app_timer, start_app_warning).
  virtual void StartAppTimer(TExam& exam, const AnswerFields& fields) = 0;
  virtual void StartAppWarning(TExam& exam, const AnswerFields& fields) = 0;
};

}  // namespace zul
