#include "BrowserFrm.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

#include "Clock.h"
#include "XmlText.h"

namespace zul {

std::string BrowserEngineVersion() {
  return std::to_string(webkit_get_major_version()) + "." + std::to_string(webkit_get_minor_version()) + "." +
         std::to_string(webkit_get_micro_version());
}

// Each page reports the mouse moving over it (the idle sink of the document); the host decides
// how often that counts. Installed at the start of every top-level document.
const char* const kPageEventScript =
    "document.addEventListener('mouseover', function () {"
    "  window.webkit.messageHandlers.zulHost.postMessage('idle');"
    "}, true);";

// Each key press that reaches a document, for the input gate (see InputGate.h). Installed at
// the start of every document, in every frame, ahead of the page's own listeners.
// The mark lets the probe tell a frame that reports from one that does not.
const char* const kPageKeyScript =
    "window.addEventListener('keydown', function (e) {"
    "  if (e.isTrusted) window.webkit.messageHandlers.zulHost.postMessage('key');"
    "}, true);"
    "Object.defineProperty(window, '__zulKeyReport', {value: true});";

// The input gate's probe: whether the frame with the focus reports keys. Followed through the
// frames of the page's own origin; a frame of another origin cannot be looked into, and has the
// report as every frame has.
const char* const kKeyProbeScript =
    "(function () {"
    "  var w = window;"
    "  for (;;) {"
    "    var a;"
    "    try { a = w.document.activeElement; } catch (e) { return 'listening'; }"
    "    if (!a || (a.tagName !== 'IFRAME' && a.tagName !== 'FRAME') || !a.contentWindow) break;"
    "    w = a.contentWindow;"
    "  }"
    "  try { return w.__zulKeyReport === true ? 'listening' : 'deaf'; } catch (e) { return 'listening'; }"
    "})()";

// Playback: the reviewer's clicks never reach the page; the host moves the pointer away. Only the
// playback page's own controls (marked data-playback-control) take them. The page learns that it
// is replayed from zulPlayback.
const char* const kPlaybackMouseBlockScript =
    "window.zulPlayback = true;"
    "['mousedown', 'mouseup', 'click', 'dblclick', 'contextmenu'].forEach(function (type) {"
    "  document.addEventListener(type, function (e) {"
    "    var t = e.target;"
    "    if (t && t.closest && t.closest('[data-playback-control]')) return;"
    "    e.preventDefault(); e.stopImmediatePropagation();"
    "    if (type === 'mousedown') window.webkit.messageHandlers.zulHost.postMessage('mousedown');"
    "  }, true);"
    "});";

namespace {

// Work handed to the main thread for the form. The form outlives the main loop, and the queued
// work keeps the web view alive.
struct FormCall {
  TBrowserForm* form;
  WebKitWebView* browser;
  std::string text;
};

void FreeFormCall(gpointer data) {
  auto* call = static_cast<FormCall*>(data);
  g_object_unref(call->browser);
  delete call;
}

// Runs at once on the main thread; from any other thread it is queued to the main loop.
// (g_main_context_invoke would run it right there whenever the main thread is between loop runs,
// and WebKit must never be called from another thread.)
void Invoke(bool onMainThread, TBrowserForm* form, WebKitWebView* browser, std::string text, GSourceFunc fn) {
  g_object_ref(browser);
  auto* call = new FormCall{form, browser, std::move(text)};
  if (onMainThread) {
    fn(call);
    FreeFormCall(call);
    return;
  }
  g_idle_add_full(G_PRIORITY_DEFAULT, fn, call, FreeFormCall);
}

gboolean RunNavigation(gpointer data) {
  auto* call = static_cast<FormCall*>(data);
  // The form keeps the view until its input gate, and the work held there, has gone.
  call->form->AfterKeys([browser = call->browser, url = call->text] { webkit_web_view_load_uri(browser, url.c_str()); });
  return G_SOURCE_REMOVE;
}

gboolean RunStop(gpointer data) {
  webkit_web_view_stop_loading(static_cast<FormCall*>(data)->browser);
  return G_SOURCE_REMOVE;
}

gboolean RunPrint(gpointer data) {
  auto* call = static_cast<FormCall*>(data);
  WebKitPrintOperation* op = webkit_print_operation_new(call->browser);
  // What is printed, for the operator: the caller's name for the page and the page's title.
  std::string what = call->text.empty() ? "the shown page" : call->text;
  if (const gchar* title = webkit_web_view_get_title(call->browser); title && *title)
    what += " (\"" + LogText(title) + "\")";  // the page's own text: no line of its own on stderr
  g_signal_connect_data(op, "failed", G_CALLBACK(+[](WebKitPrintOperation*, GError* error, gpointer page) {
                          std::fprintf(stderr,
                                       "ZUL: printing failed: %s: %s. The exam is not affected: its results are in "
                                       "the outcome log (README: \"Centres without a printer\")\n",
                                       static_cast<const char*>(page), error ? error->message : "no reason given");
                        }),
                        g_strdup(what.c_str()), +[](gpointer page, GClosure*) { g_free(page); }, GConnectFlags(0));
  g_signal_connect(op, "finished", G_CALLBACK(+[](WebKitPrintOperation* o, gpointer) { g_object_unref(o); }),
                   nullptr);
  webkit_print_operation_print(op);  // the current settings, no dialog
  return G_SOURCE_REMOVE;
}

gboolean RunStartSurvey(gpointer data) {
  static_cast<FormCall*>(data)->form->StartSurveyMessage();
  return G_SOURCE_REMOVE;
}

struct ScriptCall {
  TBrowserForm* form;
  std::string script;
};

void OnScriptDone(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<ScriptCall> call(static_cast<ScriptCall*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value) g_object_unref(value);
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
    g_error_free(error);  // the form is gone
    return;
  }
  if (error) {
    call->form->ScriptFailed(call->script, error->message);
    g_error_free(error);
  }
}

void OnLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* form = static_cast<TBrowserForm*>(data);
  switch (event) {
    case WEBKIT_LOAD_STARTED: form->DocumentStarted(); break;
    case WEBKIT_LOAD_COMMITTED: form->DocumentCommitted(); break;
    case WEBKIT_LOAD_FINISHED: form->DocumentComplete(); break;
    default: break;
  }
}

gboolean OnLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
  // A load replaced by another one, or turned into a download, is no navigation error.
  if (error && ((error->domain == WEBKIT_NETWORK_ERROR && error->code == WEBKIT_NETWORK_ERROR_CANCELLED) ||
                (error->domain == WEBKIT_POLICY_ERROR &&
                 error->code == WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE)))
    return FALSE;
  static_cast<TBrowserForm*>(data)->ReportNavigationError(uri ? uri : "", error ? error->message : "");
  return FALSE;
}

void OnPageMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!value || !jsc_value_is_string(value)) return;
  char* text = jsc_value_to_string(value);
  static_cast<TBrowserForm*>(data)->PageMessage(text ? text : "");
  g_free(text);
}

void FilterGdkEvent(GdkEvent* event, gpointer data) { static_cast<TBrowserForm*>(data)->GateEvent(event); }

// A probe of the input gate under way.
struct KeyProbe {
  std::function<void(TInputGate::Answer)> answered;
};

void OnKeyProbeDone(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<KeyProbe> probe(static_cast<KeyProbe*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
    g_error_free(error);  // the form is gone
    return;
  }
  // A page that could not run it has answered all the same: it is alive, and cannot tell.
  bool deaf = false;
  if (value && jsc_value_is_string(value)) {
    char* text = jsc_value_to_string(value);
    deaf = text && std::string(text) == "deaf";
    g_free(text);
  }
  if (value) g_object_unref(value);
  if (error) g_error_free(error);
  probe->answered(deaf ? TInputGate::Answer::kDeaf : TInputGate::Answer::kListening);
}

// The exam window as the X server names it, kept once it is made, and whether it has gone. Main
// thread (every X request of the driver is made there).
Window g_examWindow = None;
GtkWidget* g_examWidget = nullptr;
bool g_examWindowGone = false;

void MarkExamWindowGone() {
  if (g_examWidget) g_examWindowGone = true;
}

// The window is the driver's own to destroy from now on: its requests' errors are the toolkit's.
void ForgetExamWindow(GtkWidget* window) {
  if (window != g_examWidget) return;
  g_examWidget = nullptr;
  g_examWindow = None;
}

}  // namespace

TBrowserForm::TBrowserForm() : mainThread_(std::this_thread::get_id()) {
  scriptsCancel_ = g_cancellable_new();
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), "-");
  gtk_window_set_decorated(GTK_WINDOW(window_), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(window_), 874, 820);
  gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-received::zulHost", G_CALLBACK(OnPageMessage), this);
  webkit_user_content_manager_register_script_message_handler(content, "zulHost");
  WebKitUserScript* events = webkit_user_script_new(kPageEventScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, events);
  webkit_user_script_unref(events);
  WebKitUserScript* keys = webkit_user_script_new(kPageKeyScript, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, keys);
  webkit_user_script_unref(keys);
  // Nothing of the exam is kept on disk by the engine (no HTTP cache, no site data): the pages
  // are the exam's content, which the pool keeps sealed, and every run is served afresh by the
  // command server.
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  browser_ = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  g_object_unref(context);  // the view keeps it
  g_object_unref(content);  // the view keeps it
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(browser_));
  g_object_ref(browser_);  // outlives the window for work still queued

  g_signal_connect_swapped(window_, "destroy", G_CALLBACK(+[](TBrowserForm* self) { OnDestroyed(self); }), this);
  // A window destroyed by another client: the toolkit would destroy the widget and end the loop.
  g_signal_connect(window_, "destroy-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, TBrowserForm* self) -> gboolean {
                     MarkExamWindowGone();
                     if (self->onWindowLost_) self->onWindowLost_("the exam window was destroyed from outside");
                     return FALSE;
                   }),
                   this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, TBrowserForm* self) -> gboolean {
                     return self->onCloseRequest_ && self->onCloseRequest_();
                   }),
                   this);
  g_signal_connect(browser_, "load-changed", G_CALLBACK(OnLoadChanged), this);
  g_signal_connect(browser_, "load-failed", G_CALLBACK(OnLoadFailed), this);
  // The page's process ended (crashed, killed): the keys passed on to it are lost.
  g_signal_connect(browser_, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, TBrowserForm* self) {
                     if (self->inputGate_) self->inputGate_->PageGone();
                   }),
                   this);

  scripts_ = std::make_unique<ScriptRunner>([this](const std::string& script) { ExecScript(script); });
}

TBrowserForm::~TBrowserForm() {
  keyboardHold_.Stop();
  if (eventHost_)
    gdk_event_handler_set(+[](GdkEvent* event, gpointer) { gtk_main_do_event(event); }, nullptr, nullptr);
  inputGate_.reset();
  scripts_.reset();
  if (WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(browser_))
    g_signal_handlers_disconnect_by_data(content, this);
  if (window_) {
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_widget_destroy(window_);
  }
  g_signal_handlers_disconnect_by_data(browser_, this);
  g_cancellable_cancel(scriptsCancel_);
  g_object_unref(browser_);
  g_object_unref(scriptsCancel_);
}

void TBrowserForm::Show() {
  // Maximised over the whole monitor: full screen through the window manager, and placed over
  // the monitor by hand for a display without one.
  GtkWindow* w = GTK_WINDOW(window_);
  if (GdkDisplay* display = gdk_display_get_default()) {
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    if (monitor) {
      GdkRectangle area{};
      gdk_monitor_get_geometry(monitor, &area);
      gtk_window_move(w, area.x, area.y);
      gtk_window_resize(w, area.width, area.height);
    }
  }
  gtk_widget_show_all(window_);
  gtk_window_fullscreen(w);
  ForceForeground();
}

bool TBrowserForm::OnMainThread() const { return std::this_thread::get_id() == mainThread_; }

void TBrowserForm::NavigateTo(const std::string& url) { Invoke(OnMainThread(), this, browser_, url, RunNavigation); }

void TBrowserForm::Stop() { Invoke(OnMainThread(), this, browser_, {}, RunStop); }

void TBrowserForm::PrintPage(const std::string& what) { Invoke(OnMainThread(), this, browser_, what, RunPrint); }

void TBrowserForm::PostStartSurvey() { Invoke(OnMainThread(), this, browser_, {}, RunStartSurvey); }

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

// ---- page scripts ----

void TBrowserForm::RunScript(const std::string& script) { scripts_->Run(script); }

void TBrowserForm::ExecScript(const std::string& script) {
  // The completion is asynchronous: an error of the script is reported from its callback. The
  // script's own value is dropped ("void 0"), since a promise or a DOM node cannot come back.
  AfterKeys([this, script] {
    const std::string code = script + "\n;void 0";
    webkit_web_view_evaluate_javascript(browser_, code.c_str(), static_cast<gssize>(code.size()), nullptr, nullptr,
                                        scriptsCancel_, OnScriptDone, new ScriptCall{this, script});
  });
}

void TBrowserForm::AfterKeys(std::function<void()> work) {
  if (inputGate_) inputGate_->AfterKeys(std::move(work));
  else work();
}

void TBrowserForm::ScriptFailed(const std::string& script, const std::string& message) {
  ScriptErrorHandler handler;
  {
    std::lock_guard<std::mutex> g(mu_);
    handler = scriptErrorHandler_;
  }
  if (handler) handler(script, message);
}

void TBrowserForm::SetOnScriptError(ScriptErrorHandler handler) {
  std::lock_guard<std::mutex> g(mu_);
  scriptErrorHandler_ = std::move(handler);
}

// ---- document events ----

void TBrowserForm::DocumentCommitted() {
  if (inputGate_) inputGate_->NewDocument();
  // WebKit loads an error answer (status 400 and above) as a document; the host reports it as
  // the failed navigation it is.
  WebKitWebResource* resource = webkit_web_view_get_main_resource(browser_);
  WebKitURIResponse* response = resource ? webkit_web_resource_get_response(resource) : nullptr;
  guint status = response ? webkit_uri_response_get_status_code(response) : 0;
  if (status >= 400) {
    const char* uri = webkit_web_view_get_uri(browser_);
    ReportNavigationError(uri ? uri : "", std::to_string(status));
  }
}

void TBrowserForm::ReportNavigationError(const std::string& uri, const std::string& status) {
  NavigationErrorHandler handler;
  {
    std::lock_guard<std::mutex> g(mu_);
    if (!reportNavigationErrors_) return;
    handler = navigationErrorHandler_;
  }
  if (handler) handler(uri, status);
}

void TBrowserForm::PageMessage(const std::string& message) {
  std::function<void()> handler;
  if (message == "idle") {
    if (!documentLoaded_) return;
    const int64_t nowMs = SystemClock().PerformanceCounter() / 1000000;
    if (!idleGate_.Pass(nowMs)) return;
    std::lock_guard<std::mutex> g(mu_);
    handler = onIdleActivity_;
  } else if (message == "key") {
    if (inputGate_) inputGate_->KeyReached();
    return;
  } else if (message == "mousedown") {
    // The candidate's click goes nowhere: the pointer leaves for the screen's corner.
    GdkDisplay* display = gdk_display_get_default();
    GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    if (GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr)
      gdk_device_warp(pointer, gdk_display_get_default_screen(display), 0, 0);
    return;
  }
  if (handler) handler();
}

void TBrowserForm::StartSurveyMessage() {
  std::function<void()> handler;
  {
    std::lock_guard<std::mutex> g(mu_);
    handler = onStartSurvey_;
  }
  if (handler) handler();
}

void TBrowserForm::SetOnIdleActivity(std::function<void()> handler) {
  std::lock_guard<std::mutex> g(mu_);
  onIdleActivity_ = std::move(handler);
}

void TBrowserForm::SetOnStartSurvey(std::function<void()> handler) {
  std::lock_guard<std::mutex> g(mu_);
  onStartSurvey_ = std::move(handler);
}

void TBrowserForm::SetPlaybackMouseBlock(bool on) {
  if (!on) return;
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(browser_);
  WebKitUserScript* block = webkit_user_script_new(kPlaybackMouseBlockScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, block);
  webkit_user_script_unref(block);
}

// ---- the application-wide event filter ----

void TBrowserForm::InstallEventFilter(IBrowserEventHost* host) {
  eventHost_ = host;
  inputGate_ = std::make_unique<TInputGate>(
      window_, GTK_WIDGET(browser_), [this](GdkEvent* event) { return FilterEvent(event); },
      [this](std::function<void(TInputGate::Answer)> answered) {
        webkit_web_view_evaluate_javascript(browser_, kKeyProbeScript, -1, nullptr, nullptr, scriptsCancel_,
                                            OnKeyProbeDone, new KeyProbe{std::move(answered)});
      });
  gdk_event_handler_set(FilterGdkEvent, this, nullptr);
}

// Every event of the application goes through the input gate, which keeps the candidate's keys
// and clicks in their order, and then through the filter.
void TBrowserForm::GateEvent(GdkEvent* event) {
  if (inputGate_) inputGate_->Event(event);
  else if (FilterEvent(event)) gtk_main_do_event(event);
}

bool TBrowserForm::FilterEvent(GdkEvent* event) {
  // What the desktop lock lists reaches nobody, whichever window of the driver has the focus.
  if (event->type == GDK_KEY_PRESS && !lockedKeys_.empty() &&
      IsLockedCombination(lockedKeys_, LockVirtualKeyOf(event->key.keyval), LockModifiersOf(event->key.state)))
    return false;
  if (!eventHost_) return true;
  switch (event->type) {
    case GDK_BUTTON_PRESS:
      return !SwallowShiftClick(event->button.button == 1, (event->button.state & GDK_SHIFT_MASK) != 0,
                                eventHost_->AppTimersRunning(), false);
    case GDK_KEY_PRESS: {
      KeyState state;
      eventHost_->FillKeyState(state);
      state.key = VirtualKeyOf(event->key.keyval);
      state.alt = (event->key.state & GDK_MOD1_MASK) != 0;
      state.ctrl = (event->key.state & GDK_CONTROL_MASK) != 0;
      state.shift = (event->key.state & GDK_SHIFT_MASK) != 0;
      return FilterKey(state, *eventHost_) != KeyOutcome::Swallow;
    }
    default:
      return true;
  }
}

// ---- the rest ----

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

namespace {

std::function<void(const std::string&)> g_onDisplayLost;  // main thread

// Xlib ends the process after this handler returns; the handler given ends it its own way first.
int OnDisplayLost(Display*) {
  if (g_onDisplayLost) g_onDisplayLost("the connection to the display was lost");
  return 0;
}

XErrorHandler g_toolkitErrorHandler = nullptr;

gboolean EndForLostWindow(gpointer) {
  if (g_onDisplayLost) g_onDisplayLost("the exam window was destroyed from outside");
  return G_SOURCE_REMOVE;
}

// The error says that the exam window no longer exists.
bool ExamWindowMissing(const XErrorEvent& error) {
  return (error.error_code == BadWindow || error.error_code == BadDrawable) && g_examWindow != None &&
         error.resourceid == g_examWindow;
}

// Another client may destroy the exam window at any moment, and the requests the toolkit and the
// hold make on it until the notice of its end is read (placing, measuring, raising it, grabbing
// for it) then fail. The toolkit counts such an error as fatal and ends the process without a
// word; here the window's end ends the driver as its loss does, said and recorded, whichever
// request met it first. Every error after it is of the window that has gone. Errors of anything
// else go to the toolkit's handler, which keeps its error traps.
int OnXError(Display* x, XErrorEvent* error) {
  if (!g_examWindowGone && ExamWindowMissing(*error)) {
    g_examWindowGone = true;
    // Not from inside the request that met the error: ending makes requests of its own.
    g_idle_add_full(G_PRIORITY_HIGH, EndForLostWindow, nullptr, nullptr);
  }
  if (g_examWindowGone) return 0;
  return g_toolkitErrorHandler ? g_toolkitErrorHandler(x, error) : 0;
}

}  // namespace

void TBrowserForm::SetOnWindowLost(std::function<void(const std::string& why)> lost) {
  onWindowLost_ = lost;
  g_onDisplayLost = std::move(lost);
  if (!GDK_IS_X11_DISPLAY(gdk_display_get_default())) return;
  XSetIOErrorHandler(OnDisplayLost);
  g_examWidget = window_;
  const auto keepName = +[](GtkWidget* window) {
    if (GdkWindow* own = gtk_widget_get_window(window); own && window == g_examWidget)
      g_examWindow = gdk_x11_window_get_xid(own);
  };
  if (window_) {
    if (gtk_widget_get_realized(window_)) keepName(window_);
    else g_signal_connect(window_, "realize", G_CALLBACK(keepName), nullptr);
    // Unrealized when the driver destroys it itself.
    g_signal_connect(window_, "unrealize", G_CALLBACK(ForgetExamWindow), nullptr);
  }
  if (!g_toolkitErrorHandler) {
    XErrorHandler toolkit = XSetErrorHandler(OnXError);
    g_toolkitErrorHandler = toolkit == OnXError ? nullptr : toolkit;
  }
}

void TBrowserForm::SetOnCloseRequest(std::function<bool()> refuse) { onCloseRequest_ = std::move(refuse); }

void TBrowserForm::HoldKeyboard(std::vector<LockedKey> locked) {
  lockedKeys_ = std::move(locked);
  if (lockedKeys_.empty() || !window_) keyboardHold_.Stop();
  else keyboardHold_.Start(window_);
}

std::string TBrowserForm::CurrentURL() const {
  const char* uri = webkit_web_view_get_uri(browser_);
  return uri ? uri : "";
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
