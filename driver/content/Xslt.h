#pragma once
// XSLT through libxslt (with the EXSLT functions, and msxsl:node-set mapped to node-set).
// A stylesheet is compiled once and then shared read-only by every thread that transforms with
// it. Stylesheets, their imports and documents they open come only from the content pool through
// a reader; the security preferences forbid writing files, creating folders and any network use.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

#include "XmlDom.h"

struct _xsltStylesheet;

namespace zul {

// Reads a content item by name: its bytes, or nothing when it cannot be read.
using ContentReader = std::function<std::optional<std::string>(const std::string& name)>;

// In Stylesheet::NamesTested: an expression may test elements by names that cannot be told.
inline constexpr const char* kAnyName = "*";

// A content name as a key: "\" and "/" alike, a leading "./" dropped.
std::string NormaliseContentName(std::string_view name);

class Stylesheet {
 public:
  // Compiles bytes read under name; imports and includes are read through reader. Raises
  // XmlError when the text does not parse or is no stylesheet.
  static std::shared_ptr<const Stylesheet> Compile(const std::string& name, std::string_view bytes,
                                                   ContentReader reader);
  ~Stylesheet();
  Stylesheet(const Stylesheet&) = delete;
  Stylesheet& operator=(const Stylesheet&) = delete;

  // The output as the stylesheet's xsl:output says it (method, declaration, encoding).
  std::string TransformToString(const xmlDoc* input) const;
  // The result tree itself, for a result that is read again as a document.
  XmlDoc TransformToDoc(const xmlDoc* input) const;
  const std::string& Name() const { return name_; }
  // Every name that the expressions of the stylesheet and its imports and includes could test an
  // element by (match, select, test and the like, and the braces of attribute value templates).
  // Generous: a word that may be a name counts, so that an element it names is never taken as
  // unread; and where the names cannot be told (a wildcard step, local-name() or name() other
  // than compared with a literal) the set holds kAnyName. Attribute names are not counted.
  std::set<std::string> NamesTested() const;

 private:
  Stylesheet(std::string name, ContentReader reader) : name_(std::move(name)), reader_(std::move(reader)) {}
  XmlDoc Apply(const xmlDoc* input) const;

  std::string name_;
  ContentReader reader_;
  _xsltStylesheet* style_ = nullptr;
};

// Compiled stylesheets by content name, each compiled at its first use.
class StylesheetCache {
 public:
  explicit StylesheetCache(ContentReader reader) : reader_(std::move(reader)) {}
  // Raises XmlError when the stylesheet cannot be read or compiled.
  std::shared_ptr<const Stylesheet> Get(std::string_view name);
  // Compiles afresh without keeping the result (content that may change between reads).
  std::shared_ptr<const Stylesheet> Fresh(std::string_view name);
  void Clear();

 private:
  ContentReader reader_;
  std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<const Stylesheet>> compiled_;
};

}  // namespace zul
