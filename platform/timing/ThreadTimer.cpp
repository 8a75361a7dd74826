#include "ThreadTimer.h"

#include <glib.h>

#include <mutex>

namespace zul {

// Shared between the timer and its pending GLib source, so that a source dispatched after the
// timer is gone finds a valid (disabled) state instead of freed memory.
struct ThreadTimer::State {
  std::mutex mutex;
  GMainContext* context = nullptr;
  bool enabled = false;
  uint32_t interval = 1000;
  Handler handler;
  GSource* source = nullptr;  // the one armed source; ticks of any other source are stale

  // Both run with mutex held.
  void Arm(const std::shared_ptr<State>& self);
  void Disarm();
};

namespace {

gboolean Dispatch(gpointer data) {
  auto state = *static_cast<std::shared_ptr<ThreadTimer::State>*>(data);
  ThreadTimer::Handler handler;
  {
    std::lock_guard<std::mutex> hold(state->mutex);
    // A late tick of a disabled or re-armed timer does nothing.
    if (!state->enabled || state->source != g_main_current_source()) return G_SOURCE_REMOVE;
    handler = state->handler;
  }
  // The handler runs without the timer's mutex, so it may disable or re-arm this very timer.
  if (handler) handler();
  return G_SOURCE_CONTINUE;
}

void FreeStateRef(gpointer data) { delete static_cast<std::shared_ptr<ThreadTimer::State>*>(data); }

}  // namespace

void ThreadTimer::State::Arm(const std::shared_ptr<State>& self) {
  Disarm();
  if (!enabled || interval == 0 || !handler) return;
  source = g_timeout_source_new(interval);
  g_source_set_callback(source, Dispatch, new std::shared_ptr<State>(self), FreeStateRef);
  g_source_attach(source, context);
}

void ThreadTimer::State::Disarm() {
  if (!source) return;
  g_source_destroy(source);
  g_source_unref(source);
  source = nullptr;
}

ThreadTimer::ThreadTimer(GMainContext* context) : state_(std::make_shared<State>()) {
  state_->context = context;
}

ThreadTimer::~ThreadTimer() {
  std::lock_guard<std::mutex> hold(state_->mutex);
  state_->enabled = false;
  state_->handler = nullptr;
  state_->Disarm();
}

void ThreadTimer::SetOnTimer(Handler handler) {
  std::lock_guard<std::mutex> hold(state_->mutex);
  bool had = static_cast<bool>(state_->handler);
  state_->handler = std::move(handler);
  if (!had) state_->Arm(state_);
}

void ThreadTimer::SetInterval(uint32_t ms) {
  std::lock_guard<std::mutex> hold(state_->mutex);
  if (state_->interval == ms) return;
  state_->interval = ms;
  state_->Arm(state_);
}

uint32_t ThreadTimer::Interval() const {
  std::lock_guard<std::mutex> hold(state_->mutex);
  return state_->interval;
}

void ThreadTimer::SetEnabled(bool enabled) {
  std::lock_guard<std::mutex> hold(state_->mutex);
  if (state_->enabled == enabled) return;
  state_->enabled = enabled;
  if (enabled) state_->Arm(state_); else state_->Disarm();
}

bool ThreadTimer::Enabled() const {
  std::lock_guard<std::mutex> hold(state_->mutex);
  return state_->enabled;
}

}  // namespace zul
