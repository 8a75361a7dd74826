// The sample pool's pages in a real WebKit view, served from their sources by a command server
// that stands in for the driver: what the candidate sees of the end page without scoring, the
// identity check after a wrong number, the End-block confirmation and the review's time.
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
#include <regex>
#include <sstream>
#include <thread>

#include "BrowserFrm.h"
#include "MainLoop.h"
#include "CommandServer.h"
#include "XmlDom.h"
#include "Xslt.h"

namespace zul {
namespace {

using namespace std::chrono_literals;


std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

const std::string kDamagedNote =
    "record 2 is damaged (a quoted attribute value in it is not closed where the next record begins): it is skipped";
const std::string kDamagedSkip =
    "record 2 of 3 is damaged (a quoted attribute value in it is not closed where the next record begins): skipped";

class SamplePages : public ::testing::Test {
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
  void TearDown() override { loads_.reset(); }

  // Shows the page at that path (any path and query: the page is served for every one that is
  // not a resource, a report or a status request).
  void Show(const std::string& page, const std::string& pathAndQuery = "/page?n=1") {
    {
      std::lock_guard<std::mutex> g(mu_);
      page_ = page;
    }
    const std::string url = "http://localhost:" + std::to_string(port_) + pathAndQuery;
    ASSERT_TRUE(ShowPage(*form_, *loads_, url));
  }
  // The value of a script expression in the shown page.
  std::string Ask(const std::string& expression) {
    {
      std::lock_guard<std::mutex> g(mu_);
      report_.reset();
    }
    form_->RunScript("fetch('/report?v=' + encodeURIComponent(String(" + expression + ")))");
    std::optional<std::string> value;
    EXPECT_TRUE(LoopUntil([&] {
      std::lock_guard<std::mutex> g(mu_);
      value = report_;
      return value.has_value();
    })) << expression << "\nshown: " << form_->CurrentURL() << (form_->DocumentLoaded() ? " (loaded)" : " (loading)")
        << "\nrequests: " << ::testing::PrintToString(Requests());
    return value.value_or("<no answer>");
  }
  std::vector<std::string> Requests() {
    std::lock_guard<std::mutex> g(mu_);
    return requests_;
  }

  std::mutex mu_;
  std::string page_;
  std::optional<std::string> report_;
  std::vector<std::string> requests_;
  TCommandServer server_{[this](const HttpRequest& r, HttpAnswer& a) {
    std::lock_guard<std::mutex> g(mu_);
    if (r.path.rfind("/driver_resource/", 0) == 0) {
      const std::string name = r.path.substr(17);
      a.SetText(Source("content/pool/" + name), name.find(".css") != std::string::npos  ? "text/css"
                                                 : name.find(".js") != std::string::npos ? "text/javascript"
                                                                                         : "text/html");
    } else if (r.path == "/playlog") {
      // The reader's questions, answered as the driver answers them for a log of three records
      // whose second is damaged.
      requests_.push_back("/playlog " + r.Param("record"));
      const std::string record = r.Param("record");
      std::string json = R"({"count":3,"ready":true,"played":0,"notes":[")" + kDamagedNote + "\"]";
      if (record == "0" || record == "2") json += ",\"index\":" + record + R"(,"record":"<StartExam/>")";
      if (record == "1") json += R"(,"index":1,"skip":")" + kDamagedSkip + "\"";
      a.SetText(json + "}", "application/json");
    } else if (r.path == "/play") {
      requests_.push_back("/play " + r.Param("record"));
      a.SetText("<OK/>", "text/xml");
    } else if (r.path == "/report") {
      report_ = r.Param("v");
      a.SetText("<OK/>", "text/xml");
    } else if (r.path == "/status") {
      requests_.push_back("status " + r.Param("command"));
      // Half an hour left in a running block.
      a.SetText(r.Param("command") == "timing"
                    ? "<TimerStatus><BlockTimer expired=\"false\"><BlockTime>1800000</BlockTime>"
                      "<BlockTimeRemaining>1800000</BlockTimeRemaining></BlockTimer></TimerStatus>"
                    : "<OK/>",
                "text/xml");
    } else {
      std::string query;
      for (const auto& [name, value] : r.params)
        if (name != "junk") query += (query.empty() ? "" : "&") + name + "=" + value;
      requests_.push_back(r.path + "?" + query);
      a.SetText(page_);
    }
  }};
  int port_ = 0;
  std::unique_ptr<TBrowserForm> form_;
  std::unique_ptr<LoadWatch> loads_;
};

TEST_F(SamplePages, TheEndPageShowsAScoreOnlyWhenThereIsOne) {
  const std::string page = Source("content/pool/SHUTDOWN");
  Show(page);  // scoring off: the placeholder stays as it is
  EXPECT_EQ(Ask("document.getElementById('eodScore').hidden"), "true");
  Show(Replaced(page, "$PERCENTCORRECT$", "88%"));
  EXPECT_EQ(Ask("document.getElementById('eodScore').hidden"), "false");
  EXPECT_EQ(Ask("document.getElementById('eodScore').textContent"), "Score: 88%");
}

// The driver's variants of the identity check, as it makes them by replacing text.
TEST_F(SamplePages, AWrongNumberAtTheFirstCheckKeepsItsWelcome) {
  const std::string page = Replaced(Source("content/pool/html/authenticate.html"), "$CANDIDATENAME$", "Ada");
  const std::string wrong = Replaced(page, "<div class=\"cinerror\" style=\"visibility: hidden",
                                     "<div class=\"cinerror\" style=\"visibility: visible");
  const std::string shown = "getComputedStyle(document.querySelector('h1.welcome')).display + ' ' + "
                            "getComputedStyle(document.querySelector('h1.returning')).display";
  struct Case {
    const char* what;
    std::string page, path;
    std::string headings;  // welcome, returning
  };
  const Case cases[] = {
      {"the first check", Replaced(page, "<body>", "<body class=\"first-time\">"), "/navigate?command=startexam",
       "block none"},
      {"a wrong number at the first check", wrong, "/navigate?command=authenticate&CIN=1&first=1", "block none"},
      {"a wrong number after a break", wrong, "/navigate?command=authenticate&CIN=1", "none block"},
      {"a locked exam asked for the next item", Replaced(page, "<body>", "<body class=\"unauthorized\">"),
       "/navigate?command=authenticate&CIN=4321&first=1", "none block"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Show(c.page, c.path);
    EXPECT_EQ(Ask(shown), c.headings);
  }
  // The first check says so when it sends the number.
  Show(cases[0].page, cases[0].path);
  form_->RunScript("document.getElementById('cin').value = '99'; document.getElementById('cinForm').requestSubmit()");
  ASSERT_TRUE(LoopUntil([&] {
    for (const auto& r : Requests())
      if (r == "/navigate?command=authenticate&CIN=99&first=1") return true;
    return false;
  })) << ::testing::PrintToString(Requests());
}

TEST_F(SamplePages, TheEndBlockConfirmationOpensBesideItsButton) {
  for (const char* name : {"content/pool/html/BlockComplete.html", "content/pool/html/BlockInComplete.html"}) {
    SCOPED_TRACE(name);
    Show(Source(name));
    form_->RunScript("document.querySelector('button.end').click()");
    const std::string gap = Ask(
        "(function () { var p = document.getElementById('confirmEnd').getBoundingClientRect(),"
        " b = document.querySelector('button.end').getBoundingClientRect();"
        " var v = Math.max(0, p.top - b.bottom, b.top - p.bottom);"
        " var h = Math.max(0, p.left - b.right, b.left - p.right);"
        " return Math.round(v) + ',' + Math.round(h); })()");
    EXPECT_EQ(gap, "8,0") << "8 pixels above or below the button, overlapping it sideways";
  }
}

TEST_F(SamplePages, TheReviewsTimeCountsDown) {
  // The review page as the driver renders it (kept by the item pages' test).
  Show(Source("driver/tests/golden/itemreview_page.html"));
  const std::string left = "document.querySelector('[data-time-left]').textContent";
  std::string first;
  ASSERT_TRUE(LoopUntil([&] {
    first = Ask(left);
    return std::regex_match(first, std::regex("29:5\\d|30:00"));
  })) << first;
  std::string later;
  EXPECT_TRUE(LoopUntil([&] {
    later = Ask(left);
    return later != first && std::regex_match(later, std::regex("29:5\\d"));
  })) << first << " then " << later;
}

// The reviewer's reader shows what the driver found reading the log from the start, and the
// reason where it passes a record left out.
TEST_F(SamplePages, TheReaderShowsTheRecordsTheLogsReadingSkipped) {
  Show("<html><head><script>window.zulPlayback = true;</script>"
       "<script src=\"/driver_resource/js/playback.js\"></script></head><body><p>page</p></body></html>");
  const std::string notes = "document.querySelector('#playbackReader .log').textContent";
  const std::string where = "document.querySelector('#playbackReader .where').textContent + ' / ' + "
                            "document.querySelector('#playbackReader .note').textContent";
  std::string shown;
  ASSERT_TRUE(LoopUntil([&] { return (shown = Ask(notes)) == kDamagedNote; })) << shown;
  form_->RunScript("KELM.playback.Reader.step(); KELM.playback.Reader.step()");
  EXPECT_TRUE(LoopUntil([&] { return (shown = Ask(where)) == "record 2 of 3 / " + kDamagedSkip; })) << shown;
  // The note stays beside it: visible in the strip, not pushed out by the other texts.
  EXPECT_EQ(Ask(notes), kDamagedNote);
  EXPECT_EQ(Ask("document.querySelector('#playbackReader .log').getBoundingClientRect().width > 50"), "true");
}

// The sample item page as the driver renders it from a header with these two flags.
std::string ItemPage(bool help, bool largeFont) {
  auto read = [](const std::string& name) -> std::optional<std::string> { return Source("content/pool/" + name); };
  auto page = Stylesheet::Compile("xslt/BasicMCQItem.xslt", Source("content/pool/xslt/BasicMCQItem.xslt"), read);
  const std::string header = std::string("<Item ExamURL=\"/\" item_num=\"1\" item_count=\"2\" allowMark=\"true\" ") +
                             "allowHelp=\"" + (help ? "true" : "false") + "\" allowLargeFont=\"" +
                             (largeFont ? "true" : "false") + "\" allowBreaks=\"true\"/>";
  return page->TransformToString(ParseXml(header).get());
}

// The sample item page with every tool the exam may offer, or with all but those named off.
std::string ItemPageWithTools(const std::string& off = "") {
  auto read = [](const std::string& name) -> std::optional<std::string> { return Source("content/pool/" + name); };
  auto page = Stylesheet::Compile("xslt/BasicMCQItem.xslt", Source("content/pool/xslt/BasicMCQItem.xslt"), read);
  std::string header = "<Item ExamURL=\"/\" item_num=\"1\" item_count=\"2\" section_num=\"1\" section_count=\"2\"";
  for (const char* tool : {"allowMark", "allowHighlight", "allowStrikeout", "allowAnnotate", "allowLabValues",
                           "allowCalculator", "allowLargeFont", "allowHelp"})
    header += std::string(" ") + tool + "=\"" + (off.find(tool) == std::string::npos ? "true" : "false") + "\"";
  header += " allowBreaks=\"true\"/>";
  return page->TransformToString(ParseXml(header).get());
}

// With every tool offered, the item's bottom bar keeps one row at the screen sizes the exam
// allows, 1280 x 1024 and 1024 x 768: every button on the row (Previous beside Next), no label
// broken over two lines, nothing past the edge. Its buttons' tips are the page's own (a tip the
// browser draws from a title stays on the screen when its page goes).
TEST_F(SamplePages, TheItemBarKeepsOneRowWithEveryTool) {
  struct Size {
    int width, height;
  };
  for (const Size size : {Size{1280, 1024}, Size{1024, 768}}) {
    SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height));
    GtkWindow* window = GTK_WINDOW(form_->Window());
    gtk_window_unfullscreen(window);
    gtk_window_resize(window, size.width, size.height);
    Show(ItemPageWithTools());
    ASSERT_TRUE(LoopUntil([&] { return Ask("window.innerWidth + 'x' + window.innerHeight") ==
                                       std::to_string(size.width) + "x" + std::to_string(size.height); }));
    const std::string layout = Ask(
        "(function () { var bs = document.querySelectorAll('.bar.bottom button'), out = [];"
        " var first = bs[0].getBoundingClientRect();"
        " bs.forEach(function (b) { var r = b.getBoundingClientRect();"
        "   if (Math.abs(r.top - first.top) > 1 || Math.abs(r.height - first.height) > 1 || r.left < 0 ||"
        "       r.right > window.innerWidth) out.push(b.textContent + ' at ' + Math.round(r.left) + ',' +"
        "       Math.round(r.top) + ' ' + Math.round(r.width) + 'x' + Math.round(r.height)); });"
        " var p = document.getElementById('btnPrev').getBoundingClientRect(),"
        "     n = document.getElementById('btnNext').getBoundingClientRect();"
        " if (!(n.left >= p.right)) out.push('Next is not beside Previous');"
        " return bs.length + ' buttons' + (out.length ? ': ' + out.join('; ') : ''); })()");
    EXPECT_EQ(layout, "11 buttons") << "the first at " << Ask("JSON.stringify(document.querySelector('.bar.bottom button').getBoundingClientRect())");
    EXPECT_EQ(Ask("document.querySelectorAll('[title]').length + ' ' + document.querySelectorAll('.bar [data-tip]').length"),
              "0 11");
  }
  Show(ItemPage(false, false));
  EXPECT_EQ(Ask("document.querySelector('.bar.bottom').className"), "bar bottom") << "a bar that fits is not tightened";
}

// Help names only the tools the exam offers.
TEST_F(SamplePages, HelpNamesOnlyTheToolsOffered) {
  struct Case {
    const char* off;
    std::vector<std::string> named, unnamed;
  };
  const Case cases[] = {
      {"", {"Lab values", "Calculator", "Highlight", "strikes it out", "Note", "Mark", "Larger text", "End block"}, {}},
      {"allowLabValues allowCalculator allowStrikeout allowAnnotate",
       {"Highlight", "Mark", "Larger text", "End block"},
       {"Lab values", "Calculator", "strikes it out", "Note keeps"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.off);
    Show(ItemPageWithTools(c.off));
    form_->RunScript("document.getElementById('btnHelp').click()");
    std::string text;
    ASSERT_TRUE(LoopUntil([&] {
      text = Ask("(document.getElementById('helpArea') || {}).textContent");
      return text.find("End block") != std::string::npos;
    })) << text;
    for (const std::string& n : c.named) EXPECT_NE(text.find(n), std::string::npos) << n << " in " << text;
    for (const std::string& n : c.unnamed) EXPECT_EQ(text.find(n), std::string::npos) << n << " in " << text;
  }
}

// The Help control and the larger-text toggle are on the page only when the exam offers them.
TEST_F(SamplePages, HelpAndLargerTextShowOnlyWhenTheExamOffersThem) {
  struct Case {
    bool help, largeFont;
  };
  for (const Case c : {Case{true, true}, Case{true, false}, Case{false, true}, Case{false, false}}) {
    SCOPED_TRACE(std::to_string(c.help) + " " + std::to_string(c.largeFont));
    Show(ItemPage(c.help, c.largeFont));
    const std::string shown = "(function (id) { var b = document.getElementById(id);"
                              " return !!b && b.getBoundingClientRect().width > 0; })";
    EXPECT_EQ(Ask(shown + "('btnHelp')"), c.help ? "true" : "false");
    EXPECT_EQ(Ask(shown + "('btnLargeText')"), c.largeFont ? "true" : "false");
  }
  // Help shows the pool's help page in a panel (without the larger text, which this exam does not
  // offer); a second press closes it.
  Show(ItemPage(true, false));
  form_->RunScript("document.getElementById('btnHelp').click()");
  std::string text;
  ASSERT_TRUE(LoopUntil([&] {
    text = Ask("(document.getElementById('helpArea') || {}).textContent");
    return text.find("End block") != std::string::npos;
  })) << text;
  EXPECT_EQ(text.find("Larger text"), std::string::npos) << text;
  form_->RunScript("document.getElementById('btnHelp').click()");
  EXPECT_EQ(Ask("!!document.getElementById('helpPanel')"), "false");
}

// The larger text is the candidate's choice for every page that follows, until it is switched off.
TEST_F(SamplePages, TheLargerTextStaysFromPageToPage) {
  const std::string size = "getComputedStyle(document.getElementById('itemContent')).fontSize";
  Show(ItemPage(false, true), "/navigate?command=next&n=1");
  const std::string normal = Ask(size);
  form_->RunScript("document.getElementById('btnLargeText').click()");
  std::string larger;
  ASSERT_TRUE(LoopUntil([&] {
    larger = Ask(size);
    return larger != normal;
  })) << normal;
  EXPECT_GT(std::stod(larger), std::stod(normal) * 1.2) << larger << " against " << normal;
  EXPECT_EQ(Ask("document.getElementById('btnLargeText').getAttribute('aria-pressed')"), "true");
  struct Step {
    const char* what;
    bool press;              // the toggle is pressed on the page
    const std::string& want;  // the item's text size on the next page
  };
  const Step steps[] = {{"the next page keeps it", false, larger},
                        {"and the one after", false, larger},
                        {"switched off, the next page has the normal size", true, normal}};
  int n = 2;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    if (step.press) form_->RunScript("document.getElementById('btnLargeText').click()");
    Show(ItemPage(false, true), "/navigate?command=next&n=" + std::to_string(n++));
    std::string got;
    EXPECT_TRUE(LoopUntil([&] {
      got = Ask(size);
      return got == step.want;
    })) << got;
  }
}

}  // namespace
}  // namespace zul
