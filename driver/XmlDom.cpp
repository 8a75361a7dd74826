#include "XmlDom.h"

#include <libxml/parser.h>
#include <libxml/xmlsave.h>

#include <cerrno>
#include <charconv>
#include <mutex>

namespace zul {
namespace {

void InitOnce() {
  // libxml2 wants its global state set up once before threads use it.
  static std::once_flag once;
  std::call_once(once, [] { xmlInitParser(); });
}

std::string Trimmed(const char* s) {
  std::string t = s ? s : "";
  while (!t.empty() && (t.back() == '\n' || t.back() == '\r' || t.back() == ' ')) t.pop_back();
  return t;
}

struct BufferFree {
  void operator()(xmlBuffer* b) const { xmlBufferFree(b); }
};

struct NodeFree {
  void operator()(xmlNode* n) const { xmlFreeNode(n); }
};

// Replaces, below node, every reference to an entity by the entity's text: in attribute values
// as text, in element content by copies of the entity's nodes (which may refer to further
// entities). The parser leaves the references in place because it never substitutes entities;
// an entity it did not read (an external one) leaves nothing.
void ExpandEntityReferences(xmlNode* node) {
  if (node->type == XML_ELEMENT_NODE) {
    for (xmlAttr* a = node->properties; a; a = a->next) {
      bool hasReference = false;
      for (xmlNode* c = a->children; c; c = c->next) hasReference |= c->type == XML_ENTITY_REF_NODE;
      if (!hasReference) continue;
      xmlChar* value = xmlNodeListGetString(node->doc, a->children, 1);
      xmlFreeNodeList(a->children);
      a->children = a->last = nullptr;
      xmlNode* text = xmlNewDocText(node->doc, value ? value : reinterpret_cast<const xmlChar*>(""));
      xmlFree(value);
      if (!text) throw XmlError("cannot serialise XML as ASCII: out of memory");
      text->parent = reinterpret_cast<xmlNode*>(a);
      a->children = a->last = text;
    }
  }
  for (xmlNode* c = node->children; c;) {
    xmlNode* next = c->next;
    if (c->type == XML_ENTITY_REF_NODE) {
      xmlEntity* entity = xmlGetDocEntity(node->doc, c->name);
      xmlNode* list = entity && entity->children ? xmlDocCopyNodeList(node->doc, entity->children) : nullptr;
      if (list) {
        // Spliced in by hand: the library's insertion would merge text nodes and free the copies.
        xmlNode* last = list;
        for (xmlNode* n = list; n; n = n->next) {
          n->parent = node;
          last = n;
        }
        list->prev = c->prev;
        last->next = c->next;
        if (c->prev) c->prev->next = list;
        else node->children = list;
        if (c->next) c->next->prev = last;
        else node->last = last;
        c->prev = c->next = nullptr;
        c->parent = nullptr;
        next = list;  // walked next: the copies may hold references of their own
      } else {
        xmlUnlinkNode(c);
      }
      xmlFreeNode(c);
    } else {
      ExpandEntityReferences(c);
    }
    c = next;
  }
}

}  // namespace

XmlDoc ParseXml(std::string_view bytes, std::string_view what) {
  InitOnce();
  std::unique_ptr<xmlParserCtxt, decltype(&xmlFreeParserCtxt)> ctxt(xmlNewParserCtxt(),
                                                                    &xmlFreeParserCtxt);
  if (!ctxt) throw XmlError(std::string(what) + ": out of memory");
  // No network, no entity substitution, no DTD loading; errors are collected, not printed.
  const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
  if (bytes.size() > static_cast<size_t>(INT32_MAX)) throw XmlError(std::string(what) + ": too large");
  XmlDoc doc(xmlCtxtReadMemory(ctxt.get(), bytes.data(), static_cast<int>(bytes.size()), nullptr,
                               nullptr, options));
  if (!doc || !ctxt->wellFormed || !xmlDocGetRootElement(doc.get())) {
    const xmlError& e = ctxt->lastError;
    std::string msg = std::string(what) + " does not parse";
    if (e.message) {
      msg += ": " + Trimmed(e.message);
      if (e.line > 0) msg += " (line " + std::to_string(e.line) + ")";
    } else if (bytes.empty()) {
      msg += ": the document is empty";
    }
    throw XmlError(msg);
  }
  return doc;
}

std::string NodeXml(const xmlNode* node) {
  std::unique_ptr<xmlBuffer, BufferFree> buf(xmlBufferCreate());
  xmlNodeDump(buf.get(), node->doc, const_cast<xmlNode*>(node), 0, 0);
  return std::string(reinterpret_cast<const char*>(xmlBufferContent(buf.get())),
                     static_cast<size_t>(xmlBufferLength(buf.get())));
}

std::string NodeXmlAscii(const xmlNode* node) {
  // A copy with every entity reference written out: the text must parse without the internal
  // subset that declared the entities.
  std::unique_ptr<xmlNode, NodeFree> copy(xmlDocCopyNode(const_cast<xmlNode*>(node), node->doc, 1));
  if (!copy) throw XmlError("cannot serialise XML as ASCII: out of memory");
  ExpandEntityReferences(copy.get());
  std::unique_ptr<xmlBuffer, BufferFree> buf(xmlBufferCreate());
  xmlSaveCtxt* save = xmlSaveToBuffer(buf.get(), "ASCII", XML_SAVE_NO_DECL);
  if (!save) throw XmlError("cannot serialise XML as ASCII");
  xmlSaveTree(save, copy.get());
  xmlSaveClose(save);
  return std::string(reinterpret_cast<const char*>(xmlBufferContent(buf.get())),
                     static_cast<size_t>(xmlBufferLength(buf.get())));
}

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

int32_t ParseInt(const xmlNode* node, const char* name, std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  int32_t v = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  bool ok = !digits.empty() && ec == std::errc() && end == digits.data() + digits.size() &&
            !(text.size() > 1 && text[0] == '+' && text[1] == '-');
  if (!ok)
    throw XmlError("Element " + NodeLabel(node) + ": attribute \"" + name + "\" is not an integer: \"" +
                   std::string(text) + "\"");
  return v;
}

int32_t RequiredInt(const xmlNode* node, const char* name) {
  return ParseInt(node, name, RequiredAttr(node, name));
}

std::optional<int32_t> OptionalInt(const xmlNode* node, const char* name, bool emptyIsAbsent) {
  auto v = Attr(node, name);
  if (!v || (emptyIsAbsent && v->empty())) return std::nullopt;
  return ParseInt(node, name, *v);
}

bool ParseBoolText(const xmlNode* node, const char* name, std::string_view text) {
  std::string lower;
  for (char c : text) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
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

bool ExactlyTrue(const std::optional<std::string>& value) { return value && *value == "true"; }

bool NotFalse(const std::optional<std::string>& value) { return !value || *value != "false"; }

bool NotUpperFalse(const std::optional<std::string>& value) {
  if (!value) return true;
  std::string upper;
  for (char c : *value) upper += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  return upper != "FALSE";
}

}  // namespace zul
