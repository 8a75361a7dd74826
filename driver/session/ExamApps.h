#pragma once
// The exam's external applications: the definition's application list, the data module's side of
// their launches, the programs the driver started while they run, the hosted application's URL,
// the item application launch with its BLOCK/DAY hand-over, the tools, the APP timer commands of
// a running application and the end of hosted applications. Owned by the exam (TExam::Apps()).
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Item.h"

namespace zul {

class TExam;
class TTimerManager;
class TExamBlock;
class TThirdPartyApp;
class TThirdPartyAppList;
class IExamAppHost;
class IAppHost;

class TExamApps {
 public:
  explicit TExamApps(TExam& exam);
  // Ends programs still running and joins their workers, which report here.
  ~TExamApps();
  TExamApps(const TExamApps&) = delete;
  TExamApps& operator=(const TExamApps&) = delete;

  // The data module's side of launches; set before the first launch. Not owned.
  void SetHost(IExamAppHost* host);
  // Enables the data module's application-start timer (InitApp accepted a URL).
  void SetOnAppUrl(std::function<void()> handler) { onAppUrl_ = std::move(handler); }
  TThirdPartyAppList& List();
  void Add(std::unique_ptr<TThirdPartyApp> app);

  // The init_app status command: accepts the field URL only when it is an http URL on a loopback
  // host and a program the driver started is running; anything else is refused with an ERROR
  // record. True when accepted.
  bool InitApp(const AnswerFields& fields);
  std::string AppURL();
  // The program runner counts the programs it started (applications and tools) while they run.
  void ProgramStarted() { ++runningPrograms_; }
  void ProgramEnded() { --runningPrograms_; }
  int RunningPrograms() const { return runningPrograms_; }

  // The item's application run with the BLOCK/DAY hand-over (the items' launch handler). Runs on
  // a connection thread and returns when the run has ended; never with the exam lock held.
  void LaunchItemApp(TBasicItem& item, bool& launchSucceeded);
  // launchapp: the current item's launch (its launch count raised first), when it has a launch
  // handler. The item is looked up under the exam lock before and after the run: a block that
  // ends meanwhile takes its items with it, and then only the result is recorded.
  void LaunchCurrentItem();
  // launch_tool: the tool of that exact name, without extra arguments; false when there is none.
  bool LaunchTool(const std::string& name);
  void StartAppTimer(const AnswerFields& fields);
  void StartAppWarning(const AnswerFields& fields);
  void CloseToolWindows();
  // Ends the wait for hosted applications, asking the application ("/shutdown") first when ask.
  void ShutdownHostedApps(bool ask);

 private:
  // The item application launch on what was taken of the item under the lock.
  struct ItemLaunch;
  // What a run's end finds: its item page, or the page of its block's or its day's end.
  enum class RunEnd { kItemPage, kBlockGone, kDayOver };
  // After an application run: APPDUR and APP stopped, BLOCK and DAY charged and started again;
  // when the run's block is no longer the open block, nothing is charged and nothing started (the
  // block's end charged the day), nor when the day has ended or run out meanwhile.
  RunEnd ChargeAppTime(const ItemLaunch& launch);
  ItemLaunch PrepareLaunch(TBasicItem& item);  // with the lock held
  void RunItemLaunch(ItemLaunch& launch, bool* launchSucceeded);
  TBasicItem* FindLaunchedItem(const ItemLaunch& launch);  // with the lock held; null when gone

  friend class TExamSnapshot;

  TExam& exam_;
  TTimerManager& timers_;
  std::function<void()> onAppUrl_;
  std::string appUrl_;  // under the exam lock
  std::atomic<int> runningPrograms_{0};
  IExamAppHost* host_ = nullptr;  // the data module's; none until it is set
  std::unique_ptr<IAppHost> bridge_;
  std::unique_ptr<TThirdPartyAppList> list_;
};

}  // namespace zul
