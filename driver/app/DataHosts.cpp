/*
 * Implements the host interfaces that the content manager, the navigate and status dispatchers,
 * the session flow, the application launches and the survey call back into. Each method forwards
 * to the shared DataHostParts: the driver state, error page, navigator, browser form, form timers,
 * content manager, running exam and scoring rules. Content reads catch ContentError and pass it to
 * the content host's ReportContentError, which stores the error text and sends the browser to the
 * error route when an exam exists. Calls that depend on the exam check the running exam first and
 * otherwise fall back to an empty, zero or no-op result. The browser's visibility is tracked in an
 * atomic flag and applied on the GTK main loop.
 */
#include "DataHosts.h"

#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>

#include "AppPath.h"
#include "BrowserFrm.h"
#include "DriverState.h"
#include "ErrorPage.h"
#include "Exam.h"
#include "ExamFact.h"
#include "FormTimers.h"
#include "LauncherCalls.h"
#include "Navigator.h"
#include "ParamCheck.h"
#include "PlaybackHandler.h"
#include "ProgramEnds.h"
#include "RunningExam.h"
#include "SafePath.h"
#include "ScoreMgr.h"
#include "SessionRecords.h"
#include "SystemQueries.h"
#include "XmlText.h"

namespace zul {

// ---- the content manager's host ----

std::string TDataContentHost::BaseURL() const { return p_.state.BaseURL(); }

std::string TDataContentHost::PoolDirectory() const { return p_.options.poolDir; }

void TDataContentHost::ReportContentError(const std::string& text) {
  p_.state.SetErrorText(text);
  std::fprintf(stderr, "ZUL: %s\n", LogText(text).c_str());
  // The browser is sent to the error route only when an exam exists; without one the text is only
  // stored and logged.
  if (p_.exam.Get()) p_.navigator.NavigateTo(p_.state.BaseURL() + "error");
}

void TDataContentHost::HaltOnErrorPage(const std::string& reason) { p_.errorPage.HaltOnErrorPage(reason); }

void TDataContentHost::AddTiming(const std::string& label, double milliseconds) {
  p_.state.AddTiming(label, milliseconds);
}

// ---- the dispatchers' host ----

std::string TDataCommandHost::GetErrorPage(const std::string& message, bool stopTimers) {
  return p_.errorPage.Page(message, stopTimers);
}
void TDataCommandHost::SetErrorText(const std::string& text) { p_.state.SetErrorText(text); }
std::string TDataCommandHost::ServerUrl() { return p_.state.BaseURL(); }
std::string TDataCommandHost::MakeCacheBuster() const { return p_.state.MakeCacheBuster(); }
// A ContentError is reported through the content host and gives a null stream; any other exception
// passes through.
ContentStream TDataCommandHost::ReadResource(const std::string& name) {
  try {
    return p_.content.GetResource(name);
  } catch (const ContentError& e) {
    contentHost_.ReportContentError(e.what());
    return nullptr;
  }
}
bool TDataCommandHost::LocalFiles() { return p_.content.LocalFiles(); }
void TDataCommandHost::AddTiming(const std::string& label, double ms) { p_.state.AddTiming(label, ms); }

bool TDataCommandHost::PrintTimerEnabled() { return p_.formTimers.PrintTimerEnabled(); }
void TDataCommandHost::EnablePrintTimer() { p_.formTimers.EnablePrintTimer(); }
void TDataCommandHost::EnableDayOverTimer() { p_.formTimers.EnableDayOverTimer(); }
void TDataCommandHost::EnableAppOverTimer() { p_.formTimers.EnableAppOverTimer(); }

void TDataCommandHost::NavigateTo(const std::string& url) { p_.navigator.NavigateTo(url); }
void TDataCommandHost::RunScript(const std::string& script) { p_.browser.RunScript(script); }
void TDataCommandHost::SetNavigationErrorReporting(bool on) { p_.browser.SetNavigationErrorReporting(on); }
void TDataCommandHost::SetPageLoaded(bool loaded) { p_.browser.SetPageLoaded(loaded); }
void TDataCommandHost::PostStartSurvey() { p_.browser.PostStartSurvey(); }
void TDataCommandHost::PrintPage() { p_.browser.PrintPage(kEndPagePrinted); }
// Any non-zero value counts as ready; without playback the call does nothing.
void TDataCommandHost::SetPageReady(int ready) {
  if (p_.playback) p_.playback->SetPageReady(ready != 0);
}

void TDataCommandHost::CloseToolWindows() {
  // Does nothing when no session exists.
  if (TExam* exam = p_.exam.Session()) exam->Apps().CloseToolWindows();
}
void TDataCommandHost::LaunchItemApplication(TExam& exam) { exam.Apps().LaunchCurrentItem(); }
bool TDataCommandHost::LaunchTool(TExam& exam, const std::string& name) { return exam.Apps().LaunchTool(name); }
std::string TDataCommandHost::SurveyUrl(TExam& exam) { return exam.Survey().URL(); }
bool TDataCommandHost::SurveyRequested(TExam& exam) { return exam.Survey().Requested(); }
void TDataCommandHost::MarkSurveyStarted(TExam& exam) { exam.Survey().SetSurveyStarted(true); }
void TDataCommandHost::SetSurveySession(TExam& exam, int sessionNumber) {
  // The survey's end time is the moment its session number is set.
  exam.Survey().SetEndTime(std::chrono::system_clock::now());
  exam.Survey().SetSessionNumber(sessionNumber);
}
// The exam argument is unused: the report is for the running exam, and it is empty when there is
// no exam or no scoring rules.
std::string TDataCommandHost::ScoreReport(TExam&) {
  IExam* exam = p_.exam.Get();
  return p_.scoring && exam ? p_.scoring->ScoreReport(*exam) : std::string();
}
void TDataCommandHost::StartAppTimer(TExam& exam, const AnswerFields& fields) { exam.Apps().StartAppTimer(fields); }
void TDataCommandHost::StartAppWarning(TExam& exam, const AnswerFields& fields) { exam.Apps().StartAppWarning(fields); }

// ---- the session's flow host ----

std::optional<std::string> TDataFlowHost::ReadPage(const std::string& name) {
  try {
    // A missing resource and a ContentError both give nullopt, but only the ContentError is
    // reported.
    if (ContentStream s = p_.content.GetResource(name)) return *s;
  } catch (const ContentError& e) {
    contentHost_.ReportContentError(e.what());
  }
  return std::nullopt;
}
std::optional<std::string> TDataFlowHost::ReadProgramFile(const std::string& name) {
  return ReadWholeFile(AppPath() + name);
}
// The two numbers are ignored, and items load only once the built exam exists.
void TDataFlowHost::LoadBlockItems(int, int, TExamBlock& block) {
  if (TBuiltExam* built = p_.exam.Built()) built->LoadBlockItems(block);
}
double TDataFlowHost::ScoreBlock(TExamBlock& block) {
  IExam* exam = p_.exam.Get();
  // Gives 0 when no scoring rules are set or no exam exists.
  return p_.scoring && exam ? p_.scoring->ScoreBlock(*exam, block) : 0;
}
std::string TDataFlowHost::SchedulingId() { return p_.state.SchedulingId(); }
std::string TDataFlowHost::WorkstationInformation() {
  // The screen, Flash and magnifier values are the session's: the same element as ExamStartup's.
  if (TExam* exam = p_.exam.Session()) return exam->Reports().GetWorkstationInformation();
  return WorkstationInformationXml(GatherWorkstationValues(GetSystemQueries()));
}

// ---- the application launches' host ----

void TDataAppHost::AddProcess(int pidfd) { p_.ends.Processes().AddProcess(pidfd); }
bool TDataAppHost::RemoveProcess(int pidfd) { return p_.ends.Processes().RemoveProcess(pidfd); }
std::string TDataAppHost::BaseURL() { return p_.state.BaseURL(); }
std::string TDataAppHost::PoolDirectory() { return p_.options.poolDir; }
// The page text is discarded; the call is made for what Page does besides: the log line, the ERROR
// record and, when asked, stopping the timers.
void TDataAppHost::ReportError(const std::string& message, bool stopTimers) { p_.errorPage.Page(message, stopTimers); }
void TDataAppHost::SetErrorText(const std::string& text) { p_.state.SetErrorText(text); }
bool TDataAppHost::HasErrorText() { return !p_.state.ErrorText().empty(); }
void TDataAppHost::RunScript(const std::string& script) { p_.browser.RunScript(script); }
void TDataAppHost::HideBrowser() {
  // Hiding always posts, even when the window is already hidden.
  visible_ = false;
  PostVisible(false);
}
bool TDataAppHost::ShowBrowser() {
  // exchange gives the previous state: true means the browser was already visible and nothing is
  // posted; false means it was hidden and is now shown.
  if (visible_.exchange(true)) return true;
  PostVisible(true);
  return false;
}
void TDataAppHost::EnableRefreshTimer() { p_.formTimers.EnableRefreshTimer(); }
std::string TDataAppHost::HttpGet(const std::string& url) { return zul::HttpGet(url); }

void TDataAppHost::PostVisible(bool show) {
  struct Job {
    TBrowserForm* browser;
    bool show;
  };
  // With a null context this targets the default main context: it runs at once when called on that
  // context's owner thread and is queued otherwise. The heap-allocated Job is freed by the destroy
  // callback after the source has run.
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        auto* job = static_cast<Job*>(p);
        // A browser that has no window yet is left alone; showing the window also forces it to the
        // foreground.
        if (GtkWidget* w = job->browser->Window()) {
          if (job->show) {
            gtk_widget_show(w);
            job->browser->ForceForeground();
          } else {
            gtk_widget_hide(w);
          }
        }
        // The source runs once and is then removed.
        return G_SOURCE_REMOVE;
      },
      new Job{&p_.browser, show}, [](gpointer p) { delete static_cast<Job*>(p); });
}

// ---- the survey's host ----

TDataSurveyHost::TDataSurveyHost(DataHostParts parts, const WebServiceSettings& service) : p_(parts) {
  // The web post is set up once here from the settings' service values; the timeout is in
  // milliseconds.
  webPost_.Agent = service.agent;
  webPost_.Port = service.port;
  webPost_.Server = service.host;
  webPost_.Action = service.action;
  webPost_.TimeOut = service.timeoutMs;
}

bool TDataSurveyHost::DebugFlag() { return p_.options.debug; }
std::string TDataSurveyHost::GetErrorPage(const std::string& message, bool stopTimers) {
  return p_.errorPage.Page(message, stopTimers);
}
void TDataSurveyHost::NavigateTo(const std::string& url) { p_.navigator.NavigateTo(url); }
void TDataSurveyHost::AddTiming(const std::string& label, double ms) { p_.state.AddTiming(label, ms); }

}  // namespace zul
