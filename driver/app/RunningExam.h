#pragma once
// The exam the start-up built, owned here for the program's life; null before the build and after
// a failed one. Read from any thread.
#include <atomic>
#include <memory>

#include "DriverInterfaces.h"

namespace zul {

class TBuiltExam;
class TExam;

class TRunningExam {
 public:
  IExam* Get() const { return ref_.load(); }
  // The running session; null before the build and after a failed one.
  TBuiltExam* Built() const;
  TExam* Session() const;

  // Start-up's build, once.
  void Set(std::unique_ptr<IExam> exam) {
    exam_ = std::move(exam);
    ref_ = exam_.get();
  }
  // Frees the exam (end of the program), whose application workers may still report meanwhile.
  void Free() { exam_.reset(); }

 private:
  std::unique_ptr<IExam> exam_;
  std::atomic<IExam*> ref_{nullptr};
};

}  // namespace zul
