#pragma once
// Keeps the candidate's keys and clicks in the order they were made.
//
// The browser hands key events to its page one at a time, each after the page has dealt with the
// one before, and mouse events on a way of their own: a click made right after a few keys can
// reach the page before them, and a page that leaves on that click loses the last characters
// typed. The window sees every event before the browser does, so it counts the key presses it
// passes on, and the page reports each key press it receives (a script message); a button press
// on the window is held back while keys passed on have not reached the page, and everything of
// the window's input that comes after it waits behind it. What the driver itself does to the
// page (a page script, a navigation) waits the same way, so that the page has every key typed
// before it.
//
// A page that is alive gets every key in the end, however long it takes (its process swapped
// out, starved or stopped): the hold lasts until the keys are in. It ends before that only where
// the keys are known to be lost:
//  - a new document is shown (the keys were the old page's);
//  - the page's process has ended;
//  - the page, asked while the hold lasts (the probe), says that the frame with the focus has
//    no key report (a frame the report script does not reach).
// A page that reports no key for kSilentMs holds them no longer: keys lost in a way the window
// cannot see (or a page whose process has hung for good) must not keep the candidate's mouse and
// the driver's own work waiting behind the keys (the navigation at the end of the day's time)
// for ever. That is far longer than any pause of a page that is alive, and what waits would not
// reach a hung page sooner anyway. Whether the page answers the probe does not shorten it: the
// answer may come back before keys that the browser has not yet handed on.
//
// Main thread only.
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

typedef union _GdkEvent GdkEvent;
typedef struct _GtkWidget GtkWidget;

namespace zul {

class TInputGate {
 public:
  static constexpr int64_t kSilentMs = 30000;
  static constexpr int64_t kProbeEveryMs = 100;

  // Whether an event goes on to the browser (the window's own filter: the driver's keys).
  using Filter = std::function<bool(GdkEvent*)>;
  // What the page says when probed.
  enum class Answer {
    kListening,  // the frame with the focus reports keys (or it cannot be told)
    kDeaf,       // the frame with the focus has no key report: keys sent there are not reported
  };
  // Asks the page and calls back, on the main thread, when it answers; a page that never answers
  // never calls back. The call back may come after the gate has gone: it goes through the
  // callback the gate hands over, which knows.
  using Probe = std::function<void(std::function<void(Answer)> answered)>;
  struct Limits {
    int64_t silentMs, probeEveryMs;
  };
  static constexpr Limits kLimits{kSilentMs, kProbeEveryMs};

  // window: the browser's top-level window; view: the browser in it; probe: asks the page
  // (none: only the reports, a new document, the page's end or the silence end the hold).
  TInputGate(GtkWidget* window, GtkWidget* view, Filter filter, Probe probe = {}, Limits limits = kLimits);
  ~TInputGate();
  TInputGate(const TInputGate&) = delete;
  TInputGate& operator=(const TInputGate&) = delete;

  // An event from the display, in its order.
  void Event(GdkEvent* event);
  // The page has received one more key press.
  void KeyReached();
  // A new document is shown: whatever was passed on before is the old page's.
  void NewDocument();
  // The page's process has ended: whatever was passed on is lost.
  void PageGone();
  // Runs work once the keys passed on have reached the page, after the input held before it.
  void AfterKeys(std::function<void()> work);

  // Key presses passed on and not yet reported by the page.
  uint64_t Outstanding() const { return sent_ - seen_; }

 private:
  bool Ours(GdkEvent* event) const;
  void Pass(GdkEvent* event);
  void Drain();
  void WaitForKeys();
  void StopWaiting();
  void KeysLost(const char* why);
  void SendProbe();
  void ProbeAnswered(uint64_t probe, Answer answer);
  static int OnTick(void* self);

  GtkWidget* window_;
  GtkWidget* view_;
  Filter filter_;
  Probe probe_;
  Limits limits_;
  struct Held {
    GdkEvent* event;             // a copy; null for work
    std::function<void()> work;
  };
  std::deque<Held> held_;  // in the order it came
  uint64_t sent_ = 0, seen_ = 0;
  bool pageGone_ = false;  // the page's process ended, and no document has come since
  unsigned tick_ = 0;  // while keys are waited for
  int64_t lastReportUs_ = 0;  // the last key report, or the start of the wait (monotonic µs)
  uint64_t probes_ = 0, probeOut_ = 0;  // probes sent; the one under way (0: none)
  // Whether the gate is still there, for the answers of probes that come after it.
  std::shared_ptr<bool> alive_;
};

}  // namespace zul
