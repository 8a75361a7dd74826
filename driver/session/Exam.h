#pragma once
// The exam session: the one object that holds everything about the running exam, and the only
// way the command dispatchers, the timer expiry handlers, the restart and playback change it.
//
// The exam lock (one exclusive, recursive lock: ExamLock.h) guards all of this state and every
// record write. Operations that read or change state take it on whichever thread calls them; the
// timer manager takes it around every expiry handler. Never wait for the main thread, the network
// or a child process while holding it: EndDay, the launcher's callbacks (Launcher) and the
// application runs throw std::logic_error when called under it.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "Clock.h"
#include "ExamApps.h"
#include "ExamDay.h"
#include "ExamFlow.h"
#include "ExamLock.h"
#include "ExamReports.h"
#include "ExamTimer.h"
#include "Item.h"
#include "ItemOperations.h"
#include "LauncherCallbacks.h"
#include "Logging.h"
#include "RestartInfo.h"
#include "SessionRecords.h"
#include "TimerMgr.h"

namespace zul {

class TContentManager;
class TSurveyLaunch;
struct RecordPlace;

struct TExamInfo {
  std::string CIN;           // code that unlocks the exam; empty = no authentication
  std::string CenterID = "?";
  std::string SchedulingId;
  std::string ExamTitle;
  std::string CandidateName;
  std::string AppointmentId;
  std::string FunctionCode;
  std::string ExamAcronym;
};

enum : uint8_t { kRunNormal = 0, kRunOrientation = 1, kRunQualityControl = 2, kRunPlayback = 3 };

enum : uint16_t {
  kAllowHighlight = 1,
  kAllowStrikeout = 2,
  kAllowLabValues = 4,
  kAllowAnnotate = 8,
  kAllowMark = 16,
  kAllowCalculator = 32,
  kAllowHelp = 64,
  kShowAnswer = 128,
  kAllowLargeFont = 256,
};

// The exam definition's configuration, which the factory sets once while it builds the exam
// (TExam::Configure), before the exam starts.
struct TExamSettings {
  uint8_t runMode = kRunNormal;
  std::string logPath;
  int32_t expectedDay = 0;  // the launcher's day number; 0 = any
  bool scoring = false;
  std::string margins;
  bool allowBreaks = true;
  int64_t exitSeconds = 5;  // clamped to 0..TExam::kMaxExitSeconds
  bool sameDayRestart = false;
  int32_t flashMajorVer = 0;
  int32_t flashMinorVer = 0;
  uint16_t featureBits = 0;
  bool reportNegativeBreak = false;
  // The screen the definition needs (CheckEnvironment); 0 = any.
  int envHres = 0;
  int envVres = 0;
  int envColors = 0;
};

// Screen size and colour depth.
struct ScreenInfo {
  int width = 0;
  int height = 0;
  int depth = 0;
};

// True for "http://" + a loopback host ("localhost" or 127.x.x.x) + an optional port + an optional
// path, with no user part and no blanks or control characters.
bool IsLoopbackHttpUrl(std::string_view url);

// The Flash check on a version text such as "WIN 9,0,124,0"; a part that is not a number counts
// as 0. False with message set when the version is below the required one.
bool FlashVersionMeets(const std::string& version, int requiredMajor, int requiredMinor,
                       std::string& message);

class TExam final : public ITimedExam {
 public:
  static constexpr int32_t kMaxExitSeconds = 2147483;  // fits the exit timer's milliseconds
  static constexpr uint32_t kExitInterval = 5000;      // ms

  // timers: the driver's timer manager, handed down by the program block; clock: the one its
  // timers count with (time stamps, dates and the restart's date tests read it too).
  TExam(TTimerManager& timers, IClock& clock);
  ~TExam() override;
  TExam(const TExam&) = delete;
  TExam& operator=(const TExam&) = delete;

  // ---- construction, start -----------------------------------------------------------------
  // Opens the outcome log (once; the factory may call it before Start to read the exam
  // definition from the previous log). Throws LogAccessError.
  void OpenLog(const std::string& logPath);
  // Creates the timers, locks the exam, opens the log, asks the launcher for the candidate data
  // (without the exam lock), DayIndex := -1. Errors propagate to the factory.
  void Start(const std::string& examId, const std::string& authCode, const std::string& logPath);
  void CreateTimers();
  void AddDay(std::unique_ptr<TExamDay> day);

  // ---- configuration, set while the exam is built ------------------------------------------
  // The definition's settings, all at once; before Start (its exit timer takes the exit seconds).
  void Configure(const TExamSettings& settings);
  TExamSettings Settings() const;
  // Changes some settings and keeps the rest: for tests and benchmarks that set an exam up by
  // hand. The exam itself is configured once, by the factory.
  void ReconfigureForTest(const std::function<void(TExamSettings&)>& change);
  void SetIdleSeconds(uint32_t seconds);  // under the exam lock
  // The cases of the day the exam starts on, counted once the restart point is known.
  void SetCaseCount(int32_t n) { caseCount_ = n; }
  // The next case number; the factory moves it on as it builds each block's cases.
  void SetCaseSequence(int32_t n) { caseSequence_ = n; }

  // ---- wiring by the data module and the factory ------------------------------------------
  void SetLauncherCallbacks(ILauncherCallbacks* callbacks);
  // Ends the message loop (the exit timer's expiry).
  void SetOnTerminate(std::function<void()> handler) { onTerminate_ = std::move(handler); }
  // The logger failed: show "Logging has failed" on the error page.
  void SetOnLogFailure(std::function<void(const std::string&)> handler);
  // Screen values for CheckEnvironment, read by the window (ReadScreenInfo).
  void SetScreenInfo(const ScreenInfo& info);
  ScreenInfo Screen();
  // The command server's base URL, once it listens.
  void SetExamURL(std::string url);
  void SetOnDayExpired(std::function<void(TExam&)> handler) { onDayExpired_ = std::move(handler); }

  // ---- the proctor's switches at run time ----------------------------------------------------
  void SetFeatureBits(uint16_t bits) { featureBits_ = bits; }
  // Quality control on, or back to the normal run.
  void ToggleQualityControl();

  // ---- queries -------------------------------------------------------------------------------
  uint8_t RunMode() override { return runMode_; }
  uint16_t FeatureBits() const { return featureBits_; }
  std::string FeatureText(int bitIndex) const;
  int32_t ExitSeconds() const { return exitSeconds_; }
  int32_t ExpectedDay() const { return expectedDay_; }
  uint32_t LastDayDone() const { return lastDayDone_; }
  int32_t CaseSequence() const { return caseSequence_; }
  int32_t CaseCount() const { return caseCount_; }
  bool Scoring() const { return scoring_; }
  bool SameDayRestart() const { return sameDayRestart_; }
  bool AllowBreaks() override { return allowBreaks_; }
  bool ReportNegativeBreak() override { return reportNegativeBreak_; }
  bool Locked() const { return locked_; }
  bool Started() const { return started_; }
  const std::string& Margins() const { return margins_; }
  const std::string& ExamId() const { return examId_; }
  const std::string& LogPath() const { return logPath_; }
  std::string ExamURL();
  int32_t FlashMajorVer() const { return flashMajorVer_; }
  int32_t FlashMinorVer() const { return flashMinorVer_; }
  int32_t DayIndex() const { return dayIndex_; }
  TExamInfo& ExamInfo() { return examInfo_; }
  const std::string& CandidateImageFile() const { return candidateImageFile_; }
  TExamDayList& Days() { return days_; }
  ExamLock& Lock() override { return lock_; }
  TFileLogger& Logger() { return logger_; }
  TCountDownTimer& ExitTimer() { return *exitTimer_; }
  TTimerManager& Timers() { return timers_; }
  IClock& Clock() { return clock_; }

  // The current day, block and item; null when there is none.
  TExamDay* CurrentDay();
  TExamBlock* CurrentBlock();
  TBasicItem* CurrentItem();
  bool IsBlockOpen();
  // The current day has ended: its DayEnd is written or its end-of-session page built.
  bool IsDayEnded();

  // ---- item look-up --------------------------------------------------------------------------
  TBasicItem* FindItem(std::string_view value, TExamBlock* block);
  TBasicItem* FindItemPage(std::string_view value, std::string_view compId);
  TBasicItem* FindItemPageInBlock(std::string_view value, std::string_view compId,
                                  TExamBlock* block);

  // ---- its parts -------------------------------------------------------------------------------
  // The external and hosted applications and the tools (ExamApps.h).
  TExamApps& Apps() { return *apps_; }
  // The reports and the exam's own session records (ExamReports.h).
  TExamReports& Reports() { return reports_; }
  // The candidate's actions on the items: moving, answering, marking, notes (ItemOperations.h).
  TItemOperations& Items() { return items_; }
  // The survey launcher (owned; lives as long as the exam).
  TSurveyLaunch& Survey() { return *survey_; }

  // ---- environment ---------------------------------------------------------------------------
  bool CheckEnvironment(std::string& message);
  bool CheckFlashVersion(std::string& message);
  std::string GetFlashVersion() const { return {}; }  // no Flash on this platform
  bool IsZoomTextRunning() const;

  // ---- outcome log ---------------------------------------------------------------------------
  std::string GetPositionAttributes();
  std::string GetPlaceAttributes();
  std::string GetTimeStamp() override;
  std::string GetDateText();
  // Appends one record; false when it was not stored (see TFileLogger::Write).
  // Nothing is stored while the restart replays the candidate's work (TItemOperations::Replayed).
  bool LogRecord(std::string_view record) { return items_.Replaying() || logger_.Write(record); }
  // The ERROR record: position attributes and the message in CDATA.
  bool LogError(std::string_view message);
  // Refuses a state change once logging has failed: throws ExamError("Logging has failed").
  void RequireLogging() const;

  // ---- timer manager's view and expiry handlers ---------------------------------------------
  DayTiming CurrentDayTiming() override;
  BlockTiming CurrentBlockTiming() override;
  void DayTimeExpired() override;
  void BlockTimeExpired() override;
  void IdleTimerExpired() override;
  void AppTimeExpired() override;
  void StartBreakTimerExpired() override;
  void ExitTimerExpired();

  // The launcher's callbacks ("/onbreak", "/offbreak", "/launchSurvey", "/sessionComplete"); call
  // them after releasing the exam lock.
  // The launcher's callbacks, for a call right away; std::logic_error under the exam lock.
  ILauncherCallbacks& Launcher() {
    lock_.RequireNotHeld("A launcher callback");
    return *callbacks_;
  }

  // ---- blocks, breaks and days (ExamFlow.cpp) --------------------------------------------------
  // The content pages, the factory's item build, the scoring rules: see IExamFlowHost.
  void SetFlowHost(IExamFlowHost* host) { flowHost_ = host ? host : &noFlowHost_; }
  TExamRestartInfo& RestartInfo() { return restart_; }
  // Starts day `day` (from 0): the day checks, the ExamRestart and DayStart records, the day's
  // timers. False with an error text, or with day -1 when the day was found finished (it has been
  // ended again). "The exam is already complete." comes back with day 0; the caller then tells
  // the launcher, after releasing the exam lock.
  bool StartDay(int32_t& day, std::string& error);
  // Opens the next block of the current day (or the restart block); false when none is left.
  // A failed item build raises and leaves the day, its block index and the restart point as they
  // were.
  bool OpenNextBlock();
  void EndBlock();
  // The day start of a restart ends the block whose time ran out before the stop (the restart
  // point's ranOutBlock), at the timers the restart put back; nothing without one.
  void EndRanOutBlock();
  // Ends the day and builds the end-of-session page (once); tells the launcher. Never call it
  // holding the exam lock (std::logic_error): it takes endDayMutex_, which comes before it.
  std::string EndDay();
  std::string EndPage();
  bool CheckCIN(const AnswerFields& fields);
  bool Authenticate(const AnswerFields& fields);
  std::string GetAuthenticatePage();
  void ResetIdleTimer();
  void StopIdleTimer();
  void StartIdleTimer();
  void EnableDayTimer();
  void StartBlockOrBreakTimer();
  void PrepareBlockTimer();
  void ApplyRestartTimers();
  void SetLaterBlocksTime();
  double GetPercentCorrect();
  bool IsDayDiscrepancy();

  // The rules of the pages between blocks. The dispatchers call them holding the exam lock for
  // the whole command; they take it themselves (it is recursive) and tell the launcher nothing.
  // start_break, or a block ended while the exam is locked: the StartBreak record, the exam locked
  // until the candidate authenticates, the start-break countdown stopped, break time counting.
  void StartBreak();
  // unathbreak / lock: the UnauthorizedBreak record, and the exam locked until authentication.
  void StartUnauthorizedBreak();
  // A block ended with breaks allowed and the exam unlocked: the start-break countdown starts
  // again from its full time, and break time counts.
  void OfferBreak();
  // A command while the exam is locked (its answer is the authentication page): break time and
  // the idle timer stop.
  void HoldLockedBreak();
  // openblock: the start-break countdown stops, and a lock without an identity code lifts (there
  // is nothing to authenticate with).
  void ReturnFromBreak();
  // After a block's end: true when it was the day's last block or the day's time is over;
  // ExamError without a current day.
  bool IsDayOver();
  // page_loaded: the day timer and the block (or break) timer start when they are not running.
  void PageLoaded();

  // Locks the exam until the candidate authenticates; only with a CIN.
  void RequireAuthentication();
  // An exam without an identity code has nothing to authenticate: the started page opens it.
  void OpenWithoutCode() { locked_ = false; }
  // The restart's finding in the old log: the number of days done.
  void RestoreDaysDone(uint32_t n) { lastDayDone_ = n; }
  // Makes day the current one without a day start (no records, no timers): the restart's replay
  // of the candidate's work puts it there and back.
  void ReenterDay(int32_t day) { dayIndex_ = day; }
  // Playback's jump to a recorded position that the caller has checked (and whose block has its
  // items): that day and block current, the block open at the item and page with its defined
  // time, the exam unlocked.
  void PlaybackGoto(int32_t day, int block, int item, int subitem);
  // Playback: the next identity check is refused, as the recorded one was (the log keeps the
  // outcome, never the code).
  void PlaybackRefuseNextCheck() { refuseNextCheck_ = true; }

 private:
  friend class TExamSnapshot;

  // Where the candidate is, for the position attributes; none before the first day and past the
  // last. With the lock held.
  std::optional<RecordPlace> Place();
  // Charges BLOCK and DAY for an item application's run of elapsed ms, at most BLOCK's remaining
  // time.
  void ChargeAppRun(uint32_t elapsed);

  TTimerManager& timers_;
  IClock& clock_;
  NullLauncherCallbacks noLauncher_;
  ILauncherCallbacks* callbacks_ = &noLauncher_;
  std::function<void()> onTerminate_;
  std::function<void(TExam&)> onDayExpired_;

  std::string examUrl_ = "http://localhost";
  std::atomic<uint8_t> runMode_{kRunNormal};
  int32_t exitSeconds_ = 5;
  int32_t expectedDay_ = 0;
  uint32_t lastDayDone_ = 0;
  int32_t caseSequence_ = 1;
  bool scoring_ = false;
  int32_t caseCount_ = 0;
  bool sameDayRestart_ = false;
  std::atomic<bool> locked_{false};
  std::atomic<bool> refuseNextCheck_{false};
  ExamLock lock_;
  std::atomic<uint16_t> featureBits_{0};
  TExamInfo examInfo_;
  std::string candidateImageFile_;
  std::atomic<bool> started_{false};
  std::string margins_;
  std::atomic<bool> allowBreaks_{true};
  int32_t flashMajorVer_ = 0;
  int32_t flashMinorVer_ = 0;
  std::atomic<bool> reportNegativeBreak_{false};
  std::string examId_;
  std::string logPath_;
  TExamDayList days_;
  std::atomic<int32_t> dayIndex_{-1};
  TFileLogger logger_;
  std::unique_ptr<TCountDownTimer> exitTimer_;
  int envHres_ = 0, envVres_ = 0, envColors_ = 0;
  std::mutex screenMutex_;
  ScreenInfo screen_;

  // Blocks, breaks and days.
  NullExamFlowHost noFlowHost_;
  IExamFlowHost* flowHost_ = &noFlowHost_;
  TExamRestartInfo restart_;
  std::string endPage_;           // under the lock
  std::string authenticatePage_;  // under the lock
  std::mutex endDayMutex_;        // one EndDay at a time; taken before the exam lock, never under it

  // Its parts.
  TItemOperations items_{*this};
  TExamReports reports_{*this};
  std::unique_ptr<TExamApps> apps_;  // let go first: its programs' workers report to the exam
  std::unique_ptr<TSurveyLaunch> survey_;
};

}  // namespace zul
