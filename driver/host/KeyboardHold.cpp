#include "KeyboardHold.h"

#include <gdk/gdkkeysyms.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <X11/Xatom.h>
#include <X11/extensions/XRes.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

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

bool IsOwnOrDescendantProcess(long pid) {
  const long self = static_cast<long>(::getpid());
  // A chain of parents ends at the process of the init system; a loop is cut off.
  for (int depth = 0; depth < 64 && pid > 1; ++depth) {
    if (pid == self) return true;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return false;
    // "pid (name) state ppid ...": the name may hold blanks and parentheses.
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return false;
    std::istringstream rest(text.substr(close + 1));
    std::string state;
    long parent = 0;
    if (!(rest >> state >> parent)) return false;
    pid = parent;
  }
  return false;
}

namespace {

// The process of the X client that made the window, as the X server knows it from the
// connection (a program cannot claim another's); -1 when it cannot say.
long OwnerProcessOf(Display* x, Window window) {
  int event = 0, error = 0;
  if (!XResQueryExtension(x, &event, &error)) return -1;
  XResClientIdSpec spec{window, XRES_CLIENT_ID_PID_MASK};
  long count = 0;
  XResClientIdValue* ids = nullptr;
  if (XResQueryClientIds(x, 1, &spec, &count, &ids) != Success) return -1;
  long pid = -1;
  for (long i = 0; i < count && pid < 0; ++i) pid = static_cast<long>(XResGetClientPid(&ids[i]));
  XResClientIdsDestroy(count, ids);
  return pid;
}

// The 32-bit values of a window's property of that type (none when the window has no such
// property or is gone), at most `length` of them.
std::vector<unsigned long> PropertyOf(GdkDisplay* display, Window window, const char* name, Atom type,
                                      long length) {
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  std::vector<unsigned long> values;
  Atom got = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  gdk_x11_display_error_trap_push(display);
  const int status = XGetWindowProperty(x, window, gdk_x11_get_xatom_by_name_for_display(display, name), 0, length,
                                        False, type, &got, &format, &count, &after, &data);
  gdk_x11_display_error_trap_pop_ignored(display);
  if (status == Success && data && format == 32)
    values.assign(reinterpret_cast<const unsigned long*>(data), reinterpret_cast<const unsigned long*>(data) + count);
  if (data) XFree(data);
  return values;
}

// An error trap over the hold's requests: the exam window may be destroyed by another client at any
// moment, and a request on it then fails (its end is told by the window's destroy notice).
class XErrorTrap {
 public:
  XErrorTrap() : display_(gdk_display_get_default()) {
    if (display_ && GDK_IS_X11_DISPLAY(display_)) gdk_x11_display_error_trap_push(display_);
    else display_ = nullptr;
  }
  ~XErrorTrap() {
    if (display_) gdk_x11_display_error_trap_pop_ignored(display_);
  }
  XErrorTrap(const XErrorTrap&) = delete;
  XErrorTrap& operator=(const XErrorTrap&) = delete;

 private:
  GdkDisplay* display_;
};

// The child of the root window that holds the window: itself, or the frame a window manager put it
// in; None when it is gone. Asked under an error trap.
Window RootChildOf(Display* x, Window window) {
  Window root = None, parent = None, *children = nullptr;
  unsigned count = 0;
  for (int depth = 0; depth < 16 && window != None; ++depth) {
    if (!XQueryTree(x, window, &root, &parent, &children, &count)) return None;
    if (children) XFree(children);
    children = nullptr;
    if (parent == root) return window;
    window = parent;
  }
  return None;
}

// The client window inside a child of the root window (the one with a WM_STATE, below a window
// manager's frame); the window itself when none is found. Asked under an error trap.
Window ClientOf(GdkDisplay* display, Window window) {
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  const Atom state = gdk_x11_get_xatom_by_name_for_display(display, "WM_STATE");
  std::vector<Window> level = {window};
  for (int depth = 0; depth < 3 && !level.empty(); ++depth) {
    std::vector<Window> next;
    for (Window w : level) {
      Atom type = None;
      int format = 0;
      unsigned long count = 0, after = 0;
      unsigned char* data = nullptr;
      const bool has = XGetWindowProperty(x, w, state, 0, 0, False, AnyPropertyType, &type, &format, &count, &after,
                                          &data) == Success &&
                       type != None;
      if (data) XFree(data);
      if (has) return w;
      Window root = None, parent = None, *children = nullptr;
      unsigned n = 0;
      if (XQueryTree(x, w, &root, &parent, &children, &n))
        for (unsigned i = 0; i < n; ++i) next.push_back(children[i]);
      if (children) XFree(children);
    }
    level = std::move(next);
  }
  return window;
}

constexpr GdkSeatCapabilities kHeld = static_cast<GdkSeatCapabilities>(GDK_SEAT_CAPABILITY_KEYBOARD |
                                                                       GDK_SEAT_CAPABILITY_POINTER);

}  // namespace

// The root window's notices of its children's stacking, for the hold.
struct StackingWatch {
  static GdkFilterReturn Filter(GdkXEvent* xevent, GdkEvent*, gpointer hold) {
    switch (static_cast<const XEvent*>(xevent)->type) {
      case ConfigureNotify:
      case MapNotify:
      case ReparentNotify:
      case CirculateNotify:
        static_cast<TKeyboardHold*>(hold)->StackingChanged();
        break;
      default:
        break;
    }
    return GDK_FILTER_CONTINUE;
  }
};

TKeyboardHold::~TKeyboardHold() { Stop(); }

void TKeyboardHold::Start(GtkWidget* window) {
  if (window_ == window) return;
  Stop();
  if (!window) return;
  window_ = window;
  g_object_add_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
  // Taken as soon as the window is shown or has the focus, and shown again as soon as it is
  // minimised or unmapped, not only at the next check.
  for (const char* signal : {"map-event", "focus-in-event", "unmap-event"})
    g_signal_connect_swapped(window_, signal, G_CALLBACK(+[](TKeyboardHold* self) -> gboolean {
                               self->KeepPlace();
                               self->Check();
                               return FALSE;
                             }),
                             this);
  // Not a check on every change of state: showing the window changes its state.
  g_signal_connect_swapped(window_, "window-state-event", G_CALLBACK(+[](TKeyboardHold* self) -> gboolean {
                             self->KeepPlace();
                             return FALSE;
                           }),
                           this);
  Watch();
  timer_ = g_timeout_add(kCheckMs, +[](gpointer self) -> gboolean {
    static_cast<TKeyboardHold*>(self)->Tick();
    return G_SOURCE_CONTINUE;
  }, this);
  Place(true);
  WatchStacking(true);
  Check();
}

void TKeyboardHold::Stop() {
  if (timer_) g_source_remove(timer_);
  timer_ = 0;
  WatchStacking(false);
  Unwatch();
  if (!window_) return;
  LetGo();
  g_signal_handlers_disconnect_by_data(window_, this);
  gtk_window_set_keep_above(GTK_WINDOW(window_), FALSE);
  gtk_window_unstick(GTK_WINDOW(window_));
  above_ = false;
  shown_ = false;
  managedOnce_ = false;
  keptSince_ = 0;
  nobodysSince_ = 0;
  shownOrHiddenAt_ = 0;
  takenSince_ = 0;
  g_object_remove_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
  window_ = nullptr;
}

void TKeyboardHold::LetGo() {
  if (Holding())
    if (GdkDisplay* display = gdk_display_get_default()) gdk_seat_ungrab(gdk_display_get_default_seat(display));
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

TKeyboardHold::Focus TKeyboardHold::FocusNow() const {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return Focus::Exam;
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  Window focus = None;
  int revertTo = 0;
  XGetInputFocus(x, &focus, &revertTo);
  if (focus == None || focus == PointerRoot) return Focus::Elsewhere;
  if (gdk_x11_window_lookup_for_display(display, focus)) return Focus::Exam;  // the driver's own
  if (programsRunning_ && programsRunning_()) {
    gdk_x11_display_error_trap_push(display);  // the window may be gone already
    const long owner = OwnerProcessOf(x, focus);
    gdk_x11_display_error_trap_pop_ignored(display);
    if (owner > 0 && IsOwnOrDescendantProcess(owner)) return Focus::Program;
  }
  return Focus::Elsewhere;
}

bool TKeyboardHold::PointerOverProgram() const {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display) || !programsRunning_ || !programsRunning_()) return false;
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  // The deepest window under the pointer: a client's, below its window manager's frame.
  Window at = DefaultRootWindow(x), root = None, child = None;
  int rootX = 0, rootY = 0, winX = 0, winY = 0;
  unsigned mask = 0;
  gdk_x11_display_error_trap_push(display);  // a window may go while it is asked
  for (int depth = 0; depth < 16; ++depth) {
    if (!XQueryPointer(x, at, &root, &child, &rootX, &rootY, &winX, &winY, &mask) || child == None) break;
    at = child;
  }
  const long owner = at == DefaultRootWindow(x) || gdk_x11_window_lookup_for_display(display, at)
                         ? -1
                         : OwnerProcessOf(x, at);
  gdk_x11_display_error_trap_pop_ignored(display);
  return owner > 0 && IsOwnOrDescendantProcess(owner);
}

bool TKeyboardHold::ParentIsRoot(GdkWindow* own) const {
  GdkDisplay* display = gdk_window_get_display(own);
  if (!GDK_IS_X11_DISPLAY(display)) return true;
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  Window root = None, parent = None, *children = nullptr;
  unsigned count = 0;
  gdk_x11_display_error_trap_push(display);
  const bool asked = XQueryTree(x, gdk_x11_window_get_xid(own), &root, &parent, &children, &count) != 0;
  gdk_x11_display_error_trap_pop_ignored(display);
  if (children) XFree(children);
  return asked && parent == root;
}

bool TKeyboardHold::Unlisted(GdkWindow* own) const {
  GdkDisplay* display = gdk_window_get_display(own);
  if (!GDK_IS_X11_DISPLAY(display)) return false;
  const Window root = DefaultRootWindow(GDK_DISPLAY_XDISPLAY(display));
  const auto windowsOf = [&](Window of, const char* name) { return PropertyOf(display, of, name, XA_WINDOW, 65536); };
  const std::vector<unsigned long> listed = windowsOf(root, "_NET_CLIENT_LIST");
  if (listed.empty() || std::find(listed.begin(), listed.end(), gdk_x11_window_get_xid(own)) != listed.end())
    return false;
  // A list left behind by a window manager that has ended says nothing: the one that runs names a
  // window of its own that names itself.
  const std::vector<unsigned long> check = windowsOf(root, "_NET_SUPPORTING_WM_CHECK");
  return check.size() == 1 && windowsOf(check[0], "_NET_SUPPORTING_WM_CHECK") == check;
}

bool TKeyboardHold::Managed(GdkWindow* own) const {
  GdkDisplay* display = gdk_window_get_display(own);
  if (!GDK_IS_X11_DISPLAY(display)) return false;
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  const std::vector<unsigned long> state = PropertyOf(display, gdk_x11_window_get_xid(own), "WM_STATE",
                                                      gdk_x11_get_xatom_by_name_for_display(display, "WM_STATE"), 1);
  const long said = state.size() == 1 ? static_cast<long>(state[0]) : WithdrawnState;
  if (said != NormalState) return said != WithdrawnState;
  // A window manager that lets the window go after an unmap from outside may leave its state as
  // it was: a window said to be shown that is unmapped on the root window is nobody's.
  if (!ParentIsRoot(own)) return true;
  XWindowAttributes attributes{};
  gdk_x11_display_error_trap_push(display);
  const bool asked = XGetWindowAttributes(x, gdk_x11_window_get_xid(own), &attributes) != 0;
  gdk_x11_display_error_trap_pop_ignored(display);
  return !asked || attributes.map_state != IsUnmapped;
}

void TKeyboardHold::LowerUnmanagedAbove(GdkWindow* own) const {
  GdkDisplay* display = gdk_window_get_display(own);
  if (!GDK_IS_X11_DISPLAY(display)) return;
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  gdk_x11_display_error_trap_push(display);  // a window may go while it is asked
  // The exam's child of the root window: its own window, or the frame a window manager put it in.
  Window top = gdk_x11_window_get_xid(own), root = None, parent = None, *children = nullptr;
  unsigned count = 0;
  for (int depth = 0; depth < 16 && top != None; ++depth) {
    if (!XQueryTree(x, top, &root, &parent, &children, &count)) top = None;
    if (children) XFree(children);
    children = nullptr;
    if (top == None || parent == root) break;
    top = parent;
  }
  if (top != None && XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &count)) {
    bool above = false;  // bottom to top
    for (unsigned i = 0; i < count; ++i) {
      if (children[i] == top) above = true;
      XWindowAttributes attributes{};
      if (!above || children[i] == top || !XGetWindowAttributes(x, children[i], &attributes) ||
          !attributes.override_redirect || attributes.map_state != IsViewable || attributes.c_class == InputOnly)
        continue;
      if (gdk_x11_window_lookup_for_display(display, children[i])) continue;  // the driver's own
      const long owner = OwnerProcessOf(x, children[i]);
      if (owner > 0 && IsOwnOrDescendantProcess(owner)) continue;  // a program's of the driver
      XLowerWindow(x, children[i]);
    }
  }
  if (children) XFree(children);
  gdk_x11_display_error_trap_pop_ignored(display);
}

void TKeyboardHold::Place(bool above) {
  const XErrorTrap trap;
  GtkWindow* w = GTK_WINDOW(window_);
  gtk_window_fullscreen(w);
  gtk_window_stick(w);
  gtk_window_set_keep_above(w, above);
  above_ = above;
}

void TKeyboardHold::WatchStacking(bool on) {
  if (!on && stackingCheck_) g_source_remove(stackingCheck_);
  if (!on) stackingCheck_ = 0;
  GdkDisplay* display = gdk_display_get_default();
  if (on == watchingStacking_ || !display || !GDK_IS_X11_DISPLAY(display)) return;
  // The root window's notices of its children come once Watch has asked for them.
  GdkWindow* rootWindow = gdk_screen_get_root_window(gdk_display_get_default_screen(display));
  if (on) gdk_window_add_filter(rootWindow, StackingWatch::Filter, this);
  else gdk_window_remove_filter(rootWindow, StackingWatch::Filter, this);
  watchingStacking_ = on;
}

void TKeyboardHold::StackingChanged() {
  if (stackingCheck_) return;
  // Looked at once the notices of one change are in; a window that comes back above the exam at
  // once is looked at again a check's time later, not without end.
  const int64_t now = g_get_monotonic_time() / 1000;
  const int64_t wait = std::clamp<int64_t>(restackedAt_ + kCheckMs - now, 0, kCheckMs);
  stackingCheck_ = g_timeout_add(static_cast<unsigned>(wait), +[](gpointer self) -> gboolean {
    auto* hold = static_cast<TKeyboardHold*>(self);
    hold->stackingCheck_ = 0;
    hold->KeepAboveOthers();
    return G_SOURCE_REMOVE;
  }, this);
}

void TKeyboardHold::KeepAboveOthers() {
  GdkWindow* own = window_ ? gtk_widget_get_window(window_) : nullptr;
  if (!own || !shown_ || !gdk_window_is_viewable(own)) return;
  GdkDisplay* display = gdk_window_get_display(own);
  if (!GDK_IS_X11_DISPLAY(display)) return;
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  const XErrorTrap trap;  // a window may go while it is asked
  const Window top = RootChildOf(x, gdk_x11_window_get_xid(own));
  XWindowAttributes exam{};
  if (top == None || !XGetWindowAttributes(x, top, &exam)) return;
  Window root = None, parent = None, *children = nullptr, covering = None;
  unsigned count = 0;
  if (!XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &count)) return;
  bool above = false;  // bottom to top
  for (unsigned i = 0; i < count; ++i) {
    if (children[i] == top) above = true;
    XWindowAttributes other{};
    if (!above || children[i] == top || !XGetWindowAttributes(x, children[i], &other) ||
        other.map_state != IsViewable || other.c_class == InputOnly || other.override_redirect)
      continue;
    const bool over = other.x < exam.x + exam.width && exam.x < other.x + other.width &&
                      other.y < exam.y + exam.height && exam.y < other.y + other.height;
    if (!over || gdk_x11_window_lookup_for_display(display, children[i])) continue;  // the driver's own
    const Window client = ClientOf(display, children[i]);
    if (gdk_x11_window_lookup_for_display(display, client)) continue;
    const long owner = OwnerProcessOf(x, client);
    if (owner > 0 && IsOwnOrDescendantProcess(owner)) continue;  // a program's of the driver
    covering = children[i];
  }
  if (children) XFree(children);
  if (covering == None) {
    restacksInARow_ = 0;
    return;
  }
  if (covering == restackedAbove_ && restacksInARow_ >= kMostRestacks) return;
  restacksInARow_ = covering == restackedAbove_ ? restacksInARow_ + 1 : 1;
  restackedAbove_ = covering;
  // Straight away on the root window, or asked of the window manager that holds the window.
  XWindowChanges changes{};
  changes.sibling = covering;
  changes.stack_mode = Above;
  XReconfigureWMWindow(x, gdk_x11_window_get_xid(own), DefaultScreen(x), CWSibling | CWStackMode, &changes);
  XFlush(x);
  restackedAt_ = g_get_monotonic_time() / 1000;
}

void TKeyboardHold::KeepPlace() {
  const XErrorTrap trap;
  GdkWindow* own = window_ ? gtk_widget_get_window(window_) : nullptr;
  if (!own || !gdk_window_is_viewable(own)) return;
  // A window unmapped from outside loses its states with the window manager, which may forget them
  // only after the window was mapped again: asked again once it is shown. Only on a change, so a
  // window manager that will not have them is not asked without end.
  const GdkWindowState state = gdk_window_get_state(own);
  if (!(state & GDK_WINDOW_STATE_FULLSCREEN) || !(state & GDK_WINDOW_STATE_STICKY) ||
      above_ != ((state & GDK_WINDOW_STATE_ABOVE) != 0))
    Place(above_);
}

void TKeyboardHold::Front() {
  GtkWindow* w = GTK_WINDOW(window_);
  GdkWindow* own = gtk_widget_get_window(window_);
  if (!own) return;
  const GdkWindowState state = gdk_window_get_state(own);
  if (state & GDK_WINDOW_STATE_WITHDRAWN) {
    // Unmapped from outside: mapped again with its states once the window manager has given it
    // up (put it back on the root). Mapped sooner, inside the frame the window manager is taking
    // down, it would stay shown there unmanaged, under the others.
    if (!ParentIsRoot(own) || Managed(own)) {
      // A window manager may take an unmap from outside for one of its own (one it made to
      // minimise the window) and keep the window as shown, ignoring every new map request. Told
      // that the window is withdrawn (the client's unmap and the synthetic notice to the root
      // window), it lets it go; told again while it keeps it.
      const gint64 now = g_get_monotonic_time();
      if (!keptSince_) keptSince_ = now;
      if (now - keptSince_ >= kWithdrawAfterMs * 1000) {
        GdkDisplay* display = gdk_window_get_display(own);
        if (GDK_IS_X11_DISPLAY(display)) {
          Display* x = GDK_DISPLAY_XDISPLAY(display);
          gdk_x11_display_error_trap_push(display);
          XWithdrawWindow(x, gdk_x11_window_get_xid(own), DefaultScreen(x));
          shownOrHiddenAt_ = now / 1000;
          XFlush(x);
          gdk_x11_display_error_trap_pop_ignored(display);
        }
        keptSince_ = now;
      }
      return;
    }
    keptSince_ = 0;
    Place(above_);
    gdk_window_show(own);
    shownOrHiddenAt_ = g_get_monotonic_time() / 1000;
  }
  if (state & GDK_WINDOW_STATE_ICONIFIED) gtk_window_deiconify(w);
  gtk_window_present_with_time(w, GDK_CURRENT_TIME);
  gdk_window_raise(own);
  gdk_window_focus(own, GDK_CURRENT_TIME);
  // Asked of the window manager above; one that counts the exam as active already (the focus was
  // taken by a window it does not manage) does nothing: the focus is set here as well.
  GdkDisplay* display = gdk_window_get_display(own);
  if (GDK_IS_X11_DISPLAY(display) && gdk_window_is_viewable(own)) {
    Display* x = GDK_DISPLAY_XDISPLAY(display);
    gdk_x11_display_error_trap_push(display);  // not viewable yet on the server
    XSetInputFocus(x, gdk_x11_window_get_xid(own), RevertToParent, CurrentTime);
    gdk_x11_display_error_trap_pop_ignored(display);
  }
}

void TKeyboardHold::Check() {
  const XErrorTrap trap;
  GdkWindow* own = window_ ? gtk_widget_get_window(window_) : nullptr;
  if (!own || !gtk_widget_get_visible(window_)) return;  // taken once the window is shown
  // Minimised, unmapped, hidden or left on another desktop: shown again at once. Until it was
  // first shown, a window manager may only not have shown its frame yet.
  const bool viewable = gdk_window_is_viewable(own);
  const bool managed = Managed(own);
  shown_ = shown_ || viewable;
  if (viewable) keptSince_ = 0;
  managedOnce_ = managedOnce_ || (viewable && managed);
  const GdkWindowState state = gdk_window_get_state(own);
  const int64_t now = g_get_monotonic_time() / 1000;
  const bool onRoot = ParentIsRoot(own);
  if (shown_ && !onRoot && Unlisted(own)) {
    // Inside a window that is not its window manager's (another client took it in, shown there
    // or not, and the window manager let it go): put back on the root window, where the window
    // manager takes it in again. Only once it stays so: a window manager taking the window in
    // puts it in its frame before it lists it.
    if (!takenSince_) takenSince_ = now;
    if (now - takenSince_ >= kGivenUpAfterMs) {
      takenSince_ = 0;
      GdkDisplay* display = gdk_window_get_display(own);
      Display* x = GDK_DISPLAY_XDISPLAY(display);
      gdk_x11_display_error_trap_push(display);
      XReparentWindow(x, gdk_x11_window_get_xid(own), DefaultRootWindow(x), 0, 0);
      XFlush(x);
      gdk_x11_display_error_trap_pop_ignored(display);
      shownOrHiddenAt_ = now;  // the window manager is at work on it now
      return;
    }
  } else {
    takenSince_ = 0;
  }
  if (shown_ && managedOnce_ && !managed && !(state & GDK_WINDOW_STATE_WITHDRAWN) && onRoot) {
    // Given up by its window manager while the toolkit counts it as shown (mapped again while the
    // window manager was still letting it go): withdrawn, and shown again at the next check. Soon
    // after the window was shown or withdrawn here, only once it stays so: a window manager still
    // at work on those requests passes through such states for a moment, and withdrawing the
    // window then can make it let go of the window it has just taken in, round and round.
    // Meanwhile a window that is shown holds the input.
    if (!nobodysSince_) nobodysSince_ = now;
    if (now - shownOrHiddenAt_ >= kSettleMs || now - nobodysSince_ >= kGivenUpAfterMs) {
      nobodysSince_ = 0;
      shownOrHiddenAt_ = now;
      gdk_window_hide(own);
      return;
    }
    if (!viewable) return;
  } else {
    nobodysSince_ = 0;
  }
  if (shown_ && (!viewable || (state & (GDK_WINDOW_STATE_ICONIFIED | GDK_WINDOW_STATE_WITHDRAWN)))) Front();
  if (!viewable) return;
  LowerUnmanagedAbove(own);
  GdkDisplay* display = gdk_window_get_display(own);
  GdkSeat* seat = gdk_display_get_default_seat(display);
  GdkDevice* keyboard = gdk_seat_get_keyboard(seat);
  if (!keyboard) return;
  const bool toolRuns = programsRunning_ && programsRunning_();
  if (above_ == toolRuns) Place(!toolRuns);  // a tool's window must be able to come in front
  switch (FocusNow()) {
    case Focus::Program:
      // A program of the driver's own has the focus (a tool's window): it gets its keys and clicks.
      LetGo();
      refusedTold_ = false;
      return;
    case Focus::Elsewhere:
      Front();
      break;
    case Focus::Exam:
      break;
  }
  // A grab of another window of this program's own (a menu of a dialog, a popup of the page) is
  // left alone: it ends by itself, and the exam window takes the keyboard back then.
  GdkWindow* grabWindow = nullptr;
  gboolean ownerEvents = FALSE;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  const bool grabbed = gdk_device_grab_info_libgtk_only(display, keyboard, &grabWindow, &ownerEvents);
  G_GNUC_END_IGNORE_DEPRECATIONS
  if (grabbed && grabWindow != own) {
    refusedTold_ = false;
    return;
  }
  // Asked of the X server every time, whatever the toolkit believes: a grab is lost without a
  // word when the window is unmapped, and the toolkit may still count it as held. Taken again by
  // its holder, a grab stays as it was.
  // Over a tool's window the pointer is the tool's, so that a click gives the tool the focus.
  const bool pointerFree = PointerOverProgram();
  if (pointerFree) {
    GdkDevice* pointer = gdk_seat_get_pointer(seat);
    if (pointer && gdk_display_device_is_grabbed(display, pointer)) gdk_seat_ungrab(seat);
  }
  const GdkGrabStatus status = gdk_seat_grab(seat, own, pointerFree ? GDK_SEAT_CAPABILITY_KEYBOARD : kHeld, TRUE,
                                             nullptr, nullptr, nullptr, nullptr);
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

namespace {

GdkFilterReturn NoteEvent(GdkXEvent* xevent, GdkEvent*, gpointer changed) {
  const XEvent* e = static_cast<const XEvent*>(xevent);
  switch (e->type) {
    case MotionNotify:
    case Expose:
    case GraphicsExpose:
    case NoExpose:
      break;  // nothing the hold looks at
    default:
      *static_cast<bool*>(changed) = true;
  }
  return GDK_FILTER_CONTINUE;
}

}  // namespace

void TKeyboardHold::Watch() {
  GdkDisplay* display = gdk_display_get_default();
  if (watching_ || !display || !GDK_IS_X11_DISPLAY(display)) return;
  // The root window's children and properties: windows of others shown, hidden or restacked, the
  // window manager's frame of the exam, its lists. Added to what the toolkit asks of the root.
  GdkWindow* root = gdk_screen_get_root_window(gdk_display_get_default_screen(display));
  gdk_window_set_events(root, static_cast<GdkEventMask>(gdk_window_get_events(root) | GDK_SUBSTRUCTURE_MASK |
                                                         GDK_PROPERTY_CHANGE_MASK));
  // The events of every window of this program's (the exam window's focus, map, state, parent)
  // and of the root, before the toolkit handles them.
  gdk_window_add_filter(nullptr, NoteEvent, &changed_);
  watching_ = true;
  changed_ = true;
}

void TKeyboardHold::Unwatch() {
  if (!watching_) return;
  gdk_window_remove_filter(nullptr, NoteEvent, &changed_);
  watching_ = false;
}

void TKeyboardHold::Tick() {
  // A check asks the X server a dozen questions. While nothing changes they need not be asked ten
  // times a second: every change the hold answers comes with an event (the exam window unmapped,
  // its focus or state changed, another window shown or raised), except the focus moving between
  // other programs' windows, which matters only while a program of the driver runs, and what
  // the hold waits out after its own moves.
  const int64_t now = g_get_monotonic_time() / 1000;
  const bool underWay = keptSince_ || nobodysSince_ || takenSince_ || refusedTold_ ||
                        now - shownOrHiddenAt_ < kSettleMs || !shown_ || !Holding() ||
                        (programsRunning_ && programsRunning_());
  if (!changed_ && !underWay && ++quietTicks_ < kQuietTicks) return;
  changed_ = false;
  quietTicks_ = 0;
  Check();
}

}  // namespace zul
