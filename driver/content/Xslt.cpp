#include "Xslt.h"

#include <libexslt/exslt.h>
#include <libxml/parser.h>
#include <libxslt/extensions.h>
#include <libxslt/extra.h>
#include <libxslt/documents.h>
#include <libxslt/security.h>
#include <libxslt/transform.h>
#include <libxslt/xsltInternals.h>
#include <libxslt/xsltutils.h>

#include <cstdarg>
#include <cstdio>

namespace zul {
namespace {

// Messages of libxslt and libxml2 while this thread compiles or transforms.
thread_local std::string* tlsMessages = nullptr;
// The reader that imports and document() calls of this thread's current stylesheet go through.
thread_local const ContentReader* tlsReader = nullptr;

void CollectMessage(void*, const char* fmt, ...) {
  if (!tlsMessages) return;
  char buf[1024];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  if (tlsMessages->size() < 4096) *tlsMessages += buf;
}

// Every stylesheet, import and document comes from the content pool: a name with a scheme
// (file:, http:, ...) or one that climbs out with ".." is refused.
xmlDocPtr LoadFromContent(const xmlChar* uri, xmlDictPtr, int, void*, xsltLoadType) {
  if (!tlsReader || !uri) return nullptr;
  std::string name = NormaliseContentName(reinterpret_cast<const char*>(uri));
  if (name.empty() || name.find(':') != std::string::npos || name.front() == '/' ||
      ("/" + name + "/").find("/../") != std::string::npos)
    return nullptr;
  std::optional<std::string> bytes = (*tlsReader)(name);
  if (!bytes) return nullptr;
  try {
    XmlDoc doc = ParseXml(*bytes, name);
    xmlNodeSetBase(reinterpret_cast<xmlNode*>(doc.get()), reinterpret_cast<const xmlChar*>(name.c_str()));
    return doc.release();
  } catch (const XmlError& e) {
    CollectMessage(nullptr, "%s\n", e.what());
    return nullptr;
  }
}

int Forbid(xsltSecurityPrefsPtr, xsltTransformContextPtr ctxt, const char* what) {
  CollectMessage(nullptr, "refused by the security preferences: %s\n", what ? what : "");
  return 0;
}

void InitOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    xmlInitParser();
    exsltRegisterAll();
    // Stylesheets written for MSXML call msxsl:node-set; it is EXSLT's node-set.
    xsltRegisterExtModuleFunction(reinterpret_cast<const xmlChar*>("node-set"),
                                  reinterpret_cast<const xmlChar*>("urn:schemas-microsoft-com:xslt"),
                                  xsltFunctionNodeSet);
    xsltSetLoaderFunc(LoadFromContent);
    xsltSecurityPrefsPtr prefs = xsltNewSecurityPrefs();
    xsltSetSecurityPrefs(prefs, XSLT_SECPREF_WRITE_FILE, Forbid);
    xsltSetSecurityPrefs(prefs, XSLT_SECPREF_CREATE_DIRECTORY, Forbid);
    xsltSetSecurityPrefs(prefs, XSLT_SECPREF_READ_NETWORK, Forbid);
    xsltSetSecurityPrefs(prefs, XSLT_SECPREF_WRITE_NETWORK, Forbid);
    xsltSetDefaultSecurityPrefs(prefs);
    xsltSetGenericErrorFunc(nullptr, CollectMessage);
  });
}

// Sets up this thread's message collector and reader for one compile or transform.
class Scope {
 public:
  explicit Scope(const ContentReader* reader) : prevMessages_(tlsMessages), prevReader_(tlsReader) {
    tlsMessages = &messages_;
    tlsReader = reader;
    xmlSetGenericErrorFunc(nullptr, CollectMessage);
  }
  ~Scope() {
    tlsMessages = prevMessages_;
    tlsReader = prevReader_;
  }
  std::string Messages() const {
    std::string m = messages_;
    while (!m.empty() && (m.back() == '\n' || m.back() == ' ')) m.pop_back();
    return m;
  }

 private:
  std::string messages_;
  std::string* prevMessages_;
  const ContentReader* prevReader_;
};

bool NameStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || (c & 0x80); }
bool NameChar(char c) { return NameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

bool Blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// True when a predicate that compares local-name() or name() (with anything: the comparison is
// judged where it stands) follows at, as in "*[local-name()='Aside']".
bool NamedByPredicate(std::string_view x, size_t at) {
  auto skip = [&x](size_t p) {
    while (p < x.size() && Blank(x[p])) ++p;
    return p;
  };
  at = skip(at);
  if (at >= x.size() || x[at] != '[') return false;
  at = skip(at + 1);
  if (at < x.size() && (x[at] == '\'' || x[at] == '"')) {
    const size_t shut = x.find(x[at], at + 1);
    if (shut == std::string_view::npos) return false;
    at = skip(shut + 1);
    if (at >= x.size() || x[at] != '=') return false;
    at = skip(at + 1);
  }
  for (std::string_view f : {std::string_view("local-name"), std::string_view("name")})
    if (x.substr(at, f.size()) == f && skip(at + f.size()) < x.size() && x[skip(at + f.size())] == '(') return true;
  return false;
}

// The words of an XPath expression that can be element name tests: not attribute names (@ or
// the attribute and namespace axes), variables ($), functions and node tests (followed by "("),
// axes (followed by "::") or text in quotes. A prefixed name counts by its local part.
//
// Where the expression may test an element by a name that cannot be told from its text, names
// receives kAnyName: a wildcard step ("*", "node()"), unless wildcards are copied (xsl:copy-of,
// whose copies the converted documents show), or local-name() or name() used otherwise than
// compared with a literal ("*[local-name()='Aside']" tests Aside).
void NameTests(std::string_view x, std::set<std::string>& names, bool wildcardsCopied) {
  size_t i = 0;
  char before = 0;           // the last character outside blanks before the word
  std::string_view last;     // the word that character ended, if it ended one
  bool attributeAxis = false;  // the next name is on the attribute or namespace axis
  auto skipBlanks = [&x](size_t at) {
    while (at < x.size() && Blank(x[at])) ++at;
    return at;
  };
  auto literalAt = [&x](size_t at) { return at < x.size() && (x[at] == '\'' || x[at] == '"'); };
  // True where a "*" or "node()" stands as a step: not after an operand (then "*" multiplies).
  auto stepStart = [&] {
    if (before == 0) return true;
    if (std::string_view("/([,|+-=<>!:@").find(before) != std::string_view::npos) return true;
    return last == "and" || last == "or" || last == "mod" || last == "div";
  };
  while (i < x.size()) {
    const char c = x[i];
    if (c == '\'' || c == '"') {
      const size_t end = x.find(c, i + 1);
      i = end == std::string_view::npos ? x.size() : end + 1;
      before = c;
      last = {};
      continue;
    }
    if (c == '*') {
      if (stepStart() && before != '@' && !attributeAxis && !wildcardsCopied && !NamedByPredicate(x, i + 1))
        names.insert(kAnyName);
      attributeAxis = false;
      before = c;
      last = {};
      ++i;
      continue;
    }
    if (!NameStart(c)) {
      if (!Blank(c)) {
        before = c;
        last = {};
      }
      ++i;
      continue;
    }
    size_t end = i;
    while (end < x.size() && (NameChar(x[end]) || (x[end] == ':' && end + 1 < x.size() && NameStart(x[end + 1]))))
      ++end;
    std::string_view word = x.substr(i, end - i);
    size_t next = skipBlanks(end);
    const bool call = next < x.size() && x[next] == '(';
    const bool axis = next + 1 < x.size() && x[next] == ':' && x[next + 1] == ':';
    if (axis) {
      attributeAxis = word == "attribute" || word == "namespace";
    } else if (call && (word == "local-name" || word == "name")) {
      // Told only as "name() = 'X'" or "'X' = name()".
      const size_t close = x.find(')', next);
      size_t after = close == std::string_view::npos ? x.size() : skipBlanks(close + 1);
      bool told = false;
      if (after < x.size() && x[after] == '=' && literalAt(skipBlanks(after + 1))) {
        const size_t open = skipBlanks(after + 1);
        const size_t shut = x.find(x[open], open + 1);
        if (shut != std::string_view::npos) {
          std::string_view literal = x.substr(open + 1, shut - open - 1);
          const size_t colon = literal.rfind(':');
          names.emplace(colon == std::string_view::npos ? literal : literal.substr(colon + 1));
          told = true;
        }
      }
      if (!told && before == '=') {
        // Or a literal before: back over the blanks, the "=" (not "!=") and the blanks before it.
        size_t at = i;
        while (at > 0 && Blank(x[at - 1])) --at;
        if (at > 0 && x[at - 1] == '=' && (at < 2 || x[at - 2] != '!')) {
          at -= 1;
          while (at > 0 && Blank(x[at - 1])) --at;
          if (at > 1 && (x[at - 1] == '\'' || x[at - 1] == '"')) {
            const size_t open = x.rfind(x[at - 1], at - 2);
            if (open != std::string_view::npos) {
              std::string_view literal = x.substr(open + 1, at - 2 - open);
              const size_t colon = literal.rfind(':');
              names.emplace(colon == std::string_view::npos ? literal : literal.substr(colon + 1));
              told = true;
            }
          }
        }
      }
      if (!told) names.insert(kAnyName);
    } else if (call && word == "node") {
      if (stepStart() && !attributeAxis && !wildcardsCopied) names.insert(kAnyName);
      attributeAxis = false;
    } else if (!call) {
      if (before != '@' && before != '$' && !attributeAxis) {
        const size_t colon = word.rfind(':');
        names.emplace(colon == std::string_view::npos ? word : word.substr(colon + 1));
      }
      attributeAxis = false;
    }
    before = word.back();
    last = word;
    i = end;
  }
}

bool XsltElement(const xmlNode* e) {
  return e->ns && e->ns->href && std::string_view(reinterpret_cast<const char*>(e->ns->href)) == "http://www.w3.org/1999/XSL/Transform";
}

void NamesOfTree(const xmlNode* node, std::set<std::string>& names) {
  for (const xmlNode* e = node; e; e = e->next) {
    if (e->type != XML_ELEMENT_NODE) continue;
    const bool xslt = XsltElement(e);
    for (const xmlAttr* a = e->properties; a; a = a->next) {
      xmlChar* raw = xmlNodeGetContent(reinterpret_cast<const xmlNode*>(a));
      if (!raw) continue;
      const std::string value = reinterpret_cast<const char*>(raw);
      xmlFree(raw);
      const std::string_view attr = reinterpret_cast<const char*>(a->name);
      if (xslt && (attr == "match" || attr == "select" || attr == "test" || attr == "use" || attr == "count" ||
                   attr == "from" || attr == "value")) {
        NameTests(value, names, attr == "select" && NodeName(e) == "copy-of");
        continue;
      }
      // An attribute value template: the expressions between braces ("{{" is a brace).
      for (size_t open = value.find('{'); open != std::string::npos; open = value.find('{', open + 1)) {
        if (open + 1 < value.size() && value[open + 1] == '{') {
          ++open;
          continue;
        }
        const size_t close = value.find('}', open);
        if (close == std::string::npos) break;
        NameTests(std::string_view(value).substr(open + 1, close - open - 1), names, false);
        open = close;
      }
    }
    NamesOfTree(e->children, names);
  }
}

void NamesOfStylesheet(const xsltStylesheet* style, std::set<std::string>& names) {
  for (; style; style = style->next) {
    if (style->doc) NamesOfTree(xmlDocGetRootElement(style->doc), names);
    for (const xsltDocument* d = style->docList; d; d = d->next)
      if (d->doc) NamesOfTree(xmlDocGetRootElement(d->doc), names);
    NamesOfStylesheet(style->imports, names);
  }
}

}  // namespace

std::set<std::string> Stylesheet::NamesTested() const {
  std::set<std::string> names;
  if (style_) {
    NamesOfTree(xmlDocGetRootElement(style_->doc), names);
    for (const xsltDocument* d = style_->docList; d; d = d->next)
      if (d->doc) NamesOfTree(xmlDocGetRootElement(d->doc), names);
    NamesOfStylesheet(style_->imports, names);
  }
  return names;
}

std::string NormaliseContentName(std::string_view name) {
  std::string s(name);
  for (char& c : s)
    if (c == '\\') c = '/';
  while (s.rfind("./", 0) == 0) s.erase(0, 2);
  return s;
}

std::shared_ptr<const Stylesheet> Stylesheet::Compile(const std::string& name, std::string_view bytes,
                                                      ContentReader reader) {
  InitOnce();
  std::shared_ptr<Stylesheet> s(new Stylesheet(NormaliseContentName(name), std::move(reader)));
  Scope scope(&s->reader_);
  XmlDoc doc = ParseXml(bytes, s->name_);
  // The content name is the base against which imports resolve.
  xmlNodeSetBase(reinterpret_cast<xmlNode*>(doc.get()), reinterpret_cast<const xmlChar*>(s->name_.c_str()));
  s->style_ = xsltParseStylesheetDoc(doc.get());
  if (!s->style_) throw XmlError("Stylesheet " + s->name_ + " cannot be compiled: " + scope.Messages());
  doc.release();  // the compiled stylesheet owns its document now
  if (s->style_->errors > 0)
    throw XmlError("Stylesheet " + s->name_ + " cannot be compiled: " + scope.Messages());
  return s;
}

Stylesheet::~Stylesheet() {
  if (style_) xsltFreeStylesheet(style_);
}

XmlDoc Stylesheet::Apply(const xmlDoc* input) const {
  Scope scope(&reader_);
  xmlDocPtr in = const_cast<xmlDocPtr>(input);
  std::unique_ptr<xsltTransformContext, decltype(&xsltFreeTransformContext)> ctxt(
      xsltNewTransformContext(style_, in), &xsltFreeTransformContext);
  if (!ctxt) throw XmlError("Transform with " + name_ + ": out of memory");
  XmlDoc result(xsltApplyStylesheetUser(style_, in, nullptr, nullptr, nullptr, ctxt.get()));
  if (!result || ctxt->state == XSLT_STATE_ERROR || ctxt->state == XSLT_STATE_STOPPED) {
    std::string m = scope.Messages();
    throw XmlError("Transform with " + name_ + " failed" + (m.empty() ? "" : ": " + m));
  }
  return result;
}

std::string Stylesheet::TransformToString(const xmlDoc* input) const {
  XmlDoc result = Apply(input);
  xmlChar* text = nullptr;
  int len = 0;
  if (xsltSaveResultToString(&text, &len, result.get(), style_) < 0)
    throw XmlError("Transform with " + name_ + ": the result cannot be written");
  std::string out(text ? reinterpret_cast<const char*>(text) : "", text ? static_cast<size_t>(len) : 0);
  xmlFree(text);
  return out;
}

XmlDoc Stylesheet::TransformToDoc(const xmlDoc* input) const {
  XmlDoc result = Apply(input);
  if (!xmlDocGetRootElement(result.get())) throw XmlError("Transform with " + name_ + " gave no document");
  return result;
}

std::shared_ptr<const Stylesheet> StylesheetCache::Fresh(std::string_view name) {
  std::string key = NormaliseContentName(name);
  std::optional<std::string> bytes = reader_(key);
  if (!bytes) throw XmlError("Stylesheet " + key + " cannot be read");
  return Stylesheet::Compile(key, *bytes, reader_);
}

std::shared_ptr<const Stylesheet> StylesheetCache::Get(std::string_view name) {
  std::string key = NormaliseContentName(name);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (auto it = compiled_.find(key); it != compiled_.end()) return it->second;
  }
  // Compiled outside the mutex: the reader takes the content manager's lock.
  auto s = Fresh(key);
  std::lock_guard<std::mutex> lock(mutex_);
  auto [it, inserted] = compiled_.emplace(key, s);
  return it->second;
}

void StylesheetCache::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  compiled_.clear();
}

}  // namespace zul
