#include "MarkupProc.h"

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
  std::string work = html;
  // The gaps between tags are visited from the end of the text towards its start, so positions
  // found in html stay valid in work, which only changes after them.
  size_t lt = html.rfind('<');
  while (lt != std::string::npos && lt > 0) {
    const size_t g = html.rfind('>', lt - 1);
    if (g == std::string::npos) break;
    const size_t gap = g + 1;
    const size_t fs = gap >= 4 ? html.rfind("<form", gap - 4) : std::string::npos;
    size_t fe = html.find("</form", gap);
    const size_t nf = html.find("<form", g);
    if (nf != std::string::npos && fe != std::string::npos && nf < fe) fe = std::string::npos;
    if (fs != std::string::npos && fe != std::string::npos && fs < gap && gap < fe) {
      std::string marked = MarkStruck(work.substr(fs, fe - fs));
      if (!marked.empty()) work.replace(fs, fe - fs, marked);
      lt = fs > 0 ? html.rfind('<', fs - 1) : std::string::npos;
    } else {
      lt = html.rfind('<', lt - 1);
    }
  }
  return work;
}

}  // namespace zul
