#include "InputGate.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <utility>

namespace zul {
namespace {

bool IsButtonPress(const GdkEvent* e) {
  return e->type == GDK_BUTTON_PRESS || e->type == GDK_2BUTTON_PRESS || e->type == GDK_3BUTTON_PRESS;
}

// The candidate's input: what must reach the page in the order it was made.
bool IsInput(const GdkEvent* e) {
  switch (e->type) {
    case GDK_KEY_PRESS:
    case GDK_KEY_RELEASE:
    case GDK_BUTTON_PRESS:
    case GDK_2BUTTON_PRESS:
    case GDK_3BUTTON_PRESS:
    case GDK_BUTTON_RELEASE:
    case GDK_MOTION_NOTIFY:
    case GDK_SCROLL:
    case GDK_ENTER_NOTIFY:
    case GDK_LEAVE_NOTIFY:
    case GDK_TOUCH_BEGIN:
    case GDK_TOUCH_UPDATE:
    case GDK_TOUCH_END:
    case GDK_TOUCH_CANCEL:
      return true;
    default:
      return false;
  }
}

}  // namespace

TInputGate::TInputGate(GtkWidget* window, GtkWidget* view, Filter filter, Probe probe, Limits limits)
    : window_(window),
      view_(view),
      filter_(std::move(filter)),
      probe_(std::move(probe)),
      limits_(limits),
      alive_(std::make_shared<bool>(true)) {
  // The window may go first (closed by the proctor); the gate then keeps nothing of it.
  if (window_) g_object_add_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
}

TInputGate::~TInputGate() {
  if (window_) g_object_remove_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
  if (tick_) g_source_remove(tick_);
  for (Held& h : held_)
    if (h.event) gdk_event_free(h.event);
}

bool TInputGate::Ours(GdkEvent* event) const {
  GdkWindow* target = event->any.window;
  GdkWindow* own = window_ ? gtk_widget_get_window(window_) : nullptr;
  return target && own && gdk_window_get_toplevel(target) == own;
}

void TInputGate::Event(GdkEvent* event) {
  if (IsInput(event) && Ours(event) && (!held_.empty() || (IsButtonPress(event) && Outstanding() > 0))) {
    held_.push_back({gdk_event_copy(event), {}});
    Drain();
    return;
  }
  Pass(event);
}

void TInputGate::Pass(GdkEvent* event) {
  if (!filter_(event)) return;
  // A key press the browser hands to its page (the focused browser of this window gets it).
  // Not once the page's process has ended: no page takes them until the next document.
  if (event->type == GDK_KEY_PRESS && Ours(event) && view_ && gtk_widget_is_focus(view_) && !pageGone_) ++sent_;
  gtk_main_do_event(event);
}

void TInputGate::KeyReached() {
  if (seen_ < sent_) ++seen_;
  lastReportUs_ = g_get_monotonic_time();
  Drain();
}

void TInputGate::NewDocument() {
  pageGone_ = false;
  seen_ = sent_;
  Drain();
}

void TInputGate::PageGone() {
  pageGone_ = true;
  if (Outstanding() > 0) KeysLost("the page's process ended");
}

void TInputGate::AfterKeys(std::function<void()> work) {
  if (held_.empty() && Outstanding() == 0) {
    work();
    return;
  }
  held_.push_back({nullptr, std::move(work)});
  Drain();
}

void TInputGate::Drain() {
  while (!held_.empty()) {
    Held head = std::move(held_.front());
    if ((!head.event || IsButtonPress(head.event)) && Outstanding() > 0) {
      held_.front() = std::move(head);
      WaitForKeys();
      return;
    }
    held_.pop_front();
    if (head.event) {
      Pass(head.event);
      gdk_event_free(head.event);
    } else {
      head.work();
    }
  }
  StopWaiting();
}

void TInputGate::WaitForKeys() {
  if (tick_) return;
  lastReportUs_ = g_get_monotonic_time();
  probeOut_ = 0;
  tick_ = g_timeout_add(static_cast<unsigned>(limits_.probeEveryMs), &TInputGate::OnTick, this);
}

void TInputGate::StopWaiting() {
  if (tick_) g_source_remove(tick_);
  tick_ = 0;
  probeOut_ = 0;  // an answer still under way is no longer wanted
}

void TInputGate::KeysLost(const char* why) {
  std::fprintf(stderr, "ZUL: %llu key presses never reached the page (%s); what waited for them goes on\n",
               static_cast<unsigned long long>(Outstanding()), why);
  seen_ = sent_;
  Drain();
}

void TInputGate::SendProbe() {
  if (!probe_ || probeOut_) return;
  probeOut_ = ++probes_;
  probe_([this, alive = std::weak_ptr<bool>(alive_), probe = probeOut_](Answer answer) {
    if (alive.lock()) ProbeAnswered(probe, answer);
  });
}

void TInputGate::ProbeAnswered(uint64_t probe, Answer answer) {
  if (probe != probeOut_) return;  // the wait it was sent for has ended
  probeOut_ = 0;
  if (answer == Answer::kDeaf) KeysLost("the frame with the focus does not report keys");
}

int TInputGate::OnTick(void* data) {
  auto* self = static_cast<TInputGate*>(data);
  const unsigned tick = self->tick_;
  if (g_get_monotonic_time() - self->lastReportUs_ >= self->limits_.silentMs * 1000) {
    // The source goes with the wait it belongs to.
    self->tick_ = 0;
    self->KeysLost("the page has reported no key for a long while");
    return G_SOURCE_REMOVE;
  }
  self->SendProbe();  // an answer given at once may end the wait
  return self->tick_ == tick ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

}  // namespace zul
