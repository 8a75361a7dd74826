#pragma once
// The proctor shutdown dialog: a proctor ends a running exam with the access code. Only the
// code's salted hash is known here (from the settings file); the typed text is checked against
// it and is never kept, logged or shown.
#include <string>

typedef struct _GtkWidget GtkWidget;

namespace zul {

class TProctorShutdownForm {
 public:
  // codeHash: the settings file's ProctorCodeHash (empty or malformed: no code is accepted).
  // parent: the window the dialog stays above (may be null). Main thread.
  TProctorShutdownForm(std::string codeHash, GtkWidget* parent);
  ~TProctorShutdownForm();
  TProctorShutdownForm(const TProctorShutdownForm&) = delete;
  TProctorShutdownForm& operator=(const TProctorShutdownForm&) = delete;

  // Shows the dialog modally, its edit empty and focused; true when it was closed with "Ok" and
  // the typed code (in any letter case) is the access code. Main thread.
  bool Execute();
  bool Showing() const { return showing_; }
  GtkWidget* Dialog() const { return dialog_; }

 private:
  std::string codeHash_;
  GtkWidget* dialog_ = nullptr;
  GtkWidget* edit_ = nullptr;  // PWEdit
  bool showing_ = false;
};

// The record the proctor shutdown writes: "<ProctorShutdown" + position attributes + "/>".
std::string ProctorShutdownRecord(const std::string& positionAttributes);

}  // namespace zul
