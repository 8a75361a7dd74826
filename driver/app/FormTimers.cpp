/*
 * Runs five one-shot form timers. The constructor gives each timer its interval and binds it to a
 * handler. Each handler switches its timer off before acting, so each enable from outside gives
 * one run. Handlers other than the refresh look up the running exam at each tick and do nothing
 * without one. The refresh reads the command server's URL through serverUrl_ at the moment it
 * fires.
 */
#include "FormTimers.h"

#include "BrowserFrm.h"
#include "DriverState.h"
#include "Exam.h"
#include "LogRecords.h"
#include "Navigator.h"
#include "RunningExam.h"

namespace zul {

TFormTimers::TFormTimers(TBrowserForm& browser, TNavigator& navigator, const TDriverState& state,
                         const TRunningExam& exam, std::function<std::string()> serverUrl)
    : browser_(browser), navigator_(navigator), state_(state), exam_(exam), serverUrl_(std::move(serverUrl)) {
  // One row per timer, so the setup loop below stays the same for all five.
  struct TimerSpec {
    ThreadTimer& timer;
    uint32_t interval;
    void (TFormTimers::*handler)();
  };
  const TimerSpec timers[] = {
      {printTimer_, 3000, &TFormTimers::PrintTimerTimer},     {dayOverTimer_, 1500, &TFormTimers::DayOverTimerTimer},
      {startAppTimer_, 500, &TFormTimers::StartAppTimerTimer}, {appOverTimer_, 500, &TFormTimers::AppOverTimerTimer},
      {refreshTimer_, 500, &TFormTimers::RefreshTimerTimer},
  };
  for (const auto& t : timers) {
    t.timer.SetInterval(t.interval);
    // The member pointer is captured by value because the table is local to the constructor; this
    // stays valid because the timers are members of the same object.
    t.timer.SetOnTimer([this, h = t.handler] { (this->*h)(); });
  }
}

void TFormTimers::PrintTimerTimer() {
  // A tick that comes after the timer was already switched off is dropped.
  if (!printTimer_.Enabled()) return;
  printTimer_.SetEnabled(false);
  TExam* exam = exam_.Session();
  // Printing needs an exam with an end page and a log path, and is skipped in orientation runs and
  // for the two centre IDs below.
  if (!exam || exam->EndPage().empty() || exam->RunMode() == kRunOrientation || exam->LogPath().empty()) return;
  const std::string centre = exam->ExamInfo().CenterID;
  if (centre == "Desktop" || centre == "?") return;
  browser_.PrintPage(kEndPagePrinted);
}

void TFormTimers::DayOverTimerTimer() {
  dayOverTimer_.SetEnabled(false);
  if (TExam* exam = exam_.Session())
    navigator_.NavigateTo(exam->ExamURL() + "navigate?command=startsurvey" + "&junk=" + state_.MakeCacheBuster());
}

void TFormTimers::StartAppTimerTimer() {
  startAppTimer_.SetEnabled(false);
  TExam* exam = exam_.Session();
  if (!exam) return;
  const std::string url = exam->Apps().AppURL() + "/go";
  exam->LogRecord(AppURLNavigateRecord(exam->GetPositionAttributes(), url));
  navigator_.NavigateTo(url);
  browser_.ForceForeground();
}

void TFormTimers::AppOverTimerTimer() {
  appOverTimer_.SetEnabled(false);
  // The application said it is done: end the wait without asking it again.
  if (TExam* exam = exam_.Session()) exam->Apps().ShutdownHostedApps(false);
}

void TFormTimers::RefreshTimerTimer() {
  refreshTimer_.SetEnabled(false);
  navigator_.NavigateTo(serverUrl_() + "navigate?command=do_refresh&junk=" + state_.MakeCacheBuster());
}

}  // namespace zul
