#pragma once
// The driver's keys as the browser's event filter asks for them: the key state, the actions of the
// keys (refresh, orientation quit, item id, answers, quality control, screen capture), the
// questions and messages they show, and the proctor dialog with the shutdown it allows. Main
// thread.
#include <functional>
#include <memory>
#include <string>

#include "BrowserFrm.h"

namespace zul {

class TContentManager;
class TDriverState;
class TNavigator;
class TProctorShutdownForm;
class TProgramEnds;
class TRunningExam;
class TScreenCapture;
struct StartupOptions;

class TKeyHost final : public IBrowserEventHost {
 public:
  struct Parts {
    TBrowserForm& browser;
    TContentManager& content;
    const TDriverState& state;
    TNavigator& navigator;
    const TRunningExam& exam;
    TProgramEnds& ends;
    const StartupOptions& options;
    std::function<std::string()> serverUrl;               // the command server's "http://host:port/"
    std::string captureFolder;                            // where the viewer keys save screens
    std::function<void(const std::string&)> showMessage;  // a message to the user
  };
  explicit TKeyHost(Parts parts);
  ~TKeyHost() override;
  TKeyHost(const TKeyHost&) = delete;
  TKeyHost& operator=(const TKeyHost&) = delete;

  // The proctor dialog, created after the data module.
  void SetProctorForm(TProctorShutdownForm* form) { proctorForm_ = form; }
  // The screen capture of the viewer keys.
  TScreenCapture& ScreenCapture() { return *capture_; }

  // IBrowserEventHost
  void FillKeyState(KeyState& state) override;
  bool AppTimersRunning() override;
  void Do(KeyAction action) override;
  bool CaptureFolderExists() override;
  std::string CaptureFolder() override { return p_.captureFolder; }
  bool Confirm(const std::string& question) override;
  void Message(const std::string& text) override;
  bool RunProctorDialog() override;

 private:
  // The proctor's code was accepted.
  void ProctorShutdown();

  Parts p_;
  TProctorShutdownForm* proctorForm_ = nullptr;
  std::unique_ptr<TScreenCapture> capture_;
};

}  // namespace zul
