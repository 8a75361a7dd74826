#include "ExamApps.h"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>

#include "AppClass.h"
#include "Exam.h"
#include "ExamError.h"
#include "LogRecords.h"
#include "ParamCheck.h"
#include "QVSItem.h"
#include "VEXAHyperStr.h"
#include "XmlText.h"

namespace zul {
namespace {

constexpr const char* kSetWaitOn = "KELM.exam.Navigator.setWaitOn()";
constexpr const char* kContentAfterLaunch = "KELM.exam.Navigator.getItemContentAfterLaunch()";
constexpr const char* kInsufficientTime = "Insuffienct time to launch app";
constexpr uint32_t kAppTimeAnyway = 2147483647;  // ms: the largest signed 32-bit value

// A whole 32-bit decimal number (optional sign); nothing otherwise.
std::optional<int32_t> IntValue(const std::string& text) {
  std::optional<int64_t> v = ParseWholeNumber(text);
  if (!v) return std::nullopt;
  return static_cast<int32_t>(*v);
}

// The field's integer value; ExamError when it is present and not a number.
std::optional<int32_t> IntField(const AnswerFields& fields, const char* name) {
  auto it = std::find_if(fields.begin(), fields.end(), [&](const auto& f) { return f.first == name; });
  if (it == fields.end()) return std::nullopt;
  std::optional<int32_t> v = IntValue(it->second);
  if (!v) throw ExamError("'" + it->second + "' is not a valid integer value");
  return v;
}

class NullExamAppHost final : public IExamAppHost {
 public:
  void AddProcess(int) override {}
  bool RemoveProcess(int) override { return false; }
  std::string BaseURL() override { return {}; }
  std::string PoolDirectory() override { return {}; }
  void ReportError(const std::string&, bool) override {}
  void SetErrorText(const std::string&) override {}
  bool HasErrorText() override { return false; }
  void RunScript(const std::string&) override {}
  void HideBrowser() override {}
  bool ShowBrowser() override { return true; }
  void EnableRefreshTimer() override {}
  std::string HttpGet(const std::string&) override { throw ExamError("no HTTP client"); }
};
NullExamAppHost noAppHost;

IExamAppHost& HostOrNone(IExamAppHost* host) { return host ? *host : noAppHost; }

}  // namespace

// What the application records use: the data module's side, and the exam's records and timers.
class ExamAppBridge final : public IAppHost {
 public:
  ExamAppBridge(TExam& exam, TExamApps& apps, IExamAppHost& host) : exam_(exam), apps_(apps), host_(host) {}
  void AddProcess(int pidfd) override { host_.AddProcess(pidfd); }
  bool RemoveProcess(int pidfd) override { return host_.RemoveProcess(pidfd); }
  std::string BaseURL() override { return host_.BaseURL(); }
  std::string PoolDirectory() override { return host_.PoolDirectory(); }
  void ReportError(const std::string& message, bool stopTimers) override { host_.ReportError(message, stopTimers); }
  void SetErrorText(const std::string& text) override { host_.SetErrorText(text); }
  bool HasErrorText() override { return host_.HasErrorText(); }
  void RunScript(const std::string& script) override { host_.RunScript(script); }
  void HideBrowser() override { host_.HideBrowser(); }
  bool ShowBrowser() override { return host_.ShowBrowser(); }
  void EnableRefreshTimer() override { host_.EnableRefreshTimer(); }
  std::string HttpGet(const std::string& url) override { return host_.HttpGet(url); }
  void LogNavigateCommand(const std::string& command, const AnswerFields& params) override {
    exam_.LogRecord(NavigateCommandRecord(command, exam_.GetPositionAttributes(), params));
  }
  void LogTiming() override { exam_.Reports().LogStatusCommand("timing", ""); }
  void SetAppResetValue(uint32_t ms) override { exam_.Timers().SetAppResetValue(ms); }
  void StopAppTimer() override { exam_.Timers().EnableAppTimer(false); }
  void ProgramStarted() override { apps_.ProgramStarted(); }
  void ProgramEnded() override { apps_.ProgramEnded(); }

 private:
  TExam& exam_;
  TExamApps& apps_;  // reached directly: its workers report here while the exam lets it go
  IExamAppHost& host_;
};

TExamApps::TExamApps(TExam& exam) : exam_(exam), timers_(exam.Timers()) {}

TExamApps::~TExamApps() { list_.reset(); }

void TExamApps::SetHost(IExamAppHost* host) {
  host_ = host;
  bridge_ = std::make_unique<ExamAppBridge>(exam_, *this, HostOrNone(host));
  List().SetHost(bridge_.get());
}

TThirdPartyAppList& TExamApps::List() {
  if (!list_) {
    list_ = std::make_unique<TThirdPartyAppList>();
    list_->SetHost(bridge_.get());
  }
  return *list_;
}

void TExamApps::Add(std::unique_ptr<TThirdPartyApp> app) { List().Add(std::move(app)); }

bool TExamApps::InitApp(const AnswerFields& fields) {
  std::string url = FieldValue(fields, "URL");
  if (url.empty()) return false;
  // The browser is later sent to this URL: only a program that the driver started, on this
  // machine, may announce one.
  if (runningPrograms_ <= 0 || !IsLoopbackHttpUrl(url)) {
    exam_.LogError("Application URL refused: " + url);
    return false;
  }
  {
    ExamGuard hold(exam_.Lock());
    appUrl_ = url;
  }
  if (onAppUrl_) onAppUrl_();
  return true;
}

std::string TExamApps::AppURL() {
  ExamGuard hold(exam_.Lock());
  return appUrl_;
}

bool TExamApps::LaunchTool(const std::string& name) {
  exam_.Lock().RequireNotHeld("An application run");
  TThirdPartyApp* app = List().FindByName(name);
  if (!app) return false;
  uint32_t exitCode = 0;
  app->Launch({}, "", exitCode);
  return true;
}

void TExamApps::CloseToolWindows() {
  if (!exam_.Reports().HasTools()) return;
  TThirdPartyAppList& apps = List();
  for (int i = 0; i < apps.Count(); ++i)
    if (!apps.Items(i).waitForComplete()) apps.Items(i).CloseTool();
}

void TExamApps::ShutdownHostedApps(bool ask) {
  try {
    const std::string url = AppURL();
    if (url.empty()) return;
    std::string reply = "<OK/>";
    if (ask) reply = HostOrNone(host_).HttpGet(url + "/shutdown");
    if (UpperAscii(reply) != "<OK/>") return;
    TThirdPartyAppList& apps = List();
    for (int i = 0; i < apps.Count(); ++i)
      if (apps.Items(i).hosted()) apps.Items(i).EndWait();
  } catch (const std::exception&) {
    // The applications keep running; the proctor's shutdown goes on.
  }
}

// What a launch takes of its item while the exam lock is held: the run itself is waited for
// without the lock, and the item may be gone when it ends.
struct TExamApps::ItemLaunch {
  TExamBlock* block = nullptr;  // the block that held the item (blocks live as long as the exam)
  const TBasicItem* item = nullptr;  // compared only, never used unless found again
  std::string itemId;
  std::string appName;
  int appTime = 0;
  int appWarningTime = 0;
  int launchCount = 0;
  std::vector<std::string> arguments;
  bool isCase = false;
  std::string resultFile;
  TThirdPartyApp* app = nullptr;
  bool inUse = false;  // this launch holds the application record (BeginUse)
};

TExamApps::ItemLaunch TExamApps::PrepareLaunch(TBasicItem& item) {
  ItemLaunch l;
  TExamBlock* block = exam_.CurrentBlock();
  if (block)
    for (int i = 0; i < block->ItemCount(); ++i)
      if (&block->ItemList().Items(i) == &item) l.block = block;
  l.item = &item;
  l.itemId = item.id();
  l.appName = item.appName();
  l.appTime = item.appTime();
  l.appWarningTime = item.appWarningTime();
  l.launchCount = item.launchCount();
  if (auto* qvs = dynamic_cast<TQVSItem*>(&item)) {
    l.isCase = true;
    l.arguments = qvs->LaunchArgumentList();
    l.resultFile = qvs->resultFile();
  }
  l.app = List().FindById(l.appName);
  if (l.app) l.inUse = l.app->BeginUse();
  return l;
}

TBasicItem* TExamApps::FindLaunchedItem(const ItemLaunch& l) {
  if (!l.block || !l.block->open()) return nullptr;
  for (int i = 0; i < l.block->ItemCount(); ++i) {
    TBasicItem& candidate = l.block->ItemList().Items(i);
    if (&candidate == l.item && candidate.id() == l.itemId) return &candidate;
  }
  return nullptr;
}

void TExamApps::LaunchItemApp(TBasicItem& item, bool& launchSucceeded) {
  exam_.Lock().RequireNotHeld("An application run");
  launchSucceeded = false;
  std::optional<ItemLaunch> launch;
  {
    ExamGuard hold(exam_.Lock());
    launch = PrepareLaunch(item);
    // Refused: the count the item's Launch raised is taken back.
    if (launch->app && !launch->inUse) item.SetLaunchCount(item.launchCount() - 1);
  }
  RunItemLaunch(*launch, &launchSucceeded);
}

void TExamApps::LaunchCurrentItem() {
  exam_.Lock().RequireNotHeld("An application run");
  std::optional<ItemLaunch> launch;
  {
    ExamGuard hold(exam_.Lock());
    TBasicItem* item = exam_.CurrentItem();
    if (!item || !item->HasLaunchHandler()) return;
    launch = PrepareLaunch(*item);
    if (launch->app && !launch->inUse) {
      // Another launch of this application runs: refused, counting nothing.
    } else {
      item->SetLaunchCount(item->launchCount() + 1);
      item->SetLaunchSucceeded(false);
      launch->launchCount = item->launchCount();
    }
  }
  RunItemLaunch(*launch, nullptr);
}

void TExamApps::RunItemLaunch(ItemLaunch& launch, bool* launchSucceeded) {
  IExamAppHost& host = HostOrNone(host_);
  TThirdPartyApp* app = launch.app;
  struct Release {
    TThirdPartyApp* app;
    ~Release() {
      if (app) app->EndUse();
    }
  } release{launch.inUse ? app : nullptr};

  if (app && !launch.inUse) {
    // The first launch's wait goes on; this one is a failed launch that starts nothing. Its record
    // has no attempt before it, so it carries no ItemLog: the restart, which counts attempts against
    // results to find a case that was running at a crash, passes it over.
    exam_.LogRecord(AppLaunchRefusedRecord(launch.appName, exam_.GetPositionAttributes()));
    return;
  }

  bool browserWasVisible = false;
  RunEnd end = RunEnd::kItemPage;
  // Whatever happens, a page that was left waiting fetches its content again, if it is still there.
  struct AfterLaunch {
    IExamAppHost& host;
    const bool& wasVisible;
    const RunEnd& end;
    ~AfterLaunch() {
      if (!host.HasErrorText() && !wasVisible && end == RunEnd::kItemPage) host.RunScript(kContentAfterLaunch);
    }
  } after{host, browserWasVisible, end};

  host.RunScript(kSetWaitOn);
  exam_.LogRecord(AppLaunchAttemptRecord(launch.appName, exam_.GetPositionAttributes()));
  // A missing record fails the launch before the clocks are touched.
  if (!app) throw ExamError("No application with the id " + launch.appName);

  std::string remaining;
  bool insufficient = false;
  {
    ExamGuard hold(exam_.Lock());
    timers_.SetAppRemaining(static_cast<uint32_t>(std::max(launch.appTime, 0)));
    timers_.SetAppWarning(launch.appWarningTime / 1000);
    const uint32_t block = timers_.BlockTimeRemaining();
    const uint32_t day = timers_.DayTimeRemaining();
    const uint32_t r = (day < block ? day : block) / 1000;
    remaining = std::to_string(r);
    timers_.ResetAppDur();
    if (static_cast<int64_t>(timers_.LaunchMinimum()) < static_cast<int64_t>(r)) {
      timers_.EnableAppDurTimer(true);
      timers_.EnableBlockTimer(false);
      timers_.EnableDayTimer(false);
    } else {
      insufficient = true;
      if (TBasicItem* item = FindLaunchedItem(launch)) {
        item->SetComplete(true);
        item->SetInsufficientTime(true);
      }
    }
  }
  if (insufficient) {
    exam_.LogError(kInsufficientTime);
    return;
  }

  // A result left from an earlier run (or put there by anyone else) must not count for this one:
  // it is taken away, and only a file written from now on is read.
  const timespec since = TQVSItem::ResultClock();
  if (launch.isCase) ::unlink(launch.resultFile.c_str());

  if (!app->hosted()) host.HideBrowser();
  uint32_t exitCode = 0;
  bool accepted = false;
  try {
    accepted = app->Launch(launch.arguments, remaining, exitCode);
  } catch (...) {
    browserWasVisible = host.ShowBrowser();
    end = ChargeAppTime(launch);
    throw;
  }
  browserWasVisible = host.ShowBrowser();
  end = ChargeAppTime(launch);

  // Read without the exam lock: the file is the program's, and reading it must not hold the exam.
  std::optional<std::string> result;
  if (launch.isCase) result = TQVSItem::ReadResultFile(launch.resultFile, since);

  std::string itemLog;
  bool moveOn = false;
  {
    ExamGuard hold(exam_.Lock());
    // A run that outlived its day: its result has nothing left to count for, and a record after
    // the day's end would stand past the session's last one.
    if (exam_.IsDayEnded()) {
      end = RunEnd::kDayOver;
      return;
    }
    if (TBasicItem* item = FindLaunchedItem(launch)) {
      auto* qvs = dynamic_cast<TQVSItem*>(item);
      if (qvs)
        qvs->ApplyResult(result);
      else
        item->Answer({});
      itemLog = item->ItemLogText();
      moveOn = qvs && qvs->appComplete() && browserWasVisible && exam_.CurrentBlock() == launch.block;
      if (accepted) {
        if (launchSucceeded) *launchSucceeded = true;
        else item->SetLaunchSucceeded(true);
      }
    } else if (launch.isCase) {
      // The block has ended meanwhile: the result is recorded, and nothing that is gone changes.
      TQVSItem gone;
      gone.SetId(launch.itemId);
      gone.SetLaunchCount(launch.launchCount);
      gone.ApplyResult(result);
      itemLog = gone.ItemLogText();
    }
    exam_.LogRecord(AppLaunchResultRecord(accepted, launch.appName, exam_.GetPositionAttributes(), exitCode, itemLog));
  }
  if (end == RunEnd::kDayOver) return;
  if (moveOn) {
    ExamGuard hold(exam_.Lock());
    TExamBlock* block = exam_.CurrentBlock();
    if (block && block == launch.block && block->open() && !block->AtLastItem()) block->NextItem("");
  }
  if (browserWasVisible) host.EnableRefreshTimer();
}

TExamApps::RunEnd TExamApps::ChargeAppTime(const ItemLaunch& launch) {
  ExamGuard hold(exam_.Lock());
  timers_.EnableAppDurTimer(false);
  timers_.EnableAppTimer(false);
  if (exam_.IsDayEnded() || timers_.IsDayExpired()) return RunEnd::kDayOver;
  // A run that outlived its block: the block's end charged the day for the run and started the
  // day's clock again; a block timer started here would expire with no block open.
  if (!launch.block || !launch.block->open() || exam_.CurrentBlock() != launch.block) return RunEnd::kBlockGone;
  const uint32_t e = timers_.AppDurElapsed();
  const uint32_t block = timers_.BlockTimeRemaining();
  const uint32_t day = timers_.DayTimeRemaining();
  if (e < block) {
    timers_.SetBlockRemaining(block - e);
    timers_.SetDayRemaining(day < e ? 0 : day - e);
  } else {
    // The day is charged only what was left of the block.
    timers_.SetDayRemaining(day < block ? 0 : day - block);
    timers_.SetBlockRemaining(0);
  }
  timers_.EnableBlockTimer(true);
  timers_.EnableDayTimer(true);
  return RunEnd::kItemPage;
}

void TExamApps::StartAppTimer(const AnswerFields& fields) {
  if (timers_.IsAppEnabled()) return;
  if (std::optional<int32_t> t = IntField(fields, "apptime")) timers_.SetAppRemaining(static_cast<uint32_t>(std::max(*t, 0)));
  if (std::optional<int32_t> w = IntField(fields, "warningtime")) timers_.SetAppWarning(*w / 1000);
  if (timers_.AppTimeRemaining() == 0) return;
  exam_.LogRecord(AppTimerStartedRecord(exam_.GetTimeStamp()));
  ExamGuard hold(exam_.Lock());
  if (exam_.RunMode() == kRunOrientation && timers_.NoTimers()) {
    timers_.SetAppResetValue(kAppTimeAnyway);
    timers_.SetAppRemaining(kAppTimeAnyway);
    timers_.StartAppTimerAnyway(true);
  } else {
    timers_.SetAppResetValue(timers_.AppTimeRemaining());
    timers_.EnableAppTimer(true);
  }
}

void TExamApps::StartAppWarning(const AnswerFields& fields) {
  if (!timers_.IsAppEnabled()) return;
  std::optional<int32_t> w = IntValue(FieldValue(fields, "warningtime"));
  const int64_t ms = w ? *w : int64_t{timers_.AppWarning()} * 1000;
  if (ms / 1000 > timers_.AppWarning()) timers_.SetAppWarning(static_cast<int32_t>(ms / 1000));
  if (timers_.AppTimeRemaining() == 0) return;
  exam_.LogRecord(AppWarningTimerRecord(exam_.GetTimeStamp()));
  ExamGuard hold(exam_.Lock());
  const int64_t warning = int64_t{timers_.AppWarning()} * 1000;
  if (warning < int64_t{timers_.AppTimeRemaining()}) {
    timers_.SetAppRemaining(static_cast<uint32_t>(warning < 0 ? 0 : warning));
    timers_.SetAppResetValue(timers_.AppTimeRemaining());
  }
}

}  // namespace zul
