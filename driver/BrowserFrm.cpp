#include "BrowserFrm.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace zul {
namespace {

struct Navigation {
  WebKitWebView* browser;
  std::string url;
};

gboolean RunNavigation(gpointer data) {
  auto* n = static_cast<Navigation*>(data);
  webkit_web_view_load_uri(n->browser, n->url.c_str());
  return G_SOURCE_REMOVE;
}

void FreeNavigation(gpointer data) {
  auto* n = static_cast<Navigation*>(data);
  g_object_unref(n->browser);
  delete n;
}

}  // namespace

TBrowserForm::TBrowserForm() : mainThread_(std::this_thread::get_id()) {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), "-");
  gtk_window_set_decorated(GTK_WINDOW(window_), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(window_), 874, 820);
  gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
  browser_ = WEBKIT_WEB_VIEW(webkit_web_view_new());
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(browser_));
  g_object_ref(browser_);  // outlives the window for navigations still queued
  g_signal_connect_swapped(window_, "destroy", G_CALLBACK(+[](TBrowserForm* self) { OnDestroyed(self); }), this);
  g_signal_connect(window_, "key-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventKey* key, gpointer self) -> gboolean {
                     auto* form = static_cast<TBrowserForm*>(self);
                     return form->keyFilter_ && form->keyFilter_(key->keyval, key->state);
                   }),
                   this);
  g_signal_connect(browser_, "load-failed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer self) {
                     OnLoadFailed(static_cast<TBrowserForm*>(self), uri, error ? error->message : "");
                     return FALSE;
                   }),
                   this);
}

TBrowserForm::~TBrowserForm() {
  if (window_) {
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_widget_destroy(window_);
  }
  g_signal_handlers_disconnect_by_data(browser_, this);
  g_object_unref(browser_);
}

void TBrowserForm::Show() {
  gtk_widget_show_all(window_);
  gtk_window_fullscreen(GTK_WINDOW(window_));
  ForceForeground();
}

void TBrowserForm::NavigateTo(const std::string& url) {
  g_object_ref(browser_);
  auto* navigation = new Navigation{browser_, url};
  if (std::this_thread::get_id() == mainThread_) {
    RunNavigation(navigation);
    FreeNavigation(navigation);
    return;
  }
  // Queued for the main loop. (g_main_context_invoke would run it right here whenever the main
  // thread is between loop runs, and WebKit must never be called from this thread.)
  g_idle_add_full(G_PRIORITY_DEFAULT, RunNavigation, navigation, FreeNavigation);
}

void TBrowserForm::SetCaption(const std::string& caption) {
  gtk_window_set_title(GTK_WINDOW(window_), caption.c_str());
  g_set_application_name(caption.c_str());
}

bool TBrowserForm::ForceForeground() {
  if (!window_) return false;
  GtkWindow* w = GTK_WINDOW(window_);
  gtk_window_deiconify(w);
  if (gtk_window_is_active(w)) return true;
  gtk_window_present_with_time(w, GDK_CURRENT_TIME);
  if (GdkWindow* gw = gtk_widget_get_window(window_)) {
    gdk_window_raise(gw);
    gdk_window_focus(gw, GDK_CURRENT_TIME);
  }
  gtk_widget_grab_focus(GTK_WIDGET(browser_));
  return gtk_window_is_active(w);
}

void TBrowserForm::SetNavigationErrorReporting(bool on) {
  std::lock_guard<std::mutex> g(mu_);
  reportNavigationErrors_ = on;
}

void TBrowserForm::SetNavigationErrorHandler(NavigationErrorHandler handler) {
  std::lock_guard<std::mutex> g(mu_);
  navigationErrorHandler_ = std::move(handler);
}

void TBrowserForm::SetOnClosed(std::function<void()> onClosed) {
  std::lock_guard<std::mutex> g(mu_);
  onClosed_ = std::move(onClosed);
}

void TBrowserForm::SetKeyFilter(std::function<bool(unsigned, unsigned)> filter) { keyFilter_ = std::move(filter); }

std::string TBrowserForm::CurrentURL() const {
  const char* uri = webkit_web_view_get_uri(browser_);
  return uri ? uri : "";
}

void TBrowserForm::OnLoadFailed(TBrowserForm* self, const char* uri, const char* status) {
  NavigationErrorHandler handler;
  {
    std::lock_guard<std::mutex> g(self->mu_);
    if (!self->reportNavigationErrors_) return;
    handler = self->navigationErrorHandler_;
  }
  if (handler) handler(uri ? uri : "", status ? status : "");
}

void TBrowserForm::OnDestroyed(TBrowserForm* self) {
  self->window_ = nullptr;
  std::function<void()> onClosed;
  {
    std::lock_guard<std::mutex> g(self->mu_);
    onClosed = std::move(self->onClosed_);
  }
  if (onClosed) onClosed();
}

}  // namespace zul
