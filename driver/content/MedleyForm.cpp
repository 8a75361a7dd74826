/*
 * Judges a medley's form. Its type is checked against a fixed list, and its elements are checked
 * against two name sets: names gathered from the stylesheets' text (tested) and names gathered
 * from converted trees (produced). PassedOverElements walks the medley tree against both sets and
 * reports, with its parent, each element found in neither.
 */
#include "MedleyForm.h"

#include "XmlDom.h"
#include "Xslt.h"

namespace zul {
namespace {

// Compared in exact case; MedleyTypeList prints them in this order.
constexpr const char* kMedleyTypes[] = {"A", "G", "AP", "F", "B", "K", "R", "RP", "E"};

// Any byte with the high bit set counts as a name character, so UTF-8 names pass whole without
// decoding.
bool NameStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || (c & 0x80); }
bool NameChar(char c) { return NameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == ':'; }

// A tested element is descended into. One only in produced is skipped with its subtree, since the
// conversion copies it whole. One in neither is reported and not descended into.
void PassedOver(const xmlNode* parent, const std::set<std::string>& tested, const std::set<std::string>& produced,
                std::vector<std::string>& out) {
  for (const xmlNode* child : ElementChildren(parent)) {
    const std::string name = NodeName(child);
    if (tested.count(name)) {
      PassedOver(child, tested, produced, out);
    } else if (!produced.count(name)) {
      out.push_back(NodeLabel(child) + " in <" + NodeName(parent) +
                    "> is read by none of the pool's stylesheets; it is ignored");
    }
  }
}

}  // namespace

bool KnownMedleyType(const std::string& type) {
  for (const char* t : kMedleyTypes)
    if (type == t) return true;
  return false;
}

std::string MedleyTypeList() {
  std::string list;
  for (const char* t : kMedleyTypes) list += (list.empty() ? "" : ", ") + std::string(t);
  return list;
}

void ElementNamesOfText(std::string_view xml, std::set<std::string>& names) {
  for (size_t at = xml.find('<'); at != std::string_view::npos; at = xml.find('<', at + 1)) {
    size_t end = at + 1;
    // After '<', a '/', '?' or '!' is no name start, so end tags, declarations and comments add
    // nothing.
    if (end >= xml.size() || !NameStart(xml[end])) continue;
    while (end < xml.size() && NameChar(xml[end])) ++end;
    std::string_view name = xml.substr(at + 1, end - at - 1);
    // Only the local name is kept: "<xsl:template" adds "template".
    const size_t colon = name.rfind(':');
    names.emplace(colon == std::string_view::npos ? name : name.substr(colon + 1));
  }
}

void ElementNamesOfTree(const xmlNode* root, std::set<std::string>& names) {
  if (!root) return;
  names.insert(NodeName(root));
  for (const xmlNode* child : ElementChildren(root)) ElementNamesOfTree(child, names);
}

std::vector<std::string> PassedOverElements(const xmlNode* root, const std::set<std::string>& tested,
                                            const std::set<std::string>& produced) {
  std::vector<std::string> out;
  // Where the stylesheets may read any element, none can be said to be passed over.
  if (root && !tested.count(kAnyName)) PassedOver(root, tested, produced, out);
  return out;
}

}  // namespace zul
