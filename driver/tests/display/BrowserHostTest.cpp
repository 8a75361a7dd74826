// The browser host with a real WebKit view: page scripts handed over from any thread and run in
// order, a failing script reported from WebKit's completion, mouse activity over the page at most
// once a second, and error answers reported as navigation errors.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "BrowserFrm.h"
#include "MainLoop.h"
#include "CommandServer.h"
#include "ExamLock.h"

namespace zul {
namespace {

using namespace std::chrono_literals;




class BrowserHost : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)); }
  void SetUp() override {
    port_ = FreePort();
    std::string error;
    ASSERT_TRUE(server_.Start(port_, error)) << error;
    form_ = std::make_unique<TBrowserForm>();
    form_->Show();
    loads_ = std::make_unique<LoadWatch>(*form_);
  }
  std::string Url(const std::string& path) { return "http://localhost:" + std::to_string(port_) + path; }
  std::vector<std::string> Paths() {
    std::lock_guard<std::mutex> g(mu_);
    return paths_;
  }
  // Loads a page and waits until it is complete.
  void Load(const std::string& path) {
    ASSERT_TRUE(ShowPage(*form_, *loads_, Url(path)));
  }

  std::mutex mu_;
  std::vector<std::string> paths_;
  ExamLock examLock_;
  std::atomic<bool> lockedServed_{false};
  TCommandServer server_{[this](const HttpRequest& r, HttpAnswer& a) {
    {
      std::lock_guard<std::mutex> g(mu_);
      paths_.push_back(r.path + (r.HasParam("n") ? "?" + r.Param("n") : ""));
    }
    if (r.path == "/locked") {
      ExamGuard g(examLock_);
      lockedServed_ = true;
    }
    if (r.path == "/broken") {
      a.status = 500;
      a.SetText("<html><body>failed</body></html>");
      return;
    }
    a.SetText("<html><body style='height:2000px'>page</body></html>");
  }};
  int port_ = 0;
  std::unique_ptr<TBrowserForm> form_;
  std::unique_ptr<LoadWatch> loads_;
};

TEST_F(BrowserHost, ScriptsFromAnyThreadRunInTheirOrderAndAHolderOfTheExamLockDoesNotWait) {
  Load("/page");
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5; ++i)
        form_->RunScript("(window.o = window.o || []).push('" + std::to_string(t) + "-" + std::to_string(i) + "')");
    });
  for (auto& th : threads) th.join();
  // A script the main thread hands over itself does not wait for the queue to drain.
  form_->RunScript("fetch('/done?n=' + window.o.join('.'))");
  // A thread that holds the exam lock hands over a script whose synchronous request needs that
  // lock: it goes on at once, and the request is served once it lets the lock go.
  std::atomic<bool> handedOver{false};
  std::thread holder([&] {
    ExamGuard g(examLock_);
    form_->RunScript("var x = new XMLHttpRequest(); x.open('GET', '/locked', false); x.send();");
    handedOver = true;
  });
  std::string order;
  ASSERT_TRUE(LoopUntil([&] {
    for (const auto& p : Paths())
      if (p.rfind("/done?", 0) == 0) order = p.substr(6);
    return !order.empty() && lockedServed_;
  }));
  holder.join();
  EXPECT_TRUE(handedOver);
  std::vector<int> next(3, 0);
  size_t count = 0;
  for (size_t at = 0; at < order.size(); at = order.find('.', at) == std::string::npos ? order.size() : order.find('.', at) + 1) {
    const std::string entry = order.substr(at, order.find('.', at) - at);
    int t = entry[0] - '0', i = std::stoi(entry.substr(2));
    EXPECT_EQ(i, next[t]) << order;  // each thread's scripts in the order it handed them over
    next[t] = i + 1;
    ++count;
  }
  EXPECT_EQ(count, 15u) << order;
}

TEST_F(BrowserHost, AFailingScriptIsReportedFromItsCompletion) {
  Load("/page");
  std::vector<std::string> failed;
  form_->SetOnScriptError([&](const std::string& script, const std::string&) { failed.push_back(script); });
  form_->RunScript("KELM.exam.Navigator.getItemContent()");  // this page has no KELM
  form_->RunScript("document.title = 'fine'");
  ASSERT_TRUE(LoopUntil([&] { return !failed.empty(); }));
  LoopFor(300);
  EXPECT_EQ(failed, (std::vector<std::string>{"KELM.exam.Navigator.getItemContent()"}));
}

// A script still running when the form goes completes (cancelled) after it: the completion must
// not reach the freed form.
TEST_F(BrowserHost, AScriptThatEndsAfterTheFormIsGoneReachesNothing) {
  Load("/page");
  auto failed = std::make_shared<int>(0);
  form_->SetOnScriptError([failed](const std::string&, const std::string&) { ++*failed; });
  form_->RunScript("fetch('/running'); var t = Date.now(); while (Date.now() - t < 800) {} throw new Error('late')");
  ASSERT_TRUE(LoopUntil([&] {
    for (const auto& p : Paths())
      if (p == "/running") return true;
    return false;
  }));
  loads_.reset();
  form_.reset();
  LoopFor(1500);
  EXPECT_EQ(*failed, 0);
}

TEST_F(BrowserHost, MouseActivityResetsTheIdleTimeAtMostOnceASecond) {
  Load("/page");
  std::vector<std::chrono::steady_clock::time_point> resets;
  form_->SetOnIdleActivity([&] { resets.push_back(std::chrono::steady_clock::now()); });
  const std::string over = "document.body.dispatchEvent(new MouseEvent('mouseover', {bubbles: true}))";
  // A burst within one script: the first passes, the others come within the second.
  form_->RunScript("for (let i = 0; i < 20; ++i) " + over);
  ASSERT_TRUE(LoopUntil([&] { return resets.size() == 1; }));
  LoopFor(300);
  EXPECT_EQ(resets.size(), 1u);
  while (std::chrono::steady_clock::now() - resets[0] <= 1100ms) LoopFor(50);
  form_->RunScript(over);  // more than a second after the first
  ASSERT_TRUE(LoopUntil([&] { return resets.size() == 2; }));
  EXPECT_GT(resets[1] - resets[0], 1000ms);
}

TEST_F(BrowserHost, AnErrorAnswerIsANavigationError) {
  std::vector<std::pair<std::string, std::string>> reported;
  form_->SetNavigationErrorHandler(
      [&](const std::string& url, const std::string& status) { reported.emplace_back(url, status); });
  form_->SetNavigationErrorReporting(true);
  form_->NavigateTo(Url("/broken"));
  ASSERT_TRUE(LoopUntil([&] { return !reported.empty(); }));
  EXPECT_EQ(reported.front(), std::make_pair(Url("/broken"), std::string("500")));
  Load("/page");
  EXPECT_EQ(reported.size(), 1u);
}

}  // namespace
}  // namespace zul
