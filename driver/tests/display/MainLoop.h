#pragma once
// What the display tests share: running the GLib main loop until something happens, showing a
// page in the browser form and waiting for its own load, reading a file of the source tree, and a
// loopback port for their stand-in servers (the test support's, which parallel tests cannot take
// between the check and the bind).
#include <glib.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "BrowserFrm.h"
#include "TestSupport.h"

namespace zul {

// Runs the main loop until done() or the time is up. The limit only ends a run that is stuck: on a
// loaded machine the engine's web and network processes can take many seconds over one request.
inline bool LoopUntil(const std::function<bool()>& done, int ms = 30000) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

inline void LoopFor(int ms) { LoopUntil([] { return false; }, ms); }

// Counts the loads of a browser form's view that have ended. The view's address is the new one as
// soon as a load is asked for, while the form still reports the page before it as loaded; a page
// is shown once a load ended after it was asked for.
class LoadWatch {
 public:
  explicit LoadWatch(TBrowserForm& form) : view_(form.Browser()) {
    signal_ = g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                                 if (event == WEBKIT_LOAD_FINISHED) ++static_cast<LoadWatch*>(self)->finished_;
                               }),
                               this);
  }
  ~LoadWatch() { g_signal_handler_disconnect(view_, signal_); }
  LoadWatch(const LoadWatch&) = delete;
  LoadWatch& operator=(const LoadWatch&) = delete;
  int Finished() const { return finished_; }

 private:
  WebKitWebView* view_;
  gulong signal_ = 0;
  int finished_ = 0;  // main thread
};

// Shows url in the form and runs the main loop until that load has ended.
inline bool ShowPage(TBrowserForm& form, LoadWatch& loads, const std::string& url) {
  const int before = loads.Finished();
  form.NavigateTo(url);
  return LoopUntil([&] { return loads.Finished() > before && form.CurrentURL() == url && form.DocumentLoaded(); });
}

// A file of the source tree (ZUL_SOURCE_DIR), by its path relative to the tree.
inline std::string Source(const std::string& relative) {
  const char* dir = std::getenv("ZUL_SOURCE_DIR");
  std::ifstream in(std::string(dir ? dir : ".") + "/" + relative, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline int FreePort() { return test::FreeLoopbackPort(); }

}  // namespace zul
