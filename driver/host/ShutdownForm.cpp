#include "ShutdownForm.h"

#include <gtk/gtk.h>

#include "Settings.h"

namespace zul {

TProctorShutdownForm::TProctorShutdownForm(std::string codeHash, GtkWidget* parent) : codeHash_(std::move(codeHash)) {
  dialog_ = gtk_dialog_new_with_buttons("Proctor Shutdown", parent ? GTK_WINDOW(parent) : nullptr, GTK_DIALOG_MODAL,
                                        "Ok", GTK_RESPONSE_OK, "Cancel", GTK_RESPONSE_CANCEL, nullptr);
  GtkWindow* w = GTK_WINDOW(dialog_);
  gtk_window_set_default_size(w, 339, 121);
  gtk_window_set_keep_above(w, TRUE);
  gtk_window_set_position(w, GTK_WIN_POS_CENTER);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog_), GTK_RESPONSE_OK);
  // Closing the window hides it: the dialog is kept for the next attempt.
  g_signal_connect(dialog_, "delete-event", G_CALLBACK(gtk_widget_hide_on_delete), nullptr);

  GtkWidget* area = gtk_dialog_get_content_area(GTK_DIALOG(dialog_));
  gtk_container_set_border_width(GTK_CONTAINER(area), 8);
  gtk_box_set_spacing(GTK_BOX(area), 8);
  GtkWidget* label = gtk_label_new("Enter the password to shut down");
  gtk_widget_set_halign(label, GTK_ALIGN_START);
  edit_ = gtk_entry_new();
  gtk_widget_set_name(edit_, "PWEdit");
  gtk_entry_set_visibility(GTK_ENTRY(edit_), FALSE);
  gtk_entry_set_invisible_char(GTK_ENTRY(edit_), '*');
  gtk_entry_set_input_purpose(GTK_ENTRY(edit_), GTK_INPUT_PURPOSE_PASSWORD);
  gtk_entry_set_activates_default(GTK_ENTRY(edit_), TRUE);
  gtk_box_pack_start(GTK_BOX(area), label, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(area), edit_, FALSE, FALSE, 0);
  gtk_widget_show_all(area);
}

TProctorShutdownForm::~TProctorShutdownForm() {
  if (dialog_) gtk_widget_destroy(dialog_);
}

bool TProctorShutdownForm::Execute() {
  // FormShow: every attempt starts with an empty edit that has the focus.
  gtk_entry_set_text(GTK_ENTRY(edit_), "");
  gtk_widget_grab_focus(edit_);
  showing_ = true;
  const int response = gtk_dialog_run(GTK_DIALOG(dialog_));
  showing_ = false;
  gtk_widget_hide(dialog_);
  bool accepted = false;
  if (response == GTK_RESPONSE_OK) accepted = VerifyProctorCode(gtk_entry_get_text(GTK_ENTRY(edit_)), codeHash_);
  gtk_entry_set_text(GTK_ENTRY(edit_), "");  // the typed code does not stay in the window
  return accepted;
}

std::string ProctorShutdownRecord(const std::string& positionAttributes) {
  return "<ProctorShutdown" + positionAttributes + "/>";
}

}  // namespace zul
