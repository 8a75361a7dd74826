/*
 * Wraps libxml2 for the driver: one-time parser setup that makes every external entity load yield
 * nothing, tree and event-driven parsing from memory with failures turned into XmlError messages,
 * node serialisation, and helpers that walk element children and read attributes as text, integers
 * or booleans. Both parse functions get a fresh context through NewParserCtxt, which first runs
 * InitOnce, so the refusing loader is installed before any document is read. ParseXml returns the
 * tree it built; ParseXmlEvents instead drives the caller's SAX handler and returns the parser's
 * dictionary with an extra reference.
 */
#include "XmlDom.h"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlsave.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <charconv>
#include <mutex>

#include "ParamCheck.h"
#include "VEXAHyperStr.h"

namespace zul {
namespace {

// No document the driver reads may pull in a file or a URL: an external entity or DTD yields
// nothing. Libxslt reads its imports and documents through its own loader (Xslt.cpp).
xmlParserInputPtr RefuseExternal(const char*, const char*, xmlParserCtxtPtr) { return nullptr; }

// call_once makes concurrent first callers wait until the setup has run exactly once.
void InitOnce() {
  // libxml2 wants its global state set up once before threads use it.
  static std::once_flag once;
  std::call_once(once, [] {
    xmlInitParser();
    xmlSetExternalEntityLoader(RefuseExternal);
  });
}

// Deleter that lets a unique_ptr free the libxml2 buffer on every path out, including the throw in
// NodeXmlAscii.
struct BufferFree {
  void operator()(xmlBuffer* b) const { xmlBufferFree(b); }
};

// Internal entities are substituted by the parser, within its limits on how far they may expand;
// no network, no external entity, no DTD loading; errors are collected, not printed.
constexpr int kParseOptions =
    XML_PARSE_NOENT | XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_COMPACT;

// The parser's length arguments are int, so a larger input is refused before any size is cast.
void CheckSize(size_t size, std::string_view what) {
  if (size > static_cast<size_t>(INT32_MAX)) throw XmlError(std::string(what) + ": too large");
}

// Builds the message from the context's last error: the entity-loop code gets its own explanation,
// another error its trimmed message and line, and an empty input without a message says so;
// otherwise only "does not parse" remains.
XmlError ParseFailure(const xmlParserCtxt& ctxt, bool empty, std::string_view what) {
  const xmlError& e = ctxt.lastError;
  std::string msg = std::string(what) + " does not parse";
  if (e.code == XML_ERR_ENTITY_LOOP) {
    // The parser's word for both a reference loop and an expansion past its limits.
    msg += ": its entity references expand too far (a loop, or far more text than the document "
           "holds)";
    if (e.line > 0) msg += " (line " + std::to_string(e.line) + ")";
  } else if (e.message) {
    // Only trailing newlines, carriage returns and blanks are cut, so the line number follows on
    // the same line.
    msg += ": " + Trim(e.message ? e.message : "", "", "\n\r ");
    if (e.line > 0) msg += " (line " + std::to_string(e.line) + ")";
  } else if (empty) {
    msg += ": the document is empty";
  }
  return XmlError(msg);
}

using ParserCtxt = std::unique_ptr<xmlParserCtxt, decltype(&xmlFreeParserCtxt)>;

ParserCtxt NewParserCtxt(std::string_view what) {
  InitOnce();
  ParserCtxt ctxt(xmlNewParserCtxt(), &xmlFreeParserCtxt);
  if (!ctxt) throw XmlError(std::string(what) + ": out of memory");
  return ctxt;
}

}  // namespace

// A document counts only when libxml2 returns one, the context reports it well-formed and it has a
// root element; any of these failing gives the same ParseFailure, and doc frees a partial tree.
XmlDoc ParseXml(std::string_view bytes, std::string_view what) {
  ParserCtxt ctxt = NewParserCtxt(what);
  CheckSize(bytes.size(), what);
  XmlDoc doc(xmlCtxtReadMemory(ctxt.get(), bytes.data(), static_cast<int>(bytes.size()), nullptr,
                               nullptr, kParseOptions));
  if (!doc || !ctxt->wellFormed || !xmlDocGetRootElement(doc.get())) throw ParseFailure(*ctxt, bytes.empty(), what);
  return doc;
}

XmlDict ParseXmlEvents(std::span<const std::string_view> pieces, const xmlSAXHandler& events, void* data,
                       std::string_view what) {
  // The parser reads the pieces where they are, as it reads a file: a long text is not copied
  // first, nor put together.
  struct Source {
    std::span<const std::string_view> pieces;
    std::string_view rest;
  } source{pieces, {}};
  // The total is needed up front for the size check and to tell an empty input in the failure
  // message.
  size_t size = 0;
  for (std::string_view piece : pieces) size += piece.size();
  auto read = [](void* context, char* to, int room) -> int {
    Source& s = *static_cast<Source*>(context);
    // Empty pieces are skipped until one with bytes is found: returning 0 tells the parser the
    // input has ended, so an empty piece in the middle must not be returned as it is.
    while (s.rest.empty() && !s.pieces.empty()) {
      s.rest = s.pieces.front();
      s.pieces = s.pieces.subspan(1);
    }
    // A negative room is read as 0; pieces of 5 and 3 bytes with room 4 give reads of 4, 1, 3 and
    // then 0.
    const size_t n = std::min(s.rest.size(), static_cast<size_t>(std::max(room, 0)));
    std::memcpy(to, s.rest.data(), n);
    s.rest.remove_prefix(n);
    return static_cast<int>(n);
  };
  ParserCtxt ctxt = NewParserCtxt(what);
  CheckSize(size, what);
  // The handler takes the place of the tree builder in the context's own copy; the events reach
  // it with the context (as the tree builder's do), which carries data.
  *ctxt->sax = events;
  ctxt->_private = data;
  // The buffer holds a pointer to source on this stack frame; the parse finishes before the
  // function returns, so the callback never runs after source is gone.
  xmlParserInputBufferPtr buffer = xmlParserInputBufferCreateIO(read, nullptr, &source, XML_CHAR_ENCODING_NONE);
  xmlParserInputPtr input = buffer ? xmlNewIOInputStream(ctxt.get(), buffer, XML_CHAR_ENCODING_NONE) : nullptr;
  if (!input) {
    // When no input stream was made, the buffer is freed here before throwing.
    if (buffer) xmlFreeParserInputBuffer(buffer);
    throw XmlError(std::string(what) + ": out of memory");
  }
  inputPush(ctxt.get(), input);
  // The options go to the context directly, as there is no read call to pass them to; they are the
  // same entity and network rules ParseXml uses.
  xmlCtxtUseOptions(ctxt.get(), kParseOptions);
  xmlParseDocument(ctxt.get());
  // On failure the context, with its dictionary, is freed by ParserCtxt while the exception
  // unwinds.
  if (!ctxt->wellFormed) throw ParseFailure(*ctxt, size == 0, what);
  // The extra reference keeps the dictionary alive after the context releases its own at return;
  // XmlDict is handed that reference.
  xmlDictReference(ctxt->dict);
  return XmlDict(ctxt->dict);
}

// Serialises with no indentation at level 0; node must not be null, since node->doc is read.
std::string NodeXml(const xmlNode* node) {
  std::unique_ptr<xmlBuffer, BufferFree> buf(xmlBufferCreate());
  xmlNodeDump(buf.get(), node->doc, const_cast<xmlNode*>(node), 0, 0);
  return std::string(reinterpret_cast<const char*>(xmlBufferContent(buf.get())),
                     static_cast<size_t>(xmlBufferLength(buf.get())));
}

std::string NodeXmlAscii(const xmlNode* node) {
  std::unique_ptr<xmlBuffer, BufferFree> buf(xmlBufferCreate());
  // The ASCII encoder writes non-ASCII characters of text as character references and
  // XML_SAVE_NO_DECL leaves out the declaration; names cannot be written that way, which
  // AsciiNamesOnly checks.
  xmlSaveCtxt* save = xmlSaveToBuffer(buf.get(), "ASCII", XML_SAVE_NO_DECL);
  if (!save) throw XmlError("cannot serialise XML as ASCII");
  xmlSaveTree(save, const_cast<xmlNode*>(node));
  xmlSaveClose(save);
  return std::string(reinterpret_cast<const char*>(xmlBufferContent(buf.get())),
                     static_cast<size_t>(xmlBufferLength(buf.get())));
}

namespace {

// A null name counts as ASCII, so an absent or default namespace prefix passes.
bool Ascii(const xmlChar* name) {
  for (const xmlChar* c = name; c && *c; ++c)
    if (*c >= 0x80) return false;
  return true;
}

void RefuseName(std::string_view what, const char* kind, const xmlChar* name, const xmlNode* element) {
  throw XmlError(std::string(what) + " cannot be kept in the outcome log: the " + kind + " name \"" +
                 reinterpret_cast<const char*>(name) + "\" (in " + NodeLabel(element) +
                 ") is not ASCII; only ASCII names can be written there");
}

}  // namespace

// Recurses through the element tree checking element names, the prefixes of each element's
// namespace and of every namespace it declares, and attribute names and prefixes; the first
// non-ASCII one throws. Null and non-element nodes are skipped.
void AsciiNamesOnly(const xmlNode* n, std::string_view what) {
  if (!n || n->type != XML_ELEMENT_NODE) return;
  if (!Ascii(n->name)) RefuseName(what, "element", n->name, n);
  if (n->ns && !Ascii(n->ns->prefix)) RefuseName(what, "namespace prefix", n->ns->prefix, n);
  for (const xmlNs* ns = n->nsDef; ns; ns = ns->next)
    if (!Ascii(ns->prefix)) RefuseName(what, "namespace prefix", ns->prefix, n);
  for (const xmlAttr* a = n->properties; a; a = a->next) {
    if (!Ascii(a->name)) RefuseName(what, "attribute", a->name, n);
    if (a->ns && !Ascii(a->ns->prefix)) RefuseName(what, "namespace prefix", a->ns->prefix, n);
  }
  for (const xmlNode* c = n->children; c; c = c->next) AsciiNamesOnly(c, what);
}

// Only element children count; text, comments and other nodes are skipped, and a null node gives
// none, as in the three helpers below.
std::vector<xmlNode*> ElementChildren(const xmlNode* node) {
  std::vector<xmlNode*> out;
  for (xmlNode* c = node ? node->children : nullptr; c; c = c->next)
    if (c->type == XML_ELEMENT_NODE) out.push_back(c);
  return out;
}

xmlNode* FirstElementChild(const xmlNode* node) {
  for (xmlNode* c = node ? node->children : nullptr; c; c = c->next)
    if (c->type == XML_ELEMENT_NODE) return c;
  return nullptr;
}

// The name is compared with the element's local name only; a prefix in the document is not part of
// it.
xmlNode* FindChild(const xmlNode* node, std::string_view name) {
  for (xmlNode* c = node ? node->children : nullptr; c; c = c->next)
    if (c->type == XML_ELEMENT_NODE && name == reinterpret_cast<const char*>(c->name)) return c;
  return nullptr;
}

int ElementCount(const xmlNode* node) {
  int n = 0;
  for (xmlNode* c = node ? node->children : nullptr; c; c = c->next)
    if (c->type == XML_ELEMENT_NODE) ++n;
  return n;
}

std::string NodeName(const xmlNode* node) {
  return node && node->name ? reinterpret_cast<const char*>(node->name) : "";
}

std::string NodeLabel(const xmlNode* node) {
  std::string s = "<" + NodeName(node) + ">";
  long line = node ? xmlGetLineNo(node) : -1;
  if (line > 0) s += " (line " + std::to_string(line) + ")";
  return s;
}

// xmlHasProp tells an absent attribute from an empty one, so nullopt means absent and "" an empty
// value.
std::optional<std::string> Attr(const xmlNode* node, const char* name) {
  if (!node || !xmlHasProp(node, reinterpret_cast<const xmlChar*>(name))) return std::nullopt;
  xmlChar* v = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
  std::string s = v ? reinterpret_cast<const char*>(v) : "";
  xmlFree(v);
  return s;
}

std::string RequiredAttr(const xmlNode* node, const char* name) {
  auto v = Attr(node, name);
  if (!v) throw XmlError("Element " + NodeLabel(node) + " lacks the required attribute \"" + name + "\"");
  return *v;
}

xmlNode* RequiredChild(const xmlNode* node, const char* name) {
  xmlNode* c = FindChild(node, name);
  if (!c) throw XmlError("Element " + NodeLabel(node) + " lacks the required element <" + name + ">");
  return c;
}

// Accepts only whole numbers within int32 range; any other text throws with the element's label
// and the attribute's name.
int32_t ParseInt(const xmlNode* node, const char* name, std::string_view text) {
  std::optional<int64_t> v = ParseWholeNumber(text, INT32_MIN, INT32_MAX);
  if (!v)
    throw XmlError("Element " + NodeLabel(node) + ": attribute \"" + name + "\" is not an integer: \"" +
                   std::string(text) + "\"");
  return static_cast<int32_t>(*v);
}

int32_t RequiredInt(const xmlNode* node, const char* name) {
  return ParseInt(node, name, RequiredAttr(node, name));
}

// emptyIsAbsent treats attr="" like a missing attribute; without it an empty value goes on to
// ParseInt.
std::optional<int32_t> OptionalInt(const xmlNode* node, const char* name, bool emptyIsAbsent) {
  auto v = Attr(node, name);
  if (!v || (emptyIsAbsent && v->empty())) return std::nullopt;
  return ParseInt(node, name, *v);
}

// "true" or "false" in any ASCII case, or an optionally signed decimal that is true when any digit
// is non-zero: "-0" and "000" are false, "+2" true; anything else, "" and a lone sign included,
// throws.
bool ParseBoolText(const xmlNode* node, const char* name, std::string_view text) {
  const std::string lower = LowerAscii(text);
  if (lower == "true") return true;
  if (lower == "false") return false;
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  bool number = !digits.empty();
  bool nonZero = false;
  for (char c : digits) {
    if (c < '0' || c > '9') number = false;
    if (c > '0' && c <= '9') nonZero = true;
  }
  if (!number)
    throw XmlError("Element " + NodeLabel(node) + ": attribute \"" + name + "\" is not a boolean: \"" +
                   std::string(text) + "\"");
  return nonZero;
}

bool RequiredBool(const xmlNode* node, const char* name) {
  return ParseBoolText(node, name, RequiredAttr(node, name));
}

// Three readings of an optional attribute: ExactlyTrue needs exactly "true", NotFalse holds unless
// the text is exactly "false" (absent counts as true), and NotUpperFalse does the same ignoring
// ASCII case.
bool ExactlyTrue(const std::optional<std::string>& value) { return value && *value == "true"; }

bool NotFalse(const std::optional<std::string>& value) { return !value || *value != "false"; }

bool NotUpperFalse(const std::optional<std::string>& value) {
  if (!value) return true;
  return UpperAscii(*value) != "FALSE";
}

}  // namespace zul
