#pragma once
// What the display tests share: running the GLib main loop until something happens, reading a
// file of the source tree, and a loopback port for their stand-in servers (the test support's, which parallel tests cannot take
// between the check and the bind).
#include <glib.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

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
