#pragma once
// The exam as it stood at one moment, to be put back any number of times: its days with their
// blocks, items, answers, marks and notes, where the candidate is, the lock, the pages between
// blocks, the restart point, what the parts keep of the run (the annotate mode, the survey, the
// applications' page), and the timers with their settings. A harness that runs many command
// sequences from one start takes it once and restores it between sequences instead of building
// and starting the exam again.
//
// Not part of it: the outcome log (the records already written stay; whoever restores puts the
// file back), the content manager's caches, programs still running, and what is fixed once the
// exam is built (its definition, its configuration, its wiring).
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Exam.h"

namespace zul {

class TExamSnapshot {
 public:
  // Takes the exam lock.
  explicit TExamSnapshot(TExam& exam);
  ~TExamSnapshot();
  TExamSnapshot(const TExamSnapshot&) = delete;
  TExamSnapshot& operator=(const TExamSnapshot&) = delete;

  // Puts the exam it was taken from back as it was; takes the exam lock. std::logic_error for any
  // other exam, or while one of the exam's programs runs (its end would report to the state the
  // restore replaced).
  void Restore(TExam& exam) const;

 private:
  struct CountDown {
    bool enabled = false;
    uint32_t remaining = 0, resetValue = 0, interval = 0;
    bool expired = false;
  };
  struct CountUp {
    bool enabled = false;
    uint32_t elapsed = 0, limit = 0, interval = 0;
  };
  static CountDown Save(const TCountDownTimer& timer);
  static CountUp Save(const TCountUpTimer& timer);
  static void Put(TCountDownTimer& timer, const CountDown& state);
  static void Put(TCountUpTimer& timer, const CountUp& state);

  const TExam* exam_;

  // The exam.
  uint8_t runMode_;
  uint32_t lastDayDone_;
  int32_t caseSequence_, caseCount_;
  bool locked_, started_, allowBreaks_, reportNegativeBreak_;
  uint16_t featureBits_;
  TExamInfo examInfo_;
  std::string candidateImageFile_, examUrl_;
  TExamDayList days_;
  int32_t dayIndex_;
  ScreenInfo screen_;
  TExamRestartInfo restart_;
  std::string endPage_, authenticatePage_;
  CountDown exit_;

  // Its parts.
  bool annotationMode_;
  std::vector<ToolEntry> toolApplications_;
  BlockMapSurvey blockMapSurvey_;
  std::chrono::system_clock::time_point lastTimingRecord_;
  std::string appUrl_;
  struct Survey;
  std::unique_ptr<Survey> survey_;

  // The timers.
  CountDown day_, block_, idle_, app_, startBreak_;
  CountUp break_, appDur_;
  bool noTimers_;
  int32_t appWarning_, warning_, dayWarning_, blockWarning_;
  uint32_t idleTimeout_;
  int32_t laterBlocksTime_, playbackBreakRemaining_;
};

}  // namespace zul
