#pragma once
// The debug window ("Exam Driver"): timer XML, item review XML and timing lines for a developer.
// It is shown only for -YODEBUG; while it is hidden, timing lines are dropped.
#include <atomic>
#include <functional>
#include <memory>
#include <string>

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkTextBuffer GtkTextBuffer;

namespace zul {

class TBrowserForm;

// label + " " + the number in the general float format + " milliseconds".
std::string TimingLine(const std::string& label, double milliseconds);

class TMainZULForm {
 public:
  // What the window shows of the running exam; empty when there is none.
  struct Source {
    std::function<std::string()> examURL;     // the exam's base URL
    std::function<std::string()> itemReview;  // the item review XML (or the reason there is none)
  };

  // FormCreate: the window, hidden, and the browser form shown (hourglass meanwhile). Main thread.
  explicit TMainZULForm(TBrowserForm& browser);
  ~TMainZULForm();
  TMainZULForm(const TMainZULForm&) = delete;
  TMainZULForm& operator=(const TMainZULForm&) = delete;

  void SetSource(Source source) { source_ = std::move(source); }
  // Main thread.
  void Hide();
  void ShowMinimised();
  bool Visible() const { return visible_; }

  // AddTiming: when the window is visible, the timing line goes to TimingMemo. Any thread: the
  // line is handed to the main thread.
  void AddTiming(const std::string& label, double milliseconds);

  // Button and menu actions. Main thread.
  void TimerBtnClick();       // the timer XML through the command server (answer shown later)
  void ItemReviewBtnClick();  // the item review XML
  void EndBtnClick() { Hide(); }
  void Exit1Click() { Hide(); }

  GtkWidget* Window() const { return window_; }
  // A memo's text: "Item XML", "Item Review XML", "Timer XML", "Item HTML", "Timing". Main thread.
  std::string MemoText(const std::string& tab) const;

 private:
  struct Token {};
  GtkTextBuffer* Memo(int index) const;
  void AppendTiming(const std::string& line);

  GtkWidget* window_ = nullptr;
  GtkTextBuffer* memos_[5] = {};
  std::atomic<bool> visible_{false};
  Source source_;
  std::shared_ptr<Token> alive_ = std::make_shared<Token>();
};

}  // namespace zul
