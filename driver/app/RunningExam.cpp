/*
 * Derives the built exam, then its session, from the stored exam; Session is null whenever Built
 * is.
 */
#include "RunningExam.h"

#include "Exam.h"
#include "ExamFact.h"

namespace zul {

TBuiltExam* TRunningExam::Built() const { return BuiltExam(Get()); }

TExam* TRunningExam::Session() const {
  TBuiltExam* built = Built();
  return built ? &built->Exam() : nullptr;
}

}  // namespace zul
