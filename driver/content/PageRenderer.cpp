/*
 * Renders item pages and reworks page text. Render parses a document and applies a stylesheet
 * taken from the cache. Two plain string passes rewrite character codes in pages and clean item
 * XML.
 */
#include "PageRenderer.h"

namespace zul {

TPageRenderer::TPageRenderer(ContentReader resource, std::function<bool()> cacheOn)
    : stylesheets_(std::move(resource)), cacheOn_(std::move(cacheOn)) {}

std::string TPageRenderer::Render(std::string_view xml, std::string_view stylesheetName) const {
  XmlDoc doc = ParseXml(xml, "The page document");
  // With no cacheOn function the cached stylesheet is used; otherwise Fresh compiles it anew
  // whenever cacheOn returns false.
  auto stylesheet = !cacheOn_ || cacheOn_() ? stylesheets_.Get(stylesheetName) : stylesheets_.Fresh(stylesheetName);
  return stylesheet->TransformToString(doc.get());
}

std::string ReplaceCharacterCodes(std::string html) {
  static constexpr std::string_view kOpen = "<var>", kClose = "</var>";
  // Everything before `from` is free of "<var>": each replacement starts the search where it
  // began, and the text gets shorter with each one.
  size_t from = 0;
  for (;;) {
    const size_t open = html.find(kOpen, from);
    if (open == std::string::npos) break;
    const size_t close = html.find(kClose, open + kOpen.size());
    if (close == std::string::npos) break;
    const std::string code = html.substr(open + kOpen.size(), close - open - kOpen.size());
    // For example "<var>233</var>" becomes "&#233;"; the code text is copied as it stands.
    html.replace(open, close + kClose.size() - open, "&#" + code + ";");
    from = open;
  }
  return html;
}

std::string CleanItemXml(std::string xml) {
  // Erasing four characters at the match drops "xsi:". Each pass searches again from the start.
  for (size_t at; (at = xml.find("xsi:schemaLocation")) != std::string::npos;) xml.erase(at, 4);
  if (size_t decl = xml.find("<?xml version="); decl != std::string::npos) {
    const size_t end = xml.find('>', decl);
    // The first declaration found is removed through its '>', or to the end of the text when no
    // '>' follows.
    xml.erase(decl, end == std::string::npos ? std::string::npos : end + 1 - decl);
  }
  return xml;
}

}  // namespace zul
