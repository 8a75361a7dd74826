#pragma once
// What the window tests read off the screen of the virtual X server and out of the outcome log,
// and their waits for them: a page or a control is there when the screen shows it.
#include <gdk/gdk.h>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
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

}  // namespace zul::test
