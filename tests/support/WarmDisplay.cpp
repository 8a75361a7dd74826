// Run once before the tests that need a display: shows one small page in WebKitGTK, so that the
// font caches are built and the engine's programs and libraries have been loaded from disk before
// any test starts its clock. A freshly installed machine spends many seconds here.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "no display\n");
    return 1;
  }
  int result = 1;
  GtkWidget* window = gtk_offscreen_window_new();
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     if (event != WEBKIT_LOAD_FINISHED) return;
                     *static_cast<int*>(data) = 0;
                     gtk_main_quit();
                   }),
                   &result);
  gtk_widget_show_all(window);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<p style=\"font-family:serif\">Warm <b>up</b> <i>fonts</i></p>",
                            nullptr);
  gtk_main();
  gtk_widget_destroy(window);
  if (result != 0) std::fprintf(stderr, "the page did not load\n");
  return result;
}
