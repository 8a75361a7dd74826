#pragma once
// Reads back record texts in tests the way the restart does: the whole log text wrapped in
// "<log>" and "</log>", parsed by libxml2.
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <memory>
#include <string>
#include <vector>

#include "XmlText.h"

namespace zul::test {

struct ParsedLog {
  std::unique_ptr<xmlDoc, void (*)(xmlDoc*)> doc{nullptr, xmlFreeDoc};
  std::vector<xmlNode*> records;  // element children of <log>, in order

  explicit operator bool() const { return doc != nullptr; }

  // An attribute of record i; "<missing>" when absent.
  std::string Attr(size_t i, const char* name) const {
    xmlChar* v = xmlGetProp(records.at(i), reinterpret_cast<const xmlChar*>(name));
    if (!v) return "<missing>";
    std::string s(reinterpret_cast<char*>(v));
    xmlFree(v);
    return s;
  }
  // The whole text content of record i (all CDATA sections and text joined).
  std::string Text(size_t i) const {
    xmlChar* v = xmlNodeGetContent(records.at(i));
    std::string s(v ? reinterpret_cast<char*>(v) : "");
    xmlFree(v);
    return s;
  }
  std::string Name(size_t i) const { return reinterpret_cast<const char*>(records.at(i)->name); }
  bool Parses() const { return doc != nullptr; }
  // Indexes of the records of that name (and, when given, that name attribute).
  std::vector<size_t> Find(const std::string& element, const std::string& nameAttr = "") const {
    std::vector<size_t> out;
    for (size_t i = 0; i < records.size(); ++i)
      if (Name(i) == element && (nameAttr.empty() || Attr(i, "name") == nameAttr)) out.push_back(i);
    return out;
  }
};

// Parses a log file's text as the restart does: wrapped in "<log>" and "</log>".
inline ParsedLog ParseLogText(const std::string& fileText) {
  std::string text = "<log>\r\n" + fileText + "</log>\r\n";
  ParsedLog log;
  log.doc.reset(xmlReadMemory(text.data(), static_cast<int>(text.size()), "log", nullptr,
                              XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
  if (!log.doc) return log;
  for (xmlNode* n = xmlDocGetRootElement(log.doc.get())->children; n; n = n->next)
    if (n->type == XML_ELEMENT_NODE) log.records.push_back(n);
  return log;
}

}  // namespace zul::test
