// The browser form with a real WebKit view and a real command server on loopback.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <mutex>
#include <thread>

#include <algorithm>
#include <filesystem>

#include "BrowserFrm.h"
#include "MainLoop.h"
#include "CommandServer.h"

namespace zul {
namespace {



class BrowserForm : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)); }
  void SetUp() override {
    port_ = FreePort();
    std::string error;
    ASSERT_TRUE(server_.Start(port_, error)) << error;
    form_ = std::make_unique<TBrowserForm>();
    form_->Show();
  }
  std::vector<std::string> Paths() {
    std::lock_guard<std::mutex> g(mu_);
    return paths_;
  }

  std::mutex mu_;
  std::vector<std::string> paths_;
  TCommandServer server_{[this](const HttpRequest& r, HttpAnswer& a) {
    {
      std::lock_guard<std::mutex> g(mu_);
      paths_.push_back(r.path + "?" + r.Param("n"));
    }
    // A page that reports each click on it, and whether Shift was held.
    if (r.path == "/typepage")
      // Keys go to a frame that runs no script, the key report's included; Enter there sends its form to
      // the top, which replaces the page. The page says when that frame has the focus.
      a.SetText("<html><body style=\"margin:0\"><iframe id=\"f\" sandbox=\"allow-forms allow-top-navigation\""
                " style=\"border:0;width:100vw;height:100vh\" srcdoc=\"<form action=&quot;/clickpage&quot;"
                " target=&quot;_top&quot;><input type=&quot;hidden&quot; name=&quot;n&quot; value=&quot;next&quot;>"
                "<input name=&quot;q&quot; style=&quot;width:100%;height:95vh&quot;></form>\"></iframe>"
                "<script>var f = document.getElementById('f'), told = false;"
                "setInterval(function () { if (!told && document.activeElement === f) { told = true; fetch('/focused'); } }, 20);"
                "</script></body></html>");
    else if (r.path == "/clickpage")
      a.SetText("<html><body style=\"margin:0\"><div style=\"width:100vw;height:100vh\" onclick=\"fetch('/click?n=' +"
                " (event.shiftKey ? 'shift' : 'plain'))\"></div></body></html>");
    else
      a.SetText("<html><body>page</body></html>");
  }};
  int port_ = 0;
  std::unique_ptr<TBrowserForm> form_;
};

TEST_F(BrowserForm, StartsAsABorderlessFullScreenWindow) {
  GtkWindow* w = GTK_WINDOW(form_->Window());
  EXPECT_STREQ(gtk_window_get_title(w), "-");
  EXPECT_FALSE(gtk_window_get_decorated(w));
  form_->SetCaption("Exam caption");
  EXPECT_STREQ(gtk_window_get_title(w), "Exam caption");
  EXPECT_STREQ(g_get_application_name(), "Exam caption");
}

TEST_F(BrowserForm, NavigatesWhenAskedFromAnyThread) {
  const std::string base = "http://localhost:" + std::to_string(port_) + "/";
  std::thread other([&] { form_->NavigateTo(base + "from_thread?n=1"); });
  other.join();
  ASSERT_TRUE(LoopUntil([&] { return !Paths().empty(); }));
  EXPECT_EQ(Paths().front(), "/from_thread?1");
  ASSERT_TRUE(LoopUntil([&] { return form_->CurrentURL() == base + "from_thread?n=1"; }));

  form_->NavigateTo(base + "from_main?n=2");
  ASSERT_TRUE(LoopUntil([&] { return Paths().size() >= 2; }));
  EXPECT_EQ(Paths().back(), "/from_main?2");
}

TEST_F(BrowserForm, ReportsNavigationErrorsOnlyWhenAskedTo) {
  std::vector<std::string> reported;
  form_->SetNavigationErrorHandler([&](const std::string& url, const std::string&) { reported.push_back(url); });
  const std::string refused = "http://127.0.0.1:" + std::to_string(FreePort()) + "/";
  form_->NavigateTo(refused + "off");
  // The refused load has ended (a failed load ends as any other), and the engine's own error page
  // after it has had its moment, before reporting is switched on.
  ASSERT_TRUE(LoopUntil([&] { return form_->CurrentURL() == refused + "off" && form_->DocumentLoaded(); }, 15000));
  LoopUntil([] { return false; }, 1500);
  EXPECT_TRUE(reported.empty());
  form_->SetNavigationErrorReporting(true);
  form_->NavigateTo(refused + "on");
  ASSERT_TRUE(LoopUntil([&] { return !reported.empty(); }));
  EXPECT_EQ(reported.front(), refused + "on");
}

// The form's window holds the keyboard (an active grab of its own).
bool FormHoldsKeyboard(TBrowserForm& form) {
  GdkDisplay* display = gdk_display_get_default();
  GdkDevice* keyboard = gdk_seat_get_keyboard(gdk_display_get_default_seat(display));
  GdkWindow* grabWindow = nullptr;
  gboolean ownerEvents = FALSE;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  const bool grabbed = gdk_device_grab_info_libgtk_only(display, keyboard, &grabWindow, &ownerEvents);
  G_GNUC_END_IGNORE_DEPRECATIONS
  return grabbed && ownerEvents && grabWindow == gtk_widget_get_window(form.Window());
}

// While the desktop is locked the window holds the keyboard: taken again after a grab of the
// program's own (a popup) has ended, and after another program let it go, which is said.
TEST_F(BrowserForm, WhileLockedTheWindowHoldsTheKeyboardAndTakesItBackWhenLost) {
  ASSERT_TRUE(LoopUntil([&] { return gdk_window_is_viewable(gtk_widget_get_window(form_->Window())); }));
  form_->HoldKeyboard({{9, 1}, {115, 1}});
  ASSERT_TRUE(LoopUntil([&] { return FormHoldsKeyboard(*form_); }));

  // A popup of the program's own takes the keyboard for a while.
  GtkWidget* popup = gtk_window_new(GTK_WINDOW_POPUP);
  gtk_window_resize(GTK_WINDOW(popup), 50, 50);
  gtk_widget_show(popup);
  ASSERT_TRUE(LoopUntil([&] { return gdk_window_is_viewable(gtk_widget_get_window(popup)); }));
  GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
  ASSERT_EQ(gdk_seat_grab(seat, gtk_widget_get_window(popup), GDK_SEAT_CAPABILITY_KEYBOARD, TRUE, nullptr, nullptr,
                          nullptr, nullptr),
            GDK_GRAB_SUCCESS);
  LoopFor(300);
  EXPECT_FALSE(FormHoldsKeyboard(*form_)) << "the popup's grab is left alone while it lasts";
  gdk_seat_ungrab(seat);
  gtk_widget_destroy(popup);
  EXPECT_TRUE(LoopUntil([&] { return FormHoldsKeyboard(*form_); }, 5000));

  // Another program holds the keyboard: said, and taken once it is free.
  gdk_seat_ungrab(seat);
  gdk_display_sync(gdk_display_get_default());  // let go before the other program asks
  xcb_connection_t* other = xcb_connect(nullptr, nullptr);
  ASSERT_FALSE(xcb_connection_has_error(other));
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(other)).data->root;
  testing::internal::CaptureStderr();
  auto* grab = xcb_grab_keyboard_reply(
      other, xcb_grab_keyboard(other, 0, root, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC), nullptr);
  ASSERT_NE(grab, nullptr);
  EXPECT_EQ(grab->status, XCB_GRAB_STATUS_SUCCESS);
  free(grab);
  LoopFor(500);
  const bool heldMeanwhile = FormHoldsKeyboard(*form_);
  xcb_ungrab_keyboard(other, XCB_CURRENT_TIME);
  xcb_flush(other);
  const bool heldAgain = LoopUntil([&] { return FormHoldsKeyboard(*form_); }, 5000);
  const std::string said = testing::internal::GetCapturedStderr();
  xcb_disconnect(other);
  EXPECT_FALSE(heldMeanwhile);
  EXPECT_TRUE(heldAgain);
  EXPECT_NE(said.find("ZUL: the exam window cannot hold the keyboard (another program holds it)"), std::string::npos)
      << said;
  EXPECT_NE(said.find("ZUL: the exam window holds the keyboard again"), std::string::npos) << said;

  form_->HoldKeyboard({});
  EXPECT_TRUE(LoopUntil([&] { return !FormHoldsKeyboard(*form_); }, 5000)) << "given back with the desktop";
}

// A tool the driver started is another program: while one runs and its window has the focus, the
// exam window lets the keyboard go and the tool gets its keys; back to the exam, the keyboard is
// held again. Another program's window with the focus while none of the driver's runs gets nothing.
TEST_F(BrowserForm, WhileLockedAToolOfTheDriversGetsItsKeysWhenItsWindowHasTheFocus) {
  const std::string xdotool = "/usr/bin/xdotool";
  if (!std::filesystem::exists(xdotool)) GTEST_SKIP() << "xdotool is not installed";
  ASSERT_TRUE(LoopUntil([&] { return gdk_window_is_viewable(gtk_widget_get_window(form_->Window())); }));
  bool programRuns = false;
  form_->SetProgramsRunning([&] { return programRuns; });
  form_->HoldKeyboard({{9, 1}, {115, 1}});
  ASSERT_TRUE(LoopUntil([&] { return FormHoldsKeyboard(*form_); }));

  // The tool's window, of another client, shown and given the focus.
  xcb_connection_t* tool = xcb_connect(nullptr, nullptr);
  ASSERT_FALSE(xcb_connection_has_error(tool));
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(tool)).data;
  const xcb_window_t window = xcb_generate_id(tool);
  const uint32_t values[] = {screen->white_pixel, XCB_EVENT_MASK_KEY_PRESS};
  xcb_create_window(tool, XCB_COPY_FROM_PARENT, window, screen->root, 100, 100, 300, 200, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
  const uint32_t above = XCB_STACK_MODE_ABOVE;
  xcb_map_window(tool, window);
  xcb_configure_window(tool, window, XCB_CONFIG_WINDOW_STACK_MODE, &above);
  xcb_flush(tool);
  auto viewable = [&] {
    auto* a = xcb_get_window_attributes_reply(tool, xcb_get_window_attributes(tool, window), nullptr);
    const bool v = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
    free(a);
    return v;
  };
  ASSERT_TRUE(LoopUntil(viewable, 10000));
  auto focusOn = [&](xcb_window_t w) {
    xcb_set_input_focus(tool, XCB_INPUT_FOCUS_POINTER_ROOT, w, XCB_CURRENT_TIME);
    free(xcb_get_input_focus_reply(tool, xcb_get_input_focus(tool), nullptr));
  };
  focusOn(window);
  // The keys typed now, counted by the tool.
  auto keysReached = [&](const std::string& text) {
    EXPECT_EQ(test::RunProgram({xdotool, "type", "--delay", "30", text}, test::CurrentEnvironment(),
                               std::chrono::milliseconds(5000))
                  .exitCode,
              0);
    size_t keys = 0;
    LoopUntil(
        [&] {
          while (xcb_generic_event_t* e = xcb_poll_for_event(tool)) {
            keys += (e->response_type & 0x7f) == XCB_KEY_PRESS;
            free(e);
          }
          return keys >= text.size();
        },
        1500);
    return keys;
  };

  LoopFor(300);
  EXPECT_TRUE(FormHoldsKeyboard(*form_)) << "another program's window with the focus takes nothing";
  EXPECT_EQ(keysReached("ab"), 0u);
  EXPECT_TRUE(LoopUntil([&] { return gtk_window_is_active(GTK_WINDOW(form_->Window())); }, 5000))
      << "the exam took the focus back";

  programRuns = true;
  focusOn(window);
  EXPECT_TRUE(LoopUntil([&] { return !FormHoldsKeyboard(*form_); }, 5000)) << "the tool's window has the focus";
  EXPECT_EQ(keysReached("abc"), 3u);

  focusOn(static_cast<xcb_window_t>(gdk_x11_window_get_xid(gtk_widget_get_window(form_->Window()))));
  EXPECT_TRUE(LoopUntil([&] { return FormHoldsKeyboard(*form_); }, 5000)) << "back to the exam";

  xcb_destroy_window(tool, window);
  xcb_disconnect(tool);
  form_->HoldKeyboard({});
}

// A tool's window counts as the driver's only when its process is the driver's or a descendant.
TEST(KeyboardHoldOwner, OnlyTheDriversProcessAndItsDescendantsCount) {
  const pid_t child = ::fork();
  if (child == 0) {
    ::pause();
    ::_exit(0);
  }
  ASSERT_GT(child, 0);
  struct Case { long pid; bool ours; };
  const Case cases[] = {{::getpid(), true}, {child, true}, {::getppid(), false}, {1, false}, {0, false}, {-1, false},
                        {999999999, false}};
  for (const Case& c : cases) EXPECT_EQ(IsOwnOrDescendantProcess(c.pid), c.ours) << c.pid;
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
}

// The event filter's host for the shift-click rule: only the application timers count.
class ClickHost : public IBrowserEventHost {
 public:
  bool appTimers = false;
  void FillKeyState(KeyState&) override {}
  bool AppTimersRunning() override { return appTimers; }
  void Do(KeyAction) override {}
  bool CaptureFolderExists() override { return false; }
  std::string CaptureFolder() override { return {}; }
  bool Confirm(const std::string&) override { return false; }
  void Message(const std::string&) override {}
  bool RunProctorDialog() override { return false; }
};

TEST_F(BrowserForm, AShiftClickInTheWindowIsSwallowedUnlessAnApplicationTimerRuns) {
  const std::string xdotool = "/usr/bin/xdotool";
  if (!std::filesystem::exists(xdotool)) GTEST_SKIP() << "xdotool is not installed";
  ClickHost host;
  form_->InstallEventFilter(&host);
  LoadWatch loads(*form_);
  ASSERT_TRUE(ShowPage(*form_, loads, "http://localhost:" + std::to_string(port_) + "/clickpage?n=0"));
  auto clicked = [&](const std::string& kind) {
    const auto paths = Paths();
    return std::count(paths.begin(), paths.end(), "/click?" + kind);
  };
  auto click = [&](bool shift) {
    std::vector<std::string> argv = {xdotool, "mousemove", "400", "400"};
    if (shift) argv.insert(argv.end(), {"keydown", "shift", "click", "1", "keyup", "shift"});
    else argv.insert(argv.end(), {"click", "1"});
    ASSERT_EQ(test::RunProgram(argv, test::CurrentEnvironment(), std::chrono::milliseconds(5000)).exitCode, 0);
  };

  // A plain click after the shift-click: once it has reached the page, so would the shift-click.
  click(true);
  click(false);
  ASSERT_TRUE(LoopUntil([&] { return clicked("plain") == 1; }));
  EXPECT_EQ(clicked("shift"), 0) << "the shift-click reached the page";

  host.appTimers = true;
  click(true);
  ASSERT_TRUE(LoopUntil([&] { return clicked("shift") == 1; })) << "an application's page gets its shift-clicks";
}

// Keys typed on a page that the exam replaces before they are reported: the new document owes
// none of them, and a click on it goes at once instead of waiting for the stall.
TEST_F(BrowserForm, KeysLeftOnAReplacedPageDoNotHoldAClickOnTheNext) {
  const std::string xdotool = "/usr/bin/xdotool";
  if (!std::filesystem::exists(xdotool)) GTEST_SKIP() << "xdotool is not installed";
  ClickHost host;
  form_->InstallEventFilter(&host);
  LoadWatch loads(*form_);
  const std::string base = "http://localhost:" + std::to_string(port_);
  ASSERT_TRUE(ShowPage(*form_, loads, base + "/typepage?n=0"));
  auto seen = [&](const std::string& path) {
    const auto paths = Paths();
    return std::count(paths.begin(), paths.end(), path);
  };
  // The frame fills the window: its middle is in the text box.
  GtkAllocation size;
  gtk_widget_get_allocation(form_->Window(), &size);
  gint left = 0, top = 0;
  gdk_window_get_origin(gtk_widget_get_window(form_->Window()), &left, &top);
  const std::string x = std::to_string(left + size.width / 2), y = std::to_string(top + size.height / 2);
  auto run = [&](std::vector<std::string> argv) {
    argv.insert(argv.begin(), xdotool);
    ASSERT_EQ(test::RunProgram(argv, test::CurrentEnvironment(), std::chrono::milliseconds(5000)).exitCode, 0);
  };
  run({"mousemove", x, y, "click", "1"});
  ASSERT_TRUE(LoopUntil([&] { return seen("/focused?") == 1; }));

  const int before = loads.Finished();
  testing::internal::CaptureStderr();
  // None of these keys is reported; Enter replaces the page while they are all outstanding.
  run({"type", "--delay", "30", "abcdef"});
  run({"key", "Return"});
  ASSERT_TRUE(LoopUntil([&] { return loads.Finished() > before && seen("/clickpage?next") == 1; }))
      << testing::PrintToString(Paths());
  ASSERT_TRUE(LoopUntil([&] { return form_->DocumentLoaded(); }));
  EXPECT_FALSE(form_->CurrentURL().ends_with("q=")) << "the keys reached the frame";
  run({"click", "1"});
  const bool clicked = LoopUntil([&] { return seen("/click?plain") == 1; });
  const std::string said = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(clicked);
  EXPECT_EQ(said.find("never reached the page"), std::string::npos) << said;
}

}  // namespace
}  // namespace zul
