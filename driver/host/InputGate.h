#pragma once
// Keeps the candidate's keys and clicks in the order they were made.
//
// The browser hands key events to its page one at a time, each after the page has dealt with the
// one before, and mouse events on a way of their own: a click made right after a few keys can
// reach the page before them, and a page that leaves on that click loses the last characters
// typed. The window sees every event before the browser does, so it counts the key presses it
// passes on, and the page reports each key press it receives (a script message); a button press
// on the window is held back while keys passed on have not reached the page, and everything of
// the window's input that comes after it waits behind it. The hold lasts while the page goes on
// reporting keys and ends at the latest kStallMs after the last report: keys lost on the way
// (a page that was replaced, a frame without the report) do not hold the mouse for longer.
// What the driver itself does to the page (a page script, a navigation) waits the same way, so
// that the page has every key typed before it.
//
// Main thread only.
#include <cstdint>
#include <deque>
#include <functional>

typedef union _GdkEvent GdkEvent;
typedef struct _GtkWidget GtkWidget;

namespace zul {

class TInputGate {
 public:
  static constexpr int64_t kStallMs = 1000;
  // Whether an event goes on to the browser (the window's own filter: the driver's keys).
  using Filter = std::function<bool(GdkEvent*)>;

  // window: the browser's top-level window; view: the browser in it.
  TInputGate(GtkWidget* window, GtkWidget* view, Filter filter);
  ~TInputGate();
  TInputGate(const TInputGate&) = delete;
  TInputGate& operator=(const TInputGate&) = delete;

  // An event from the display, in its order.
  void Event(GdkEvent* event);
  // The page has received one more key press.
  void KeyReached();
  // A new document is shown: whatever was passed on before is the old page's.
  void NewDocument();
  // Runs work once the keys passed on have reached the page, after the input held before it.
  void AfterKeys(std::function<void()> work);

  // Key presses passed on and not yet reported by the page.
  uint64_t Outstanding() const { return sent_ - seen_; }

 private:
  bool Ours(GdkEvent* event) const;
  void Pass(GdkEvent* event);
  void Drain();
  void WaitForKeys();
  static int OnStall(void* self);

  GtkWidget* window_;
  GtkWidget* view_;
  Filter filter_;
  struct Held {
    GdkEvent* event;             // a copy; null for work
    std::function<void()> work;
  };
  std::deque<Held> held_;  // in the order it came
  uint64_t sent_ = 0, seen_ = 0;
  int64_t lastReportUs_ = 0;
  unsigned stallTimer_ = 0;
};

}  // namespace zul
