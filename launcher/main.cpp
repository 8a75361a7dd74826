// VexaV2Orient: the orientation launcher. Creates the data module (callback server), the main
// window (exam list) and the About box, in this order, and runs the main loop until the main
// window closes.
#include <gtk/gtk.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>

#include "AboutDlg.h"
#include "MainDM.h"
#include "MainFrm.h"
#include "Settings.h"

namespace {

constexpr const char* kLoadFailed = "I/O error - shutting down";
// A launcher that could not load its exam list has failed, whatever the message box said.
constexpr int kExitFailed = 1;

}  // namespace

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "VexaV2Orient: cannot open the display\n");
    return kExitFailed;
  }

  std::string error;
  std::optional<zul::Settings> settings = zul::Settings::Load(&error);
  if (!settings) {
    std::fprintf(stderr, "VexaV2Orient: the settings file cannot be used: %s\n", error.c_str());
    settings.emplace();
  }

  std::unique_ptr<zul::TMainDataModule> data;
  try {
    data = std::make_unique<zul::TMainDataModule>();
  } catch (const std::exception& e) {
    zul::ShowMessage("The callback server cannot be started", e.what());
    return kExitFailed;
  }
  data->SetSettingsFile(settings->Path());

  std::unique_ptr<zul::TMainForm> form;
  try {
    form = std::make_unique<zul::TMainForm>(*data, settings->PoolAccessKey());
  } catch (const std::exception& e) {
    zul::ShowMessage(kLoadFailed, e.what());
    return kExitFailed;
  }
  zul::TAboutForm about;
  form->SetAboutForm(&about);
  form->Show();
  gtk_main();
  return 0;
}
