#pragma once
// The About box: the logo, the current year, the driver's file version and the content's version.
#include <gtk/gtk.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zul {

// A decoded picture: 8-bit RGB rows, no padding.
struct RgbImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;
};

// Decodes JPEG bytes with libjpeg; false (and *error) when they are not a usable JPEG.
bool DecodeJpeg(const uint8_t* data, size_t size, RgbImage* image, std::string* error);

class TAboutForm {
 public:
  TAboutForm();
  ~TAboutForm();
  TAboutForm(const TAboutForm&) = delete;
  TAboutForm& operator=(const TAboutForm&) = delete;

  // The two build lines: the driver's version and the content's version text.
  void SetBuild(const std::string& build, const std::string& build2);
  // FormShow (the current year), then the box, modally, until "Ok".
  void ShowModal(GtkWindow* parent);

 private:
  GtkWidget* dialog_ = nullptr;
  GtkWidget* yearLabel_ = nullptr;
  GtkWidget* buildLabel_ = nullptr;
  GtkWidget* build2Label_ = nullptr;
};

}  // namespace zul
