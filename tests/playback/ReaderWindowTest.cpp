// A messy day recorded by the real ZUL in its window and replayed by a reviewer through the sample
// pool's own reader, started as the README says (-PLAYBACK with -r naming the recorded log): a
// wrong identity code, then the right one, a choose-two answer, a strike-out, a mark, a highlight,
// a note in German and Greek and its box, a kill and a restart, a proctor shutdown and a restart,
// a locked page whose later answer the exam refused, the block's review, a break ended with the
// identity check, the second block with the sample case program, and the end of the day. At ten
// points the replay's screen shows what the candidate's showed, and every record of the log is
// played with the reader's keys (the last ones with Right arrow held down, over the end of the
// session's page), none of them to an error page or past the page-ready wait. Hostile logs play
// or stop within seconds, saying why.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "../mainroad/Screen.h"
#include "ExamDefinition.h"
#include "LogText.h"
#include "TestSupport.h"
#include "VEXAHyperStr.h"

namespace zul::test {
namespace {

using namespace std::chrono_literals;

// The sample proctor code as the README gives it ("... code, which is `<code>`"); the sample
// settings hold only its hash.
std::string SampleProctorCode() {
  const std::string text = ReadFile(EnvDir("ZUL_SOURCE_DIR") + "/README.md");
  const std::string lead = "code, which is `";
  const size_t at = text.find(lead);
  if (at == std::string::npos) return {};
  const size_t from = at + lead.size();
  return text.substr(from, text.find('`', from) - from);
}

const std::string kXdotool = "/usr/bin/xdotool";

// One day, two blocks: the choose-two item M1002 between two others, then the case simulation
// run by the sample case program that the build puts beside the driver ("orbita").
std::string Definition() {
  TestExam exam;
  exam.id = "REPLAY-DAY";
  exam.authcode = "4321";
  exam.schedulingId = "REPLAY-0001";
  exam.dayWarningTimer = exam.blockWarningTimer = -1;
  exam.shutdownTimer = 60;
  exam.applications = {{"ORBITA", "ORBITA", "orbita", "false"}};
  exam.days = {{1, 7200, 1800,
                {{"R1", "Medicine", 1800,
                  "<Display id=\"D2001\"/>\n            <Medley id=\"M1002\"/>\n            <Medley id=\"M1001\"/>"},
                 CaseBlock("R2", "Case", "D2002")}}};
  return exam.Xml();
}

// Where the page's controls are in the 1280 x 1024 window: the end of the block's button at the
// right of the bottom bar; a place for the pointer where it hovers over nothing.
constexpr int kEndX = 1193, kBarY = 990;
constexpr int kRestX = 1276, kRestY = 700;
// The reader's strip above the page, with its Step button at the right end. The button is greyed
// while the reader plays or a record is under way: enabled, the reader is idle.
constexpr int kStrip = 26;

// A region of the screen.
struct Region {
  int x, y, w, h;
};
// The item area: below the top bar and above the bottom bar (in the replay too, whose page is
// laid out below the reader's strip).
constexpr Region kItemArea{0, 60, 1280, 760};
// The identity page's notice.
constexpr Region kIdentityNotice{240, 60, 800, 560};
// The notice of the break page above its clock.
constexpr Region kBreakNotice{320, 150, 640, 160};
// The notice of the end of the session.
constexpr Region kEndNotice{300, 140, 680, 440};

// The reader's buttons, light on its dark strip, found on the screen: the columns of the strip
// that are light over most of its height, in runs from the right (Step, then Play). The inner part
// of the rightmost run (its label and the rows around it) is returned; none while not drawn.
std::optional<Region> StepButton() {
  const int width = 1280;
  const std::string px = ScreenPixels(0, 0, width, kStrip);
  if (px.size() != static_cast<size_t>(width) * kStrip * 3) return std::nullopt;
  auto light = [&](int x, int y) {
    const size_t i = (static_cast<size_t>(y) * width + x) * 3;
    return static_cast<unsigned char>(px[i]) > 150 && static_cast<unsigned char>(px[i + 1]) > 150 &&
           static_cast<unsigned char>(px[i + 2]) > 150;
  };
  auto column = [&](int x) {
    int n = 0;
    for (int y = 0; y < kStrip; ++y) n += light(x, y);
    return n >= kStrip / 3;
  };
  int right = width - 1;
  while (right > width / 2 && !column(right)) --right;
  int left = right;
  while (left > width / 2 && column(left - 1)) --left;
  if (right - left < 16) return std::nullopt;
  int top = 0, bottom = kStrip - 1;
  const int mid = (left + right) / 2;
  while (top < bottom && !light(mid, top)) ++top;
  while (bottom > top && !light(mid, bottom)) --bottom;
  if (bottom - top < 8) return std::nullopt;
  return Region{left + 2, top + 2, right - left - 3, bottom - top - 3};
}

// The note's box, which stands above the page's bottom bar at the right.
constexpr Region kNoteBox{660, 600, 620, 330};
// The page's bottom bar.
constexpr Region kBottomBar{0, 960, 1280, 64};

// The page's primary button, found in the region by its accent colour: the bounding box of the
// accent pixels, none while fewer than a button's worth are shown.
std::optional<Region> AccentButton(const Region& r) {
  const std::string px = ScreenPixels(r.x, r.y, r.w, r.h);
  if (px.size() != static_cast<size_t>(r.w) * r.h * 3) return std::nullopt;
  int left = r.w, right = -1, top = r.h, bottom = -1;
  size_t n = 0;
  for (int y = 0; y < r.h; ++y)
    for (int x = 0; x < r.w; ++x) {
      const size_t i = (static_cast<size_t>(y) * r.w + x) * 3;
      const int red = static_cast<unsigned char>(px[i]), g = static_cast<unsigned char>(px[i + 1]),
                b = static_cast<unsigned char>(px[i + 2]);
      if (!(red < 70 && g > 70 && g < 120 && b > 130 && b < 180)) continue;
      ++n;
      left = std::min(left, x), right = std::max(right, x), top = std::min(top, y), bottom = std::max(bottom, y);
    }
  if (n < 300) return std::nullopt;
  return Region{r.x + left, r.y + top, right - left + 1, bottom - top + 1};
}

struct Point {
  const char* what;
  Region region;
  size_t records = 0;  // the log's records when the candidate's screen showed it
  std::string pixels = {};
};

// The text pixels where the item page's top bar shows the clock ("Time left"), the bar's top at y.
size_t ClockText(int y) {
  const std::string px = ScreenPixels(1110, y, 170, 34);
  size_t n = 0;
  for (size_t i = 0; i + 2 < px.size(); i += 3)
    if (static_cast<unsigned char>(px[i]) < 150 && static_cast<unsigned char>(px[i + 1]) < 150 &&
        static_cast<unsigned char>(px[i + 2]) < 160 && static_cast<unsigned char>(px[i + 2]) > 60)
      ++n;
  return n;
}

// Pixels that differ by more than a little in a channel.
size_t Differing(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return std::max(a.size(), b.size()) / 3;
  size_t n = 0;
  for (size_t i = 0; i + 2 < a.size(); i += 3)
    for (size_t c = 0; c < 3; ++c)
      if (std::abs(int(static_cast<unsigned char>(a[i + c])) - int(static_cast<unsigned char>(b[i + c]))) > 16) {
        ++n;
        break;
      }
  return n;
}

// Kept for a failure: the region as a PNG file.
std::string SavePng(const std::string& pixels, const Region& r, const std::string& path) {
  std::string copy = pixels;
  GdkPixbuf* p = gdk_pixbuf_new_from_data(reinterpret_cast<const guchar*>(copy.data()), GDK_COLORSPACE_RGB, FALSE, 8,
                                          r.w, r.h, r.w * 3, nullptr, nullptr);
  if (p) {
    gdk_pixbuf_save(p, path.c_str(), "png", nullptr, nullptr);
    g_object_unref(p);
  }
  return path;
}

// The region once two looks 150 ms apart agree (the page has settled).
std::string SettledScreen(const Region& r) {
  std::string last = ScreenPixels(r.x, r.y, r.w, r.h);
  const auto end = std::chrono::steady_clock::now() + 15s;
  while (std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(150ms);
    std::string now = ScreenPixels(r.x, r.y, r.w, r.h);
    if (now == last) return now;
    last = std::move(now);
  }
  return last;
}

class ReaderWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(kXdotool)) GTEST_SKIP() << "xdotool is not installed";
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
    build_ = EnvDir("ZUL_BUILD_DIR");
    definition_ = dir_.Write("ReplayDay.xml", Definition());
    log_ = dir_.Path() + "day.log";
    env_ = CurrentEnvironment();
    env_["ZUL_SETTINGS"] = build_ + "/content/zul.conf";
    env_["WEBKIT_DISABLE_COMPOSITING_MODE"] = "1";
  }

  // The driver as the README starts it, on a port of its own.
  std::unique_ptr<ChildProcess> Start(std::vector<std::string> extra) {
    port_ = FreeLoopbackPort();
    std::vector<std::string> argv{build_ + "/driver/ZUL", "-m", definition_, "-e", build_ + "/content/", "-d", "1",
                                  "-NODWL", "-i" + std::to_string(port_ - 80)};
    argv.insert(argv.end(), extra.begin(), extra.end());
    auto zul = std::make_unique<ChildProcess>(argv, env_);
    EXPECT_TRUE(zul->Started()) << zul->StartError();
    return zul;
  }

  void Xdo(std::vector<std::string> args) {
    args.insert(args.begin(), kXdotool);
    RunResult r = RunProgram(args, CurrentEnvironment(), 10000ms);
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }

  size_t LogRecords() { return ParseLogText(FileText(log_)).records.size(); }
  // Kept for a failure: the recorded log.
  std::string KeepLog() {
    char kept[] = "/tmp/zul-replay-XXXXXX";
    if (!::mkdtemp(kept)) return log_;
    const std::string path = std::string(kept) + "/day.log";
    std::filesystem::copy_file(log_, path);
    return path;
  }
  // Waits until the recorded log holds n matches of the pattern.
  void WaitLog(const std::string& pattern, size_t n, const ChildProcess& zul) {
    ASSERT_TRUE(WaitForRecords(log_, pattern, n, 20000ms)) << pattern << " x" << n << "\n" << zul.Stderr();
  }
  size_t Count(const std::string& pattern) { return CountRecords(log_, pattern); }

  // The reader's state as the driver tells it.
  struct PlayLog {
    long count = -1, played = -1;
    bool ready = false;
  };
  PlayLog Ask() {
    HttpResponse r = HttpGet("http://127.0.0.1:" + std::to_string(port_) + "/playlog?junk=1", 5000ms);
    PlayLog p;
    std::smatch m;
    if (std::regex_search(r.body, m, std::regex(R"("count":(\d+),"ready":(true|false),"played":(\d+))"))) {
      p.count = std::stol(m[1]);
      p.ready = m[2] == "true";
      p.played = std::stol(m[3]);
    }
    return p;
  }
  // Waits until the driver has answered n records of the replay.
  bool WaitPlayed(long n, std::chrono::milliseconds limit = 45000ms) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (Ask().played >= n) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  std::string build_, definition_, log_;
  Environment env_;
  int port_ = 0;
  TempDir dir_;
};

TEST_F(ReaderWindow, ARecordedDayIsWatchedThroughThePoolsReader) {
  std::vector<Point> points;
  size_t clock = 0;  // the text pixels of the clock on the candidate's screen
  auto keep = [&](const char* what, Region region) {
    Xdo({"mousemove", std::to_string(kRestX), std::to_string(kRestY)});
    Point p{what, region};
    p.pixels = SettledScreen(region);
    p.records = LogRecords();
    points.push_back(std::move(p));
  };

  // ---- the candidate's day, in the real window ----
  const std::string note = "Dosis pr\xC3\xBC" "fen: Gr\xC3\xB6\xC3\x9F" "e \xE2\x80\x94 ok, \xCE\xB4\xCF\x8C\xCF\x83\xCE\xB7";
  const std::string html = "name=\"html_loaded\"", item = "name=\"item_loaded\"";
  {
    auto zul = Start({"-l", log_});
    ASSERT_TRUE(zul->Started());
    WaitLog(html, 1, *zul);  // the identity check
    // A wrong code first: the identity page again, with its message.
    Xdo({"type", "--delay", "40", "1234"});
    Xdo({"key", "Return"});
    WaitLog("<ERROR", 1, *zul);
    WaitLog(html, 2, *zul);
    // The page reports itself loaded before it is painted: its message is shown in red.
    WaitForScreen([&] {
      const Region& r = kIdentityNotice;
      const std::string px = ScreenPixels(r.x, r.y, r.w, r.h);
      size_t red = 0;
      for (size_t i = 0; i + 2 < px.size(); i += 3)
        if (static_cast<unsigned char>(px[i]) > 140 && static_cast<unsigned char>(px[i + 1]) < 90 &&
            static_cast<unsigned char>(px[i + 2]) < 90)
          ++red;
      return red > 200;
    }, "the wrong code's message", zul->Stderr());
    keep("the identity page after a wrong code", kIdentityNotice);
    Xdo({"type", "--delay", "40", "4321"});
    Xdo({"key", "Return"});
    WaitLog("name=\"item_loaded\"", 1, *zul);
    Xdo({"key", "Right"});  // the choose-two item
    WaitLog("name=\"item_loaded\"", 2, *zul);
    // A chooses A and takes it back; S strikes out the option that has the focus (A); then B, D.
    for (const char* key : {"a", "a", "s", "b", "d"}) Xdo({"key", key});
    WaitLog("<ItemAnswer", 4, *zul);
    WaitLog("<StrikeoutItem", 1, *zul);
    // The mark, a highlighted passage of the question and a note, as the page's buttons ask for
    // them (where the buttons stand depends on the page's features).
    const std::string status = "http://127.0.0.1:" + std::to_string(port_) + "/status?";
    for (const std::string q : {std::string("command=mark"), std::string("command=highlight&data=6-22"),
                                "command=annotate&mode=true&annotation=" + PercentEncode(note) + "&medleyId=&compId="})
      ASSERT_EQ(HttpGet(status + q + "&junk=1", 10000ms).status, 200) << q;
    // Away and back: the page shows the item again with all of it.
    Xdo({"key", "Left"});
    WaitLog("name=\"item_loaded\"", 3, *zul);
    Xdo({"key", "Right"});
    WaitLog("name=\"item_loaded\"", 4, *zul);
    WaitLog("name=\"get_highlight\"", 4, *zul);
    keep("the choose-two item, answered, struck out, marked, highlighted, with a note", kItemArea);
    clock = ClockText(0);
    ASSERT_GT(clock, 20u) << "the clock at the right of the top bar";
    // The note's box, opened from the page (Alt+O) over the item, with the note kept; then closed.
    auto changes = [&](const Region& r, const std::string& before, const char* what, const ChildProcess& z) {
      WaitForScreen([&] { return ScreenPixels(r.x, r.y, r.w, r.h) != before; }, what, z.Stderr());
    };
    std::string before = ScreenPixels(kItemArea.x, kItemArea.y, kItemArea.w, kItemArea.h);
    Xdo({"key", "alt+o"});
    WaitLog("name=\"annotate_open\"", 1, *zul);
    changes(kItemArea, before, "the note's box", *zul);
    keep("the note's box, with the note", kNoteBox);
    Xdo({"key", "Escape"});
    WaitLog("name=\"annotate_close\"", 1, *zul);

    // Killed, then stopped by the proctor: each time started again as before, and unlocked.
    auto unlock = [&](ChildProcess& z) {
      const size_t unlocked = Count("<ExamUnlocked"), items = Count(item);
      Xdo({"type", "--delay", "40", "4321"});
      Xdo({"key", "Return"});
      WaitLog("<ExamUnlocked", unlocked + 1, z);
      WaitLog(item, items + 1, z);
    };
    zul->Kill();
    zul->Wait(10000ms);
    size_t pages = Count(html);
    zul = Start({"-l", log_});
    WaitLog(html, pages + 1, *zul);
    unlock(*zul);
    Xdo({"key", "ctrl+shift+slash"});
    WaitForScreen([&] {
      return RunProgram({kXdotool, "search", "--onlyvisible", "--name", "^Proctor Shutdown$"}, CurrentEnvironment(),
                        5000ms).exitCode == 0;
    }, "the proctor's dialog", zul->Stderr());
    Xdo({"type", "--delay", "40", SampleProctorCode()});
    Xdo({"key", "Return"});
    ASSERT_EQ(zul->Wait(15000ms), 0) << zul->Stderr();
    ASSERT_EQ(Count("<ProctorShutdown"), 1u);
    pages = Count(html);
    zul = Start({"-l", log_});
    WaitLog(html, pages + 1, *zul);
    unlock(*zul);

    // The block's last item: answered; its page locked (as an exam page may ask); answered
    // otherwise, which the exam refuses. Away and back, the page shows the answer kept.
    size_t items = Count(item);
    Xdo({"key", "Right"});
    WaitLog(item, items + 1, *zul);
    const size_t answers = Count("<ItemAnswer");
    Xdo({"key", "a"});
    WaitLog("<ItemAnswer", answers + 1, *zul);
    const std::string navigate = "http://127.0.0.1:" + std::to_string(port_) + "/navigate?";
    ASSERT_EQ(HttpGet(navigate + "command=lock_page&medley=M1001&id=P1&junk=1", 10000ms).status, 200);
    WaitLog("<LockItem", 1, *zul);
    Xdo({"key", "b"});
    WaitLog("<ItemAnswer", answers + 2, *zul);
    {
      const std::string text = FileText(log_);
      const std::string last = text.substr(text.rfind("<ItemAnswer"));
      ASSERT_NE(last.find("label=\"A\" checked=\"true\""), std::string::npos) << "the exam refused the answer\n" << last;
    }
    items = Count(item);
    Xdo({"key", "Left"});
    WaitLog(item, items + 1, *zul);
    Xdo({"key", "Right"});
    WaitLog(item, items + 2, *zul);
    keep("the locked page, its later answer refused", kItemArea);
    // Past the block's last page, its end page offers the review (Return): the review lists the
    // marks and the note. Back to the item with the review's own button.
    pages = Count(html);
    before = SettledScreen(kItemArea);
    Xdo({"key", "Right"});
    WaitLog(html, pages + 1, *zul);
    changes(kItemArea, before, "the block's end page", *zul);
    pages = Count(html);
    before = SettledScreen(kItemArea);
    Xdo({"key", "Return"});
    WaitLog("<ItemReview", 1, *zul);
    WaitLog(html, pages + 1, *zul);
    changes(kItemArea, before, "the review page", *zul);
    keep("the review, with its mark and note", kItemArea);
    {
      const std::optional<Region> back = AccentButton(kBottomBar);
      ASSERT_TRUE(back.has_value());
      items = Count(item);
      Xdo({"mousemove", std::to_string(back->x + back->w / 2), std::to_string(back->y + back->h / 2), "click", "1"});
      Xdo({"mousemove", std::to_string(kRestX), std::to_string(kRestY)});
      WaitLog(item, items + 1, *zul);
    }

    // The end of the block, confirmed in the page; then a break.
    auto endBlock = [&] {
      const std::string before = ScreenPixels(980, 800, 280, 160);
      Xdo({"mousemove", std::to_string(kEndX), std::to_string(kBarY), "click", "1"});
      WaitForScreen([&] { return ScreenPixels(980, 800, 280, 160) != before; }, "the end of the block is asked",
                    zul->Stderr());
      Xdo({"mousemove", std::to_string(kRestX), std::to_string(kRestY)});
      Xdo({"key", "shift+Tab", "Return"});  // "End block"
    };
    pages = Count(html);
    // The page reports itself loaded before it is painted: the block's end page is waited for on
    // the screen before it is kept for the break page's change.
    const std::string onItem = SettledScreen(kBreakNotice);
    endBlock();
    WaitLog(html, pages + 1, *zul);  // the block's end page
    changes(kBreakNotice, onItem, "the block's end page", *zul);
    pages = Count(html);
    // The page reports itself loaded before it is painted: the break page is kept once it has
    // replaced the block's end page on the screen.
    const std::string ended = SettledScreen(kBreakNotice);
    Xdo({"key", "Tab", "Return"});  // "Take a break"
    WaitLog("<StartBreak", 1, *zul);
    WaitLog(html, pages + 1, *zul);
    WaitForScreen([&] { return ScreenPixels(kBreakNotice.x, kBreakNotice.y, kBreakNotice.w, kBreakNotice.h) != ended; },
                  "the break page is shown", zul->Stderr());
    keep("the break page", kBreakNotice);

    // Back from the break: the identity check, then the second block's case.
    pages = Count(html);
    // (The break page's clock, below its notice, goes on: the notice tells the pages apart.)
    before = SettledScreen(kBreakNotice);
    Xdo({"key", "Return"});  // "End the break"
    WaitLog(html, pages + 1, *zul);
    changes(kBreakNotice, before, "the identity page after the break", *zul);
    keep("the identity page after the break", kIdentityNotice);
    items = Count(item);
    const size_t unlocked = Count("<ExamUnlocked");
    Xdo({"type", "--delay", "40", "4321"});
    Xdo({"key", "Return"});
    WaitLog("<ExamUnlocked", unlocked + 1, *zul);
    WaitLog(item, items + 1, *zul);
    keep("the second block's case, before its start", kItemArea);

    // The case: the sample case program runs and writes a finished case.
    items = Count(item);
    Xdo({"key", "Tab", "Return"});  // "Start the case"
    WaitLog("<AppLaunchSuccess", 1, *zul);
    WaitLog(item, items + 1, *zul);
    ASSERT_NE(FileText(log_).find("<TRANSACTION_TYPE>32</TRANSACTION_TYPE>"), std::string::npos) << FileText(log_);
    // The page shows the case done once it has shown the item again after the case's end.
    WaitForScreen([&] {
      const std::string text = FileText(log_);
      const size_t end = text.find("<AppLaunchSuccess");
      return end != std::string::npos && text.find(item, text.find("name=\"item_content\"", end)) != std::string::npos;
    }, "the case is shown done", zul->Stderr());
    // The page may show the item once more before it shows the case done: the case's start
    // button (found in the screen before the start by its accent colour) is gone.
    std::vector<size_t> button;
    const std::string& unstarted = points.back().pixels;
    auto accent = [](const std::string& px, size_t i) {
      const int r = static_cast<unsigned char>(px[i]), g = static_cast<unsigned char>(px[i + 1]),
                b = static_cast<unsigned char>(px[i + 2]);
      return r < 70 && g > 70 && g < 120 && b > 130 && b < 180;
    };
    for (size_t i = 0; i + 2 < unstarted.size(); i += 3)
      if (accent(unstarted, i)) button.push_back(i);
    ASSERT_GT(button.size(), 1000u) << "the case's start button";
    WaitForScreen([&] {
      const std::string now = ScreenPixels(kItemArea.x, kItemArea.y, kItemArea.w, kItemArea.h);
      return std::count_if(button.begin(), button.end(), [&](size_t i) { return accent(now, i); }) < 50;
    }, "the case is shown done", zul->Stderr());
    keep("the case, finished", kItemArea);

    // The end of the day.
    endBlock();
    WaitLog("<EndOfSessionDisplay", 1, *zul);
    // The record is written as the page is sent: the notice is shown once its box, taller than
    // the "Please wait" before it, has its left edge drawn below where that one ends.
    WaitForScreen([&] {
      const auto dot = ScreenDot(kEndNotice.x + 16, kEndNotice.y + 250);
      return dot[0] < 235 || dot[1] < 235 || dot[2] < 235;
    }, "the end of the session is shown", zul->Stderr());
    keep("the end of the session", kEndNotice);
    zul->Terminate();
  }
  const std::string recorded = FileText(log_);
  const size_t total = ParseLogText(recorded).records.size();
  ASSERT_EQ(points.size(), 10u);
  for (const char* name : {"ERROR", "StrikeoutItem", "HighlightItem", "AnnotateItem", "ProctorShutdown", "StartBreak",
                           "AppLaunchSuccess", "DayEnd", "LockItem", "ItemReview"})
    ASSERT_NE(recorded.find(std::string("<") + name), std::string::npos) << name << " was recorded";
  ASSERT_EQ(recorded.find("Gr\xC3\xB6"), std::string::npos) << "the note's record keeps printable ASCII only";

  // ---- the reviewer: the README's command, the log named with -r ----
  ::chmod(log_.c_str(), 0400);  // read only: the replay must not need to write it
  // The replay logs its own requests to a log of its own.
  const std::string replayed = dir_.Path() + "replay.log";
  auto player = Start({"-NOTIMERS", "-PLAYBACK", "-r", log_, "-l", replayed});
  ASSERT_TRUE(player->WaitForOutput("command server on", 20000ms, true)) << player->Stderr();
  ASSERT_TRUE(player->WaitForOutput("records", 1000ms, true)) << player->Stderr();
  // The identity page is shown and has reported itself loaded (the reader runs in it).
  const auto shown = std::chrono::steady_clock::now() + 60s;
  for (PlayLog p; (p = Ask()).count != static_cast<long>(total) || !p.ready;) {
    ASSERT_LT(std::chrono::steady_clock::now(), shown) << player->Stderr();
    std::this_thread::sleep_for(100ms);
  }
  Xdo({"mousemove", std::to_string(kRestX), std::to_string(kRestY)});

  // The page is painted with the reader: its Step button's label is drawn.
  Region stepButton{};
  WaitForScreen([&] {
    const std::optional<Region> found = StepButton();
    if (!found) return false;
    stepButton = *found;
    const std::string b = ScreenPixels(stepButton.x, stepButton.y, stepButton.w, stepButton.h);
    return std::any_of(b.begin(), b.end(), [](char c) { return static_cast<unsigned char>(c) < 100; });
  }, "the reader is shown", player->Stderr());
  const int stepX = stepButton.x + stepButton.w / 2, stepY = stepButton.y + stepButton.h / 2;
  const std::string idle = SettledScreen(stepButton);
  auto waitIdle = [&] {
    const auto end = std::chrono::steady_clock::now() + 15s;
    std::string now;
    while ((now = ScreenPixels(stepButton.x, stepButton.y, stepButton.w, stepButton.h)) != idle) {
      if (std::chrono::steady_clock::now() > end) {
        const Region strip{0, 0, 1280, kStrip};
        FAIL() << "the reader is not idle: " << SavePng(idle, stepButton, "/tmp/zul-replay-idle.png") << " "
               << SavePng(ScreenPixels(0, 0, 1280, kStrip), strip, "/tmp/zul-replay-strip.png") << "\n"
               << player->Stderr();
      }
      std::this_thread::sleep_for(50ms);
    }
  };
  // One step with the reader's button (the only place of the page that takes the reviewer's
  // clicks); then play and pause (Space): the reader stops after the record under way. (Keys and
  // clicks reach the page in queues of their own: the click is done before the first key.)
  Xdo({"mousemove", std::to_string(stepX), std::to_string(stepY), "click", "1"});
  Xdo({"mousemove", std::to_string(kRestX), std::to_string(kRestY)});
  ASSERT_TRUE(WaitPlayed(1)) << player->Stderr();
  waitIdle();
  ASSERT_EQ(Ask().played, 1);
  Xdo({"key", "space"});
  ASSERT_TRUE(WaitPlayed(3)) << player->Stderr();
  Xdo({"key", "space"});
  waitIdle();
  long played = Ask().played;
  ASSERT_LT(played, static_cast<long>(points[0].records) - 2);

  // The replayed page lies below the reader's strip, in a window that much shorter: what is laid
  // out from the top lies the strip's height lower, what is centred half of it.
  auto compare = [&](const Point& p) {
    SCOPED_TRACE(p.what);
    const size_t area = static_cast<size_t>(p.region.w) * p.region.h, tolerance = area / 500;
    const size_t row = static_cast<size_t>(p.region.w) * 3;
    std::string now;
    size_t differing = area;
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < end) {
      const std::string tall = ScreenPixels(p.region.x, p.region.y, p.region.w, p.region.h + kStrip);
      differing = area;
      for (int dy = 0; dy <= kStrip && tall.size() == row * (p.region.h + kStrip); ++dy) {
        std::string shifted = tall.substr(row * dy, row * p.region.h);
        const size_t d = Differing(shifted, p.pixels);
        if (d < differing) {
          differing = d;
          now = std::move(shifted);
        }
      }
      if (differing <= tolerance) break;
      std::this_thread::sleep_for(100ms);
    }
    if (differing <= tolerance) return;
    // The two screens are kept for whoever looks into the failure.
    char kept[] = "/tmp/zul-replay-XXXXXX";
    const std::string folder = ::mkdtemp(kept) ? std::string(kept) + "/" : std::string("/tmp/");
    ADD_FAILURE() << differing << " pixels of " << area << " differ; recorded "
                  << SavePng(p.pixels, p.region, folder + "recorded.png") << ", replayed "
                  << SavePng(now, p.region, folder + "replayed.png") << ", the log " << KeepLog();
  };

  // Record by record (the Right arrow) to each point but the last.
  for (size_t k = 0; k + 1 < points.size(); ++k) {
    const long target = static_cast<long>(points[k].records);
    while (played < target) {
      Xdo({"key", "Right"});
      ASSERT_TRUE(WaitPlayed(played + 1)) << "record " << played + 1 << " of " << KeepLog() << "\n" << player->Stderr();
      played = Ask().played;
    }
    ASSERT_EQ(played, target) << "one step, one record";
    compare(points[k]);
    // The reader covers nothing of the page: the clock is shown below its strip.
    if (k == 1) EXPECT_GE(ClockText(kStrip) * 4, clock * 3) << "the clock is shown whole in the replay";
  }
  // Played on to the end with the same key held down: record after record over every page, the
  // end of the session's too; every record, and the end of the session as the candidate saw it.
  Xdo({"keydown", "Right"});
  const bool all = WaitPlayed(static_cast<long>(total), 120000ms);
  Xdo({"keyup", "Right"});
  ASSERT_TRUE(all) << Ask().played << " of " << KeepLog() << "\n" << player->Stderr();
  compare(points.back());
  EXPECT_EQ(Ask().played, static_cast<long>(total));
  EXPECT_EQ(FileText(log_), recorded) << "the replayed log is left as it was";
  for (const char* fault : {"answered anyway", "error page", "Failed to call", "skipped", "is not in the log"})
    EXPECT_EQ(player->Stderr().find(fault), std::string::npos) << fault << "\n" << player->Stderr();
  // The page gave the driver the note as the candidate wrote it.
  EXPECT_NE(FileText(replayed).find("annotation=" + Base64Encode(note)), std::string::npos) << FileText(replayed);
}

// The log to replay is only ever read: named as the run's own log too, or unreadable, it stops
// the start with the reason, and the file stays as it was.
TEST_F(ReaderWindow, ALogThatCannotBeReplayedStopsTheStart) {
  const std::string text = "<StartExam timeStamp=\"09:00:00.000\"/>\r\n";
  const std::string log = dir_.Write("kept.log", text, 0600);
  struct Case {
    std::vector<std::string> extra;
    const char* reason;
  };
  const Case cases[] = {
      {{"-PLAYBACK", "-r", log, "-l", log}, "is the log of this run (-l)"},
      {{"-PLAYBACK", "-r", dir_.Path() + "missing.log"}, "The log to replay (-r) cannot be read"},
  };
  for (const Case& c : cases) {
    auto zul = Start(c.extra);
    EXPECT_TRUE(zul->WaitForOutput(c.reason, 30000ms, true)) << zul->Stderr();
    EXPECT_EQ(zul->Stderr().find("command server on"), std::string::npos) << zul->Stderr();
    zul->Terminate();
    EXPECT_EQ(FileText(log), text);
  }
}

// Logs no driver writes, or not yet whole: each plays, or stops the start, within seconds and with
// a message that says why, the driver reading it a piece at a time (its peak memory is reported).
TEST_F(ReaderWindow, HostileLogsPlayOrStopWithinSecondsSayingWhy) {
  const std::string one = "<StatusCommand name=\"timing\" timeStamp=\"09:00:00.000\">a=1</StatusCommand>";
  std::string five, encoded;
  for (int i = 0; i < 5; ++i) {
    five += one + "\r\n";
    encoded += Base64Encode(one) + "\r\n";
  }
  const std::string torn = dir_.Write("torn.log", five + "<StatusCommand name=\"answ", 0400);
  const std::string enc = dir_.Write("enc.log", encoded, 0400);
  // A stray quote in the sixth of eleven records.
  std::string quoted = one;
  quoted.insert(quoted.find(" timeStamp="), " x=\"");
  const std::string damaged = dir_.Write("damaged.log", five + quoted + "\r\n" + five, 0400);
  // A log recorded with another exam definition.
  const std::string other = dir_.Write("other.log", "<ExamMap id=\"OTHER\">\r\n<Days/>\r\n</ExamMap>\r\n" + five, 0400);
  // One record of 100 MB between ten ordinary ones, written in pieces.
  const std::string big = dir_.Path() + "big.log";
  {
    std::ofstream out(big, std::ios::binary);
    out << five << "<StatusCommand name=\"answer_item\">medley=M1001,id=P1,P1=";
    const std::string piece(1 << 20, 'A');
    for (int i = 0; i < 100; ++i) out << piece;
    out << "</StatusCommand>\r\n" << five;
  }
  // A log of 1 GB, sparse past its first records.
  const std::string gig = dir_.Write("gig.log", five);
  ASSERT_EQ(::truncate(gig.c_str(), off_t(1) << 30), 0);
  const std::string fifo = dir_.Path() + "fifo.log";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The log of a driver recording now, reached through a link.
  const std::string live = dir_.Path() + "live.log", link = dir_.Path() + "link.log";
  auto recorder = Start({"-l", live});
  ASSERT_TRUE(WaitForRecords(live, "name=\"html_loaded\"", 1, 30000ms)) << recorder->Stderr();
  ASSERT_EQ(::symlink(live.c_str(), link.c_str()), 0);
  const std::string liveBefore = FileText(live);

  struct Case {
    const char* what;
    std::string path;
    std::vector<std::string> says;
    long count;       // records played; -1: the start stops, 0: any number
    long skip = -1;   // the record left out, with its reason
    std::string why = {};
  };
  const Case cases[] = {
      {"a torn tail", torn, {": 5 records", "its last 25 bytes are a torn record: left out"}, 5},
      {"a record of 100 MB", big,
       {": 11 records", "record 6 is 100.0 MB long, past the bound of 4 MB for one record: it is skipped"}, 11, 5,
       "record 6 of 11 is 100.0 MB long, past the bound of 4 MB for one record: skipped"},
      {"a damaged record", damaged,
       {": 11 records", "record 6 is damaged (a quoted attribute value in it is not closed where the next record "
                        "begins): it is skipped"}, 11, 5,
       "record 6 of 11 is damaged (a quoted attribute value in it is not closed where the next record begins): skipped"},
      {"a log of another exam", other,
       {": 6 records", "the log is of the exam \"OTHER\", not of the exam the replay runs (\"REPLAY-DAY\", from -m)"}, 6},
      {"a log of 1 GB", gig, {"cannot be read", "is 1024 MB long, past the bound of 256 MB for a log to replay"}, -1},
      {"a FIFO", fifo, {"cannot be read", "is no file"}, -1},
      {"a link to the live log", link, {" records"}, 0},
      {"an -ENC log", enc, {": 5 records"}, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto zul = Start({"-NOTIMERS", "-PLAYBACK", "-r", c.path});
    for (const std::string& say : c.says) EXPECT_TRUE(zul->WaitForOutput(say, 20000ms, true)) << say << "\n" << zul->Stderr();
    if (c.count < 0) {
      EXPECT_EQ(zul->Stderr().find("command server on"), std::string::npos) << zul->Stderr();
      zul->Terminate();
      continue;
    }
    PlayLog p;
    const auto shown = std::chrono::steady_clock::now() + 60s;
    while (!(p = Ask()).ready && std::chrono::steady_clock::now() < shown) std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(p.ready) << zul->Stderr();
    if (c.count > 0) EXPECT_EQ(p.count, c.count);
    EXPECT_GT(p.count, 0);
    const std::string base = "http://127.0.0.1:" + std::to_string(port_);
    // Records that change nothing on the page are answered at once; the driver reads each itself.
    const long played = c.count > 0 ? c.count : 1;
    for (long i = 0; i < played; ++i) {
      HttpResponse r = HttpGet(base + "/play?record=" + std::to_string(i) + "&junk=1", 10000ms);
      EXPECT_EQ(r.status, 200) << i;
      EXPECT_EQ(r.body == "<Skipped/>", i == c.skip) << i << " " << r.body;
    }
    if (c.skip >= 0) {
      const std::string why = HttpGet(base + "/playlog?record=" + std::to_string(c.skip) + "&junk=1", 10000ms).body;
      EXPECT_NE(why.find("\"skip\":\"" + c.why + "\""), std::string::npos) << why;
    }
    const std::string status = FileText("/proc/" + std::to_string(zul->Pid()) + "/status");
    const size_t peak = status.find("VmHWM:");
    if (peak != std::string::npos)
      RecordProperty(std::string("peak memory with ") + c.what, status.substr(peak + 6, status.find('\n', peak) - peak - 6));
    zul->Terminate();
  }
  EXPECT_FALSE(recorder->Wait(0ms).has_value()) << "the recording goes on";
  EXPECT_EQ(FileText(live).substr(0, liveBefore.size()), liveBefore) << "the replay never writes the live log";
  recorder->Terminate();
}

}  // namespace
}  // namespace zul::test
