#pragma once
// The timer manager: the one owner of the exam's seven timers and of the timing settings from the
// exam definition. Every other part of the driver starts, stops, sets and reads timers only
// through it. The program block creates the one instance of the driver with the other global
// managers and hands it to the data module (its switches) and to the exam factory (the exam).
//
// Expiries are routed to the exam (ITimedExam), each under the exam lock: the handlers change exam
// state and write records on the main thread while connection threads may be changing the same
// state.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Clock.h"
#include "DriverInterfaces.h"
#include "ExamLock.h"
#include "ExamTimer.h"

namespace zul {

// What the timer manager reads from and routes to the running exam.
class ITimedExam {
 public:
  struct DayTiming {
    bool exists = false;       // there is a current day
    bool isTimed = false;      // its istimed setting
    int32_t time = 0;          // seconds: its defined time
    int32_t blocksTime = 0;    // seconds: the sum of its blocks' defined times
    int32_t totalTime = 0;     // seconds: time plus allocated break time
  };
  struct BlockTiming {
    bool exists = false;       // there is a current block
    bool timed = false;
    int32_t time = 0;          // seconds, as a restart may have shortened it
    int32_t definedTime = 0;   // seconds, as defined
  };

  virtual ~ITimedExam() = default;
  virtual ExamLock& Lock() = 0;
  virtual bool AllowBreaks() = 0;
  virtual uint8_t RunMode() = 0;
  virtual bool ReportNegativeBreak() = 0;
  virtual DayTiming CurrentDayTiming() = 0;
  virtual BlockTiming CurrentBlockTiming() = 0;
  virtual std::string GetTimeStamp() = 0;

  // Expiry handlers; the manager calls them on the main thread with the exam lock held.
  virtual void DayTimeExpired() = 0;
  virtual void BlockTimeExpired() = 0;
  virtual void IdleTimerExpired() = 0;
  virtual void AppTimeExpired() = 0;
  virtual void StartBreakTimerExpired() = 0;
};

class TTimerManager final : public ITimerSwitches {
 public:
  // The idle timeout is kept in seconds that fit a signed 32-bit count of milliseconds.
  static constexpr uint32_t kMaxSeconds = 2147483;
  static constexpr uint32_t kTimerInterval = 500;      // ms
  static constexpr uint32_t kStartBreakWindow = 30000; // ms

  // context: the main context that runs the ticks (nullptr: the default one).
  explicit TTimerManager(IClock& clock = SystemClock(), GMainContext* context = nullptr);
  ~TTimerManager() override;
  TTimerManager(const TTimerManager&) = delete;
  TTimerManager& operator=(const TTimerManager&) = delete;

  // The exam whose operations handle the expiries and whose settings the break time reads.
  void SetExam(ITimedExam* exam);
  ITimedExam* Exam() const { return exam_.load(); }
  // Creates and wires the seven timers, stopped. The constructor already does it, so that no
  // reader meets a missing timer; the exam's start calls it again to no effect.
  void CreateTimers();
  bool TimersCreated() const { return day_ != nullptr; }

  // Start (true) or stop (false). The reference readings move to now on every call.
  void EnableDayTimer(bool start) { EnableTimer(*day_, start); }
  void EnableBlockTimer(bool start) { EnableTimer(*block_, start); }
  void EnableBreakTimer(bool start) { EnableTimer(*break_, start); }
  void EnableIdleTimer(bool start) { EnableTimer(*idle_, start); }
  void EnableStartBreakTimer(bool start) { EnableTimer(*startBreak_, start); }
  void EnableAppTimer(bool start) { EnableTimer(*app_, start); }
  void EnableAppDurTimer(bool start) { EnableTimer(*appDur_, start); }
  // As EnableAppTimer, but starts the APP timer even with no timers set.
  void StartAppTimerAnyway(bool start);
  // The error page's "stop timers": BREAK, BLOCK and DAY off.
  void StopExamTimers() override;

  // Readers (milliseconds).
  uint32_t DayTimeRemaining() const { return day_->Remaining(); }
  uint32_t BlockTimeRemaining() const { return block_->Remaining(); }
  uint32_t IdleTimeRemaining() const { return idle_->Remaining(); }
  uint32_t AppTimeRemaining() const { return app_->Remaining(); }
  uint32_t StartBreakTimeRemaining() const { return startBreak_->Remaining(); }
  uint32_t AppDurElapsed() const { return appDur_->Elapsed(); }
  uint32_t BreakElapsed() const { return break_->Elapsed(); }
  uint32_t BreakLimit() const { return break_->Limit(); }
  uint32_t IdleResetValue() const { return idle_->ResetValue(); }
  uint32_t AppResetValue() const { return app_->ResetValue(); }
  bool IsDayEnabled() const { return day_->Enabled(); }
  bool IsBlockEnabled() const { return block_->Enabled(); }
  bool IsBreakEnabled() const { return break_->Enabled(); }
  bool IsIdleEnabled() const { return idle_->Enabled(); }
  bool IsAppEnabled() const { return app_->Enabled(); }
  bool IsAppDurEnabled() const { return appDur_->Enabled(); }
  bool IsStartBreakEnabled() const { return startBreak_->Enabled(); }
  bool IsDayExpired() const { return day_->Expired(); }
  // Cleared when the next block's timer is prepared (ResetBlock).
  bool IsBlockExpired() const { return block_->Expired(); }
  // Break time that may still be taken (signed; negative only with ReportNegativeBreak).
  int32_t GetBreakTimeRemaining();

  // Setters and resets.
  void SetDayRemaining(uint32_t ms) { day_->SetRemaining(ms); }
  void SetBlockRemaining(uint32_t ms) { block_->SetRemaining(ms); }
  void SetBlockResetValue(uint32_t ms) { block_->SetResetValue(ms); }
  void SetAppRemaining(uint32_t ms) { app_->SetRemaining(ms); }
  void SetAppResetValue(uint32_t ms) { app_->SetResetValue(ms); }
  void SetBreakElapsed(uint32_t ms) { break_->SetElapsed(ms); }
  void SetBreakLimit(uint32_t ms) { break_->SetLimit(ms); }
  void SetIdleTimeout(uint32_t seconds);
  void SetIdleResetValue(uint32_t seconds);
  void ResetIdle() { idle_->Reset(); }
  void ResetBlock() { block_->Reset(); }
  void ResetStartBreak() { startBreak_->Reset(); }
  void ResetAppDur() { appDur_->ResetElapsed(); }
  void SetWarning(int32_t seconds) { warning_ = seconds; }
  void SetDayWarning(int32_t seconds) { dayWarning_ = seconds; }
  void SetBlockWarning(int32_t seconds) { blockWarning_ = seconds; }
  void SetAppWarning(int32_t seconds) { appWarning_ = seconds; }
  void SetLaterBlocksTime(int32_t ms) { laterBlocksTime_ = ms; }
  // -NOTIMERS: every start through the manager (but StartAppTimerAnyway) leaves the timer stopped.
  void SetNoTimers(bool on) override { noTimers_ = on; }

  bool NoTimers() const { return noTimers_; }
  uint32_t IdleTimeout() const { return idleTimeout_; }
  int32_t Warning() const { return warning_; }
  int32_t DayWarning() const { return dayWarning_; }
  int32_t BlockWarning() const { return blockWarning_; }
  int32_t AppWarning() const { return appWarning_; }
  int32_t LaunchMinimum() const { return launchMinimum_; }
  int32_t LaterBlocksTime() const { return laterBlocksTime_; }
  int64_t CounterFrequency() const { return frequency_; }
  // The clock the timers count with; the exam reads its dates from the same one.
  IClock& Clock() const { return clock_; }

  // The driver's shared timing helpers.
  int64_t ReadPerformanceCounter();
  float CounterSpanMs(int64_t a, int64_t b) const;

  // Playback: reloads timer values from a record's root attributes (only with no timers set).
  void ReloadFromRecord(const std::string& record);

  // Timer-status fragments: each appends its lines.
  void DayTimerReport(std::vector<std::string>& lines);
  void DayWarningReport(std::vector<std::string>& lines);
  void BlockTimerReport(std::vector<std::string>& lines);
  void BlockWarningReport(std::vector<std::string>& lines);
  void BreakTimerReport(std::vector<std::string>& lines);
  void IdleTimerReport(std::vector<std::string>& lines);
  void AppTimerReport(std::vector<std::string>& lines);

  // Direct access for the tests and for the few places that name a timer.
  TCountDownTimer& Day() { return *day_; }
  TCountDownTimer& Block() { return *block_; }
  TCountDownTimer& Idle() { return *idle_; }
  TCountDownTimer& App() { return *app_; }
  TCountDownTimer& StartBreak() { return *startBreak_; }
  TCountUpTimer& Break() { return *break_; }
  TCountUpTimer& AppDur() { return *appDur_; }

 private:
  void EnableTimer(TExamTimer& timer, bool start, bool obeyNoTimers = true);
  void Route(void (ITimedExam::*handler)());
  std::unique_ptr<TCountDownTimer> NewCountDown(const char* name, void (ITimedExam::*handler)());
  std::unique_ptr<TCountUpTimer> NewCountUp(const char* name);

  friend class TExamSnapshot;

  IClock& clock_;
  GMainContext* context_;
  std::atomic<ITimedExam*> exam_{nullptr};
  std::atomic<bool> noTimers_{false};
  std::unique_ptr<TCountUpTimer> break_;
  std::unique_ptr<TCountDownTimer> block_, app_, idle_, startBreak_, day_;
  std::unique_ptr<TCountUpTimer> appDur_;
  std::atomic<int32_t> appWarning_{0}, warning_{0}, dayWarning_{0}, blockWarning_{0};
  std::atomic<uint32_t> idleTimeout_{0};
  int64_t frequency_;
  int32_t launchMinimum_ = 75;
  std::atomic<int32_t> laterBlocksTime_{0};
  std::atomic<int32_t> playbackBreakRemaining_{0};
};

// The driver's one manager, created by the program block before the forms; it lives to the end of
// the process. Nothing reaches it through a global: it is handed to whoever needs it.
TTimerManager& CreateTimerManager(IClock& clock = SystemClock());

}  // namespace zul
