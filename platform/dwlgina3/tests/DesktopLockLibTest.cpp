// The desktop-lock library against a real X server: what it grabs reaches no other client.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <X11/keysym.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using VersionFn = int (*)(int);
using DisableKeyFn = int (*)(int, int, int, int);
using DisableItemFn = int (*)(int, int);
using RestoreFn = int (*)();

class DesktopLockLib : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // An X server resets when its last client leaves, and refuses connections meanwhile: one
    // connection stays open for the whole suite.
    keeper_ = xcb_connect(nullptr, nullptr);
    handle_ = dlopen(ZUL_DWLGINA3_PATH, RTLD_NOW);
    ASSERT_NE(handle_, nullptr) << dlerror();
  }
  void SetUp() override {
    version_ = reinterpret_cast<VersionFn>(dlsym(handle_, "wlVersion"));
    disableKey_ = reinterpret_cast<DisableKeyFn>(dlsym(handle_, "wlDisableKey"));
    disableItem_ = reinterpret_cast<DisableItemFn>(dlsym(handle_, "wlDisableItem"));
    restore_ = reinterpret_cast<RestoreFn>(dlsym(handle_, "wlRestoreAll"));
    ASSERT_TRUE(version_ && disableKey_ && disableItem_ && restore_);
    conn_ = xcb_connect(nullptr, nullptr);
    ASSERT_FALSE(xcb_connection_has_error(conn_));
    root_ = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data->root;
  }
  void TearDown() override {
    restore_();
    xcb_disconnect(conn_);
  }

  xcb_keycode_t Keycode(xcb_keysym_t sym) {
    const xcb_setup_t* setup = xcb_get_setup(conn_);
    auto* map = xcb_get_keyboard_mapping_reply(
        conn_, xcb_get_keyboard_mapping(conn_, setup->min_keycode, setup->max_keycode - setup->min_keycode + 1),
        nullptr);
    xcb_keycode_t found = 0;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map);
    for (int code = setup->min_keycode; code <= setup->max_keycode && !found; ++code)
      for (int col = 0; col < map->keysyms_per_keycode; ++col)
        if (syms[(code - setup->min_keycode) * map->keysyms_per_keycode + col] == sym) {
          found = static_cast<xcb_keycode_t>(code);
          break;
        }
    free(map);
    return found;
  }

  // Whether this (other) client can take the combination itself; gives it back at once.
  bool CanGrab(xcb_keycode_t code, uint16_t mods) {
    auto cookie = xcb_grab_key_checked(conn_, 0, root_, mods, code, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    xcb_generic_error_t* err = xcb_request_check(conn_, cookie);
    if (err) {
      free(err);
      return false;
    }
    xcb_ungrab_key(conn_, code, root_, mods);
    xcb_flush(conn_);
    return true;
  }

  static void* handle_;
  static xcb_connection_t* keeper_;
  VersionFn version_ = nullptr;
  DisableKeyFn disableKey_ = nullptr;
  DisableItemFn disableItem_ = nullptr;
  RestoreFn restore_ = nullptr;
  xcb_connection_t* conn_ = nullptr;
  xcb_window_t root_ = 0;
};

void* DesktopLockLib::handle_ = nullptr;
xcb_connection_t* DesktopLockLib::keeper_ = nullptr;

TEST_F(DesktopLockLib, AnswersItsInterfaceVersion) { EXPECT_EQ(version_(196610), 196610); }

TEST_F(DesktopLockLib, TakenCombinationsAreExclusiveUntilRestored) {
  // Combinations no window manager holds (a window manager holds Alt+Tab and Print, and a grab of
  // a held one fails: the test below), so that this holds on a desktop as on a bare display.
  const xcb_keycode_t f5 = Keycode(XK_F5), n = Keycode(XK_n), f6 = Keycode(XK_F6), o = Keycode(XK_o);
  ASSERT_TRUE(f5 && n && f6 && o);
  EXPECT_EQ(disableKey_(0, 116, 0, 1), 1);    // F5
  EXPECT_EQ(disableKey_(0, 78, 2, 1), 1);     // Ctrl+N
  EXPECT_EQ(disableKey_(0, 117, 255, 1), 1);  // F6 with any modifiers
  EXPECT_EQ(disableKey_(0, 79, 1, 1), 1);     // Alt+O
  EXPECT_EQ(disableKey_(0, 2, 0, 1), 1);      // right button: accepted, nothing to grab
  EXPECT_EQ(disableItem_(3, 1), 1);

  struct Case { xcb_keycode_t code; uint16_t mods; bool free; };
  const Case taken[] = {
      {f5, 0, false},
      {f5, XCB_MOD_MASK_2, false},                            // Num Lock on
      {f5, XCB_MOD_MASK_CONTROL, true},
      {n, XCB_MOD_MASK_CONTROL, false},
      {n, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_LOCK, false},  // Caps Lock on
      {n, 0, true},
      {f6, XCB_MOD_MASK_SHIFT, false},
      {o, XCB_MOD_MASK_1, false},
      {o, 0, true},
  };
  for (const auto& c : taken) EXPECT_EQ(CanGrab(c.code, c.mods), c.free) << int(c.code) << "/" << c.mods;

  EXPECT_EQ(restore_(), 1);
  for (const auto& c : taken) EXPECT_TRUE(CanGrab(c.code, c.mods)) << int(c.code) << "/" << c.mods;
}

TEST_F(DesktopLockLib, ACombinationAnotherClientHoldsIsSaidAndTheRestIsStillTaken) {
  // Another client (as a window manager holds Alt+Tab) took the combination first; Ctrl+O here,
  // which no window manager holds.
  xcb_connection_t* holder = xcb_connect(nullptr, nullptr);
  ASSERT_FALSE(xcb_connection_has_error(holder));
  const xcb_keycode_t o = Keycode(XK_o), f5 = Keycode(XK_F5);
  ASSERT_TRUE(o && f5);
  xcb_generic_error_t* err = xcb_request_check(
      holder, xcb_grab_key_checked(holder, 0, root_, XCB_MOD_MASK_CONTROL, o, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
  ASSERT_EQ(err, nullptr);

  testing::internal::CaptureStderr();
  const int ctrlO = disableKey_(0, 79, 2, 1);
  const int plainF5 = disableKey_(0, 116, 0, 1);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(ctrlO, 0) << "the caller learns that the combination still reaches the other client";
  EXPECT_EQ(plainF5, 1);
  EXPECT_NE(said.find("key code " + std::to_string(o) + " with modifier mask 0x4 cannot be grabbed (another client holds it)"),
            std::string::npos)
      << said;
  EXPECT_EQ(said.find("key code " + std::to_string(f5)), std::string::npos) << said;
  EXPECT_FALSE(CanGrab(o, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_2)) << "the other lock states are taken";
  EXPECT_FALSE(CanGrab(f5, 0));

  EXPECT_EQ(restore_(), 1);
  EXPECT_FALSE(CanGrab(o, XCB_MOD_MASK_CONTROL)) << "the restore leaves the other client's grab alone";
  EXPECT_TRUE(CanGrab(o, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_2));
  EXPECT_TRUE(CanGrab(f5, 0));
  xcb_disconnect(holder);
}

TEST_F(DesktopLockLib, AKeyGivenBackIsFreeAgain) {
  const xcb_keycode_t esc = Keycode(XK_Escape);
  disableKey_(0, 27, 2, 1);
  EXPECT_FALSE(CanGrab(esc, XCB_MOD_MASK_CONTROL));
  disableKey_(0, 27, 2, 0);
  EXPECT_TRUE(CanGrab(esc, XCB_MOD_MASK_CONTROL));
}

TEST_F(DesktopLockLib, GrabbedKeysNeverReachTheFocusedWindow) {
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data;
  xcb_window_t win = xcb_generate_id(conn_);
  const uint32_t values[] = {XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_EXPOSURE};
  xcb_create_window(conn_, XCB_COPY_FROM_PARENT, win, root_, 0, 0, 200, 200, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    screen->root_visual, XCB_CW_EVENT_MASK, values);
  xcb_map_window(conn_, win);
  xcb_flush(conn_);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  xcb_set_input_focus(conn_, XCB_INPUT_FOCUS_POINTER_ROOT, win, XCB_CURRENT_TIME);
  xcb_flush(conn_);

  auto pressedKeys = [&](const char* keys) {
    std::string cmd = std::string("xdotool key ") + keys;
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    std::vector<xcb_keycode_t> got;
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    while (std::chrono::steady_clock::now() < until) {
      while (xcb_generic_event_t* e = xcb_poll_for_event(conn_)) {
        if ((e->response_type & 0x7f) == XCB_KEY_PRESS) got.push_back(reinterpret_cast<xcb_key_press_event_t*>(e)->detail);
        free(e);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return got;
  };

  const xcb_keycode_t f5 = Keycode(XK_F5), x = Keycode(XK_x);
  disableKey_(0, 116, 0, 1);
  EXPECT_EQ(pressedKeys("F5 x"), std::vector<xcb_keycode_t>{x});
  restore_();
  EXPECT_EQ(pressedKeys("F5"), std::vector<xcb_keycode_t>{f5});
  xcb_destroy_window(conn_, win);
  xcb_flush(conn_);
}

}  // namespace
