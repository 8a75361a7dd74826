#pragma once
// Small builders for exam-model tests: items as the factory would make them.
#include <memory>
#include <string>
#include <vector>

#include <libxml/parser.h>

#include "Block.h"
#include "MCQitem.h"
#include "NoAnswerItem.h"
#include "XmlText.h"

namespace zul::test {

// One page block: refid, and what it carries.
struct Page {
  std::string refid;
  enum Kind { kPlain, kChoice, kFreeText, kAnswerableWithoutAnswer } kind = kPlain;
  int minResponses = 1, maxResponses = 1;
  std::string key;
  std::vector<std::string> options;  // listed options (the factory's displayAnswer case)
  std::string displayName;
};

inline std::unique_ptr<TPageBlock> MakePage(const Page& p, int pageIndex) {
  auto pb = std::make_unique<TPageBlock>();
  pb->SetRefid(p.refid);
  pb->SetPageIndex(pageIndex);
  pb->SetDisplayName(p.displayName.empty() ? p.refid : p.displayName);
  pb->SetAnswerable(p.kind != Page::kPlain);
  if (p.kind == Page::kChoice) {
    auto a = std::make_unique<TMCQAnswer>();
    a->SetId(p.refid);
    a->SetMinResponses(p.minResponses);
    a->SetMaxResponses(p.maxResponses);
    a->SetKey(p.key);
    for (const auto& o : p.options) a->AddOption(o);
    pb->SetAnswer(std::move(a));
  } else if (p.kind == Page::kFreeText) {
    auto a = std::make_unique<TFreeTextAnswer>();
    a->SetId(p.refid);
    a->SetSize(200);
    pb->SetAnswer(std::move(a));
  }
  return pb;
}

inline std::unique_ptr<TBasicMCQItem> MakeMcqItem(const std::string& id,
                                                  const std::vector<Page>& pages) {
  auto item = std::make_unique<TBasicMCQItem>();
  item->SetId(id);
  item->SetMedleyId(id + "-m");
  item->SetUnscored(false);
  for (size_t i = 0; i < pages.size(); ++i)
    item->pageBlocks().Add(MakePage(pages[i], static_cast<int>(i) + 1));
  return item;
}

inline Page Choice(std::string refid, std::vector<std::string> options = {"A", "B", "C"},
                   std::string key = "B", int minR = 1, int maxR = 1) {
  Page p;
  p.refid = std::move(refid);
  p.kind = Page::kChoice;
  p.options = std::move(options);
  p.key = std::move(key);
  p.minResponses = minR;
  p.maxResponses = maxR;
  return p;
}

inline Page Plain(std::string refid) {
  Page p;
  p.refid = std::move(refid);
  return p;
}

// A no-answer item with n pages, complete as the factory creates it.
inline std::unique_ptr<TNoAnswerItem> MakeDisplayItem(const std::string& id, int n) {
  auto item = std::make_unique<TNoAnswerItem>();
  item->SetId(id);
  item->SetMedleyId(id);
  item->SetComplete(true);
  for (int i = 0; i < n; ++i) item->pageBlocks().Add(MakePage(Plain("D" + std::to_string(i)), i));
  return item;
}

// The written text parsed back: the first element named `element`, its attribute `attr` (or its
// text when attr is empty). Fails the test when the text does not parse.
inline std::string ParsedValue(const std::string& xml, const char* element, const char* attr) {
  xmlDocPtr doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, "UTF-8",
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (!doc) return "<does not parse>";
  std::string out = "<not found>";
  std::vector<xmlNodePtr> stack{xmlDocGetRootElement(doc)};
  while (!stack.empty()) {
    xmlNodePtr n = stack.back();
    stack.pop_back();
    if (!n) continue;
    if (n->type == XML_ELEMENT_NODE && xmlStrEqual(n->name, BAD_CAST element)) {
      xmlChar* v = *attr ? xmlGetProp(n, BAD_CAST attr) : xmlNodeGetContent(n);
      out = v ? reinterpret_cast<const char*>(v) : "";
      xmlFree(v);
      break;
    }
    for (xmlNodePtr c = n->last; c; c = c->prev) stack.push_back(c);
  }
  xmlFreeDoc(doc);
  return out;
}

// Hostile values that arrive from requests, each with its escaped form in an attribute and in
// element text, and, where it differs from the value, what a reader gets back.
struct Hostile {
  std::string value, inAttr, inText;
  std::string back = {};  // empty: the value itself
  const std::string& Back() const { return back.empty() ? value : back; }
};
inline const std::vector<Hostile>& HostileValues() {
  static const std::vector<Hostile> v = {
      {"a<b", "a&lt;b", "a&lt;b"},
      {"R&D", "R&amp;D", "R&amp;D"},
      {"say \"x\"", "say &quot;x&quot;", "say \"x\""},
      {"x]]>y", "x]]&gt;y", "x]]&gt;y"},
      {"tab\there", "tab&#9;here", "tab&#9;here"},
      {"del\x7f" "end", "del\x7f" "end", "del\x7f" "end"},
      // No XML character: U+FFFD (requests have them replaced where they enter).
      {std::string("nul\0bell\a", 9), "nul\xEF\xBF\xBD" "bell\xEF\xBF\xBD", "nul\xEF\xBF\xBD" "bell\xEF\xBF\xBD",
       "nul\xEF\xBF\xBD" "bell\xEF\xBF\xBD"},
      {"mark \xEE\x80\x80" "A \xEE\x80\x80\xEE\x80\x80", "mark \xEE\x80\x80" "A \xEE\x80\x80\xEE\x80\x80",
       "mark \xEE\x80\x80" "A \xEE\x80\x80\xEE\x80\x80"},
      {"two\r\nlines", "two&#13;&#10;lines", "two&#13;&#10;lines"},
      {"caf\xC3\xA9 \xE2\x82\xAC", "caf\xC3\xA9 \xE2\x82\xAC", "caf\xC3\xA9 \xE2\x82\xAC"},
      {"a,b", "a,b", "a,b"},
      {"a b", "a b", "a b"},
  };
  return v;
}

}  // namespace zul::test
