#pragma once
// Page building helpers: the renderer that turns an item document into HTML with one of the
// pool's stylesheets, and the text steps applied to item XML and rendered pages.
#include <functional>
#include <string>
#include <string_view>

#include "Xslt.h"

namespace zul {

class TPageRenderer {
 public:
  // resource: the content manager's cached resource read. cacheOn: whether content may be kept
  // between reads; while it is off (content read as local files that may change), each render
  // compiles the stylesheet afresh.
  TPageRenderer(ContentReader resource, std::function<bool()> cacheOn);

  // The xml parsed (a parse error raises XmlError) and transformed with the named stylesheet.
  std::string Render(std::string_view xml, std::string_view stylesheetName) const;
  // Forgets every compiled stylesheet.
  void Clear() { stylesheets_.Clear(); }

 private:
  mutable StylesheetCache stylesheets_;
  std::function<bool()> cacheOn_;
};

// Every "<var>" N "</var>" becomes the character reference "&#" N ";"; a "<var>" without a
// "</var>" after it ends the replacement.
std::string ReplaceCharacterCodes(std::string html);

// The item XML as pages embed it: "xsi:schemaLocation" becomes "schemaLocation" and a leading
// XML declaration is removed.
std::string CleanItemXml(std::string xml);

}  // namespace zul
