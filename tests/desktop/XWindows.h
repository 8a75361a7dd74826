// Window questions the desktop tests ask the X server themselves: which window is on top at a
// point, and which top-level window holds a window.
#pragma once

#include <xcb/xcb.h>

#include <cstdlib>

namespace zul::test {

struct XConnection {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  ~XConnection() { xcb_disconnect(c); }
};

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
