#pragma once
// What the data module needs of the parts built around it: the exam and its factory, the outcome
// log, the timer and scoring managers, the playback handler. Each is reached only through these
// small interfaces, so start-up and the command server stand on their own.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "ParamCheck.h"

namespace zul {

class TMainData;
class TExamBlock;
class TTimerManager;
struct HttpRequest;
struct HttpAnswer;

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
};

struct ExamBuildRequest {
  std::string mapName;
  std::string logPath;
  RunMode runMode = RunMode::Normal;
  int32_t dayNumber = 0;
  std::string scheduling;
};

class IExamFactory {
 public:
  virtual ~IExamFactory() = default;
  // The built exam; or null after the failure's message went to data.SetErrorText and the browser
  // was sent to the base URL + "error".
  virtual std::unique_ptr<IExam> BuildExam(TMainData& data, const ExamBuildRequest& request) = 0;
};

// The exam factory of this build of the driver; its exams run on timers.
std::unique_ptr<IExamFactory> MakeExamFactory(TTimerManager& timers);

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

// The handler of "/play" in playback mode.
class IPlayDispatcher {
 public:
  virtual ~IPlayDispatcher() = default;
  virtual void SetExam(IExam* exam) = 0;
  // False when the request was not handled.
  virtual bool HandlePlay(const HttpRequest& request, HttpAnswer& answer) = 0;
  // The page-ready flag: the status commands that report a loaded page set it, the commands that
  // change the page clear it.
  virtual void SetPageReady(bool ready) = 0;
};

}  // namespace zul
