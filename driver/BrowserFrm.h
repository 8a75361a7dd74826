#pragma once
// The driver's main form: a full-screen, borderless GTK window holding the web view that shows
// every page. GTK and WebKit are used on the main thread only; the operations marked "any thread"
// hand their work to it.
#include <functional>
#include <mutex>
#include <string>
#include <thread>

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;

namespace zul {

class TBrowserForm {
 public:
  using NavigationErrorHandler = std::function<void(const std::string& url, const std::string& status)>;

  // FormCreate: the window (caption "-") and its browser; not shown yet. Main thread.
  TBrowserForm();
  ~TBrowserForm();
  TBrowserForm(const TBrowserForm&) = delete;
  TBrowserForm& operator=(const TBrowserForm&) = delete;

  // FormShow: full screen and in front. Main thread.
  void Show();
  // Navigates the browser. Any thread.
  void NavigateTo(const std::string& url);
  // Window caption and application title. Main thread.
  void SetCaption(const std::string& caption);
  // Brings the window to the foreground; whether it is active afterwards. Main thread.
  bool ForceForeground();

  void SetNavigationErrorReporting(bool on);
  void SetNavigationErrorHandler(NavigationErrorHandler handler);
  // Called once when the window has gone (closing the main form ends the message loop).
  void SetOnClosed(std::function<void()> onClosed);
  // Sees every key press of the window first (GDK key value and modifier state); true when it
  // took the key. Main thread.
  void SetKeyFilter(std::function<bool(unsigned keyval, unsigned state)> filter);

  GtkWidget* Window() const { return window_; }
  WebKitWebView* Browser() const { return browser_; }
  // The address the browser was last sent to (its committed or requested URI). Main thread.
  std::string CurrentURL() const;

 private:
  static void OnLoadFailed(TBrowserForm* self, const char* uri, const char* status);
  static void OnDestroyed(TBrowserForm* self);

  const std::thread::id mainThread_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* browser_ = nullptr;

  mutable std::mutex mu_;  // guards the fields below, which other threads may set
  bool reportNavigationErrors_ = false;
  NavigationErrorHandler navigationErrorHandler_;
  std::function<void()> onClosed_;
  std::function<bool(unsigned, unsigned)> keyFilter_;  // main thread only
};

}  // namespace zul
