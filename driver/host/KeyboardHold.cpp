#include "KeyboardHold.h"

#include <gdk/gdkkeysyms.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cstdio>

namespace zul {

unsigned LockVirtualKeyOf(unsigned keyval) {
  const unsigned lower = gdk_keyval_to_lower(keyval);
  if (lower >= GDK_KEY_a && lower <= GDK_KEY_z) return 'A' + (lower - GDK_KEY_a);
  if (keyval >= GDK_KEY_0 && keyval <= GDK_KEY_9) return '0' + (keyval - GDK_KEY_0);
  if (keyval >= GDK_KEY_F1 && keyval <= GDK_KEY_F24) return 112 + (keyval - GDK_KEY_F1);
  switch (keyval) {
    case GDK_KEY_BackSpace: return 8;
    case GDK_KEY_Tab:
    case GDK_KEY_ISO_Left_Tab:
    case GDK_KEY_KP_Tab: return 9;
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter: return 13;
    case GDK_KEY_Escape: return 27;
    case GDK_KEY_space:
    case GDK_KEY_KP_Space: return 32;
    case GDK_KEY_Prior: return 33;
    case GDK_KEY_Next: return 34;
    case GDK_KEY_End: return 35;
    case GDK_KEY_Home: return 36;
    case GDK_KEY_Left: return 37;
    case GDK_KEY_Up: return 38;
    case GDK_KEY_Right: return 39;
    case GDK_KEY_Down: return 40;
    case GDK_KEY_Print:
    case GDK_KEY_Sys_Req: return 44;
    case GDK_KEY_Insert: return 45;
    case GDK_KEY_Delete: return 46;
    case GDK_KEY_Super_L: return 91;
    case GDK_KEY_Super_R: return 92;
    case GDK_KEY_Menu: return 93;
    case GDK_KEY_Sleep: return 95;
    case GDK_KEY_Back: return 166;
    case GDK_KEY_Forward: return 167;
    case GDK_KEY_Refresh:
    case GDK_KEY_Reload: return 168;
    case GDK_KEY_Stop: return 169;
    case GDK_KEY_Search: return 170;
    case GDK_KEY_Favorites: return 171;
    case GDK_KEY_HomePage: return 172;
    default: return 0;
  }
}

int LockModifiersOf(unsigned state) {
  int m = 0;
  if (state & GDK_MOD1_MASK) m |= 1;
  if (state & GDK_CONTROL_MASK) m |= 2;
  if (state & GDK_SHIFT_MASK) m |= 4;
  if (state & (GDK_MOD4_MASK | GDK_SUPER_MASK)) m |= 8;
  return m;
}

bool IsLockedCombination(const std::vector<LockedKey>& locked, unsigned key, int modifiers) {
  if (key == 0) return false;
  for (const LockedKey& k : locked)
    if (static_cast<unsigned>(k.key) == key && (k.modifiers == 255 || k.modifiers == modifiers)) return true;
  return false;
}

TKeyboardHold::~TKeyboardHold() { Stop(); }

void TKeyboardHold::Start(GtkWidget* window) {
  if (window_ == window) return;
  Stop();
  if (!window) return;
  window_ = window;
  g_object_add_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
  // Taken as soon as the window is shown or has the focus, not only at the next check.
  for (const char* signal : {"map-event", "focus-in-event"})
    g_signal_connect_swapped(window_, signal, G_CALLBACK(+[](TKeyboardHold* self) -> gboolean {
                               self->Check();
                               return FALSE;
                             }),
                             this);
  timer_ = g_timeout_add(kCheckMs, +[](gpointer self) -> gboolean {
    static_cast<TKeyboardHold*>(self)->Check();
    return G_SOURCE_CONTINUE;
  }, this);
  Check();
}

void TKeyboardHold::Stop() {
  if (timer_) g_source_remove(timer_);
  timer_ = 0;
  if (!window_) return;
  if (Holding())
    if (GdkDisplay* display = gdk_display_get_default()) gdk_seat_ungrab(gdk_display_get_default_seat(display));
  g_signal_handlers_disconnect_by_data(window_, this);
  g_object_remove_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
  window_ = nullptr;
}

bool TKeyboardHold::Holding() const {
  GdkWindow* own = window_ ? gtk_widget_get_window(window_) : nullptr;
  GdkDisplay* display = gdk_display_get_default();
  GdkDevice* keyboard = display ? gdk_seat_get_keyboard(gdk_display_get_default_seat(display)) : nullptr;
  if (!own || !keyboard) return false;
  GdkWindow* grabWindow = nullptr;
  gboolean ownerEvents = FALSE;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  const bool grabbed = gdk_device_grab_info_libgtk_only(display, keyboard, &grabWindow, &ownerEvents);
  G_GNUC_END_IGNORE_DEPRECATIONS
  return grabbed && grabWindow == own;
}

bool TKeyboardHold::FocusElsewhere() const {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
  Window focus = None;
  int revertTo = 0;
  XGetInputFocus(GDK_DISPLAY_XDISPLAY(display), &focus, &revertTo);
  if (focus == None || focus == PointerRoot) return false;
  return gdk_x11_window_lookup_for_display(display, focus) == nullptr;  // not one of the driver's
}

void TKeyboardHold::Check() {
  GdkWindow* own = window_ ? gtk_widget_get_window(window_) : nullptr;
  if (!own || !gdk_window_is_viewable(own)) return;  // taken once the window is shown
  GdkDisplay* display = gdk_window_get_display(own);
  GdkSeat* seat = gdk_display_get_default_seat(display);
  GdkDevice* keyboard = gdk_seat_get_keyboard(seat);
  if (!keyboard) return;
  // A program of the driver's own has the focus (a tool's window): it gets its keys.
  if (programsRunning_ && programsRunning_() && FocusElsewhere()) {
    if (Holding()) gdk_seat_ungrab(seat);
    refusedTold_ = false;
    return;
  }
  // A grab of this program's own (a menu of a dialog, a popup of the page) is left alone: it ends
  // by itself, and the exam window takes the keyboard back then.
  if (gdk_display_device_is_grabbed(display, keyboard)) {
    refusedTold_ = false;
    return;
  }
  const GdkGrabStatus status =
      gdk_seat_grab(seat, own, GDK_SEAT_CAPABILITY_KEYBOARD, TRUE, nullptr, nullptr, nullptr, nullptr);
  if (status == GDK_GRAB_SUCCESS) {
    if (refusedTold_) std::fprintf(stderr, "ZUL: the exam window holds the keyboard again\n");
    refusedTold_ = false;
    return;
  }
  // Mapped but not yet viewable: a window manager has not shown its frame yet. Taken next time.
  if (status == GDK_GRAB_NOT_VIEWABLE || refusedTold_) return;
  refusedTold_ = true;
  const char* why = status == GDK_GRAB_ALREADY_GRABBED ? "another program holds it"
                    : status == GDK_GRAB_FROZEN        ? "the keyboard is frozen by another program"
                                                       : "the grab failed";
  std::fprintf(stderr, "ZUL: the exam window cannot hold the keyboard (%s); trying again\n", why);
}

}  // namespace zul
