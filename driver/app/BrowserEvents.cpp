#include "BrowserEvents.h"

#include <cstdio>

#include "BrowserFrm.h"
#include "CommandServer.h"
#include "DriverState.h"
#include "ErrorPage.h"
#include "Exam.h"
#include "LogRecords.h"
#include "Navigator.h"
#include "RunningExam.h"
#include "SurveyLaunch.h"
#include "XmlText.h"

namespace zul {

TBrowserEvents::TBrowserEvents(Parts parts) : p_(std::move(parts)) {
  p_.browser.SetOnScriptError([this](const std::string& script, const std::string&) { ScriptFailed(script); });
  p_.browser.SetOnIdleActivity([this] { IdleActivity(); });
  p_.browser.SetOnStartSurvey([this] { StartSurveyMessage(); });
}

void TBrowserEvents::StartSurveyMessage() {
  p_.server.Stop();
  p_.browser.Stop();
  // The web service is asked on this thread without the exam lock; the main context keeps
  // running meanwhile (timers, page scripts), and the survey's requested flag keeps a second
  // message from asking again.
  TExam* exam = p_.exam.Session();
  const bool launched =
      exam && exam->Survey().RequestSurvey(p_.surveyHost) && exam->Survey().LaunchSurvey(p_.surveyHost);
  std::string error;
  if (!p_.server.Start(p_.port(), error)) std::fprintf(stderr, "ZUL: %s\n", error.c_str());
  if (!launched) p_.navigator.NavigateTo(p_.serverUrl() + "navigate?command=endexam&junk=" + p_.state.MakeCacheBuster());
}

void TBrowserEvents::NavigationError(const std::string& url, const std::string& status) {
  std::fprintf(stderr, "ZUL: navigation to %s failed: %s\n", LogText(UrlWithoutSecrets(url)).c_str(),
               LogText(status).c_str());
  TExam* exam = p_.exam.Session();
  if (!exam) return;
  const bool surveyStarted = exam->Survey().SurveyStarted();
  exam->LogRecord(NavigationErrorRecord(surveyStarted, status, exam->GetPositionAttributes(), url));
  if (surveyStarted)
    p_.navigator.NavigateTo(exam->ExamURL() + "navigate?command=endexam" + "&junk=" + p_.state.MakeCacheBuster());
}

void TBrowserEvents::ScriptFailed(const std::string& script) {
  p_.errorPage.Page("Failed to call javascript: " + script, false);
}

void TBrowserEvents::IdleActivity() {
  if (TExam* exam = p_.exam.Session()) exam->Timers().ResetIdle();
}

void TBrowserEvents::DayExpired() {
  p_.browser.NavigateTo(p_.state.BaseURL() + "navigate?command=dayexpired" + "&junk=" + p_.state.MakeCacheBuster());
}

}  // namespace zul
