// Screen capture and the debug window with a real WebKit view: every screen of a block saved as a
// bitmap of the window's size, one screen printed to a file printer, a page that never reports
// itself loaded, and timing lines that reach the debug window only while it is shown.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <regex>
#include <thread>

#include "BrowserFrm.h"
#include "CommandServer.h"
#include "DebugWindow.h"
#include "MainLoop.h"
#include "SaveScrnThread.h"
#include "TestSupport.h"

namespace zul {
namespace {

using namespace std::chrono_literals;

uint32_t U32(const std::string& b, size_t at) {
  return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 | uint32_t(uint8_t(b[at + 2])) << 16 |
         uint32_t(uint8_t(b[at + 3])) << 24;
}

// The session of a block of `screens` screens; the current one is the page last loaded.
struct PageSession : ICaptureSession {
  explicit PageSession(int screens) : screens(screens) {}
  int NumQuestions() override { return screens; }
  Screen CurrentScreen() override { return {true, current + 1, "P1", "M/../" + std::to_string(current.load())}; }
  int screens;
  std::atomic<int> current{-1};
};

class ScreenCapture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)); }
  void SetUp() override {
    port_ = test::FreeLoopbackPort();
    std::string error;
    ASSERT_TRUE(server_.Start(port_, error)) << error;
    form_ = std::make_unique<TBrowserForm>();
    form_->Show();
    loads_ = std::make_unique<LoadWatch>(*form_);
    capture_ = std::make_unique<TScreenCapture>(*form_, [this](const std::string& m) { messages_.push_back(m); });
  }
  void TearDown() override {
    capture_.reset();
    loads_.reset();
    form_.reset();
  }
  std::string Url(const std::string& path) { return "http://localhost:" + std::to_string(port_) + path; }
  void Load(const std::string& path) {
    ASSERT_TRUE(ShowPage(*form_, *loads_, Url(path)));
  }
  int ViewWidth() { return gtk_widget_get_allocated_width(GTK_WIDGET(form_->Browser())); }
  int ViewHeight() { return gtk_widget_get_allocated_height(GTK_WIDGET(form_->Browser())); }

  std::shared_ptr<PageSession> session_ = std::make_shared<PageSession>(3);
  std::atomic<bool> reportLoaded_{true};
  // Each screen is a page of its own colour whose script says when it has loaded, as the item
  // pages do with "item_loaded".
  TCommandServer server_{[this](const HttpRequest& r, HttpAnswer& a) {
    if (r.path == "/loaded") {
      session_->current = std::stoi(r.Param("n"));
      form_->SetPageLoaded(true);
      a.SetText("<OK/>", "text/xml");
      return;
    }
    const int n = r.HasParam("n") ? std::stoi(r.Param("n")) : 0;
    a.SetText("<html><body style='margin:0;background:#102030'><p>screen " + std::to_string(n) +
              "</p><script>var KELM = {exam: {Navigator: {"
              "gotoItem: function () { location.href = '/page?n=0'; },"
              "next: function () { location.href = '/page?n=" + std::to_string(n + 1) + "'; }}}};" +
              (reportLoaded_ ? "fetch('/loaded?n=" + std::to_string(n) + "');" : "") + "</script></body></html>");
  }};
  int port_ = 0;
  std::unique_ptr<TBrowserForm> form_;
  std::unique_ptr<LoadWatch> loads_;
  std::unique_ptr<TScreenCapture> capture_;
  std::vector<std::string> messages_;
  test::TempDir dir_;
};

TEST_F(ScreenCapture, EveryScreenOfTheBlockIsSavedAsABitmapOfTheWindow) {
  Load("/page?n=7");
  ASSERT_TRUE(capture_->CaptureAllMedleys(dir_.Path(), session_));
  EXPECT_FALSE(capture_->CaptureAllMedleys(dir_.Path(), session_)) << "one run at a time";
  ASSERT_TRUE(LoopUntil([&] { return !messages_.empty(); }, 20000));
  EXPECT_EQ(messages_, std::vector<std::string>{"done"});
  EXPECT_FALSE(capture_->Running());

  std::vector<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(dir_.Path())) files.push_back(e.path().filename());
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"0_P1M_.._0.bmp", "1_P1M_.._1.bmp", "2_P1M_.._2.bmp"}));
  for (const auto& f : files) {
    const std::string b = test::ReadFile(dir_.Path() + f);
    ASSERT_GT(b.size(), 54u);
    EXPECT_EQ(b.substr(0, 2), "BM");
    EXPECT_EQ(U32(b, 18), uint32_t(ViewWidth())) << f;
    EXPECT_EQ(U32(b, 22), uint32_t(ViewHeight())) << f;
    EXPECT_EQ(U32(b, 2), b.size());
    // The bottom-left pixel is the page's background.
    EXPECT_EQ(b.substr(54, 3), "\x30\x20\x10") << f;
  }
}

TEST_F(ScreenCapture, OneScreenIsPrintedOnALandscapePageOfAFile) {
  Load("/page?n=1");
  const std::string pdf = dir_.Path() + "screen.pdf";
  capture_->SetPrintFile(pdf);
  std::optional<bool> result;
  capture_->CaptureScreen("", [&](bool ok) { result = ok; });
  ASSERT_TRUE(LoopUntil([&] { return result.has_value(); }));
  ASSERT_TRUE(*result);
  const std::string text = test::ReadFile(pdf);
  EXPECT_EQ(text.rfind("%PDF", 0), 0u);
  EXPECT_NE(text.find("/Image"), std::string::npos) << "the screen is drawn as an image";
  std::smatch box;
  ASSERT_TRUE(std::regex_search(text, box, std::regex("/MediaBox \\[ *0 0 ([0-9.]+) ([0-9.]+) *\\]")));
  EXPECT_GT(std::stod(box[1]), std::stod(box[2])) << "landscape";
}

TEST_F(ScreenCapture, APageThatNeverSaysItHasLoadedStopsTheRunWithAMessage) {
  reportLoaded_ = false;
  Load("/page?n=0");
  capture_->SetPageWaitLimit(1500ms);
  ASSERT_TRUE(capture_->CaptureAllMedleys(dir_.Path(), session_));
  ASSERT_TRUE(LoopUntil([&] { return !messages_.empty(); }));
  EXPECT_EQ(messages_.front().rfind("The page did not report that it was loaded", 0), 0u) << messages_.front();
  EXPECT_TRUE(std::filesystem::is_empty(dir_.Path()));
  EXPECT_FALSE(capture_->Running());
}

TEST_F(ScreenCapture, TimingLinesReachTheDebugWindowOnlyWhileItIsShown) {
  TMainZULForm debug(*form_);
  debug.Hide();
  auto addFromThreads = [&](const std::string& label) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) threads.emplace_back([&, t] { debug.AddTiming(label, 1.5 + t); });
    for (auto& th : threads) th.join();
  };
  addFromThreads("hidden:");
  LoopUntil([] { return false; }, 200);
  EXPECT_EQ(debug.MemoText("Timing"), "");

  debug.ShowMinimised();
  addFromThreads("item_content:");
  ASSERT_TRUE(LoopUntil([&] {
    const std::string text = debug.MemoText("Timing");
    return std::count(text.begin(), text.end(), '\n') == 2;
  }));
  const std::string memo = debug.MemoText("Timing");
  for (const char* line : {"item_content: 1.5 milliseconds", "item_content: 2.5 milliseconds", "item_content: 3.5 milliseconds"})
    EXPECT_NE(memo.find(line), std::string::npos) << memo;

  debug.Exit1Click();  // closes the window only
  addFromThreads("closed:");
  LoopUntil([] { return false; }, 200);
  EXPECT_EQ(debug.MemoText("Timing"), memo);
}

TEST_F(ScreenCapture, TheDebugWindowAsksTheCommandServerForTheTimerXml) {
  TMainZULForm debug(*form_);
  debug.SetSource({[&] { return Url("/"); }, []() -> std::string { throw std::runtime_error("no current item"); }});
  debug.TimerBtnClick();
  ASSERT_TRUE(LoopUntil([&] { return !debug.MemoText("Timer XML").empty(); }));
  EXPECT_NE(debug.MemoText("Timer XML").find("<html>"), std::string::npos);  // this server's answer
  debug.ItemReviewBtnClick();
  EXPECT_EQ(debug.MemoText("Item Review XML"), "no current item");
}

}  // namespace
}  // namespace zul
