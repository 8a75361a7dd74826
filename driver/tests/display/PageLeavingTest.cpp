// The sample pool's item page in a real WebKit view, its scripts served from their sources by a
// command server that stands in for the driver and takes a whole second to answer a typed
// answer. The page's own script types and leaves at once, in every way the page can be left:
// the answer must have been answered before the request that leaves arrives, and nothing ends on
// the error page. A failed request takes the page to the error page with its reason.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "BrowserFrm.h"
#include "MainLoop.h"
#include "CommandServer.h"

namespace zul {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;


// What the stand-in heard: each request as it arrived, and each typed answer once answered.
struct Event {
  std::string what;
  Clock::time_point at;
};

class PageLeaving : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)); }
  void SetUp() override {
    port_ = FreePort();
    std::string error;
    ASSERT_TRUE(server_.Start(port_, error)) << error;
    form_ = std::make_unique<TBrowserForm>();
    form_->Show();
    loads_ = std::make_unique<LoadWatch>(*form_);
    // The item page (frame and content as the driver renders them), with a tool in its bar.
    page_ = Source("driver/tests/golden/M1001_page.html");
    const std::string review = "<button type=\"button\" id=\"btnReview\"";
    page_.replace(page_.find(review), 0, "<button type=\"button\" class=\"tool\" data-tool=\"Notes\">Notes</button>");
    // Not the block's last page: Next stays in the block.
    content_ = Source("driver/tests/golden/M1004_content.html");
    const std::string last = "data-item-num=\"5\" data-item-count=\"5\"";
    content_.replace(content_.find(last), last.size(), "data-item-num=\"2\" data-item-count=\"5\"");
  }
  std::string Url(const std::string& path) { return "http://localhost:" + std::to_string(port_) + path; }

  // Loads the item page and waits until its free-text answer is on the screen.
  void ShowItem() {
    // The page before is gone first, whatever it still meant to do.
    const std::string blank = Url("/blank?n=" + std::to_string(++shown_));
    ASSERT_TRUE(ShowPage(*form_, *loads_, blank));
    {
      std::lock_guard<std::mutex> g(mu_);
      events_.clear();
    }
    form_->NavigateTo(Url("/navigate?command=startexam"));
    ASSERT_TRUE(LoopUntil([&] { return Heard("/status item_loaded") != nullptr; }));
  }
  // The first event whose text begins with what; null when there is none.
  const Event* Heard(const std::string& what) {
    std::lock_guard<std::mutex> g(mu_);
    for (const Event& e : events_)
      if (e.what.rfind(what, 0) == 0) return &e;
    return nullptr;
  }
  std::string Events() {
    std::lock_guard<std::mutex> g(mu_);
    std::string all;
    for (const Event& e : events_) all += e.what + "\n";
    return all;
  }

  std::mutex mu_;
  std::string page_, content_;
  bool failAnswers_ = false;
  std::vector<Event> events_;  // never shrinks while a test reads pointers into it: reserved
  TCommandServer server_{[this](const HttpRequest& r, HttpAnswer& a) {
    const std::string command = r.Param("command");
    std::string text;
    for (const auto& [name, value] : r.params)
      if (name == "P1") text = value;
    {
      std::lock_guard<std::mutex> g(mu_);
      if (r.path.rfind("/driver_resource/", 0) != 0) {
        std::string what = r.path + " " + command;
        if (r.path == "/error") what += r.Param("text");
        if (command == "answer_item") what += " " + text;
        events_.push_back({what, Clock::now()});
      }
    }
    if (r.path.rfind("/driver_resource/", 0) == 0) {
      const std::string name = r.path.substr(17);
      a.SetText(Source("content/pool/" + name), name.find(".css") != std::string::npos  ? "text/css"
                                                 : name.find(".js") != std::string::npos ? "text/javascript"
                                                                                         : "text/html");
    } else if (r.path == "/status" && command == "answer_item") {
      std::this_thread::sleep_for(1000ms);
      std::lock_guard<std::mutex> g(mu_);
      if (failAnswers_) {
        a.status = 500;
        a.SetText("<html><body><div class=\"message\">status request failed: answer_item: the disk is full</div>"
                  "</body></html>");
        return;
      }
      events_.push_back({"answered " + text, Clock::now()});
      a.SetText("<AnswerStatus/>", "text/xml");
    } else if (r.path == "/status" && command == "item_content") {
      a.SetText(content_);
    } else if (r.path == "/status" && command == "timing") {
      a.SetText("<TimerStatus/>", "text/xml");
    } else if (r.path == "/navigate" && command == "startexam") {
      a.SetText(page_);
    } else if (r.path == "/navigate" || r.path == "/status") {
      a.SetText(command == "itemreview" || command == "end_block" || command == "openblock"
                    ? "<html><body>elsewhere</body></html>"
                    : "<OK/>",
                command == "itemreview" || command == "end_block" || command == "openblock" ? "text/html"
                                                                                              : "text/xml");
    } else {
      a.SetText("<html><body>elsewhere</body></html>");
    }
  }};
  int port_ = 0;
  int shown_ = 0;
  std::unique_ptr<TBrowserForm> form_;
  std::unique_ptr<LoadWatch> loads_;
};

// Types into the answer as a candidate does (each key an input event), then runs `leave` in the
// same turn of the page.
std::string TypeThen(const std::string& typed, const std::string& leave) {
  return "(function () { var t = document.querySelector('textarea'); t.focus(); t.value = '';"
         " '" + typed + "'.split('').forEach(function (c) { t.value += c;"
         " t.dispatchEvent(new Event('input', { bubbles: true })); }); " + leave + "; })()";
}

TEST_F(PageLeaving, EveryWayOfLeavingWaitsForTheTypedAnswersReply) {
  events_.reserve(1000);
  struct Way {
    const char* what;
    std::string leave;   // script
    std::string heard;   // the request that leaves
  };
  const Way ways[] = {
      {"Next", "document.getElementById('btnNext').click()", "/navigate next"},
      {"Previous", "document.getElementById('btnPrev').click()", "/navigate prev"},
      {"Review", "document.getElementById('btnReview').click()", "/status itemreview"},
      {"Mark", "document.getElementById('btnMark').click()", "/status mark"},
      {"a tool", "document.querySelector('button.tool').click()", "/navigate launch_tool"},
      {"End block, confirmed",
       "document.getElementById('btnEnd').click(); document.getElementById('confirmEndYes').click()",
       "/navigate end_block"},
      {"a page asked for again by the driver", "KELM.exam.Navigator.getItemContent()", "/status item_content"},
  };
  int n = 0;
  for (const Way& way : ways) {
    SCOPED_TRACE(way.what);
    const std::string typed = "typed " + std::to_string(++n);
    ShowItem();
    const size_t before = [&] {
      std::lock_guard<std::mutex> g(mu_);
      return events_.size();
    }();
    form_->RunScript(TypeThen(typed, way.leave));
    ASSERT_TRUE(LoopUntil([&] {
      std::lock_guard<std::mutex> g(mu_);
      for (size_t i = before; i < events_.size(); ++i)
        if (events_[i].what.rfind(way.heard, 0) == 0) return true;
      return false;
    })) << Events();
    const Event* answered = Heard("answered " + typed);
    ASSERT_NE(answered, nullptr) << Events();
    const Event* left = nullptr;
    {
      std::lock_guard<std::mutex> g(mu_);
      for (size_t i = before; i < events_.size() && !left; ++i)
        if (events_[i].what.rfind(way.heard, 0) == 0) left = &events_[i];
    }
    EXPECT_LE(answered->at, left->at) << "the page left before its answer was answered\n" << Events();
    EXPECT_EQ(Heard("/error"), nullptr) << Events();
  }
}

// A page the driver replaces (its own navigation) still sends what was typed, and the request
// that the navigation cuts off is no error.
TEST_F(PageLeaving, TheDriversOwnNavigationSendsTheTypedTextAndIsNoError) {
  events_.reserve(1000);
  ShowItem();
  form_->RunScript(TypeThen("first", ""));
  ASSERT_TRUE(LoopUntil([&] { return Heard("/status answer_item first") != nullptr; }));  // sent after 800 ms
  form_->RunScript(TypeThen("first and more", "fetch('/typed')"));
  ASSERT_TRUE(LoopUntil([&] { return Heard("/typed") != nullptr; }));
  form_->NavigateTo(Url("/navigate?command=dayexpired"));  // while "first" is still being answered
  ASSERT_TRUE(LoopUntil([&] { return Heard("/status answer_item first and more") != nullptr; })) << Events();
  LoopFor(1500);  // the first answer's reply comes in after the page has gone
  EXPECT_EQ(Heard("/error"), nullptr) << Events();
}

TEST_F(PageLeaving, AFailedAnswerShowsTheErrorPageWithItsReason) {
  events_.reserve(1000);
  {
    std::lock_guard<std::mutex> g(mu_);
    failAnswers_ = true;
  }
  ShowItem();
  form_->RunScript(TypeThen("lost", "document.getElementById('btnNext').click()"));
  ASSERT_TRUE(LoopUntil([&] { return Heard("/error") != nullptr; })) << Events();
  EXPECT_EQ(Heard("/error")->what,
            "/error /status answer_item answered 500: status request failed: answer_item: the disk is full");
  EXPECT_EQ(Heard("/navigate next"), nullptr) << "the page does not move on after a failed answer\n" << Events();
}

}  // namespace
}  // namespace zul
