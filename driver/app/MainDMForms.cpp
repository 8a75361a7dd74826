// The data module's side of the browser host: its form timers (print, day over, application
// start and over, refresh), the survey message, the navigation-error and script-error handlers,
// the idle reset from mouse activity, the driver's keys, and what the dispatchers and the session
// use of the data module.
#include <gtk/gtk.h>
#include <sys/stat.h>

#include <cstdio>

#include "AppClass.h"
#include "Exam.h"
#include "ExamFact.h"
#include "LauncherCalls.h"
#include "LogRecords.h"
#include "MainDM.h"
#include "AppPath.h"
#include "Program.h"
#include "SafePath.h"
#include "SaveScrnThread.h"
#include "SessionRecords.h"
#include "ShutdownForm.h"
#include "SurveyLaunch.h"
#include "SystemQueries.h"
#include "VEXAHyperStr.h"
#include "XmlText.h"

namespace zul {
namespace {

// Page script run after the answer is shown.
constexpr const char* kGetItemContent = "KELM.exam.Navigator.getItemContent()";

// What the navigate and status dispatchers use of the data module.
class TDataCommandHost final : public ICommandHost {
 public:
  // Holds only a reference to the data module, which must outlive this host; every call forwards
  // to it.
  explicit TDataCommandHost(TMainData& data) : d_(data) {}

  std::string GetErrorPage(const std::string& message, bool stopTimers) override {
    return d_.GetErrorPage(message, stopTimers);
  }
  void SetErrorText(const std::string& text) override { d_.SetErrorText(text); }
  // The command server's URL is taken to be the data module's base URL.
  std::string ServerUrl() override { return d_.BaseURL(); }
  std::string MakeCacheBuster() const override { return d_.MakeCacheBuster(); }
  ContentStream ReadResource(const std::string& name) override {
    // A ContentError is reported and turned into a null stream; any other exception passes to the
    // caller.
    try {
      return d_.Content().GetResource(name);
    } catch (const ContentError& e) {
      d_.ReportContentError(e.what());
      return nullptr;
    }
  }
  bool LocalFiles() override { return d_.Content().LocalFiles(); }
  void AddTiming(const std::string& label, double ms) override { d_.AddTiming(label, ms); }

  bool PrintTimerEnabled() override { return d_.PrintTimerEnabled(); }
  void EnablePrintTimer() override { d_.EnablePrintTimer(); }
  void EnableDayOverTimer() override { d_.EnableDayOverTimer(); }
  void EnableAppOverTimer() override { d_.EnableAppOverTimer(); }

  void NavigateTo(const std::string& url) override { d_.NavigateTo(url); }
  void RunScript(const std::string& script) override { d_.Browser().RunScript(script); }
  void SetNavigationErrorReporting(bool on) override { d_.Browser().SetNavigationErrorReporting(on); }
  void SetPageLoaded(bool loaded) override { d_.Browser().SetPageLoaded(loaded); }
  void PostStartSurvey() override { d_.Browser().PostStartSurvey(); }
  void PrintPage() override { d_.Browser().PrintPage(); }
  void SetPageReady(int ready) override { d_.SetPageReady(ready); }

  void CloseToolWindows() override {
    if (TExam* exam = d_.Session()) exam->Apps().CloseToolWindows();
  }
  void LaunchItemApplication(TExam& exam) override { exam.Apps().LaunchCurrentItem(); }
  bool LaunchTool(TExam& exam, const std::string& name) override { return exam.Apps().LaunchTool(name); }
  std::string SurveyUrl(TExam& exam) override { return exam.Survey().URL(); }
  bool SurveyRequested(TExam& exam) override { return exam.Survey().Requested(); }
  void MarkSurveyStarted(TExam& exam) override { exam.Survey().SetSurveyStarted(true); }
  void SetSurveySession(TExam& exam, int sessionNumber) override {
    // The end time is taken from the system clock when the session number is set.
    exam.Survey().SetEndTime(std::chrono::system_clock::now());
    exam.Survey().SetSessionNumber(sessionNumber);
  }
  std::string ScoreReport(TExam&) override {
    IScoringRules* scoring = d_.Scoring();
    IExam* exam = d_.GetExam();
    // The report is of the data module's IExam rather than the TExam argument; it is empty when
    // there is no scoring manager or no exam.
    return scoring && exam ? scoring->ScoreReport(*exam) : std::string();
  }
  void StartAppTimer(TExam& exam, const AnswerFields& fields) override { exam.Apps().StartAppTimer(fields); }
  void StartAppWarning(TExam& exam, const AnswerFields& fields) override { exam.Apps().StartAppWarning(fields); }

 private:
  TMainData& d_;
};

// What the survey request and launch use of the data module (main thread).
class TDataSurveyHost final : public ISurveyHost {
 public:
  // Forwards the survey request and launch to the data module.
  explicit TDataSurveyHost(TMainData& data) : d_(data) {}

  TWebPostForm& WebPost() override { return d_.WebPost(); }
  bool DebugFlag() override { return d_.DebugFlag(); }
  std::string GetErrorPage(const std::string& message, bool stopTimers) override {
    return d_.GetErrorPage(message, stopTimers);
  }
  void NavigateTo(const std::string& url) override { d_.NavigateTo(url); }
  void AddTiming(const std::string& label, double ms) override { d_.AddTiming(label, ms); }

 private:
  TMainData& d_;
};

// What the session's blocks, breaks and days use of the data module.
class TDataFlowHost final : public IExamFlowHost {
 public:
  explicit TDataFlowHost(TMainData& data) : d_(data) {}

  std::optional<std::string> ReadPage(const std::string& name) override {
    try {
      // A missing resource and a ContentError both give nullopt; only the error is reported.
      if (ContentStream s = d_.Content().GetResource(name)) return *s;
    } catch (const ContentError& e) {
      d_.ReportContentError(e.what());
    }
    return std::nullopt;
  }
  // The name is appended directly to AppPath().
  std::optional<std::string> ReadProgramFile(const std::string& name) override { return ReadWholeFile(AppPath() + name); }
  void LoadBlockItems(int, int, TExamBlock& block) override {
    // Nothing is loaded when the exam is not a built one; the two indices are unused.
    if (TBuiltExam* built = d_.Built()) built->LoadBlockItems(block);
  }
  double ScoreBlock(TExamBlock& block) override {
    IScoringRules* scoring = d_.Scoring();
    IExam* exam = d_.GetExam();
    // Scores 0 when there is no scoring manager or no exam.
    return scoring && exam ? scoring->ScoreBlock(*exam, block) : 0;
  }
  std::string SchedulingId() override { return d_.SchedulingId(); }
  std::string WorkstationInformation() override {
    // The workstation values are queried anew on each call.
    return WorkstationInformationXml(GatherWorkstationValues(GetSystemQueries()));
  }

 private:
  TMainData& d_;
};

// What the exam's application launches use of the data module.
class TDataAppHost final : public IExamAppHost {
 public:
  explicit TDataAppHost(TMainData& data) : d_(data) {}

  void AddProcess(int pidfd) override { d_.AddProcess(pidfd); }
  bool RemoveProcess(int pidfd) override { return d_.RemoveProcess(pidfd); }
  std::string BaseURL() override { return d_.BaseURL(); }
  std::string PoolDirectory() override { return d_.Options().poolDir; }
  // The error page is built and the returned page is discarded.
  void ReportError(const std::string& message, bool stopTimers) override { d_.GetErrorPage(message, stopTimers); }
  void SetErrorText(const std::string& text) override { d_.SetErrorText(text); }
  bool HasErrorText() override { return !d_.ErrorText().empty(); }
  void RunScript(const std::string& script) override { d_.Browser().RunScript(script); }
  void HideBrowser() override {
    // Hiding always posts, even when the window is already hidden.
    visible_ = false;
    PostVisible(false);
  }
  bool ShowBrowser() override {
    // exchange returns the old value. True means the window was already shown, so nothing is
    // posted. False means this call marked it shown.
    if (visible_.exchange(true)) return true;
    PostVisible(true);
    return false;
  }
  void EnableRefreshTimer() override { d_.EnableRefreshTimer(); }
  std::string HttpGet(const std::string& url) override { return zul::HttpGet(url); }

 private:
  // The window is shown and hidden on the main thread; the caller does not wait for it.
  void PostVisible(bool show) {
    // Heap-allocated because the callback may run after PostVisible returns; freed by the destroy
    // function.
    struct Job {
      TMainData* d;
      bool show;
    };
    // A null context is the default main context. The last argument frees the job once the source
    // is done with it.
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
          auto* job = static_cast<Job*>(p);
          // With no window, nothing is shown or hidden.
          if (GtkWidget* w = job->d->Browser().Window()) {
            if (job->show) {
              gtk_widget_show(w);
              job->d->Browser().ForceForeground();
            } else {
              gtk_widget_hide(w);
            }
          }
          // Runs once.
          return G_SOURCE_REMOVE;
        },
        new Job{&d_, show}, [](gpointer p) { delete static_cast<Job*>(p); });
  }

  TMainData& d_;
  // Starts true: the window counts as shown until HideBrowser is called.
  std::atomic<bool> visible_{true};
};

}  // namespace

// Must run before any host, timer or browser callback is used. commandHandler_ takes commandHost_,
// so it is made after it.
void TMainData::WireForms() {
  commandHost_ = std::make_unique<TDataCommandHost>(*this);
  flowHost_ = std::make_unique<TDataFlowHost>(*this);
  appHost_ = std::make_unique<TDataAppHost>(*this);
  surveyHost_ = std::make_unique<TDataSurveyHost>(*this);
  commandHandler_ = std::make_unique<THTTPCommandHandler>(*commandHost_);

  struct TimerSpec {
    ThreadTimer& timer;
    uint32_t interval;
    void (TMainData::*handler)();
  };
  const TimerSpec timers[] = {
      {printTimer_, 3000, &TMainData::PrintTimerTimer},     {dayOverTimer_, 1500, &TMainData::DayOverTimerTimer},
      {startAppTimer_, 500, &TMainData::StartAppTimerTimer}, {appOverTimer_, 500, &TMainData::AppOverTimerTimer},
      {refreshTimer_, 500, &TMainData::RefreshTimerTimer},
      {startPageTimer_, kStartPageWaitMs, &TMainData::StartPageTimerTimer},
  };
  for (const auto& t : timers) {
    t.timer.SetInterval(t.interval);
    // Each handler pointer is copied into its lambda because the table ends when WireForms
    // returns.
    t.timer.SetOnTimer([this, h = t.handler] { (this->*h)(); });
  }

  // The error text passed as the second argument is ignored; the failure becomes an error page
  // without stopping timers.
  browser_.SetOnScriptError([this](const std::string& script, const std::string&) { ScriptFailed(script); });
  browser_.SetOnIdleActivity([this] { IdleActivity(); });
  browser_.SetOnStartSurvey([this] { StartSurveyMessage(); });
  // The capture reports to the user through Message, that is parts_.showMessage.
  capture_ = std::make_unique<TScreenCapture>(browser_, [this](const std::string& text) { Message(text); });
}

// Null when GetExam gives no built exam, which makes Session null too.
TBuiltExam* TMainData::Built() const { return BuiltExam(GetExam()); }

TExam* TMainData::Session() const {
  TBuiltExam* built = Built();
  return built ? &built->Exam() : nullptr;
}

// ---- form timers ----

void TMainData::PrintTimerTimer() {
  // A tick that comes after the timer was switched off does nothing.
  if (!printTimer_.Enabled()) return;
  printTimer_.SetEnabled(false);
  TExam* exam = Session();
  // No print without an exam, an end page or a log path, nor in orientation runs.
  if (!exam || exam->EndPage().empty() || exam->RunMode() == kRunOrientation || exam->LogPath().empty()) return;
  const std::string centre = exam->ExamInfo().CenterID;
  if (centre == "Desktop" || centre == "?") return;
  browser_.PrintPage();
}

void TMainData::DayOverTimerTimer() {
  dayOverTimer_.SetEnabled(false);
  // The survey start goes to the exam's own URL, not to the command server's.
  if (TExam* exam = Session()) NavigateTo(exam->ExamURL() + "navigate?command=startsurvey" + "&junk=" + MakeCacheBuster());
}

void TMainData::StartAppTimerTimer() {
  startAppTimer_.SetEnabled(false);
  TExam* exam = Session();
  if (!exam) return;
  const std::string url = exam->Apps().AppURL() + "/go";
  // The navigation to AppURL plus "/go" is logged before it is made.
  exam->LogRecord(AppURLNavigateRecord(exam->GetPositionAttributes(), url));
  NavigateTo(url);
  browser_.ForceForeground();
}

void TMainData::AppOverTimerTimer() {
  appOverTimer_.SetEnabled(false);
  // The application said it is done: end the wait without asking it again.
  ShutdownHostedApps(false);
}

// The asking flag goes to the applications: the app-over timer passes false, the proctor shutdown
// true.
void TMainData::ShutdownHostedApps(bool ask) {
  if (TExam* exam = Session()) exam->Apps().ShutdownHostedApps(ask);
}

void TMainData::RefreshTimerTimer() {
  refreshTimer_.SetEnabled(false);
  NavigateTo(ServerUrl() + "navigate?command=do_refresh&junk=" + MakeCacheBuster());
}

// ---- the browser's handlers ----

void TMainData::StartSurveyMessage() {
  // The server and the browser stop while the web service is asked; the server is started again
  // before the end-exam navigation below, which goes through its URL.
  server_.Stop();
  browser_.Stop();
  // The web service is asked on this thread without the exam lock; the main context keeps
  // running meanwhile (timers, page scripts), and the survey's requested flag keeps a second
  // message from asking again.
  TExam* exam = Session();
  // LaunchSurvey runs only when RequestSurvey returns true; with no session the survey counts as
  // not launched.
  const bool launched = exam && exam->Survey().RequestSurvey(*surveyHost_) && exam->Survey().LaunchSurvey(*surveyHost_);
  std::string error;
  // A failed restart is only logged; the navigation below is still made.
  if (!server_.Start(port_, error)) std::fprintf(stderr, "ZUL: %s\n", error.c_str());
  // Without a launched survey the exam ends.
  if (!launched) NavigateTo(ServerUrl() + "navigate?command=endexam&junk=" + MakeCacheBuster());
}

void TMainData::NavigationError(const std::string& url, const std::string& status) {
  // The stderr line uses the URL with its secrets stripped.
  std::fprintf(stderr, "ZUL: navigation to %s failed: %s\n", LogText(UrlWithoutSecrets(url)).c_str(),
               LogText(status).c_str());
  TExam* exam = Session();
  if (!exam) return;
  const bool surveyStarted = exam->Survey().SurveyStarted();
  exam->LogRecord(NavigationErrorRecord(surveyStarted, status, exam->GetPositionAttributes(), url));
  // Once the survey has started, a failed navigation ends the exam through the exam's URL.
  if (surveyStarted) NavigateTo(exam->ExamURL() + "navigate?command=endexam" + "&junk=" + MakeCacheBuster());
}

void TMainData::ScriptFailed(const std::string& script) {
  GetErrorPage("Failed to call javascript: " + script, false);
}

void TMainData::IdleActivity() {
  // Mouse activity resets the session's idle timer; with no session it has no effect.
  if (TExam* exam = Session()) exam->Timers().ResetIdle();
}

// ---- the driver's keys ----

void TMainData::FillKeyState(KeyState& s) {
  TExam* exam = Session();
  s.localFiles = content_.LocalFiles();
  s.hasExam = exam != nullptr;
  if (exam) {
    // Held briefly by every writer, never while it waits for this thread.
    ExamGuard hold(exam->Lock());
    s.hasCurrentBlock = exam->CurrentBlock() != nullptr;
  }
  // Without a session the run mode comes from the stored options.
  s.runMode = exam ? exam->RunMode() : static_cast<uint8_t>(options_.runMode);
  s.appTimerRunning = exam && exam->Timers().IsAppEnabled();
  s.proctorDialogShowing = proctorForm_ && proctorForm_->Showing();
}

bool TMainData::AppTimersRunning() {
  TExam* exam = Session();
  return exam && (exam->Timers().IsAppEnabled() || exam->Timers().IsAppDurEnabled());
}

void TMainData::Do(KeyAction action) {
  TExam* exam = Session();
  // Made for every key, though only the refresh and the two toggles use it.
  const std::string refresh = ServerUrl() + "navigate?command=do_refresh&junk=" + MakeCacheBuster();
  switch (action) {
    case KeyAction::RefreshBlock:
      NavigateTo(refresh);
      break;
    case KeyAction::QuitOrientation:
      OrientationHalt();
    case KeyAction::CopyItemId: {
      std::string id;
      if (exam) {
        ExamGuard hold(exam->Lock());
        if (TBasicItem* item = exam->CurrentItem()) id = item->id();
      }
      // Set after the lock is released; -1 means the text is NUL-terminated, and an empty id
      // leaves the clipboard unchanged.
      if (!id.empty()) gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), id.c_str(), -1);
      break;
    }
    case KeyAction::ShowAnswer:
      if (exam) exam->ShowAnswer();
      browser_.RunScript(kGetItemContent);
      break;
    case KeyAction::ToggleShowAnswer:
      // XOR with 128 flips that single bit, so two presses restore the old bits; the refresh shows
      // the result.
      if (exam) exam->SetFeatureBits(exam->FeatureBits() ^ 128);
      NavigateTo(refresh);
      break;
    case KeyAction::ToggleQcMode:
      if (exam) exam->ToggleQualityControl();
      NavigateTo(refresh);
      break;
    case KeyAction::SaveScreen: {
      if (!exam) break;
      const ICaptureSession::Screen screen = ExamCaptureSession(*exam)->CurrentScreen();
      // Nothing is saved when the current screen is not valid.
      if (screen.valid) capture_->CaptureScreen(CaptureName(parts_.captureFolder, screen.displayIndex, screen.refid, screen.id));
      break;
    }
    case KeyAction::PrintScreen:
      capture_->CaptureScreen("");
      break;
    case KeyAction::SaveAllScreens:
    case KeyAction::PrintAllScreens:
      if (!exam) break;
      // Save passes the capture folder, print an empty string; false means the capture declined
      // the run.
      if (!capture_->CaptureAllMedleys(action == KeyAction::SaveAllScreens ? parts_.captureFolder : std::string(),
                                       ExamCaptureSession(*exam)))
        std::fprintf(stderr, "ZUL: the screens of the block are still being captured\n");
      break;
  }
}

bool TMainData::CaptureFolderExists() {
  struct stat st{};
  // False for an empty folder without calling stat; otherwise it must exist and be a directory.
  return !parts_.captureFolder.empty() && ::stat(parts_.captureFolder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool TMainData::Confirm(const std::string& question) {
  // "%s" keeps percent signs in the question from being read as format directives.
  GtkWidget* box = gtk_message_dialog_new(GTK_WINDOW(browser_.Window()), GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION,
                                          GTK_BUTTONS_YES_NO, "%s", question.c_str());
  const bool yes = gtk_dialog_run(GTK_DIALOG(box)) == GTK_RESPONSE_YES;
  gtk_widget_destroy(box);
  return yes;
}

void TMainData::Message(const std::string& text) { parts_.showMessage(text); }

bool TMainData::RunProctorDialog() {
  // Returns false when there is no form or the code was not accepted.
  if (!proctorForm_ || !proctorForm_->Execute()) return false;
  ProctorShutdown();
  return true;
}

// The proctor's code was accepted: the exam ends, and the program ends as after any end of the
// message loop (the desktop is given back there).
void TMainData::ProctorShutdown() {
  if (TExam* exam = Session()) {
    // Tool windows close and hosted applications are asked to shut down before the browser stops
    // and the record is logged.
    commandHost_->CloseToolWindows();
    ShutdownHostedApps(true);
    browser_.Stop();
    if (!exam->LogRecord(ProctorShutdownRecord(exam->GetPositionAttributes())))
      std::fprintf(stderr, "ZUL: the ProctorShutdown record could not be written\n");
  } else {
    browser_.Stop();
  }
  // Hidden before termination; a null window is skipped.
  if (GtkWidget* window = browser_.Window()) gtk_widget_hide(window);
  TerminateApplication();
}

}  // namespace zul
