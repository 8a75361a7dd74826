// The input gate with events of a real display: a click, or the driver's own work on the page,
// waits while keys passed on have not been reported by the page, everything after it waits behind
// it; a page that is only slow or still holds it until its keys are in, and only keys known to be
// lost (or a page silent for good) let it go without them.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "InputGate.h"
#include "MainLoop.h"

namespace zul {
namespace {

using Clock = std::chrono::steady_clock;

class InputGateTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)); }
  void SetUp() override { Make({}, {}); }
  // The gate anew, with a probe of the page and limits.
  void Make(TInputGate::Probe probe, TInputGate::Limits limits) {
    gate_.reset();
    if (window_) gtk_widget_destroy(window_);
    passed_.clear();
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    view_ = gtk_entry_new();  // stands in for the browser: the window's focused widget
    gtk_container_add(GTK_CONTAINER(window_), view_);
    gtk_widget_show_all(window_);
    gtk_widget_grab_focus(view_);
    gate_ = std::make_unique<TInputGate>(window_, view_, [this](GdkEvent* e) {
      passed_ += e->type == GDK_KEY_PRESS ? 'K' : e->type == GDK_BUTTON_PRESS ? 'P' : e->type == GDK_BUTTON_RELEASE ? 'R' : '?';
      return true;
    }, std::move(probe), limits);
  }
  void TearDown() override {
    gate_.reset();
    gtk_widget_destroy(window_);
  }

  // One event on the window, as the display sends it.
  void Send(GdkEventType type) {
    GdkEvent* e = gdk_event_new(type);
    GdkWindow* w = gtk_widget_get_window(window_);
    GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
    if (type == GDK_KEY_PRESS) {
      e->key.window = GDK_WINDOW(g_object_ref(w));
      e->key.keyval = GDK_KEY_a;
      gdk_event_set_device(e, gdk_seat_get_keyboard(seat));
    } else {
      e->button.window = GDK_WINDOW(g_object_ref(w));
      e->button.button = 1;
      gdk_event_set_device(e, gdk_seat_get_pointer(seat));
    }
    gate_->Event(e);
    gdk_event_free(e);
  }

  GtkWidget* window_ = nullptr;
  GtkWidget* view_ = nullptr;
  std::unique_ptr<TInputGate> gate_;
  std::string passed_;  // what went on to the browser, in order
};

TEST_F(InputGateTest, AClickWaitsForTheKeysBeforeIt) {
  Send(GDK_BUTTON_PRESS);
  Send(GDK_BUTTON_RELEASE);
  EXPECT_EQ(passed_, "PR") << "nothing outstanding: the click goes at once";

  Send(GDK_KEY_PRESS);
  Send(GDK_KEY_PRESS);
  Send(GDK_BUTTON_PRESS);
  Send(GDK_BUTTON_RELEASE);
  Send(GDK_KEY_PRESS);
  EXPECT_EQ(passed_, "PRKK") << "two keys not yet in the page: the click and all after it wait";
  gate_->KeyReached();
  EXPECT_EQ(passed_, "PRKK");
  gate_->KeyReached();
  EXPECT_EQ(passed_, "PRKKPRK") << "once the page has both keys, what waited goes, in its order";
  EXPECT_EQ(gate_->Outstanding(), 1u);

  gate_->AfterKeys([this] { passed_ += 'W'; });
  Send(GDK_KEY_PRESS);
  EXPECT_EQ(passed_, "PRKKPRK") << "the driver's own work on the page waits for the keys too";
  gate_->KeyReached();
  EXPECT_EQ(passed_, "PRKKPRKWK");

  gate_->NewDocument();
  Send(GDK_BUTTON_PRESS);
  gate_->AfterKeys([this] { passed_ += 'W'; });
  EXPECT_EQ(passed_, "PRKKPRKWKPW") << "a new document owes nothing";
}

// The old page's report of a key comes after the new document: it owes nothing, and the count
// must not run below nothing and hold the next click.
TEST_F(InputGateTest, AReportAfterTheNewDocumentHoldsNothing) {
  Send(GDK_KEY_PRESS);
  gate_->NewDocument();
  gate_->KeyReached();
  EXPECT_EQ(gate_->Outstanding(), 0u);
  Send(GDK_BUTTON_PRESS);
  EXPECT_EQ(passed_, "KP") << "the click goes at once";
  Send(GDK_KEY_PRESS);
  Send(GDK_BUTTON_PRESS);
  EXPECT_EQ(passed_, "KPK") << "a key typed now is waited for again";
  gate_->KeyReached();
  EXPECT_EQ(passed_, "KPKP");
}

// Runs fn after ms on the main loop.
void After(int ms, std::function<void()> fn) {
  g_timeout_add(static_cast<unsigned>(ms), +[](gpointer p) -> gboolean {
    auto* f = static_cast<std::function<void()>*>(p);
    (*f)();
    delete f;
    return G_SOURCE_REMOVE;
  }, new std::function<void()>(std::move(fn)));
}

// Three keys passed on and a click behind them, with the page as each case has it: how long the
// click is held, and whether the keys were all in when it went. The limit of silence is shortened
// here from its tens of seconds.
TEST_F(InputGateTest, TheClickWaitsForAPageThatIsSlowOrStillAndGoesWhenTheKeysAreKnownLost) {
  using Answer = TInputGate::Answer;
  const TInputGate::Limits limits{2500, 20};  // silent, probe
  enum class Page { kSilent, kAnswers, kAnswersLater, kDeaf };
  struct Case {
    const char* what;
    Page page;
    std::vector<int> reports;  // ms after the click at which the page reports a key
    int gone;                  // ms after the click at which the page's process ends (-1: never)
    int heldAtLeast, heldAtMost;
    bool keysIn;  // the click went after the three reports
  };
  const Case cases[] = {
      {"a page held still, then going on", Page::kSilent, {1200, 1210, 1220}, -1, 1200, 2000, true},
      {"a slow page that answers, its reports far apart", Page::kAnswersLater, {300, 600, 900}, -1, 900, 1600, true},
      {"a page that answers and reports none of them", Page::kAnswers, {}, -1, 2500, 4000, false},
      {"the frame with the focus has no report", Page::kDeaf, {}, -1, 0, 300, false},
      {"the page's process ended", Page::kSilent, {}, 300, 300, 900, false},
      {"a page that never answers again", Page::kSilent, {}, -1, 2500, 4000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int reported = 0;
    TInputGate::Probe probe;
    if (c.page == Page::kAnswers) probe = [](std::function<void(Answer)> answered) { answered(Answer::kListening); };
    if (c.page == Page::kAnswersLater)
      probe = [](std::function<void(Answer)> answered) {
        After(50, [answered] { answered(Answer::kListening); });
      };
    if (c.page == Page::kDeaf) probe = [](std::function<void(Answer)> answered) { After(10, [answered] { answered(Answer::kDeaf); }); };
    Make(probe, limits);
    for (int i = 0; i < 3; ++i) Send(GDK_KEY_PRESS);
    const auto start = Clock::now();
    Send(GDK_BUTTON_PRESS);
    EXPECT_EQ(passed_, "KKK");
    for (int at : c.reports) After(at, [&] { ++reported, gate_->KeyReached(); });
    if (c.gone >= 0) After(c.gone, [&] { gate_->PageGone(); });
    int reportedWhenGone = -1;
    ASSERT_TRUE(LoopUntil([&] {
      if (passed_ == "KKKP" && reportedWhenGone < 0) reportedWhenGone = reported;
      return passed_ == "KKKP";
    }, 10000)) << passed_;
    const auto held = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    EXPECT_GE(held, c.heldAtLeast);
    EXPECT_LE(held, c.heldAtMost);
    EXPECT_EQ(reportedWhenGone == 3, c.keysIn) << reportedWhenGone << " reports when the click went";
    EXPECT_EQ(gate_->Outstanding(), 0u);
    LoopUntil([&] { return reported == static_cast<int>(c.reports.size()); }, 3000);  // the timers of this case
  }
}

// Keys typed after the page's process ended reach no page until the next document: a click after
// them goes at once, and the keys of the next document are waited for again.
TEST_F(InputGateTest, KeysTypedAfterThePagesProcessEndedHoldNoClick) {
  Make({}, TInputGate::Limits{2500, 20});
  gate_->PageGone();
  for (int i = 0; i < 3; ++i) Send(GDK_KEY_PRESS);
  EXPECT_EQ(gate_->Outstanding(), 0u);
  Send(GDK_BUTTON_PRESS);
  EXPECT_EQ(passed_, "KKKP");
  gate_->NewDocument();
  Send(GDK_KEY_PRESS);
  EXPECT_EQ(gate_->Outstanding(), 1u);
}

}  // namespace
}  // namespace zul
