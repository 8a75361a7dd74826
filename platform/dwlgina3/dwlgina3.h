/* Desktop lock: keeps chosen key combinations from reaching any program while an exam runs.
 *
 * Key numbers are Windows virtual-key codes and modifier bits are those of the hot-key interface
 * (1 Alt, 2 Ctrl, 4 Shift, 8 Windows key; 255 any modifiers), because that is what callers pass.
 * On X11 each combination becomes a passive grab on the root window of a connection of our own,
 * so its key presses go to us and are dropped; a thread of ours reads and discards them.
 *
 *   virtual key                   X keysym
 *   8, 9, 13, 27, 32              BackSpace, Tab, Return, Escape, space
 *   33..40, 45, 46                Prior, Next, End, Home, Left, Up, Right, Down, Insert, Delete
 *   44 (print screen)             Print
 *   48..57, 65..90                0..9, a..z
 *   91, 92 (Windows keys)         Super_L, Super_R
 *   93 (applications)             Menu
 *   95 (sleep)                    XF86Sleep
 *   112..135                      F1..F24
 *   166..172 (browser keys)       XF86Back, XF86Forward, XF86Refresh, XF86Stop, XF86Search,
 *                                 XF86Favorites, XF86HomePage
 *
 * Modifier bits map to Mod1 (Alt), Control, Shift and Mod4; 255 is AnyModifier. Each grab is also
 * taken with Caps Lock and Num Lock on, so those states do not open a way round it.
 *
 * A passive grab fails where another client (a window manager, a hot-key tool) grabbed the same
 * combination first: the combination then still reaches that client. Such a failure is said on
 * stderr and wlDisableKey answers 0; the caller has to keep the combination from the others by
 * other means (the driver's exam window holds the whole keyboard while the lock is on).
 *
 * Mouse buttons (1, 2, 4) and the wheel (522): accepted and not grabbed. A grab on the root window
 * would take them from the exam window as well; the browser host keeps its own context menu shut.
 * Keys the keyboard map does not have cannot be pressed and are skipped. Desktop items
 * (wlDisableItem) are accepted: a bare X session has no task bar or desktop icons to hide.
 */
#ifndef ZUL_DWLGINA3_H
#define ZUL_DWLGINA3_H

#ifdef __cplusplus
extern "C" {
#endif

/* The interface version the caller was built for (0x30002); answers the version this library
 * offers, 0x30002. */
int wlVersion(int callerVersion);
/* disable != 0: the combination reaches nobody from now on; 0: it is given back. Answers 1 when
 * every grab was taken (or there was nothing to grab), 0 otherwise. */
int wlDisableKey(int reserved, int key, int modifiers, int disable);
int wlDisableItem(int item, int disable);
/* Gives back every combination taken. */
int wlRestoreAll(void);

#ifdef __cplusplus
}
#endif

#endif
