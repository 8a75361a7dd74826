#pragma once
// What the display tests share: running the GLib main loop until something happens, and a
// loopback port for their stand-in servers (the test support's, which parallel tests cannot take
// between the check and the bind).
#include <glib.h>

#include <chrono>
#include <functional>
#include <thread>

#include "TestSupport.h"

namespace zul {

// Runs the main loop until done() or the time is up.
inline bool LoopUntil(const std::function<bool()>& done, int ms = 10000) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

inline void LoopFor(int ms) { LoopUntil([] { return false; }, ms); }

inline int FreePort() { return test::FreeLoopbackPort(); }

}  // namespace zul
