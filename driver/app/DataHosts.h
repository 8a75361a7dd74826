#pragma once
// What the data module gives the parts it wires: the content manager's host, the navigate and
// status dispatchers' host, the session's flow and application hosts, and the survey's host. Each
// is an adapter over the data module's parts; none keeps state of its own beyond the survey's web
// post and the browser window's visibility.
#include <atomic>
#include <memory>
#include <string>

#include "AppClass.h"
#include "CommandHost.h"
#include "ContentMgr.h"
#include "ExamFlow.h"
#include "SurveyLaunch.h"
#include "WebPost.h"

namespace zul {

class IPlayDispatcher;
class IScoringRules;
class TBrowserForm;
class TDriverState;
class TErrorPage;
class TFormTimers;
class TNavigator;
class TProgramEnds;
class TRunningExam;
struct StartupOptions;

// The data module's parts the adapters reach.
struct DataHostParts {
  TBrowserForm& browser;
  TContentManager& content;
  TDriverState& state;
  TNavigator& navigator;
  const TRunningExam& exam;
  TErrorPage& errorPage;
  TFormTimers& formTimers;
  TProgramEnds& ends;
  const StartupOptions& options;
  IScoringRules* scoring;                             // null when the program runs without one
  const std::unique_ptr<IPlayDispatcher>& playback;  // log playback's page-ready flag
};

// What the content manager uses of the data module.
class TDataContentHost final : public IContentHost {
 public:
  explicit TDataContentHost(DataHostParts parts) : p_(parts) {}
  std::string BaseURL() const override;
  std::string PoolDirectory() const override;
  void ReportContentError(const std::string& text) override;
  [[noreturn]] void HaltOnErrorPage(const std::string& reason) override;
  void AddTiming(const std::string& label, double milliseconds) override;

 private:
  DataHostParts p_;
};

// What the navigate and status dispatchers use of the data module.
class TDataCommandHost final : public ICommandHost {
 public:
  TDataCommandHost(DataHostParts parts, IContentHost& contentHost) : p_(parts), contentHost_(contentHost) {}

  std::string GetErrorPage(const std::string& message, bool stopTimers) override;
  void SetErrorText(const std::string& text) override;
  std::string ServerUrl() override;
  std::string MakeCacheBuster() const override;
  ContentStream ReadResource(const std::string& name) override;
  bool LocalFiles() override;
  void AddTiming(const std::string& label, double ms) override;

  bool PrintTimerEnabled() override;
  void EnablePrintTimer() override;
  void EnableDayOverTimer() override;
  void EnableAppOverTimer() override;

  void NavigateTo(const std::string& url) override;
  void RunScript(const std::string& script) override;
  void SetNavigationErrorReporting(bool on) override;
  void SetPageLoaded(bool loaded) override;
  void PostStartSurvey() override;
  void PrintPage() override;
  void SetPageReady(int ready) override;

  void CloseToolWindows() override;
  void LaunchItemApplication(TExam& exam) override;
  bool LaunchTool(TExam& exam, const std::string& name) override;
  std::string SurveyUrl(TExam& exam) override;
  bool SurveyRequested(TExam& exam) override;
  void MarkSurveyStarted(TExam& exam) override;
  void SetSurveySession(TExam& exam, int sessionNumber) override;
  std::string ScoreReport(TExam&) override;
  void StartAppTimer(TExam& exam, const AnswerFields& fields) override;
  void StartAppWarning(TExam& exam, const AnswerFields& fields) override;

 private:
  DataHostParts p_;
  IContentHost& contentHost_;
};

// What the session's blocks, breaks and days use of the data module.
class TDataFlowHost final : public IExamFlowHost {
 public:
  TDataFlowHost(DataHostParts parts, IContentHost& contentHost) : p_(parts), contentHost_(contentHost) {}

  std::optional<std::string> ReadPage(const std::string& name) override;
  std::optional<std::string> ReadProgramFile(const std::string& name) override;
  void LoadBlockItems(int, int, TExamBlock& block) override;
  double ScoreBlock(TExamBlock& block) override;
  std::string SchedulingId() override;
  std::string WorkstationInformation() override;

 private:
  DataHostParts p_;
  IContentHost& contentHost_;
};

// What the exam's application launches use of the data module.
class TDataAppHost final : public IExamAppHost {
 public:
  explicit TDataAppHost(DataHostParts parts) : p_(parts) {}

  void AddProcess(int pidfd) override;
  bool RemoveProcess(int pidfd) override;
  std::string BaseURL() override;
  std::string PoolDirectory() override;
  void ReportError(const std::string& message, bool stopTimers) override;
  void SetErrorText(const std::string& text) override;
  bool HasErrorText() override;
  void RunScript(const std::string& script) override;
  void HideBrowser() override;
  bool ShowBrowser() override;
  void EnableRefreshTimer() override;
  std::string HttpGet(const std::string& url) override;

 private:
  // The window is shown and hidden on the main thread; the caller does not wait for it.
  void PostVisible(bool show);

  DataHostParts p_;
  std::atomic<bool> visible_{true};
};

// What the survey request and launch use of the data module (main thread).
class TDataSurveyHost final : public ISurveyHost {
 public:
  // service: the settings file's exam web service, which the web post asks.
  TDataSurveyHost(DataHostParts parts, const WebServiceSettings& service);

  TWebPostForm& WebPost() override { return webPost_; }
  bool DebugFlag() override;
  std::string GetErrorPage(const std::string& message, bool stopTimers) override;
  void NavigateTo(const std::string& url) override;
  void AddTiming(const std::string& label, double ms) override;

 private:
  DataHostParts p_;
  TWebPost webPost_;
};

}  // namespace zul
