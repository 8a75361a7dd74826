// The browser form with a real WebKit view and a real command server on loopback.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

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
    if (r.path == "/clickpage")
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
  LoopUntil([] { return false; }, 1500);
  EXPECT_TRUE(reported.empty());
  form_->SetNavigationErrorReporting(true);
  form_->NavigateTo(refused + "on");
  ASSERT_TRUE(LoopUntil([&] { return !reported.empty(); }));
  EXPECT_EQ(reported.front(), refused + "on");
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

}  // namespace
}  // namespace zul
