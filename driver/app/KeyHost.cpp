/*
 * Answers the browser's key filter through the IBrowserEventHost calls. It reports which keys
 * apply, carries out each key action, shows questions and messages, and runs the proctor dialog.
 * Each call that needs the exam looks up the session afresh from p_.exam and handles a null
 * session, so keys work before an exam is built and after it ends. The exam's current block and
 * item are read under the exam lock, held only for the read. Screen captures go through one owned
 * TScreenCapture whose messages are routed to the showMessage callback in p_.
 */
#include "KeyHost.h"

#include <gtk/gtk.h>
#include <sys/stat.h>

#include <cstdio>

#include "ContentMgr.h"
#include "DriverState.h"
#include "Exam.h"
#include "Navigator.h"
#include "ParamCheck.h"
#include "Program.h"
#include "ProgramEnds.h"
#include "RunningExam.h"
#include "SaveScrnThread.h"
#include "ShutdownForm.h"

namespace zul {
namespace {

constexpr const char* kGetItemContent = "KELM.exam.Navigator.getItemContent()";

}  // namespace

// capture_ is declared after p_, so p_.browser is already set when the capture is built, and its
// messages reach p_.showMessage through Message.
TKeyHost::TKeyHost(Parts parts)
    : p_(std::move(parts)),
      capture_(std::make_unique<TScreenCapture>(p_.browser, [this](const std::string& text) { Message(text); })) {}

// Defined here, where TScreenCapture is a complete type, because unique_ptr must see the full type
// to delete it.
TKeyHost::~TKeyHost() = default;

void TKeyHost::FillKeyState(KeyState& s) {
  TExam* exam = p_.exam.Session();
  s.localFiles = p_.content.LocalFiles();
  s.hasExam = exam != nullptr;
  if (exam) {
    // Held briefly by every writer, never while it waits for this thread.
    ExamGuard hold(exam->Lock());
    s.hasCurrentBlock = exam->CurrentBlock() != nullptr;
  }
  // Without a session the run mode comes from the start-up options.
  s.runMode = exam ? exam->RunMode() : static_cast<uint8_t>(p_.options.runMode);
  s.appTimerRunning = exam && exam->Timers().IsAppEnabled();
  s.proctorDialogShowing = proctorForm_ && proctorForm_->Showing();
}

bool TKeyHost::AppTimersRunning() {
  TExam* exam = p_.exam.Session();
  return exam && (exam->Timers().IsAppEnabled() || exam->Timers().IsAppDurEnabled());
}

void TKeyHost::Do(KeyAction action) {
  TExam* exam = p_.exam.Session();
  // Built for every action, though only the refresh and the two toggles navigate to it.
  const std::string refresh = p_.serverUrl() + "navigate?command=do_refresh&junk=" + p_.state.MakeCacheBuster();
  switch (action) {
    case KeyAction::RefreshBlock:
      p_.navigator.NavigateTo(refresh);
      break;
    case KeyAction::QuitOrientation:
      p_.ends.OrientationHalt();
    case KeyAction::CopyItemId: {
      std::string id;
      if (exam) {
        ExamGuard hold(exam->Lock());
        if (TBasicItem* item = exam->CurrentItem()) id = item->id();
      }
      // The id is copied after the lock is released; -1 tells GTK the text is NUL-terminated, and
      // an empty id leaves the clipboard unchanged.
      if (!id.empty()) gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), id.c_str(), -1);
      break;
    }
    case KeyAction::ShowAnswer:
      if (exam) exam->Items().ShowAnswer();
      p_.browser.RunScript(kGetItemContent);
      break;
    case KeyAction::ToggleShowAnswer:
      // XOR with 128 flips that one bit and keeps the others, so pressing the key twice restores
      // the old bits; the refresh shows the change.
      if (exam) exam->SetFeatureBits(exam->FeatureBits() ^ 128);
      p_.navigator.NavigateTo(refresh);
      break;
    case KeyAction::ToggleQcMode:
      if (exam) exam->ToggleQualityControl();
      p_.navigator.NavigateTo(refresh);
      break;
    case KeyAction::SaveScreen: {
      if (!exam) break;
      const ICaptureSession::Screen screen = ExamCaptureSession(*exam)->CurrentScreen();
      // The file name is built from the capture folder, display index, refid and id; an invalid
      // current screen saves nothing.
      if (screen.valid) capture_->CaptureScreen(CaptureName(p_.captureFolder, screen.displayIndex, screen.refid, screen.id));
      break;
    }
    case KeyAction::PrintScreen:
      capture_->CaptureScreen("");
      break;
    case KeyAction::SaveAllScreens:
    case KeyAction::PrintAllScreens:
      if (!exam) break;
      // Save passes the capture folder and print passes an empty one; a false result means the
      // capture refused the run, which is only logged.
      if (!capture_->CaptureAllMedleys(action == KeyAction::SaveAllScreens ? p_.captureFolder : std::string(),
                                       ExamCaptureSession(*exam)))
        std::fprintf(stderr, "ZUL: the screens of the block are still being captured\n");
      break;
  }
}

bool TKeyHost::CaptureFolderExists() {
  struct stat st{};
  // An empty folder gives false before any stat call; otherwise the path must exist and be a
  // directory.
  return !p_.captureFolder.empty() && ::stat(p_.captureFolder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool TKeyHost::Confirm(const std::string& question) {
  // The question goes through "%s" so any percent sign in it is shown as text, not read as a
  // format.
  GtkWidget* box = gtk_message_dialog_new(GTK_WINDOW(p_.browser.Window()), GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION,
                                          GTK_BUTTONS_YES_NO, "%s", question.c_str());
  // gtk_dialog_run blocks until the dialog is answered or closed; any answer but Yes counts as no.
  const bool yes = gtk_dialog_run(GTK_DIALOG(box)) == GTK_RESPONSE_YES;
  gtk_widget_destroy(box);
  return yes;
}

void TKeyHost::Message(const std::string& text) { p_.showMessage(text); }

bool TKeyHost::RunProctorDialog() {
  // False when no form was set or the dialog was not accepted; only acceptance leads to the
  // shutdown.
  if (!proctorForm_ || !proctorForm_->Execute()) return false;
  ProctorShutdown();
  return true;
}

// The exam ends, and the program ends as after any end of the message loop (the desktop is given
// back there).
void TKeyHost::ProctorShutdown() {
  if (TExam* exam = p_.exam.Session()) {
    exam->Apps().CloseToolWindows();
    // Hosted applications are shut down, with asking on, before the browser stops and the shutdown
    // record is written.
    exam->Apps().ShutdownHostedApps(true);
    p_.browser.Stop();
    if (!exam->LogRecord(ProctorShutdownRecord(exam->GetPositionAttributes())))
      std::fprintf(stderr, "ZUL: the ProctorShutdown record could not be written\n");
  } else {
    p_.browser.Stop();
  }
  if (GtkWidget* window = p_.browser.Window()) gtk_widget_hide(window);
  TerminateApplication();
}

}  // namespace zul
