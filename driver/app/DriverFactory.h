#pragma once
// The exam factory as the data module sees it: start-up asks it for the exam once, and a test
// program can put a stand-in in its place.
#include <memory>

#include "DriverInterfaces.h"

namespace zul {

class TMainData;

class IExamFactory {
 public:
  virtual ~IExamFactory() = default;
  // The built exam; or null after the failure's message went to data.SetErrorText and the browser
  // was sent to the base URL + "error".
  virtual std::unique_ptr<IExam> BuildExam(TMainData& data, const ExamBuildRequest& request) = 0;
};

// The exam factory of this build of the driver; its exams run on timers.
std::unique_ptr<IExamFactory> MakeExamFactory(TTimerManager& timers);

}  // namespace zul
