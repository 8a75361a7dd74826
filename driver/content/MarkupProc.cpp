#include "MarkupProc.h"

#include <algorithm>

#include "XmlText.h"

namespace zul {
namespace {

constexpr std::string_view kMark = " class=\"st\" ";

}  // namespace

std::string TMarkupProcessor::MarkStruck(std::string segment) const {
  if (struck_.empty()) return {};
  for (const std::string& id : struck_) {
    if (id.empty()) continue;
    const size_t p = segment.find(id);
    if (p == std::string::npos) continue;
    // The span after the identifier first, so that the row's position before it stays valid.
    if (size_t s = segment.find("<span", p); s != std::string::npos) segment.insert(s + 5, kMark);
    // The last row that starts before the identifier and ends within the text before it.
    if (p >= 2)
      if (size_t t = segment.rfind("<tr", p - 2); t != std::string::npos) segment.insert(t + 3, kMark);
  }
  return segment;
}

std::string TMarkupProcessor::Process(const std::string& html, std::string_view, std::string_view markup) {
  if (markup.empty()) return html;
  struck_ = ParseCommaText(markup);
  // Where every "<form" and "</form" starts, so that each gap looks its form up in log time.
  std::vector<size_t> starts, ends;
  for (size_t at = html.find("<form"); at != std::string::npos; at = html.find("<form", at + 1)) starts.push_back(at);
  for (size_t at = html.find("</form"); at != std::string::npos; at = html.find("</form", at + 1)) ends.push_back(at);
  constexpr size_t npos = std::string::npos;
  auto lastAtOrBefore = [](const std::vector<size_t>& v, size_t pos) {
    auto it = std::upper_bound(v.begin(), v.end(), pos);
    return it == v.begin() ? npos : *(it - 1);
  };
  auto firstAtOrAfter = [](const std::vector<size_t>& v, size_t pos) {
    auto it = std::lower_bound(v.begin(), v.end(), pos);
    return it == v.end() ? npos : *it;
  };

  std::string work = html;
  // The gaps between tags are visited from the end of the text towards its start, so positions
  // found in html stay valid in work, which only changes after them.
  size_t lt = html.rfind('<');
  while (lt != npos && lt > 0) {
    const size_t g = html.rfind('>', lt - 1);
    if (g == npos) break;
    const size_t gap = g + 1;
    // The form that starts before the gap, the end of a form after it, and a form that starts in
    // between (then the gap lies between two forms).
    const size_t fs = gap >= 4 ? lastAtOrBefore(starts, gap - 4) : npos;
    size_t fe = firstAtOrAfter(ends, gap);
    const size_t nf = firstAtOrAfter(starts, g);
    if (nf != npos && fe != npos && nf < fe) fe = npos;
    if (fs != npos && fe != npos && fs < gap && gap < fe) {
      std::string marked = MarkStruck(work.substr(fs, fe - fs));
      if (!marked.empty()) work.replace(fs, fe - fs, marked);
      lt = fs > 0 ? html.rfind('<', fs - 1) : npos;
    } else {
      lt = html.rfind('<', lt - 1);
    }
  }
  return work;
}

}  // namespace zul
