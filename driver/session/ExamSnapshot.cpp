/*
 * Copies the exam's state, the state its parts keep, the survey launcher's fields and the timers
 * into plain fields, and writes them back into the same exam on request. Both directions hold the
 * exam lock throughout and take the survey launcher's own mutex inside it, in that order. Timers
 * are read through Save and written through Put, which rebuild each counter step by step with the
 * timer disabled. Counters are saved only when the timer manager has created its timers; otherwise
 * the defaults stay in the snapshot.
 */
#include "ExamSnapshot.h"

#include <stdexcept>

#include "SurveyLaunch.h"

namespace zul {

// What the survey launcher keeps of the run.
struct TExamSnapshot::Survey {
  // Field order matters: the constructor fills this by aggregate initialisation in declaration
  // order.
  std::string url;
  int32_t minTime, extraTime;
  std::string displayName, server, action;
  int32_t port;
  uint32_t keyModulus;
  std::chrono::system_clock::time_point endTime;
  int32_t sessionNumber;
  SurveyParams params;
  std::string response;
  bool requested, surveyStarted;
};

TExamSnapshot::CountDown TExamSnapshot::Save(const TCountDownTimer& timer) {
  return CountDown{timer.Enabled(), timer.Remaining(), timer.ResetValue(), timer.Interval(), timer.Expired()};
}

TExamSnapshot::CountUp TExamSnapshot::Save(const TCountUpTimer& timer) {
  return CountUp{timer.Enabled(), timer.Elapsed(), timer.Limit(), timer.Interval()};
}

void TExamSnapshot::Put(TCountDownTimer& timer, const CountDown& state) {
  // Disabled first, so a thread-timer tick finds the timer disabled and does nothing while the
  // following steps leave a half-restored state.
  timer.SetEnabled(false);
  timer.SetInterval(state.interval);  // "shutdown" shortens the exit timer's
  timer.SetResetValue(state.resetValue);
  // Reset puts the reset value into remaining and clears expired; the saved remaining then
  // overrides it, so the order of these calls matters.
  timer.Reset();
  timer.SetRemaining(state.remaining);
  // There is no setter for the expired flag, so friend access writes it directly, after Reset has
  // cleared it.
  timer.expired_ = state.expired;
  // Enabled last, so a running timer resumes only once every counter is in place.
  timer.SetEnabled(state.enabled);
}

void TExamSnapshot::Put(TCountUpTimer& timer, const CountUp& state) {
  timer.SetEnabled(false);
  timer.SetInterval(state.interval);
  timer.SetLimit(state.limit);
  timer.SetElapsed(state.elapsed);
  timer.SetEnabled(state.enabled);
}

// exam_ is kept only so that Restore can check it is given the same exam.
TExamSnapshot::TExamSnapshot(TExam& exam) : exam_(&exam), survey_(std::make_unique<Survey>()) {
  ExamGuard lock(exam.Lock());
  runMode_ = exam.runMode_;
  lastDayDone_ = exam.lastDayDone_;
  caseSequence_ = exam.caseSequence_;
  caseCount_ = exam.caseCount_;
  locked_ = exam.locked_;
  started_ = exam.started_;
  allowBreaks_ = exam.allowBreaks_;
  reportNegativeBreak_ = exam.reportNegativeBreak_;
  featureBits_ = exam.featureBits_;
  examInfo_ = exam.examInfo_;
  candidateImageFile_ = exam.candidateImageFile_;
  examUrl_ = exam.ExamURL();
  days_ = exam.days_;
  dayIndex_ = exam.dayIndex_;
  screen_ = exam.Screen();
  restart_ = exam.restart_;
  endPage_ = exam.endPage_;
  authenticatePage_ = exam.authenticatePage_;
  // Without an exit timer the default state is kept, so a later Restore on an exam that has one
  // leaves it disabled with zero counts.
  if (exam.exitTimer_) exit_ = Save(*exam.exitTimer_);

  annotationMode_ = exam.items_.annotationMode_;
  toolApplications_ = exam.reports_.toolApplications_;
  blockMapSurvey_ = exam.reports_.blockMapSurvey_;
  lastTimingRecord_ = exam.reports_.lastTimingRecord_;
  appUrl_ = exam.apps_->appUrl_;
  {
    const TSurveyLaunch& s = *exam.survey_;
    // The survey launcher has its own mutex; it is taken inside the exam lock, as Restore also
    // does.
    std::lock_guard<std::mutex> hold(s.m_);
    *survey_ = Survey{s.url_,         s.minTime_,  s.extraTime_,     s.displayName_, s.server_,
                      s.action_,      s.port_,     s.keyModulus_,    s.endTime_,     s.sessionNumber_,
                      s.params_,      s.response_, s.requested_,     s.surveyStarted_};
  }

  TTimerManager& t = exam.timers_;
  if (t.TimersCreated()) {
    day_ = Save(t.Day());
    block_ = Save(t.Block());
    idle_ = Save(t.Idle());
    app_ = Save(t.App());
    startBreak_ = Save(t.StartBreak());
    break_ = Save(t.Break());
    appDur_ = Save(t.AppDur());
  }
  // The timer settings are copied whether or not the timers exist.
  noTimers_ = t.noTimers_;
  appWarning_ = t.appWarning_;
  warning_ = t.warning_;
  dayWarning_ = t.dayWarning_;
  blockWarning_ = t.blockWarning_;
  idleTimeout_ = t.idleTimeout_;
  laterBlocksTime_ = t.laterBlocksTime_;
  playbackBreakRemaining_ = t.playbackBreakRemaining_;
}

TExamSnapshot::~TExamSnapshot() = default;

void TExamSnapshot::Restore(TExam& exam) const {
  // Both refusals come before the lock and before any write, so a refused restore leaves the exam
  // unchanged.
  if (&exam != exam_) throw std::logic_error("A snapshot restores only the exam it was taken from");
  if (exam.apps_->runningPrograms_ > 0) throw std::logic_error("A snapshot cannot be restored while a program runs");
  ExamGuard lock(exam.Lock());
  exam.runMode_ = runMode_;
  exam.lastDayDone_ = lastDayDone_;
  exam.caseSequence_ = caseSequence_;
  exam.caseCount_ = caseCount_;
  exam.locked_ = locked_;
  exam.started_ = started_;
  exam.allowBreaks_ = allowBreaks_;
  exam.reportNegativeBreak_ = reportNegativeBreak_;
  exam.featureBits_ = featureBits_;
  exam.examInfo_ = examInfo_;
  exam.candidateImageFile_ = candidateImageFile_;
  exam.SetExamURL(examUrl_);
  exam.days_ = days_;
  exam.dayIndex_ = dayIndex_;
  exam.SetScreenInfo(screen_);
  exam.restart_ = restart_;
  exam.endPage_ = endPage_;
  exam.authenticatePage_ = authenticatePage_;
  if (exam.exitTimer_) Put(*exam.exitTimer_, exit_);

  exam.items_.annotationMode_ = annotationMode_;
  exam.reports_.toolApplications_ = toolApplications_;
  exam.reports_.blockMapSurvey_ = blockMapSurvey_;
  exam.reports_.lastTimingRecord_ = lastTimingRecord_;
  exam.apps_->appUrl_ = appUrl_;
  {
    TSurveyLaunch& s = *exam.survey_;
    std::lock_guard<std::mutex> hold(s.m_);
    s.url_ = survey_->url;
    s.minTime_ = survey_->minTime;
    s.extraTime_ = survey_->extraTime;
    s.displayName_ = survey_->displayName;
    s.server_ = survey_->server;
    s.action_ = survey_->action;
    s.port_ = survey_->port;
    s.keyModulus_ = survey_->keyModulus;
    s.endTime_ = survey_->endTime;
    s.sessionNumber_ = survey_->sessionNumber;
    s.params_ = survey_->params;
    s.response_ = survey_->response;
    s.requested_ = survey_->requested;
    s.surveyStarted_ = survey_->surveyStarted;
  }

  TTimerManager& t = exam.timers_;
  if (t.TimersCreated()) {
    Put(t.Day(), day_);
    Put(t.Block(), block_);
    Put(t.Idle(), idle_);
    Put(t.App(), app_);
    Put(t.StartBreak(), startBreak_);
    Put(t.Break(), break_);
    Put(t.AppDur(), appDur_);
  }
  t.noTimers_ = noTimers_;
  t.appWarning_ = appWarning_;
  t.warning_ = warning_;
  t.dayWarning_ = dayWarning_;
  t.blockWarning_ = blockWarning_;
  t.idleTimeout_ = idleTimeout_;
  t.laterBlocksTime_ = laterBlocksTime_;
  t.playbackBreakRemaining_ = playbackBreakRemaining_;
}

}  // namespace zul
