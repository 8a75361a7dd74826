#pragma once
// The data module: start-up (DataModuleCreate), the command server's request handler with the
// error page and the lab-values search, the desktop lock, and the small operations the rest of the
// driver calls.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "AppThread.h"
#include "BrowserFrm.h"
#include "CacheBuster.h"
#include "CommandHost.h"
#include "CommandServer.h"
#include "ContentMgr.h"
#include "DesktopLock.h"
#include "DriverFactory.h"
#include "ExamError.h"
#include "DriverInterfaces.h"
#include "ExamFlow.h"
#include "HTTPCmdHandler.h"
#include "ParamCheck.h"
#include "PlaybackHandler.h"
#include "SurveyLaunch.h"
#include "WebPost.h"
#include "ThreadTimer.h"

namespace zul {

class TBuiltExam;
class TExam;
class IExamAppHost;
class TMainZULForm;
class TProctorShutdownForm;
class TScreenCapture;

// Exit codes of the ways the program halts.
enum ExitCode : int {
  kExitNormal = 0,
  kExitNoDesktopLock = 1,      // the desktop-lock library cannot be loaded
  kExitMissingParameters = 2,  // fewer than two command-line parameters
  kExitNoErrorPage = 3,        // the error page itself cannot be read
  kExitNoDisplay = 4,          // no display to show the window on
  kExitStartupStopped = 5,     // start-up stopped; its message was shown and answered
};

// What the data module is given by the program block.
struct MainDataParts {
  std::unique_ptr<IExamFactory> factory;
  ITimerSwitches* timers = nullptr;   // the timer manager (-NOTIMERS, the error page's stop)
  IScoringRules* scoring = nullptr;   // the scoring manager, once there is one
  std::unique_ptr<IPlayDispatcher> playback;
  DesktopLockEnv lockEnv;
  std::shared_ptr<const IWallClock> clock;
  // Shows a message to the user (main thread); every message also goes to stderr.
  std::function<void(const std::string&)> showMessage;
  // Ends the process at once with that exit code.
  std::function<void(int)> exitProcess;
  // The folder the viewer keys save screens into (the settings file's).
  std::string captureFolder;
  // The debug window (shown for -YODEBUG); may be null.
  TMainZULForm* debugWindow = nullptr;
  // The exam web service of the survey (the settings file's).
  WebServiceSettings webService;
  // The settings file in use; never served as a local file, nor is any other settings file the
  // program might have found.
  std::string settingsFile;
};

class TMainData : public IContentHost, public IBrowserEventHost {
 public:
  TMainData(TBrowserForm& browser, TContentManager& content, MainDataParts parts);
  ~TMainData() override;
  TMainData(const TMainData&) = delete;
  TMainData& operator=(const TMainData&) = delete;

  // Start-up from the command-line parameters (the program name left out). Throws StartupError
  // (or another exception) when start-up stops; halts for too few parameters.
  void DataModuleCreate(const std::vector<std::string>& params);

  // Operations other units call.
  IExam* GetExam() const { return examRef_.load(); }
  void SetErrorText(const std::string& text);
  std::string ErrorText() const;
  void SetCandidateImage(const std::string& path);
  std::string CandidateImage() const;
  void SetSchedulingId(const std::string& id);
  std::string SchedulingId() const;
  void SetScreenWidth(int32_t n) { screenWidth_ = n; }
  void SetScreenHeight(int32_t n) { screenHeight_ = n; }
  void SetColorCount(int32_t n) { colorCount_ = n; }
  int32_t ScreenWidth() const { return screenWidth_; }
  int32_t ScreenHeight() const { return screenHeight_; }
  int32_t ColorCount() const { return colorCount_; }
  std::string MakeCacheBuster() const;
  // During start-up only the last navigation asked for is made, once start-up ends (see
  // DataModuleCreate); afterwards each goes to the browser at once.
  void NavigateTo(const std::string& url);
  // Process list: programs that application threads wait for, as pidfds (owned from here on).
  void AddProcess(int pidfd);
  // True when pidfd was in the list (the caller owns it again).
  bool RemoveProcess(int pidfd);
  void TerminateProcesses();
  // Ends every program the driver started and that still runs: the listed ones, then all others
  // (tools, a hosted application whose wait was ended), each with its process group. Every way
  // the process ends runs it first.
  void EndPrograms();

  // The command server's request handler and what it is made of.
  void IdHTTPServer1CommandGet(const HttpRequest& request, HttpAnswer& answer);
  std::string GetErrorPage(const std::string& message, bool stopTimers);
  std::string SearchLabValues(const std::string& search, int64_t startPosition);

  // The desktop lock of start-up, and the restore at the end of the message loop (skipped in the
  // local-files mode).
  void LockDesktop();
  void RestoreDesktopAtEnd();
  // Alt+F4 in orientation mode: disables that key, ends the waited-for programs, gives the desktop
  // back and ends the process.
  [[noreturn]] void OrientationHalt();
  // Ends the process at once; a locked desktop is given back first.
  [[noreturn]] void Halt(int exitCode);
  // Stops the command server (end of the program).
  void StopServer() { server_.Stop(); }

  // Start-up results.
  const StartupOptions& Options() const { return options_; }
  RunMode GetRunMode() const { return options_.runMode; }
  int Port() const { return port_; }
  const std::string& HostName() const { return hostName_; }
  const std::string& DriverVersion() const { return driverVersion_; }
  const std::string& LogDirectory() const { return logDir_; }
  int32_t DayNumber() const { return dayNumber_; }
  bool DebugFlag() const { return options_.debug; }
  bool EncodeLog() const { return options_.encodeLog; }
  const std::string& CallbackURL() const { return options_.callbackUrl; }
  TBrowserForm& Browser() { return browser_; }
  TContentManager& Content() { return content_; }
  // The scoring manager; null when the program runs without one.
  IScoringRules* Scoring() const { return parts_.scoring; }
  THTTPCommandHandler& CommandHandler() { return *commandHandler_; }
  // The web post the survey asks the exam web service with (main thread only).
  TWebPost& WebPost() { return webPost_; }
  const WebServiceSettings& WebService() const { return parts_.webService; }

  // ---- the form timers and the browser's handlers (MainDMForms.cpp) ----------------------------
  // The running session; null before the build and after a failed one.
  TBuiltExam* Built() const;
  TExam* Session() const;
  ICommandHost& CommandHost() { return *commandHost_; }
  // Form timers: switched on from any thread; each runs once on the main thread and switches
  // itself off.
  void EnablePrintTimer() { printTimer_.SetEnabled(true); }
  bool PrintTimerEnabled() const { return printTimer_.Enabled(); }
  void EnableDayOverTimer() { dayOverTimer_.SetEnabled(true); }
  void EnableStartAppTimer() { startAppTimer_.SetEnabled(true); }
  void EnableAppOverTimer() { appOverTimer_.SetEnabled(true); }
  void EnableRefreshTimer() { refreshTimer_.SetEnabled(true); }
  void PrintTimerTimer();
  void DayOverTimerTimer();
  void StartAppTimerTimer();
  void AppOverTimerTimer();
  void RefreshTimerTimer();
  // Message 2024: the survey is requested and shown.
  void StartSurveyMessage();
  // A page script that failed: recorded through the error page.
  void ScriptFailed(const std::string& script);
  // Mouse activity over the page: the idle timer starts its count again.
  void IdleActivity();
  // Log playback's page-ready flag, kept by the playback handler.
  void SetPageReady(int ready) {
    if (parts_.playback) parts_.playback->SetPageReady(ready != 0);
  }
  // IBrowserEventHost
  void FillKeyState(KeyState& state) override;
  bool AppTimersRunning() override;
  void Do(KeyAction action) override;
  bool CaptureFolderExists() override;
  std::string CaptureFolder() override { return parts_.captureFolder; }
  bool Confirm(const std::string& question) override;
  void Message(const std::string& text) override;
  bool RunProctorDialog() override;
  // The proctor dialog, created after the data module. Main thread.
  void SetProctorForm(TProctorShutdownForm* form) { proctorForm_ = form; }
  // The screen capture of the viewer keys.
  TScreenCapture& ScreenCapture() { return *capture_; }

  // IContentHost
  std::string BaseURL() const override;
  std::string PoolDirectory() const override { return options_.poolDir; }
  void ReportContentError(const std::string& text) override;
  [[noreturn]] void HaltOnErrorPage(const std::string& reason) override;
  void AddTiming(const std::string& label, double milliseconds) override;

 private:
  // Start-up steps, in their order.
  void ParseCommandLine(const std::vector<std::string>& params);
  void OpenContentPool();
  void ReadNumbers();
  void StartCommandServer();
  void BuildExam();
  void ConfigureExam();
  void ApplyCaption();
  void NavigateToStart();
  std::string StartPageURL();
  // Asks for the start page again while the browser has sent the command server nothing since.
  void StartPageTimerTimer();
  // Ends the start-up hold of navigations; makes url, else the one held, if any.
  void EndStartupNavigations(const std::string& url);

  // Routes.
  void ServeCandidateImage(HttpAnswer& answer);
  void ServeResource(const std::string& path, HttpAnswer& answer);
  void ServeDriverResource(const std::string& path, HttpAnswer& answer);
  void ServeLocalFile(const std::string& path, HttpAnswer& answer);
  void DayExpired();
  void NavigationError(const std::string& url, const std::string& status);
  void WireForms();
  void ProctorShutdown();
  // Ends the hosted applications, asking them first when ask is set.
  void ShutdownHostedApps(bool ask);
  std::string ServerUrl() const { return "http://" + hostName_ + ":" + std::to_string(port_) + "/"; }

  TBrowserForm& browser_;
  TContentManager& content_;
  MainDataParts parts_;
  std::unique_ptr<THTTPCommandHandler> commandHandler_;
  StartupOptions options_;
  int32_t dayNumber_ = 0;
  std::string logDir_;
  std::string driverVersion_;
  std::atomic<int32_t> screenWidth_{0}, screenHeight_{0}, colorCount_{0};
  mutable std::mutex textMu_;  // guards the texts other threads set
  std::string candidateImage_;
  std::string errorText_;
  bool startingUp_ = false;         // under textMu_
  std::string startupNavigation_;  // under textMu_: the last navigation asked for during start-up
  std::string schedulingId_;
  std::string baseURL_;
  std::string hostName_;
  int port_ = 80;
  ProcessList processes_;
  std::unique_ptr<IExam> exam_;
  std::atomic<IExam*> examRef_{nullptr};
  TCommandServer server_;
  TDesktopLock lock_;

  // The form timers, the dispatchers' and the session's view of the data module.
  ThreadTimer printTimer_, dayOverTimer_, startAppTimer_, appOverTimer_, refreshTimer_, startPageTimer_;
  std::atomic<uint64_t> requestsReceived_{0};
  uint64_t requestsAtStartPage_ = 0;  // main thread
  std::unique_ptr<ICommandHost> commandHost_;
  std::unique_ptr<IExamFlowHost> flowHost_;
  std::unique_ptr<IExamAppHost> appHost_;
  TProctorShutdownForm* proctorForm_ = nullptr;
  std::unique_ptr<TScreenCapture> capture_;
  TWebPost webPost_;
  std::unique_ptr<ISurveyHost> surveyHost_;
};

// The outcome-log records the command server writes.
std::string ErrorRecord(const std::string& positionAttributes, const std::string& message);
// How long the start page may go without any request reaching the command server.
inline constexpr uint32_t kStartPageWaitMs = 10000;
// The reason shown and recorded when an error page is asked for without one.
inline constexpr const char* kNoReasonGiven = "An error was reported without its reason";
std::string LabValsSearchRecord(const std::string& searchString, const std::string& startChar,
                                const std::string& positionAttributes);
// The lab-values page with every hit of search (ASCII letters in any case) that begins after
// startPosition (positions from 1) and lies in text, not inside a tag, wrapped in
// <span class="searchresult">...</span>.
std::string MarkLabValueHits(const std::string& page, const std::string& search, int64_t startPosition);
// The page for a resource that cannot be found.
std::string MissingResourcePage(const std::string& path);

}  // namespace zul
