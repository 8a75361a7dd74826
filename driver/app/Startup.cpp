#include "Startup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "AppPath.h"
#include "BrowserEvents.h"
#include "BrowserFrm.h"
#include "CommandRoutes.h"
#include "CommandServer.h"
#include "ContentMgr.h"
#include "DebugWindow.h"
#include "DriverState.h"
#include "Exam.h"
#include "ExamError.h"
#include "FileVersion.h"
#include "FormTimers.h"
#include "HTTPCmdHandler.h"
#include "MainDM.h"
#include "Navigator.h"
#include "PlaybackHandler.h"
#include "ProgramEnds.h"
#include "RunningExam.h"
#include "ScoreMgr.h"
#include "VEXAHyperStr.h"
#include "XmlText.h"

namespace zul {

TStartup::TStartup(Parts parts) : p_(parts) {
  startPageTimer_.SetInterval(kStartPageWaitMs);
  startPageTimer_.SetOnTimer([this] { StartPageTimerTimer(); });
}

void TStartup::Run(const std::vector<std::string>& params) {
  p_.results.driverVersion = GetFileVersion(ProgramFile());
  p_.results.hostName = "localhost";
  if (params.size() < 2) {
    p_.given.showMessage("Missing parameters");
    p_.ends.Halt(kExitMissingParameters);
  }
  if (::chdir(AppPath().c_str()) != 0)
    std::fprintf(stderr, "ZUL: cannot make %s the current directory\n", AppPath().c_str());
  if (p_.given.debugWindow) p_.given.debugWindow->Hide();
  ParseCommandLine(params);
  if (p_.results.options.runMode == RunMode::Playback) p_.browser.SetPlaybackMouseBlock(true);
  // The build runs here on the main thread and may ask for pages (the restart's wait page, the
  // error page). Made at once, such a load raced the start page's load made right after it, and
  // now and then WebKit dropped the start page: the candidate stayed on a page that never moved.
  // So start-up navigations are held and only the last one is made, when start-up ends.
  p_.navigator.HoldStartupNavigations();
  struct EndHold {
    TNavigator& n;
    ~EndHold() { n.EndStartupNavigations({}); }  // a failed start shows what it asked for
  } endHold{p_.navigator};
  if (p_.results.options.debug && p_.given.debugWindow) p_.given.debugWindow->ShowMinimised();
  OpenContentPool();
  ReadNumbers();
  ReadReplayLog();
  StartCommandServer();
  BuildExam();
  if (!p_.exam.Get()) return;  // the factory has sent the browser to the error page
  ConfigureExam();
  if (p_.results.options.desktopLock) LockDesktop();
  ApplyCaption();
  NavigateToStart();
}

void TStartup::ParseCommandLine(const std::vector<std::string>& params) {
  StartupOptions& options = p_.results.options;
  options = zul::ParseCommandLine(params);
  if (options.noTimers && p_.given.timers) p_.given.timers->SetNoTimers(true);
  if (options.mapName.empty() || options.poolDir.empty()) throw StartupError("Missing startup parameters");
}

void TStartup::OpenContentPool() {
  const StartupOptions& options = p_.results.options;
  TContentManager& content = p_.content;
  content.SetContentDir(options.contentDir);
  if (options.untilView) {
    content.SetLocalFiles(true);
    content.SetResourceDllMode(true);
  }
  content.SelectDirectory(options.poolDir);
  if (options.poolFile.empty()) return;
  std::string name, extension;
  SplitPoolFile(options.poolFile, name, extension);
  content.SelectPoolFile(name, extension);
  // A pool that cannot be opened (missing, damaged, another access key) is told now, plainly,
  // rather than as a failure of the first page. The local-files mode may run without a pool.
  if (options.untilView) return;
  std::string why = content.ProbePool("DCVERSION");
  if (!why.empty()) {
    std::string dir = options.poolDir;
    if (!dir.empty() && dir.back() != '/' && dir.back() != '\\') dir += '/';
    throw StartupError("The content pool " + dir + options.poolFile + " cannot be read: " + why);
  }
}

void TStartup::ReadNumbers() {
  StartupResults& r = p_.results;
  if (!r.options.dayText.empty()) r.dayNumber = ParseIntegerValue(r.options.dayText, "the day (-d)");
  if (!r.options.logPath.empty()) r.logDir = zul::LogDirectory(r.options.logPath);
  if (!r.options.portOffset.empty()) {
    int64_t port = 80 + static_cast<int64_t>(ParseIntegerValue(r.options.portOffset, "the port offset (-i)"));
    if (port < 1 || port > 65535)
      throw StartupError("The port offset (-i) " + r.options.portOffset + " gives port " + std::to_string(port) +
                         ", outside 1..65535");
    r.port = static_cast<int>(port);
  }
}

void TStartup::ReadReplayLog() {
  const StartupOptions& options = p_.results.options;
  if (options.runMode != RunMode::Playback || options.replayLog.empty() || !p_.given.playback) return;
  // The replay logs itself to -l, when given: never into the log it replays.
  struct stat replayed{}, logged{};
  if (!options.logPath.empty() && ::stat(options.replayLog.c_str(), &replayed) == 0 &&
      ::stat(options.logPath.c_str(), &logged) == 0 && replayed.st_dev == logged.st_dev &&
      replayed.st_ino == logged.st_ino)
    throw StartupError("The log to replay (-r) is the log of this run (-l): " + options.replayLog +
                       " would be written. Name another log with -l, or none.");
  try {
    TReplayLog log = TReplayLog::Load(options.replayLog);
    const std::string name = LogText(options.replayLog);
    std::fprintf(stderr, "ZUL: replaying %s: %zu records\n", name.c_str(), log.Count());
    for (const std::string& note : log.Notes())
      std::fprintf(stderr, "ZUL: replaying %s: %s\n", name.c_str(), LogText(note).c_str());
    p_.given.playback->SetReplayLog(std::move(log));
  } catch (const std::runtime_error& e) {
    throw StartupError(std::string("The log to replay (-r) cannot be read: ") + e.what());
  }
}

void TStartup::StartCommandServer() {
  std::string error;
  if (!p_.server.Start(p_.results.port, error)) throw StartupError(error);
  p_.state.SetBaseURL("http://" + p_.results.hostName + ":" + std::to_string(p_.results.port) + "/");
  std::fprintf(stderr, "ZUL: command server on 127.0.0.1:%d\n", p_.results.port);
}

void TStartup::BuildExam() {
  const StartupResults& r = p_.results;
  ExamBuildRequest request{r.options.mapName, r.options.logPath, r.options.runMode, r.dayNumber, r.options.scheduling};
  std::unique_ptr<IExam> exam;
  try {
    exam = p_.given.factory ? p_.given.factory->BuildExam(p_.data, request) : nullptr;
  } catch (const ScoreRulesError&) {
    // Start-up stops: nothing may be served for an exam whose scoring is not what its rules say.
    p_.server.Stop();
    throw;
  } catch (const StartupError&) {
    p_.server.Stop();  // the content lacks what the exam needs: nothing is served either
    throw;
  }
  p_.exam.Set(std::move(exam));
  IExam* built = p_.exam.Get();
  p_.commands.SetExam(built);
  if (p_.given.playback) p_.given.playback->SetExam(built);
  if (built && p_.given.scoring) p_.given.scoring->LoadRules(*built);
}

void TStartup::ConfigureExam() {
  IExam* exam = p_.exam.Get();
  exam->SetExamURL(p_.state.BaseURL());
  exam->SetOnDayExpired([this] { p_.events.DayExpired(); });
  if (p_.results.options.allowAnswers) exam->SetFeatureBits(exam->FeatureBits() | 128);
  if (TExam* session = p_.exam.Session()) {
    session->SetFlowHost(&p_.flowHost);
    session->Apps().SetHost(&p_.appHost);
    session->Apps().SetOnAppUrl([this] { p_.formTimers.EnableStartAppTimer(); });
  }
}

void TStartup::LockDesktop() { p_.ends.LockDesktop(p_.results.options.runMode == RunMode::Orientation); }

void TStartup::ApplyCaption() {
  if (!p_.results.options.caption.empty()) p_.browser.SetCaption(p_.results.options.caption);
}

std::string TStartup::StartPageURL() {
  const TDriverState& s = p_.state;
  return s.ErrorText().empty() ? s.BaseURL() + "navigate?command=startexam&day=" +
                                     PercentEncode(p_.results.options.dayText) + "&junk=" + s.MakeCacheBuster()
                               : s.BaseURL() + "error" + "?junk=" + s.MakeCacheBuster();
}

void TStartup::NavigateToStart() {
  std::string url = StartPageURL();
  p_.browser.SetNavigationErrorReporting(true);
  p_.browser.SetNavigationErrorHandler(
      [this](const std::string& u, const std::string& status) { p_.events.NavigationError(u, status); });
  std::fprintf(stderr, "ZUL: start page %s\n", url.c_str());
  requestsAtStartPage_ = p_.routes.RequestsReceived();
  startPage_ = url;
  p_.navigator.EndStartupNavigations(url);
  startPageTimer_.SetEnabled(true);
  p_.browser.ForceForeground();
}

// Now and then, on a busy machine, the engine's first load connects to the command server and
// never sends its request: the candidate would wait on a blank window for good. Any request at
// all but a playback client's shows that the browser got through. What is asked again is the page
// the browser was last sent to: in playback a record played meanwhile may have sent it on from
// the start page, and the start page asked for once more would start the day over that record.
void TStartup::StartPageTimerTimer() {
  if (p_.routes.RequestsReceived() != requestsAtStartPage_) {
    startPageTimer_.SetEnabled(false);
    return;
  }
  std::string url = p_.navigator.LastNavigation();
  if (url.empty() || url == startPage_) url = StartPageURL();  // with a new cache-buster
  std::fprintf(stderr, "ZUL: the browser has sent nothing for its page; asking again: %s\n", url.c_str());
  p_.browser.Stop();
  p_.browser.NavigateTo(url);
}

}  // namespace zul
