#pragma once
// The screen as the environment check sees it.
#include "Exam.h"

namespace zul {

// Reads the primary monitor's size in device pixels and the system visual's depth. Main thread
// only, after GTK is initialised; false without a display.
bool ReadScreenInfo(ScreenInfo& info);

}  // namespace zul
