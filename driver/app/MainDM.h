#pragma once
// The data module: the composition root that owns the driver's parts around the browser form and
// the content manager, and wires them to each other and to the layers below.
//
//   TStartup          start-up from the command line, as named steps (Startup.h)
//   TCommandRoutes    the command server's request handler and its routes (CommandRoutes.h),
//                     with the error page (ErrorPage.h) and the lab-values search (LabValues.h)
//   TFormTimers       the form timers (FormTimers.h)
//   TBrowserEvents    the browser's and the exam's events: survey, failed navigation or script,
//                     idle activity, day expiry (BrowserEvents.h)
//   TKeyHost          the driver's keys, screen capture and the proctor dialog (KeyHost.h)
//   TData...Host      the adapters the content manager, the dispatchers, the session and the
//                     survey are given (DataHosts.h)
//   TProgramEnds      the desktop lock, the process list and the ways the process ends
//   TDriverState, TNavigator, TRunningExam: what the parts share (texts, navigations, the exam)
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "BrowserEvents.h"
#include "CommandRoutes.h"
#include "CommandServer.h"
#include "DataHosts.h"
#include "DesktopLock.h"
#include "DriverFactory.h"
#include "DriverState.h"
#include "ErrorPage.h"
#include "FormTimers.h"
#include "HTTPCmdHandler.h"
#include "KeyHost.h"
#include "Navigator.h"
#include "PlaybackHandler.h"
#include "ProgramEnds.h"
#include "RunningExam.h"
#include "Settings.h"
#include "Startup.h"

namespace zul {

class TBrowserForm;
class TMainZULForm;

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
};

class TMainData {
 public:
  TMainData(TBrowserForm& browser, TContentManager& content, MainDataParts parts);
  ~TMainData();
  TMainData(const TMainData&) = delete;
  TMainData& operator=(const TMainData&) = delete;

  // Start-up from the command-line parameters (the program name left out). Throws StartupError
  // (or another exception) when start-up stops; halts for too few parameters.
  void DataModuleCreate(const std::vector<std::string>& params) { startup_->Run(params); }

  // What the exam factory and the session's wiring use. Any thread.
  IExam* GetExam() const { return exam_.Get(); }
  // The running session; null before the build and after a failed one.
  TExam* Session() const { return exam_.Session(); }
  void SetErrorText(const std::string& text) { state_.SetErrorText(text); }
  std::string BaseURL() const { return state_.BaseURL(); }
  // During start-up only the last navigation asked for is made, once start-up ends; afterwards
  // each goes to the browser at once.
  void NavigateTo(const std::string& url) { navigator_.NavigateTo(url); }

  // The parts.
  TDriverState& State() { return state_; }
  const StartupResults& Results() const { return results_; }
  const WebServiceSettings& WebService() const { return parts_.webService; }
  TBrowserForm& Browser() { return browser_; }
  TContentManager& Content() { return content_; }
  TProgramEnds& Ends() { return ends_; }
  // The driver's keys: the browser's event filter is given this.
  TKeyHost& KeyHost() { return *keys_; }

 private:
  TBrowserForm& browser_;
  TContentManager& content_;
  MainDataParts parts_;
  StartupResults results_;
  TDriverState state_;
  TNavigator navigator_;
  TRunningExam exam_;
  TProgramEnds ends_;
  TErrorPage errorPage_;
  TFormTimers formTimers_;
  std::unique_ptr<TDataContentHost> contentHost_;
  std::unique_ptr<TDataCommandHost> commandHost_;
  std::unique_ptr<TDataFlowHost> flowHost_;
  std::unique_ptr<TDataAppHost> appHost_;
  std::unique_ptr<TDataSurveyHost> surveyHost_;
  std::unique_ptr<THTTPCommandHandler> commandHandler_;
  std::unique_ptr<TCommandRoutes> routes_;
  TCommandServer server_;
  std::unique_ptr<TBrowserEvents> events_;
  std::unique_ptr<TKeyHost> keys_;
  std::unique_ptr<TStartup> startup_;
};

}  // namespace zul
