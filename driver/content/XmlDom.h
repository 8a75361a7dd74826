#pragma once
// The driver's one way to parse and read XML: libxml2 documents owned by RAII handles, parsed
// with internal entities substituted (within libxml2's limits on their expansion), without network
// access, external entities or DTD loading, and read by element children only (whitespace,
// comments and processing instructions are never entries).
#include <libxml/tree.h>
#include <libxml/parser.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zul {

struct XmlDocFree {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using XmlDoc = std::unique_ptr<xmlDoc, XmlDocFree>;

// A document that does not parse, or a value that the reader requires and does not find.
class XmlError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Parses bytes; the encoding comes from the XML declaration or a byte-order mark (UTF-8 when
// neither is given). Raises XmlError with the parser's message, or saying that the entities expand
// too far. `what` names the document in it.
XmlDoc ParseXml(std::string_view bytes, std::string_view what = "XML");

struct XmlDictFree {
  void operator()(xmlDict* dict) const { xmlDictFree(dict); }
};
using XmlDict = std::unique_ptr<xmlDict, XmlDictFree>;

// Parses a document as ParseXml does, with the same options and the same refusals, but builds no
// tree: the parser's SAX2 events go to `events`, each with the parser context as its first argument
// and data in the context's _private. The document is the pieces one after another, read where
// they are. Returns the parser's name dictionary, which holds every name the events were given,
// so that they may be kept.
XmlDict ParseXmlEvents(std::span<const std::string_view> pieces, const xmlSAXHandler& events, void* data,
                       std::string_view what);

// Serialises a node (element with its subtree) as UTF-8 text, no declaration.
std::string NodeXml(const xmlNode* node);
// The same, with every character outside ASCII written as a character reference, so that the text
// is pure ASCII; names must be ASCII for it to parse back (see AsciiNamesOnly).
std::string NodeXmlAscii(const xmlNode* node);

// Raises XmlError when an element, attribute or namespace prefix at or below node has a name
// outside ASCII: such a name cannot be written as pure ASCII (a character reference is no part of
// a name). `what` names the document in the message.
void AsciiNamesOnly(const xmlNode* node, std::string_view what);

// Element children of node, in document order.
std::vector<xmlNode*> ElementChildren(const xmlNode* node);
// The first element child (by position, whatever its name); null when there is none.
xmlNode* FirstElementChild(const xmlNode* node);
// The first element child of that name (case-sensitive); null when there is none.
xmlNode* FindChild(const xmlNode* node, std::string_view name);
// Number of element children.
int ElementCount(const xmlNode* node);

std::string NodeName(const xmlNode* node);
// "<Name> (line N)" for messages; the line is left out when the node has none.
std::string NodeLabel(const xmlNode* node);

// Attribute readers. "Required" raises XmlError naming the element and the attribute.
std::optional<std::string> Attr(const xmlNode* node, const char* name);
std::string RequiredAttr(const xmlNode* node, const char* name);
xmlNode* RequiredChild(const xmlNode* node, const char* name);

// Integer text: optional sign and decimal digits, within 32 bits. Raises XmlError otherwise.
int32_t ParseInt(const xmlNode* node, const char* name, std::string_view text);
int32_t RequiredInt(const xmlNode* node, const char* name);
// Absent (or present and empty, when emptyIsAbsent) gives nothing.
std::optional<int32_t> OptionalInt(const xmlNode* node, const char* name, bool emptyIsAbsent);

// "true"/"false" in any letter case, or an integer (non-zero is true); anything else raises.
bool ParseBoolText(const xmlNode* node, const char* name, std::string_view text);
bool RequiredBool(const xmlNode* node, const char* name);
// The three other boolean tests of the exam definition.
bool ExactlyTrue(const std::optional<std::string>& value);
bool NotFalse(const std::optional<std::string>& value);
bool NotUpperFalse(const std::optional<std::string>& value);

}  // namespace zul
