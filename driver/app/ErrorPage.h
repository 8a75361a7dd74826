#pragma once
// The error page: its text for a reason, the ERROR record written for it, and the halt when the
// page itself cannot be read.
#include <string>

namespace zul {

class ITimerSwitches;
class TContentManager;
class TProgramEnds;
class TRunningExam;

// The reason shown and recorded when an error page is asked for without one.
inline constexpr const char* kNoReasonGiven = "An error was reported without its reason";

class TErrorPage {
 public:
  // timers: the timer manager (may be null).
  TErrorPage(TContentManager& content, const TRunningExam& exam, ITimerSwitches* timers, TProgramEnds& ends)
      : content_(content), exam_(exam), timers_(timers), ends_(ends) {}

  // The error page for the message; writes the ERROR record when an exam exists and, when asked,
  // stops the exam's timers. Any thread.
  std::string Page(const std::string& message, bool stopTimers);
  // The error page itself cannot be read: the program ends here.
  [[noreturn]] void HaltOnErrorPage(const std::string& reason);

 private:
  TContentManager& content_;
  const TRunningExam& exam_;
  ITimerSwitches* timers_;
  TProgramEnds& ends_;
};

}  // namespace zul
