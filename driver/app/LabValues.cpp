#include "LabValues.h"

#include <vector>

#include "ContentMgr.h"
#include "VEXAHyperStr.h"

namespace zul {

std::string SearchLabValues(TContentManager& content, const std::string& search, int64_t startPosition) {
  ContentStream page = content.GetResource("html/LabValues.html");
  return MarkLabValueHits(page ? *page : std::string(), search, startPosition);
}

std::string MarkLabValueHits(const std::string& text, const std::string& search, int64_t startPosition) {
  const std::string upper = UpperAscii(text), pattern = UpperAscii(search);
  if (text.empty() || pattern.empty()) return text;

  // Hits are found from the end toward the start, each ending before the previous one begins
  // (positions from 1), down to the start position.
  std::vector<size_t> found;  // 0-based starts, last hit first
  size_t end = upper.size();  // the next hit must end at or before this position
  while (end >= pattern.size()) {
    size_t at = upper.rfind(pattern, end - pattern.size());
    if (at == std::string::npos || static_cast<int64_t>(at) + 1 <= startPosition) break;
    found.push_back(at);
    if (at == 0) break;  // nothing can end before the first position
    end = at;
  }
  // A hit counts when it lies in text: the last "<" before it comes before the last ">" up to its
  // first character. One sweep from the start keeps both.
  std::vector<size_t> hits;
  int64_t lastLt = 0, lastGt = 0;  // 1-based positions, 0 for none
  size_t scanned = 0;
  for (auto it = found.rbegin(); it != found.rend(); ++it) {
    const size_t at = *it;
    for (; scanned < at; ++scanned) {
      if (upper[scanned] == '<') lastLt = static_cast<int64_t>(scanned) + 1;
      if (upper[scanned] == '>') lastGt = static_cast<int64_t>(scanned) + 1;
    }
    const int64_t gt = upper[at] == '>' ? static_cast<int64_t>(at) + 1 : lastGt;
    if (lastLt < gt) hits.push_back(at);
  }

  static const std::string kOpen = "<span class=\"searchresult\">", kClose = "</span>";
  std::string out;
  out.reserve(text.size() + hits.size() * (kOpen.size() + kClose.size()));
  size_t from = 0;
  for (size_t at : hits) {
    out.append(text, from, at - from).append(kOpen).append(text, at, pattern.size()).append(kClose);
    from = at + pattern.size();
  }
  out.append(text, from, std::string::npos);
  return out;
}

}  // namespace zul
