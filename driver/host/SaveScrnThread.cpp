/*
 * Takes an image of the browser's visible web view and either writes it as a 24-bit bitmap file or
 * prints it on one landscape page. A single screen starts on the main thread with CaptureScreen. A
 * whole block runs on a worker thread: Execute moves the page with scripts, waits for the page to
 * report it has loaded, reads the current item from the session, hands each capture to the main
 * thread through CaptureFromWorker and waits for it with a time limit. Printing uses the given
 * printer or export file, else PrinterSearch first, then RunPrint. The alive_ token's weak
 * references stop queued main-thread callbacks once the object is gone, stop_ under mu_ wakes and
 * ends the worker, and running_ allows one run at a time.
 */
#include "SaveScrnThread.h"

#include <cairo.h>
#include <fcntl.h>
#include <gtk/gtk.h>
#include <gtk/gtkunixprint.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "Block.h"
#include "BrowserFrm.h"
#include "Exam.h"
#include "Item.h"
#include "PageBlock.h"

namespace zul {
namespace {

// Scripts run in the page: the run starts at item 1 and moves on one screen after each capture.
constexpr const char* kGotoFirst = "KELM.exam.Navigator.gotoItem(1,true)";
constexpr const char* kNext = "KELM.exam.Navigator.next()";
// Cap on the length of the sanitised part of a file name.
constexpr size_t kMaxNamePart = 200;

// Little-endian, low byte first; only the low 16 bits of v are written, so PutU32(out, 54) gives
// the bytes 0x36 0 0 0.
void PutU16(std::vector<uint8_t>& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
void PutU32(std::vector<uint8_t>& b, uint32_t v) {
  PutU16(b, v & 0xFFFF);
  PutU16(b, v >> 16);
}

// Keeps writing until all n bytes are out, retrying a write cut short by a signal; any other
// failure or a zero-byte write gives false.
bool WriteAll(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// The printed page: the screen image placed by PrintLayout.
void DrawScreenPage(GtkPrintOperation*, GtkPrintContext* context, int, gpointer data) {
  // The surface passed when "draw-page" was connected; RunPrint ties a reference to the operation,
  // so it outlives every page drawn.
  auto* image = static_cast<cairo_surface_t*>(data);
  const int iw = cairo_image_surface_get_width(image), ih = cairo_image_surface_get_height(image);
  // The pixel height of one line of "X" in the print context's font, from which PrintLayout places
  // the top edge three lines down.
  PangoLayout* layout = gtk_print_context_create_pango_layout(context);
  pango_layout_set_text(layout, "X", 1);
  int textWidth = 0, textHeight = 0;
  pango_layout_get_pixel_size(layout, &textWidth, &textHeight);
  g_object_unref(layout);
  const PrintRect r = PrintLayout(static_cast<int64_t>(gtk_print_context_get_width(context)), textHeight, iw, ih);
  // A zero rectangle (page or image without width) draws nothing.
  if (r.width <= 0 || r.height <= 0) return;
  cairo_t* cr = gtk_print_context_get_cairo_context(context);
  cairo_save(cr);
  cairo_translate(cr, static_cast<double>(r.left), static_cast<double>(r.top));
  // Maps the image's pixels onto the rectangle, so the whole screen fills it with its aspect ratio
  // kept.
  cairo_scale(cr, static_cast<double>(r.width) / iw, static_cast<double>(r.height) / ih);
  cairo_set_source_surface(cr, image, 0, 0);
  cairo_paint(cr);
  cairo_restore(cr);
}

// Each call takes the exam lock for itself, so the worker thread reads the block and item
// consistently while the main thread may change them.
class TExamCaptureSession final : public ICaptureSession {
 public:
  explicit TExamCaptureSession(TExam& exam) : exam_(exam) {}
  int NumQuestions() override {
    ExamGuard hold(exam_.Lock());
    TExamBlock* block = exam_.CurrentBlock();
    return block ? block->numQuestions() : 0;
  }
  Screen CurrentScreen() override {
    ExamGuard hold(exam_.Lock());
    Screen s;
    TBasicItem* item = exam_.CurrentItem();
    if (!item) return s;
    s.valid = true;
    s.displayIndex = item->DisplayIndex();
    s.id = item->id();
    // An item without a page block at subItemIndex names its screen without a refid.
    const int sub = item->subItemIndex();
    // The bounds check keeps Items from being called with an index that has no page block.
    if (sub >= 0 && sub < item->pageBlocks().Count()) s.refid = item->pageBlocks().Items(sub).refid();
    return s;
  }

 private:
  TExam& exam_;
};

}  // namespace

// Works byte by byte, so each byte of a multi-byte character becomes its own "_"; "a/b c" gives
// "a_b_c", and output stops at kMaxNamePart characters.
std::string SafeFileNamePart(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (out.size() >= kMaxNamePart) break;
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                      c == '-' || c == '_';
    out += keep ? c : '_';
  }
  return out;
}

// Only refid + id is sanitised; folder is used as given and needs its own trailing separator.
// Example: "/tmp/s/", 3, "R1", "q 2" gives "/tmp/s/3_R1q_2".
std::string CaptureName(const std::string& folder, int prefix, std::string_view refid, std::string_view id) {
  return folder + std::to_string(prefix) + "_" + SafeFileNamePart(std::string(refid) + std::string(id));
}

bool WriteBitmapFile(const std::string& path, cairo_surface_t* image, std::string& error) {
  // Only cairo image surfaces in ARGB32 or RGB24 have the 32-bit pixels the loop below reads.
  if (!image || cairo_surface_get_type(image) != CAIRO_SURFACE_TYPE_IMAGE) {
    error = "no window image";
    return false;
  }
  const cairo_format_t format = cairo_image_surface_get_format(image);
  if (format != CAIRO_FORMAT_ARGB32 && format != CAIRO_FORMAT_RGB24) {
    error = "unexpected image format";
    return false;
  }
  // Flushes pending drawing so the pixel data read below is current.
  cairo_surface_flush(image);
  const int w = cairo_image_surface_get_width(image), h = cairo_image_surface_get_height(image);
  const int stride = cairo_image_surface_get_stride(image);
  const unsigned char* pixels = cairo_image_surface_get_data(image);
  if (w <= 0 || h <= 0 || !pixels) {
    error = "empty window image";
    return false;
  }
  // Each bitmap row is padded to a multiple of 4 bytes: w = 5 gives 15 bytes, rounded to 16.
  const uint32_t rowBytes = (static_cast<uint32_t>(w) * 3 + 3) & ~3u;
  const uint32_t imageBytes = rowBytes * static_cast<uint32_t>(h);
  std::vector<uint8_t> out;
  // 54 bytes of headers: 14 for the file header and 40 for the info header.
  out.reserve(54 + imageBytes);
  // BITMAPFILEHEADER, then BITMAPINFOHEADER: 24 bits a pixel, uncompressed, rows bottom-up.
  out.push_back('B');
  out.push_back('M');
  // Total file size, two reserved 16-bit fields, then the offset of the pixel data.
  PutU32(out, 54 + imageBytes);
  PutU32(out, 0);
  PutU32(out, 54);
  PutU32(out, 40);
  PutU32(out, static_cast<uint32_t>(w));
  // A positive height tells readers the rows are stored bottom-up.
  PutU32(out, static_cast<uint32_t>(h));
  PutU16(out, 1);
  PutU16(out, 24);
  // No compression; the next field is the size of the pixel data.
  PutU32(out, 0);
  PutU32(out, imageBytes);
  PutU32(out, 2835);  // 72 dpi
  PutU32(out, 2835);
  // No palette: colours used and important are both zero.
  PutU32(out, 0);
  PutU32(out, 0);
  // The last image row is written first, as the bottom-up header promises.
  for (int y = h - 1; y >= 0; --y) {
    // Rows start stride bytes apart, which may be more than w * 4.
    const auto* row = reinterpret_cast<const uint32_t*>(pixels + static_cast<size_t>(y) * stride);
    for (int x = 0; x < w; ++x) {
      const uint32_t px = row[x];
      // In cairo's 32-bit pixel, the low byte is blue, then green, then red; writing them in that
      // order gives the bitmap's blue-green-red triple, and the top byte (alpha or unused) is
      // dropped.
      out.push_back(static_cast<uint8_t>(px));
      out.push_back(static_cast<uint8_t>(px >> 8));
      out.push_back(static_cast<uint8_t>(px >> 16));
    }
    for (uint32_t pad = static_cast<uint32_t>(w) * 3; pad < rowBytes; ++pad) out.push_back(0);
  }
  // A link planted under the file's name is not followed.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  // Nothing has been written yet, so the open error is the reason.
  if (fd < 0) {
    error = std::strerror(errno);
    return false;
  }
  const bool ok = WriteAll(fd, out.data(), out.size());
  // A write error is kept even if close fails afterwards; a close error is reported only when the
  // write succeeded.
  if (!ok) error = std::strerror(errno);
  if (::close(fd) != 0 && ok) {
    error = std::strerror(errno);
    return false;
  }
  return ok;
}

// Example: page width 800, text height 12, image 1000 x 600 gives left 48, width 688, height 600 *
// 688 / 1000 = 412 (integer division), top 36.
PrintRect PrintLayout(int64_t pageWidth, int64_t textHeight, int64_t imageWidth, int64_t imageHeight) {
  PrintRect r;
  if (imageWidth <= 0 || imageHeight <= 0) return r;
  r.left = pageWidth * 6 / 100;
  r.width = pageWidth * 86 / 100;
  r.height = imageHeight * r.width / imageWidth;
  r.top = 3 * textHeight;
  return r;
}

// The session keeps a reference to exam, which must outlive every use of it.
std::shared_ptr<ICaptureSession> ExamCaptureSession(TExam& exam) {
  return std::make_shared<TExamCaptureSession>(exam);
}

// ---- TScreenCapture ----

TScreenCapture::TScreenCapture(TBrowserForm& browser, Message message)
    : browser_(browser), message_(std::move(message)) {}

// alive_ is dropped first so callbacks already queued on the main loop find it expired; then stop_
// wakes the worker out of Sleep or CaptureFromWorker, and the join waits for it to return.
TScreenCapture::~TScreenCapture() {
  alive_.reset();
  {
    std::lock_guard<std::mutex> g(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  if (worker_.joinable()) worker_.join();
  if (printSettings_) g_object_unref(printSettings_);
}

// The new settings are referenced before the old ones are released, so passing the object already
// held does not free it; null clears them.
void TScreenCapture::SetPrintSettings(GtkPrintSettings* settings) {
  if (settings) g_object_ref(settings);
  if (printSettings_) g_object_unref(printSettings_);
  printSettings_ = settings;
}

void TScreenCapture::SetBusyCursor(bool busy) {
  GtkWidget* window = browser_.Window();
  GdkWindow* gw = window ? gtk_widget_get_window(window) : nullptr;
  if (!gw) return;
  // A null cursor puts back the window's default; the window keeps its own reference, so ours is
  // dropped at once.
  GdkCursor* cursor = busy ? gdk_cursor_new_from_name(gdk_window_get_display(gw), "wait") : nullptr;
  gdk_window_set_cursor(gw, cursor);
  if (cursor) g_object_unref(cursor);
}

namespace {

// Carries everything the asynchronous snapshot callback needs; allocated here and freed in that
// callback.
struct SnapshotCall {
  std::weak_ptr<void> alive;
  TScreenCapture* self;
  std::string name;
  TScreenCapture::Done done;
  std::function<void(cairo_surface_t*, TScreenCapture::Done)> print;
};

}  // namespace

void TScreenCapture::CaptureScreen(const std::string& name, Done done) {
  // The print of one screen (the viewer key) tells the candidate when it fails; a run over the
  // block counts its failures in its closing message instead.
  if (!done && name.empty())
    done = [this, alive = std::weak_ptr<void>(alive_)](bool ok) {
      if (!ok && !alive.expired() && message_) message_("The screen cannot be printed: " + printFailure_ + ".");
    };
  // Printing goes through Print so the callback does not need to know about the printer search.
  auto* call = new SnapshotCall{alive_, this, name, std::move(done),
                                [this](cairo_surface_t* image, Done d) { Print(image, std::move(d)); }};
  // An empty completion becomes a no-op so every path below can call done without a check.
  if (!call->done) call->done = [](bool) {};
  webkit_web_view_get_snapshot(
      browser_.Browser(), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      +[](GObject* view, GAsyncResult* result, gpointer data) {
        // Owning the call here frees it on every return below.
        std::unique_ptr<SnapshotCall> call(static_cast<SnapshotCall*>(data));
        GError* error = nullptr;
        cairo_surface_t* image = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, &error);
        // The object is gone: the image and error are released, and done is not called.
        if (call->alive.expired()) {
          if (image) cairo_surface_destroy(image);
          if (error) g_error_free(error);
          return;
        }
        if (!image) {
          std::fprintf(stderr, "ZUL: the window image cannot be taken: %s\n", error ? error->message : "");
          if (error) g_error_free(error);
          // The snapshot failed: the caller hears false and nothing is saved or printed.
          call->done(false);
          return;
        }
        if (call->name.empty()) {
          // Print takes its own references to the image, so destroying it below does not end the
          // print.
          call->print(image, call->done);
        } else {
          std::string why;
          const std::string file = call->name + ".bmp";
          const bool ok = WriteBitmapFile(file, image, why);
          if (!ok) std::fprintf(stderr, "ZUL: the screen image %s cannot be saved: %s\n", file.c_str(), why.c_str());
          call->done(ok);
        }
        cairo_surface_destroy(image);
      },
      call);
}

namespace {

// One print under way: its image and the caller's completion, called once.
struct PrintCall {
  std::weak_ptr<void> alive;
  std::function<void(bool, const std::string&)> finish;
  bool finished = false;
  // Called from the "done" signal and from RunPrint when the operation ends at once; finished
  // makes the caller's completion run at most once.
  void Finish(GtkPrintOperation* op, GtkPrintOperationResult result) {
    if (finished) return;
    finished = true;
    const bool ok = result == GTK_PRINT_OPERATION_RESULT_APPLY;
    std::string why;
    if (!ok) {
      GError* error = nullptr;
      gtk_print_operation_get_error(op, &error);
      // The reason is the operation's error message, else the cancel text, else "failed".
      why = error ? error->message : result == GTK_PRINT_OPERATION_RESULT_CANCEL ? "the print was cancelled" : "failed";
      std::fprintf(stderr, "ZUL: the screen cannot be printed: %s\n", why.c_str());
      if (error) g_error_free(error);
    }
    // After the object is gone the result is only logged.
    if (!alive.expired()) finish(ok, why);
  }
};

}  // namespace

namespace {

// The search for the printer of a print without a dialog. GTK's own search (when an operation is
// run without a printer) waits for every print backend, and one whose server does not answer
// (CUPS without a running scheduler) keeps it waiting for minutes; so the driver looks for the
// printer itself, for a bounded time: the default printer, else the first real one found. The
// "Print to File" and "Print to LPR" printers are virtual: they need a dialog and are no printer.
class PrinterSearch {
 public:
  using Found = std::function<void(GtkPrinter*)>;  // null: none

  // The search has two owners, the timer and the enumeration, and each releases one share. When
  // the timer fires first, the first real printer seen so far, or null, is the answer.
  static void Start(std::chrono::milliseconds limit, Found found) {
    auto* search = new PrinterSearch(std::move(found));
    search->timer_ = g_timeout_add(static_cast<guint>(limit.count()), +[](gpointer data) -> gboolean {
      auto* self = static_cast<PrinterSearch*>(data);
      self->timer_ = 0;
      self->Finish(self->best_);
      self->Release();
      return G_SOURCE_REMOVE;
    }, search);
    gtk_enumerate_printers(
        +[](GtkPrinter* printer, gpointer data) -> gboolean {
          auto* self = static_cast<PrinterSearch*>(data);
          // TRUE stops the enumeration once an answer has been given.
          if (self->finished_) return TRUE;
          if (gtk_printer_is_virtual(printer)) return FALSE;
          // The default printer wins at once, over any printer seen before.
          if (gtk_printer_is_default(printer)) {
            self->Finish(printer);
            return TRUE;
          }
          // The first real printer is kept, with a reference, in case no default turns up.
          if (!self->best_) self->best_ = GTK_PRINTER(g_object_ref(printer));
          return FALSE;
        },
        search,
        +[](gpointer data) {  // every backend has answered
          auto* self = static_cast<PrinterSearch*>(data);
          self->Finish(self->best_);
          self->Release();
        },
        FALSE);
  }

 private:
  explicit PrinterSearch(Found found) : found_(std::move(found)) {}
  ~PrinterSearch() {
    if (best_) g_object_unref(best_);
  }
  // found_ runs once. Removing the timer means its callback never runs, so its share is released
  // here instead.
  void Finish(GtkPrinter* printer) {
    if (finished_) return;
    finished_ = true;
    if (timer_) {
      g_source_remove(timer_);
      timer_ = 0;
      Release();
    }
    found_(printer);
  }
  // Owned by the time limit and by the enumeration; whichever ends last frees it.
  void Release() {
    // Since owners_ starts at 2, the second release frees the search, and with it the reference to
    // best_.
    if (--owners_ == 0) delete this;
  }

  Found found_;
  GtkPrinter* best_ = nullptr;
  guint timer_ = 0;
  int owners_ = 2;
  bool finished_ = false;
};

}  // namespace

// With an export file or settings naming a printer, the print starts at once; otherwise a printer
// is looked for first.
void TScreenCapture::Print(cairo_surface_t* image, Done done) {
  SetBusyCursor(true);
  const bool printerGiven =
      !exportFile_.empty() || (printSettings_ && gtk_print_settings_get_printer(printSettings_) != nullptr);
  if (printerGiven) {
    RunPrint(image, std::move(done), printSettings_);
    return;
  }
  // The image is kept across the search; each path of the lambda below releases it.
  cairo_surface_reference(image);
  std::weak_ptr<void> alive = alive_;
  PrinterSearch::Start(kPrinterSearchLimit, [this, alive, image, done = std::move(done)](GtkPrinter* printer) mutable {
    if (alive.expired()) {
      cairo_surface_destroy(image);
      return;
    }
    if (!printer) {
      std::fprintf(stderr, "ZUL: the screen cannot be printed: no printer was found within %lld ms\n",
                   static_cast<long long>(kPrinterSearchLimit.count()));
      printFailure_ = "no printer is available";
      // During a run over a block the hourglass stays.
      SetBusyCursor(running_);
      cairo_surface_destroy(image);
      done(false);
      return;
    }
    // A copy, so the stored settings keep no printer and the next print searches again.
    GtkPrintSettings* settings = printSettings_ ? gtk_print_settings_copy(printSettings_) : gtk_print_settings_new();
    gtk_print_settings_set_printer(settings, gtk_printer_get_name(printer));
    RunPrint(image, std::move(done), settings);
    g_object_unref(settings);
    cairo_surface_destroy(image);
  });
}

// One page, landscape, on the given or default settings; the result reaches done through
// PrintCall.
void TScreenCapture::RunPrint(cairo_surface_t* image, Done done, GtkPrintSettings* settings) {
  GtkPrintOperation* op = gtk_print_operation_new();
  gtk_print_operation_set_n_pages(op, 1);
  gtk_print_operation_set_job_name(op, "ZUL screen");
  GtkPageSetup* setup = gtk_page_setup_new();
  gtk_page_setup_set_orientation(setup, GTK_PAGE_ORIENTATION_LANDSCAPE);
  gtk_print_operation_set_default_page_setup(op, setup);
  g_object_unref(setup);
  if (settings) gtk_print_operation_set_print_settings(op, settings);
  // The print runs on in the main loop: finding a printer may take long (or for ever, with a
  // print server that does not answer), and the window must not stop meanwhile.
  gtk_print_operation_set_allow_async(op, TRUE);
  if (!exportFile_.empty()) gtk_print_operation_set_export_filename(op, exportFile_.c_str());
  cairo_surface_reference(image);
  // The image reference lives as long as the operation, so the pointer given to DrawScreenPage
  // stays valid for every page drawn.
  g_object_set_data_full(G_OBJECT(op), "zul-screen", image, +[](gpointer p) { cairo_surface_destroy(static_cast<cairo_surface_t*>(p)); });
  g_signal_connect(op, "draw-page", G_CALLBACK(DrawScreenPage), image);
  // Freed by the destroy notify below, when the "done" handler is disconnected as the operation is
  // finalized.
  auto* call = new PrintCall{alive_, [this, done = std::move(done)](bool ok, const std::string& why) {
                               // Back to the default cursor whatever came of the print (a run over
                               // a block keeps its own).
                               SetBusyCursor(running_);
                               if (!ok) printFailure_ = why;
                               done(ok);
                             }};
  // The operation's reference is dropped from an idle source rather than during its own "done"
  // emission.
  g_signal_connect_data(op, "done", G_CALLBACK(+[](GtkPrintOperation* o, GtkPrintOperationResult r, gpointer data) {
                          static_cast<PrintCall*>(data)->Finish(o, r);
                          g_idle_add(+[](gpointer o) -> gboolean {
                            g_object_unref(o);
                            return G_SOURCE_REMOVE;
                          }, o);
                        }),
                        call, +[](gpointer data, GClosure*) { delete static_cast<PrintCall*>(data); }, GConnectFlags(0));
  GError* error = nullptr;
  GtkWidget* window = browser_.Window();
  const GtkPrintOperationResult result =
      gtk_print_operation_run(op, exportFile_.empty() ? GTK_PRINT_OPERATION_ACTION_PRINT : GTK_PRINT_OPERATION_ACTION_EXPORT,
                              window ? GTK_WINDOW(window) : nullptr, &error);
  // The error is not used here; Finish reads the operation's own error.
  if (error) g_error_free(error);
  // An operation that ended at once without its "done" signal ends here.
  if (result != GTK_PRINT_OPERATION_RESULT_IN_PROGRESS && !call->finished) {
    call->Finish(op, result);
    g_object_unref(op);
  }
}

// exchange sets running_ and tells in one step whether a run was already going.
bool TScreenCapture::CaptureAllMedleys(const std::string& folder, std::shared_ptr<ICaptureSession> session) {
  if (running_.exchange(true)) return false;  // one run at a time: two would move the same pages
  // The previous worker has called RunEnded and is returning, so this join ends quickly.
  if (worker_.joinable()) worker_.join();     // the previous run has ended
  SetBusyCursor(true);
  worker_ = std::thread([this, folder, session] { Execute(folder, session); });
  return true;
}

// False when stop_ is set, before or during the wait; true when the whole span passed.
bool TScreenCapture::Sleep(std::chrono::milliseconds span) {
  std::unique_lock<std::mutex> g(mu_);
  return !cv_.wait_for(g, span, [this] { return stop_; });
}

// Polls every kPageCheck: with the 60 s default limit, about 120 checks before giving up. False
// also on stop.
bool TScreenCapture::WaitForPage() {
  const auto end = std::chrono::steady_clock::now() + pageWaitLimit_;
  while (!browser_.PageLoaded()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    if (!Sleep(kPageCheck)) return false;
  }
  return true;
}

bool TScreenCapture::CaptureFromWorker(const std::string& name) {
  struct Job {
    std::weak_ptr<void> alive;
    TScreenCapture* self;
    std::string name;
    std::mutex mu;
    std::condition_variable cv;
    bool finished = false;
    bool ok = false;
  };
  // Shared by the idle callback, the completion and this thread, so a completion arriving after
  // this thread gave up still writes to live memory.
  auto job = std::make_shared<Job>();
  job->alive = alive_;
  job->self = this;
  job->name = name;
  // The heap copy held by the idle source; its destroy notify frees it.
  auto* held = new std::shared_ptr<Job>(job);
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      +[](gpointer data) -> gboolean {
        std::shared_ptr<Job> job = *static_cast<std::shared_ptr<Job>*>(data);
        if (job->alive.expired()) return G_SOURCE_REMOVE;
        // The capture runs on the main thread, which never waits for this one; the completion only
        // sets the result and wakes the waiter.
        job->self->CaptureScreen(job->name, [job](bool ok) {
          std::lock_guard<std::mutex> g(job->mu);
          job->finished = true;
          job->ok = ok;
          job->cv.notify_all();
        });
        return G_SOURCE_REMOVE;
      },
      held, +[](gpointer data) { delete static_cast<std::shared_ptr<Job>*>(data); });
  // A printer that never answers does not hold the run for ever.
  const auto end = std::chrono::steady_clock::now() + kCaptureLimit;
  std::unique_lock<std::mutex> g(job->mu);
  while (!job->finished) {
    // Checks every 100 ms for the kCaptureLimit deadline and for stop_; either ends the wait with
    // false.
    if (std::chrono::steady_clock::now() >= end) return false;
    job->cv.wait_for(g, std::chrono::milliseconds(100));
    std::lock_guard<std::mutex> s(mu_);
    if (stop_) return false;
  }
  return job->ok;
}

void TScreenCapture::RunEnded(const std::string& text) {
  struct EndCall {
    std::weak_ptr<void> alive;
    TScreenCapture* self;
    std::string text;
  };
  // Cleared before the message is queued, so a new run may start and the main-thread callback
  // restores the default cursor.
  running_ = false;
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      +[](gpointer data) -> gboolean {
        auto* call = static_cast<EndCall*>(data);
        // Once the object is gone, neither the cursor nor the message is touched.
        if (call->alive.expired()) return G_SOURCE_REMOVE;
        call->self->SetBusyCursor(call->self->running_);
        if (call->self->message_) call->self->message_(call->text);
        return G_SOURCE_REMOVE;
      },
      new EndCall{alive_, this, text}, +[](gpointer data) { delete static_cast<EndCall*>(data); });
}

// TSaveScreenThread.Execute: every screen of the current block in turn, from its first item.
void TScreenCapture::Execute(std::string folder, std::shared_ptr<ICaptureSession> session) {
  // The flag is cleared before the script runs, so WaitForPage waits for the new page and not for
  // the one already shown.
  browser_.SetPageLoaded(false);
  browser_.RunScript(kGotoFirst);
  // The count is read once: the run takes n screens whatever the page does.
  const int n = session->NumQuestions();
  int failed = 0;
  for (int count = 0; count < n; ++count) {
    if (!WaitForPage()) {
      {
        std::lock_guard<std::mutex> g(mu_);
        // Destruction ends the run quietly, with no message and running_ left set.
        if (stop_) return;
      }
      // count is the number of screens finished before the page stopped reporting.
      RunEnded("The page did not report that it was loaded; the screen images stopped after " +
               std::to_string(count) + ".");
      return;
    }
    // The item is read once its page has loaded: before that the session may still be on the
    // previous one.
    const ICaptureSession::Screen screen = session->CurrentScreen();
    // An empty folder gives an empty name, which makes CaptureScreen print; the screen's number in
    // the run is the prefix.
    const std::string name = folder.empty() ? std::string() : CaptureName(folder, count, screen.refid, screen.id);
    if (!CaptureFromWorker(name)) {
      std::lock_guard<std::mutex> g(mu_);
      if (stop_) return;
      // A failed screen does not stop the run; it is counted for the closing message.
      ++failed;
    }
    browser_.SetPageLoaded(false);
    browser_.RunScript(kNext);
    // A pause after moving on; false means stop was asked.
    if (!Sleep(kAfterNext)) return;
  }
  // Example: 2 failures out of 10 give "done", then "2 of 10 screen images could not be saved or
  // printed."
  RunEnded(failed == 0 ? std::string("done")
                       : "done\n" + std::to_string(failed) + " of " + std::to_string(n) +
                             " screen images could not be saved or printed.");
}

}  // namespace zul
