// The input gate with events of a real display: a click, or the driver's own work on the page,
// waits while keys passed on have not been reported by the page, everything after it waits behind
// it, and a page that never reports lets it go after the stall limit.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <string>

#include "InputGate.h"
#include "MainLoop.h"

namespace zul {
namespace {

using Clock = std::chrono::steady_clock;

class InputGateTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)); }
  void SetUp() override {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    view_ = gtk_entry_new();  // stands in for the browser: the window's focused widget
    gtk_container_add(GTK_CONTAINER(window_), view_);
    gtk_widget_show_all(window_);
    gtk_widget_grab_focus(view_);
    gate_ = std::make_unique<TInputGate>(window_, view_, [this](GdkEvent* e) {
      passed_ += e->type == GDK_KEY_PRESS ? 'K' : e->type == GDK_BUTTON_PRESS ? 'P' : e->type == GDK_BUTTON_RELEASE ? 'R' : '?';
      return true;
    });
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

TEST_F(InputGateTest, KeysThatNeverReachThePageHoldTheClickNoLongerThanTheStall) {
  Send(GDK_KEY_PRESS);
  const auto start = Clock::now();
  Send(GDK_BUTTON_PRESS);
  ASSERT_TRUE(LoopUntil([&] { return passed_ == "KP"; }, 10000)) << passed_;
  const auto held = Clock::now() - start;
  EXPECT_GE(held, std::chrono::milliseconds(TInputGate::kStallMs));
  EXPECT_LT(held, std::chrono::milliseconds(TInputGate::kStallMs + 2000));
  EXPECT_EQ(gate_->Outstanding(), 0u);
}

}  // namespace
}  // namespace zul
