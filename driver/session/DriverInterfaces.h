#pragma once
// What the data module needs of the session: the exam, its outcome log, the timer and scoring
// managers. Each is reached only through these small interfaces, so start-up and the command
// server stand on their own.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "ParamCheck.h"

namespace zul {

class TBuiltExam;
class TExamBlock;
class TTimerManager;

// The exam's outcome log as record writers see it.
class IOutcomeRecords {
 public:
  virtual ~IOutcomeRecords() = default;
  // The position attributes of the moment (empty while no day is current).
  virtual std::string PositionAttributes() = 0;
  // Writes one whole record.
  virtual void Write(const std::string& record) = 0;
};

// The exam session as start-up and the command server see it.
class IExam {
 public:
  virtual ~IExam() = default;
  virtual void SetExamURL(const std::string& baseURL) = 0;
  virtual void SetOnDayExpired(std::function<void()> handler) = 0;
  virtual uint32_t FeatureBits() const = 0;
  virtual void SetFeatureBits(uint32_t bits) = 0;
  virtual IOutcomeRecords& Records() = 0;
  // The exam the factory built behind this one; null for a stand-in.
  virtual TBuiltExam* Built() { return nullptr; }
};

struct ExamBuildRequest {
  std::string mapName;
  std::string logPath;
  RunMode runMode = RunMode::Normal;
  int32_t dayNumber = 0;
  std::string scheduling;
};

// The timer manager's part in start-up and in the error page.
class ITimerSwitches {
 public:
  virtual ~ITimerSwitches() = default;
  virtual void SetNoTimers(bool on) = 0;
  // Switches the BREAK, BLOCK and DAY timers off.
  virtual void StopExamTimers() = 0;
};

// The scoring manager: its rules are loaded at start-up; blocks are scored when they end and
// the score report is asked for by the page.
class IScoringRules {
 public:
  virtual ~IScoringRules() = default;
  virtual void LoadRules(IExam& exam) = 0;
  // Counts the block's right and wrong answers into it; returns its percentage correct.
  virtual double ScoreBlock(IExam& exam, TExamBlock& block) = 0;
  // The score report ("" with scoring off).
  virtual std::string ScoreReport(IExam& exam) = 0;
};

}  // namespace zul
