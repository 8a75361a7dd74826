#include "ScreenInfo.h"

#include <gdk/gdk.h>

namespace zul {

bool ReadScreenInfo(ScreenInfo& info) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return false;
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return false;
  GdkRectangle area{};
  gdk_monitor_get_geometry(monitor, &area);
  int scale = gdk_monitor_get_scale_factor(monitor);
  info.width = area.width * scale;
  info.height = area.height * scale;
  GdkVisual* visual = gdk_screen_get_system_visual(gdk_display_get_default_screen(display));
  info.depth = visual ? gdk_visual_get_depth(visual) : 0;
  return true;
}

}  // namespace zul
