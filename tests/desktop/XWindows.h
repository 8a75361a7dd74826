// Window questions the desktop tests ask the X server themselves: the size of the screen, which
// window is on top at a point, which top-level window holds a window, and where that one is.
#pragma once

#include <xcb/xcb.h>

#include <cstdlib>
#include <vector>

namespace zul::test {

struct XConnection {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  ~XConnection() { xcb_disconnect(c); }
};

// A place on the screen: a window's box, or the screen's.
struct Box {
  int x = 0, y = 0, width = 0, height = 0;
  bool Holds(int px, int py) const { return px >= x && py >= y && px < x + width && py < y + height; }
};

// The screen of the display.
inline Box ScreenBox() {
  XConnection x11;
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(x11.c)).data;
  return {0, 0, screen->width_in_pixels, screen->height_in_pixels};
}

// The box of a child of the root window (a top-level window or its frame) on the screen; empty
// when it is gone.
inline Box BoxOf(xcb_window_t window) {
  XConnection x11;
  Box box;
  if (auto* g = xcb_get_geometry_reply(x11.c, xcb_get_geometry(x11.c, window), nullptr)) {
    box = {g->x, g->y, g->width + 2 * g->border_width, g->height + 2 * g->border_width};
    free(g);
  }
  return box;
}

// The highest shown child of the root window at that point (under a window manager, a frame).
inline xcb_window_t TopWindowAt(int x, int y) {
  XConnection x11;
  xcb_query_tree_reply_t* tree = xcb_query_tree_reply(x11.c, xcb_query_tree(x11.c, x11.root), nullptr);
  if (!tree) return 0;
  const xcb_window_t* children = xcb_query_tree_children(tree);
  xcb_window_t found = 0;
  for (int i = xcb_query_tree_children_length(tree) - 1; i >= 0 && !found; --i) {
    auto* attributes = xcb_get_window_attributes_reply(x11.c, xcb_get_window_attributes(x11.c, children[i]), nullptr);
    auto* geometry = xcb_get_geometry_reply(x11.c, xcb_get_geometry(x11.c, children[i]), nullptr);
    if (attributes && geometry && attributes->map_state == XCB_MAP_STATE_VIEWABLE && x >= geometry->x &&
        y >= geometry->y && x < geometry->x + geometry->width && y < geometry->y + geometry->height)
      found = children[i];
    free(attributes);
    free(geometry);
  }
  free(tree);
  return found;
}

// The boxes of the shown children of the root window but that one: all of them, or only those
// stacked above it.
inline std::vector<Box> OtherWindows(xcb_window_t window, bool onlyAbove) {
  XConnection x11;
  std::vector<Box> boxes;
  xcb_query_tree_reply_t* tree = xcb_query_tree_reply(x11.c, xcb_query_tree(x11.c, x11.root), nullptr);
  if (!tree) return boxes;
  const xcb_window_t* children = xcb_query_tree_children(tree);
  bool past = !onlyAbove;
  for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
    if (children[i] == window || !past) {
      past = past || children[i] == window;
      continue;
    }
    auto* attributes = xcb_get_window_attributes_reply(x11.c, xcb_get_window_attributes(x11.c, children[i]), nullptr);
    if (attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE) boxes.push_back(BoxOf(children[i]));
    free(attributes);
  }
  free(tree);
  return boxes;
}

// The child of the root window that holds the window.
inline xcb_window_t TopLevelOf(xcb_window_t window) {
  XConnection x11;
  for (int depth = 0; depth < 16 && window; ++depth) {
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(x11.c, xcb_query_tree(x11.c, window), nullptr);
    if (!tree) return 0;
    const xcb_window_t parent = tree->parent;
    free(tree);
    if (parent == x11.root) return window;
    window = parent;
  }
  return 0;
}

}  // namespace zul::test
