#pragma once
// Screen capture for reviewing content (the viewer keys F7, F8, F10, F11): the image of the
// browser window saved as a bitmap file or printed on one landscape page, for the current screen
// or, on a worker thread, for every screen of the current block in turn.
//
// The window image and the printer are GTK's and WebKit's, so every capture runs on the main
// thread: the worker hands each one over and waits for it, while the main thread never waits
// for the worker.
#include <cairo.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

typedef struct _cairo_surface cairo_surface_t;
typedef struct _GtkPrintSettings GtkPrintSettings;

namespace zul {

class TBrowserForm;
class TExam;

// ---- file names and images ----------------------------------------------------------------------

// A file-name part from content text (refid, item id): ASCII letters, digits, ".", "-" and "_"
// are kept, every other byte becomes "_", and the result is cut to 200 characters, so the name
// never leaves its folder.
std::string SafeFileNamePart(std::string_view text);
// folder + prefix + "_" + refid + id, without the extension; prefix is the item's display index
// (one screen) or the screen's number in the run (all screens).
std::string CaptureName(const std::string& folder, int prefix, std::string_view refid, std::string_view id);

// Writes the image as a Windows bitmap file (24 bits a pixel, rows bottom-up). False with the
// reason when it cannot be written.
bool WriteBitmapFile(const std::string& path, cairo_surface_t* image, std::string& error);

// Where one screen goes on the printed page, in the page's units.
struct PrintRect {
  int64_t left = 0, top = 0, width = 0, height = 0;
};
// Left edge at 6 % of the page width, width 86 % of it, height keeping the image's aspect ratio,
// top at three times the text height of "X". An image without width gives a zero rectangle.
PrintRect PrintLayout(int64_t pageWidth, int64_t textHeight, int64_t imageWidth, int64_t imageHeight);

// ---- the run over a block -------------------------------------------------------------------------

// What the run needs of the session.
class ICaptureSession {
 public:
  struct Screen {
    bool valid = false;
    int displayIndex = 0;
    std::string refid;  // of the item's page block at subItemIndex; empty when there is none
    std::string id;
  };
  virtual ~ICaptureSession() = default;
  // The `numQuestions` of the current block; 0 when there is none.
  virtual int NumQuestions() = 0;
  // The current item of the current block.
  virtual Screen CurrentScreen() = 0;
};
// The session's view of a running exam (reads under the exam lock).
std::shared_ptr<ICaptureSession> ExamCaptureSession(TExam& exam);

class TScreenCapture {
 public:
  using Message = std::function<void(const std::string&)>;
  using Done = std::function<void(bool ok)>;
  static constexpr auto kPageCheck = std::chrono::milliseconds(500);
  static constexpr auto kAfterNext = std::chrono::milliseconds(1000);
  static constexpr auto kCaptureLimit = std::chrono::seconds(120);  // one screen saved or printed
  // How long a print without a given printer looks for one.
  static constexpr auto kPrinterSearchLimit = std::chrono::milliseconds(3000);

  // message shows a text to the user (main thread).
  TScreenCapture(TBrowserForm& browser, Message message);
  ~TScreenCapture();
  TScreenCapture(const TScreenCapture&) = delete;
  TScreenCapture& operator=(const TScreenCapture&) = delete;

  // CaptureScreen: with a name, the window image is saved as name + ".bmp"; with an empty name
  // it is printed (on the default printer, else the first one found within
  // kPrinterSearchLimit). done (optional) runs on the main thread when the capture has ended;
  // without it a failed print is told to the user with its reason. Main thread.
  void CaptureScreen(const std::string& name, Done done = {});
  // CaptureAllMedleys: the hourglass cursor, then every screen of the current block saved into
  // folder (empty: printed) on a worker thread; at its end the default cursor and the message
  // "done". False, doing nothing, while a run is still going. Main thread.
  bool CaptureAllMedleys(const std::string& folder, std::shared_ptr<ICaptureSession> session);
  bool Running() const { return running_; }

  // The printer and its options; none, or none naming a printer: the printer is looked for.
  void SetPrintSettings(GtkPrintSettings* settings);
  // Prints into this PDF file instead of on a printer (empty: on the printer).
  void SetPrintFile(const std::string& path) { exportFile_ = path; }
  // How long the run waits for one page to report that it has loaded.
  void SetPageWaitLimit(std::chrono::milliseconds limit) { pageWaitLimit_ = limit; }

 private:
  struct Token {};
  void Execute(std::string folder, std::shared_ptr<ICaptureSession> session);
  // From the worker: the capture is handed to the main thread; true when it succeeded.
  bool CaptureFromWorker(const std::string& name);
  bool WaitForPage();
  bool Sleep(std::chrono::milliseconds span);
  void Print(cairo_surface_t* image, Done done);
  void RunPrint(cairo_surface_t* image, Done done, GtkPrintSettings* settings);
  void SetBusyCursor(bool busy);
  void RunEnded(const std::string& text);

  TBrowserForm& browser_;
  Message message_;
  GtkPrintSettings* printSettings_ = nullptr;
  std::string exportFile_;
  std::string printFailure_;  // why the last print failed; main thread
  std::chrono::milliseconds pageWaitLimit_{std::chrono::seconds(60)};
  // Main-thread callbacks hold a weak reference: once the object is gone they do nothing.
  std::shared_ptr<Token> alive_ = std::make_shared<Token>();
  std::atomic<bool> running_{false};
  std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false;
  std::thread worker_;
};

}  // namespace zul
