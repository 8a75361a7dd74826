/* Desktop lock over X11 passive key grabs; the mapping of key numbers is told in dwlgina3.h. */
#define _GNU_SOURCE
#include "dwlgina3.h"

#include <X11/XF86keysym.h>
#include <X11/keysym.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <xcb/xcb.h>

#define EXPORT __attribute__((visibility("default")))
#define INTERFACE_VERSION 0x30002
#define ANY_MODIFIER 0x8000

/* One combination taken: its key code, its modifiers, and which of the lock variants were grabbed
 * (bit i set: the i-th entry of kLockVariants). */
struct Grab {
  xcb_keycode_t code;
  uint16_t mods;
  unsigned taken;
};

static const uint16_t kLockVariants[] = {0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2,
                                         XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2};
enum { kVariantCount = sizeof kLockVariants / sizeof kLockVariants[0] };

static pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
static xcb_connection_t* g_conn;
static xcb_window_t g_root;
static pthread_t g_drainThread;
static int g_draining;
static xcb_keysym_t* g_keysyms;
static int g_perCode;
static xcb_keycode_t g_minCode, g_maxCode;
static struct Grab* g_grabs;
static size_t g_grabCount, g_grabCap;

/* Key presses that our grabs catch arrive on our connection; they are read and dropped here so
 * that they never pile up in the server. */
static void* DrainEvents(void* arg) {
  xcb_connection_t* conn = arg;
  xcb_generic_event_t* e;
  while ((e = xcb_wait_for_event(conn)) != NULL) free(e);
  return NULL;
}

/* Lock held. */
static int Connect(void) {
  if (g_conn) return 1;
  int screenNumber = 0;
  xcb_connection_t* conn = xcb_connect(NULL, &screenNumber);
  if (xcb_connection_has_error(conn)) {
    fprintf(stderr, "dwlgina3: cannot connect to the X display\n");
    xcb_disconnect(conn);
    return 0;
  }
  const xcb_setup_t* setup = xcb_get_setup(conn);
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(setup);
  for (int i = 0; i < screenNumber && it.rem; ++i) xcb_screen_next(&it);
  if (!it.rem) {
    xcb_disconnect(conn);
    return 0;
  }
  g_root = it.data->root;
  g_minCode = setup->min_keycode;
  g_maxCode = setup->max_keycode;
  xcb_get_keyboard_mapping_reply_t* map = xcb_get_keyboard_mapping_reply(
      conn, xcb_get_keyboard_mapping(conn, g_minCode, (uint8_t)(g_maxCode - g_minCode + 1)), NULL);
  if (map) {
    int n = xcb_get_keyboard_mapping_keysyms_length(map);
    g_keysyms = malloc(sizeof(xcb_keysym_t) * (size_t)(n > 0 ? n : 1));
    if (g_keysyms) memcpy(g_keysyms, xcb_get_keyboard_mapping_keysyms(map), sizeof(xcb_keysym_t) * (size_t)n);
    g_perCode = map->keysyms_per_keycode;
    free(map);
  }
  g_conn = conn;
  g_draining = pthread_create(&g_drainThread, NULL, DrainEvents, conn) == 0;
  return 1;
}

static xcb_keysym_t KeysymOf(int key) {
  if (key >= '0' && key <= '9') return (xcb_keysym_t)(XK_0 + (key - '0'));
  if (key >= 'A' && key <= 'Z') return (xcb_keysym_t)(XK_a + (key - 'A'));
  if (key >= 112 && key <= 135) return (xcb_keysym_t)(XK_F1 + (key - 112));
  switch (key) {
    case 8: return XK_BackSpace;
    case 9: return XK_Tab;
    case 13: return XK_Return;
    case 27: return XK_Escape;
    case 32: return XK_space;
    case 33: return XK_Prior;
    case 34: return XK_Next;
    case 35: return XK_End;
    case 36: return XK_Home;
    case 37: return XK_Left;
    case 38: return XK_Up;
    case 39: return XK_Right;
    case 40: return XK_Down;
    case 44: return XK_Print;
    case 45: return XK_Insert;
    case 46: return XK_Delete;
    case 91: return XK_Super_L;
    case 92: return XK_Super_R;
    case 93: return XK_Menu;
    case 95: return XF86XK_Sleep;
    case 166: return XF86XK_Back;
    case 167: return XF86XK_Forward;
    case 168: return XF86XK_Refresh;
    case 169: return XF86XK_Stop;
    case 170: return XF86XK_Search;
    case 171: return XF86XK_Favorites;
    case 172: return XF86XK_HomePage;
    default: return 0; /* mouse buttons, the wheel, keys without an X counterpart */
  }
}

/* Lock held. 0 when the keyboard has no key for the keysym. */
static xcb_keycode_t KeycodeOf(xcb_keysym_t sym) {
  if (!g_keysyms || g_perCode <= 0) return 0;
  for (int code = g_minCode; code <= g_maxCode; ++code)
    for (int col = 0; col < g_perCode; ++col)
      if (g_keysyms[(code - g_minCode) * g_perCode + col] == sym) return (xcb_keycode_t)code;
  return 0;
}

static uint16_t ModifiersOf(int modifiers) {
  if (modifiers == 255) return ANY_MODIFIER;
  uint16_t m = 0;
  if (modifiers & 1) m |= XCB_MOD_MASK_1;
  if (modifiers & 2) m |= XCB_MOD_MASK_CONTROL;
  if (modifiers & 4) m |= XCB_MOD_MASK_SHIFT;
  if (modifiers & 8) m |= XCB_MOD_MASK_4;
  return m;
}

/* Lock held. */
static struct Grab* FindGrab(xcb_keycode_t code, uint16_t mods) {
  for (size_t i = 0; i < g_grabCount; ++i)
    if (g_grabs[i].code == code && g_grabs[i].mods == mods) return &g_grabs[i];
  return NULL;
}

/* Lock held. */
static void Release(const struct Grab* g) {
  for (int v = 0; v < kVariantCount; ++v) {
    if (!(g->taken & (1u << v))) continue;
    uint16_t mods = g->mods == ANY_MODIFIER ? ANY_MODIFIER : (uint16_t)(g->mods | kLockVariants[v]);
    xcb_ungrab_key(g_conn, g->code, g_root, mods);
  }
}

/* Lock held. */
static int Take(xcb_keycode_t code, uint16_t mods) {
  struct Grab* g = FindGrab(code, mods);
  if (!g) {
    if (g_grabCount == g_grabCap) {
      size_t cap = g_grabCap ? g_grabCap * 2 : 32;
      struct Grab* grown = realloc(g_grabs, cap * sizeof *grown);
      if (!grown) return 0;
      g_grabs = grown;
      g_grabCap = cap;
    }
    g = &g_grabs[g_grabCount++];
    g->code = code;
    g->mods = mods;
    g->taken = 0;
  }
  int all = 1;
  int variants = mods == ANY_MODIFIER ? 1 : kVariantCount;
  for (int v = 0; v < variants; ++v) {
    uint16_t m = mods == ANY_MODIFIER ? ANY_MODIFIER : (uint16_t)(mods | kLockVariants[v]);
    xcb_void_cookie_t c = xcb_grab_key_checked(g_conn, 0, g_root, m, code, XCB_GRAB_MODE_ASYNC,
                                               XCB_GRAB_MODE_ASYNC);
    xcb_generic_error_t* err = xcb_request_check(g_conn, c);
    if (err) {
      /* BadAccess: another client (a window manager, a hot-key tool) holds it. The caller must
       * know: the combination still reaches that client. */
      fprintf(stderr, "dwlgina3: key code %u with modifier mask 0x%x cannot be grabbed (%s)\n", (unsigned)code,
              (unsigned)m, err->error_code == XCB_ACCESS ? "another client holds it" : "X error");
      free(err);
      all = 0;
    } else {
      g->taken |= 1u << v;
    }
  }
  return all;
}

EXPORT int wlVersion(int callerVersion) {
  (void)callerVersion;
  return INTERFACE_VERSION;
}

EXPORT int wlDisableKey(int reserved, int key, int modifiers, int disable) {
  (void)reserved;
  xcb_keysym_t sym = KeysymOf(key);
  if (!sym) return 1;
  pthread_mutex_lock(&g_lock);
  int ok = Connect();
  xcb_keycode_t code = ok ? KeycodeOf(sym) : 0;
  if (ok && code) {
    uint16_t mods = ModifiersOf(modifiers);
    if (disable) {
      ok = Take(code, mods);
    } else if (FindGrab(code, mods)) {
      struct Grab* g = FindGrab(code, mods);
      Release(g);
      *g = g_grabs[--g_grabCount];
      xcb_flush(g_conn);
    }
  }
  pthread_mutex_unlock(&g_lock);
  return ok;
}

EXPORT int wlDisableItem(int item, int disable) {
  (void)item;
  (void)disable;
  return 1;
}

EXPORT int wlRestoreAll(void) {
  pthread_mutex_lock(&g_lock);
  if (g_conn) {
    for (size_t i = 0; i < g_grabCount; ++i) Release(&g_grabs[i]);
    g_grabCount = 0;
    free(xcb_get_input_focus_reply(g_conn, xcb_get_input_focus(g_conn), NULL)); /* round trip */
  }
  pthread_mutex_unlock(&g_lock);
  return 1;
}

__attribute__((destructor)) static void Unload(void) {
  pthread_mutex_lock(&g_lock);
  if (g_conn) {
    /* Waking the drain thread: its wait ends once the connection fails. */
    shutdown(xcb_get_file_descriptor(g_conn), SHUT_RDWR);
    if (g_draining) pthread_join(g_drainThread, NULL);
    xcb_disconnect(g_conn);
    g_conn = NULL;
  }
  free(g_keysyms);
  g_keysyms = NULL;
  free(g_grabs);
  g_grabs = NULL;
  g_grabCount = g_grabCap = 0;
  pthread_mutex_unlock(&g_lock);
}
