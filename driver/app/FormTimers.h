#pragma once
// The data module's form timers: print, day over, application start, application over, refresh.
// Each is switched on from any thread, runs once on the main thread and switches itself off.
#include <functional>
#include <string>

#include "ThreadTimer.h"

namespace zul {

class TBrowserForm;
class TDriverState;
class TNavigator;
class TRunningExam;

class TFormTimers {
 public:
  // serverUrl: the command server's "http://host:port/".
  TFormTimers(TBrowserForm& browser, TNavigator& navigator, const TDriverState& state, const TRunningExam& exam,
              std::function<std::string()> serverUrl);
  TFormTimers(const TFormTimers&) = delete;
  TFormTimers& operator=(const TFormTimers&) = delete;

  void EnablePrintTimer() { printTimer_.SetEnabled(true); }
  bool PrintTimerEnabled() const { return printTimer_.Enabled(); }
  void EnableDayOverTimer() { dayOverTimer_.SetEnabled(true); }
  void EnableStartAppTimer() { startAppTimer_.SetEnabled(true); }
  void EnableAppOverTimer() { appOverTimer_.SetEnabled(true); }
  void EnableRefreshTimer() { refreshTimer_.SetEnabled(true); }

 private:
  void PrintTimerTimer();
  void DayOverTimerTimer();
  void StartAppTimerTimer();
  void AppOverTimerTimer();
  void RefreshTimerTimer();

  TBrowserForm& browser_;
  TNavigator& navigator_;
  const TDriverState& state_;
  const TRunningExam& exam_;
  std::function<std::string()> serverUrl_;
  ThreadTimer printTimer_, dayOverTimer_, startAppTimer_, appOverTimer_, refreshTimer_;
};

}  // namespace zul
