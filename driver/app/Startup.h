#pragma once
// Start-up from the command line, as named steps in their order: the command line, the content
// pool, the numbers, the command server, the exam's build and configuration, the desktop lock,
// the caption and the start page; then the start page's guard.
#include <cstdint>
#include <string>
#include <vector>

#include "ParamCheck.h"
#include "ThreadTimer.h"

namespace zul {

class IExamAppHost;
class IExamFlowHost;
class TBrowserEvents;
class TBrowserForm;
class TCommandRoutes;
class TCommandServer;
class TContentManager;
class TDriverState;
class TFormTimers;
class THTTPCommandHandler;
class TMainData;
class TNavigator;
class TProgramEnds;
class TRunningExam;
struct MainDataParts;

// How long the start page may go without any request reaching the command server.
inline constexpr uint32_t kStartPageWaitMs = 10000;

// What start-up has found out; read afterwards by every part (plain values, set on the main thread
// before the command server starts).
struct StartupResults {
  StartupOptions options;
  int32_t dayNumber = 0;
  std::string logDir;
  std::string driverVersion;
  std::string hostName;
  int port = 80;
  std::string ServerUrl() const { return "http://" + hostName + ":" + std::to_string(port) + "/"; }
};

class TStartup {
 public:
  struct Parts {
    TMainData& data;        // what the exam factory builds for
    MainDataParts& given;  // what the program block gave the data module
    StartupResults& results;
    TBrowserForm& browser;
    TContentManager& content;
    TCommandServer& server;
    TDriverState& state;
    TNavigator& navigator;
    TRunningExam& exam;
    THTTPCommandHandler& commands;
    TProgramEnds& ends;
    TFormTimers& formTimers;
    TBrowserEvents& events;
    const TCommandRoutes& routes;
    IExamFlowHost& flowHost;
    IExamAppHost& appHost;
  };
  explicit TStartup(Parts parts);
  TStartup(const TStartup&) = delete;
  TStartup& operator=(const TStartup&) = delete;

  // The command-line parameters (the program name left out). Throws StartupError (or another
  // exception) when start-up stops; halts for too few parameters.
  void Run(const std::vector<std::string>& params);

 private:
  void ParseCommandLine(const std::vector<std::string>& params);
  void OpenContentPool();
  void ReadNumbers();
  void ReadReplayLog();
  void StartCommandServer();
  void BuildExam();
  void ConfigureExam();
  void LockDesktop();
  void ApplyCaption();
  void NavigateToStart();
  std::string StartPageURL();
  // Asks for the start page again while the browser has sent the command server nothing since.
  void StartPageTimerTimer();

  Parts p_;
  ThreadTimer startPageTimer_;
  uint64_t requestsAtStartPage_ = 0;  // main thread
  std::string startPage_;             // main thread: the start page as first asked for
};

}  // namespace zul
