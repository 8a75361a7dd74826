#pragma once
// What the window tests read off the screen of the virtual X server and out of the outcome log,
// and their waits for them: a page or a control is there when the screen shows it.
#include <gdk/gdk.h>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <regex>
#include <string>
#include <thread>

#include "Harness.h"

namespace zul::test {

// The colour the screen shows at x, y (black when it cannot be read).
inline std::array<int, 3> ScreenDot(int x, int y) {
  std::array<int, 3> rgb{};
  GdkPixbuf* dot = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), x, y, 1, 1);
  if (!dot) return rgb;
  const guchar* p = gdk_pixbuf_get_pixels(dot);
  rgb = {p[0], p[1], p[2]};
  g_object_unref(dot);
  return rgb;
}

// What the screen shows in a region, row by row.
inline std::string ScreenPixels(int x, int y, int w, int h) {
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), x, y, w, h);
  if (!shot) return {};
  std::string pixels;
  const guchar* p = gdk_pixbuf_get_pixels(shot);
  const int stride = gdk_pixbuf_get_rowstride(shot), row = w * gdk_pixbuf_get_n_channels(shot);
  for (int r = 0; r < h; ++r) pixels.append(reinterpret_cast<const char*>(p + r * stride), row);
  g_object_unref(shot);
  return pixels;
}

// Whether the screen shows a primary button (the pages' accent colour) at x, y.
inline bool AccentAt(int x, int y) {
  const std::array<int, 3> p = ScreenDot(x, y);
  return p[0] < 60 && p[2] > 120;
}

// Whether the screen shows the orange focus ring of an answer's text area somewhere along the w
// pixels of row y from x.
inline bool FocusRingAlong(int x, int y, int w) {
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), x, y, w, 1);
  if (!shot) return false;
  const guchar* p = gdk_pixbuf_get_pixels(shot);
  const int n = gdk_pixbuf_get_n_channels(shot);
  bool ring = false;
  for (int i = 0; i < w && !ring; ++i)
    ring = p[i * n] > 220 && p[i * n + 1] > 150 && p[i * n + 1] < 215 && p[i * n + 2] < 80;
  g_object_unref(shot);
  return ring;
}

// Polls until shown() or the limit, which only ends a run that is stuck; a fatal failure names
// what never showed and what the driver said (context).
template <typename Shown>
void WaitForScreen(Shown shown, const char* failure, const std::string& context,
                   std::chrono::milliseconds poll = std::chrono::milliseconds(50)) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (!shown()) {
    ASSERT_LT(std::chrono::steady_clock::now(), end) << failure << "\n" << context;
    std::this_thread::sleep_for(poll);
  }
}

// The number of matches of pattern in the log file's text.
inline size_t CountRecords(const std::string& log, const std::string& pattern) {
  const std::string text = FileText(log);
  std::regex re(pattern);
  return static_cast<size_t>(std::distance(std::sregex_iterator(text.begin(), text.end(), re), std::sregex_iterator()));
}

// Waits until the log holds at least n matches; false when the limit passed first.
inline bool WaitForRecords(const std::string& log, const std::string& pattern, size_t n,
                           std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (CountRecords(log, pattern) >= n) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// Picks a record of the log read back as one document: whether record i is the one wanted.
using LogPick = std::function<bool(const LogView&, size_t)>;

// A record of that element, with that name attribute when one is given.
inline LogPick Record(const std::string& element, const std::string& name = "") {
  return [=](const LogView& log, size_t i) {
    return log.Name(i) == element && (name.empty() || log.Attr(i, "name") == name);
  };
}

// The number of records in the log file.
inline size_t RecordCount(const std::string& log) { return LogView(FileText(log)).records.size(); }

// Waits for a record of the log file that pick accepts, at index from or later; its index, or npos
// when the limit passed first.
inline size_t WaitForRecord(const std::string& log, const LogPick& pick, size_t from, std::chrono::milliseconds limit,
                            std::chrono::milliseconds poll = std::chrono::milliseconds(50)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    LogView view(FileText(log));
    for (size_t i = from; i < view.records.size(); ++i)
      if (pick(view, i)) return i;
    std::this_thread::sleep_for(poll);
  }
  return std::string::npos;
}

// The free-text answer of record i when it is an ItemAnswer that has one.
inline std::optional<std::string> FreeTextAnswer(const LogView& log, size_t i) {
  std::optional<std::string> answer;
  if (log.Name(i) != "ItemAnswer") return answer;
  for (xmlNode* set = log.records[i]->children; set; set = set->next)
    for (xmlNode* a = set->children; a; a = a->next)
      if (a->type == XML_ELEMENT_NODE && std::string(reinterpret_cast<const char*>(a->name)) == "FreeTextAnswer") {
        xmlChar* v = xmlNodeGetContent(a);
        answer = v ? reinterpret_cast<char*>(v) : "";
        xmlFree(v);
      }
  return answer;
}

// The free-text answer of the last ItemAnswer record of the log file before index at; nullopt
// when none.
inline std::optional<std::string> FreeTextAnswerBefore(const std::string& log, size_t at) {
  LogView view(FileText(log));
  std::optional<std::string> answer;
  for (size_t i = 0; i < at && i < view.records.size(); ++i)
    if (std::optional<std::string> a = FreeTextAnswer(view, i)) answer = a;
  return answer;
}

// A copy of the sample pool whose pages load where.js, which reports where their controls are on
// the screen ("test_where" records): built from the sources into dir; the content folder to give
// ZUL with -e, or "" when zulpool failed (error says why).
inline std::string PoolThatSaysWhere(const std::string& dir, std::string& error) {
  namespace fs = std::filesystem;
  const std::string source = EnvDir("ZUL_SOURCE_DIR"), build = EnvDir("ZUL_BUILD_DIR");
  const std::string sources = dir + "where-src/", pool = dir + "where-pool/";
  fs::remove_all(sources);
  fs::copy(source + "/content/pool", sources, fs::copy_options::recursive);
  fs::copy_file(source + "/tests/mainroad/where.js", sources + "js/where.js");
  for (const char* page : {"xslt/BasicMCQItem.xslt", "xslt/itemreview.xslt", "html/EndBlock.html"}) {
    std::string text = FileText(sources + page);
    const size_t head = text.find("</head>");
    if (head == std::string::npos) {
      error = std::string(page) + " has no </head>";
      return "";
    }
    text.insert(head, "<script src=\"/driver_resource/js/where.js\"></script>");
    std::ofstream(sources + page, std::ios::binary | std::ios::trunc) << text;
  }
  fs::create_directories(pool);
  RunResult built = RunProgram({build + "/tools/zulpool", "build", "--settings", build + "/content/zul.conf", sources,
                                pool + "pool.res"},
                               CurrentEnvironment(), std::chrono::milliseconds(120000));
  if (built.exitCode != 0) {
    error = "zulpool failed: " + built.err;
    return "";
  }
  return pool;
}

// A point of the screen.
struct Spot {
  int x = -1, y = -1;
};

// Waits for a "test_where" record at index from or later whose text said accepts, the latest
// such; its text, or nullopt when the limit passed first.
inline std::optional<std::string> WaitForWhere(const std::string& log, size_t from,
                                               const std::function<bool(const std::string&)>& said,
                                               std::chrono::milliseconds limit = std::chrono::milliseconds(15000)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  size_t read = std::string::npos;  // the size of the log last read through
  while (std::chrono::steady_clock::now() < end) {
    const std::string whole = FileText(log);
    if (whole.size() != read) {
      read = whole.size();
      LogView view(whole);
      for (size_t i = view.records.size(); i-- > from;) {
        if (view.Name(i) != "StatusCommand" || view.Attr(i, "name") != "test_where") continue;
        const std::string text = view.Text(i);
        if (said(text)) return text;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return std::nullopt;
}

// Where a "test_where" record's text says the control named name (a pattern) is.
inline std::optional<Spot> SpotIn(const std::string& text, const std::string& name) {
  const std::regex entry("(^|[,\"])" + name + "=([0-9]+)x([0-9]+)");
  std::smatch m;
  if (!std::regex_search(text, m, entry)) return std::nullopt;
  return Spot{std::stoi(m[2]), std::stoi(m[3])};
}

// Where the page last said (a "test_where" record at index from or later) the control named name
// is: its id, or "t_" and its text (a pattern). Waits for a record that names it; nullopt when the
// limit passed first.
inline std::optional<Spot> WaitForSpot(const std::string& log, const std::string& name, size_t from,
                                       std::chrono::milliseconds limit = std::chrono::milliseconds(15000)) {
  const std::optional<std::string> text =
      WaitForWhere(log, from, [&](const std::string& t) { return SpotIn(t, name).has_value(); }, limit);
  if (!text) return std::nullopt;
  return SpotIn(*text, name);
}

// xdotool's arguments that move the pointer to the spot and click.
inline std::vector<std::string> ClickAt(Spot at) {
  return {"mousemove", std::to_string(at.x), std::to_string(at.y), "click", "1"};
}

}  // namespace zul::test
