#include "AboutDlg.h"

#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <ctime>

// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

#include "LogoJpeg.h"

namespace zul {

namespace {

// libjpeg reports fatal errors through error_exit, which must not return: jump back out.
struct JpegError {
  jpeg_error_mgr base;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

void JpegErrorExit(j_common_ptr cinfo) {
  auto* e = reinterpret_cast<JpegError*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, e->message);
  std::longjmp(e->jump, 1);
}

void JpegQuiet(j_common_ptr, int) {}

GtkWidget* LeftLabel(const char* text) {
  GtkWidget* l = gtk_label_new(text);
  gtk_label_set_xalign(GTK_LABEL(l), 0.0f);
  return l;
}

}  // namespace

bool DecodeJpeg(const uint8_t* data, size_t size, RgbImage* image, std::string* error) {
  jpeg_decompress_struct cinfo{};
  JpegError err{};
  cinfo.err = jpeg_std_error(&err.base);
  err.base.error_exit = &JpegErrorExit;
  err.base.emit_message = &JpegQuiet;
  // Only plain data lives between setjmp and longjmp; the output is filled row by row.
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    if (error) *error = err.message;
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
  jpeg_read_header(&cinfo, TRUE);
  cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&cinfo);
  image->width = static_cast<int>(cinfo.output_width);
  image->height = static_cast<int>(cinfo.output_height);
  const size_t stride = static_cast<size_t>(image->width) * 3;
  image->pixels.assign(stride * static_cast<size_t>(image->height), 0);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = image->pixels.data() + stride * cinfo.output_scanline;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

TAboutForm::TAboutForm() {
  dialog_ = gtk_dialog_new();
  gtk_window_set_title(GTK_WINDOW(dialog_), "About");
  gtk_window_set_default_size(GTK_WINDOW(dialog_), 485, 263);
  gtk_window_set_resizable(GTK_WINDOW(dialog_), FALSE);
  gtk_window_set_deletable(GTK_WINDOW(dialog_), FALSE);
  gtk_window_set_position(GTK_WINDOW(dialog_), GTK_WIN_POS_CENTER);
  gtk_widget_set_name(dialog_, "AboutForm");
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css,
                                  "#AboutForm, #AboutForm box { background-color: white; }"
                                  "#AboutForm label { color: black; font-family: Tahoma, sans-serif; font-size: 15px; }"
                                  "#AboutForm label.bold { font-weight: bold; }",
                                  -1, nullptr);
  gtk_style_context_add_provider_for_screen(gtk_widget_get_screen(dialog_), GTK_STYLE_PROVIDER(css),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);

  GtkWidget* content = gtk_dialog_get_content_area(GTK_DIALOG(dialog_));
  gtk_container_set_border_width(GTK_CONTAINER(content), 12);
  gtk_box_set_spacing(GTK_BOX(content), 6);

  RgbImage logo;
  std::string error;
  if (DecodeJpeg(kLogoJpeg, kLogoJpegSize, &logo, &error)) {
    // The pixbuf shares the vector's bytes; the picture keeps its own copy.
    GdkPixbuf* shared = gdk_pixbuf_new_from_data(logo.pixels.data(), GDK_COLORSPACE_RGB, FALSE, 8, logo.width,
                                                 logo.height, logo.width * 3, nullptr, nullptr);
    GdkPixbuf* copy = gdk_pixbuf_copy(shared);
    g_object_unref(shared);
    GtkWidget* picture = gtk_image_new_from_pixbuf(copy);
    g_object_unref(copy);
    gtk_widget_set_size_request(picture, 332, 90);
    gtk_box_pack_start(GTK_BOX(content), picture, FALSE, FALSE, 0);
  } else {
    std::fprintf(stderr, "VexaV2Orient: the logo picture cannot be decoded: %s\n", error.c_str());
  }

  GtkWidget* notice = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
  gtk_box_pack_start(GTK_BOX(notice), LeftLabel("ZUL orientation launcher. Copyright"), FALSE, FALSE, 0);
  yearLabel_ = LeftLabel("");
  gtk_box_pack_start(GTK_BOX(notice), yearLabel_, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(content), notice, FALSE, FALSE, 0);

  GtkWidget* grid = gtk_grid_new();
  gtk_grid_set_column_spacing(GTK_GRID(grid), 8);
  GtkWidget* buildTitle = LeftLabel("Build:");
  gtk_style_context_add_class(gtk_widget_get_style_context(buildTitle), "bold");
  buildLabel_ = LeftLabel("<>");
  build2Label_ = LeftLabel("<>");
  gtk_grid_attach(GTK_GRID(grid), buildTitle, 0, 0, 1, 1);
  gtk_grid_attach(GTK_GRID(grid), buildLabel_, 1, 0, 1, 1);
  gtk_grid_attach(GTK_GRID(grid), build2Label_, 1, 1, 1, 1);
  gtk_box_pack_start(GTK_BOX(content), grid, FALSE, FALSE, 0);

  gtk_dialog_add_button(GTK_DIALOG(dialog_), "_Ok", GTK_RESPONSE_OK);
  gtk_widget_show_all(content);
}

TAboutForm::~TAboutForm() {
  if (dialog_) gtk_widget_destroy(dialog_);
}

void TAboutForm::SetBuild(const std::string& build, const std::string& build2) {
  gtk_label_set_text(GTK_LABEL(buildLabel_), build.c_str());
  gtk_label_set_text(GTK_LABEL(build2Label_), build2.c_str());
}

void TAboutForm::ShowModal(GtkWindow* parent) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  gtk_label_set_text(GTK_LABEL(yearLabel_), std::to_string(local.tm_year + 1900).c_str());
  gtk_window_set_transient_for(GTK_WINDOW(dialog_), parent);
  gtk_window_set_modal(GTK_WINDOW(dialog_), TRUE);
  gtk_dialog_run(GTK_DIALOG(dialog_));
  gtk_widget_hide(dialog_);
}

}  // namespace zul
