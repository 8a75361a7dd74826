// The restart reads a previous log's records without building its document; what it reads must
// be what the document holds, and it must refuse exactly the texts that do not parse.
#include <gtest/gtest.h>

#include <string>

#include "LogRecordList.h"
#include "XmlDom.h"

namespace zul {
namespace {

struct Case {
  const char* what;
  std::string records;  // between "<log>" and "</log>"
};

const Case kCases[] = {
    {"one-line records", "<ExamMap id=\"E\"/>\r\n<StatusCommand name=\"answer_item\" itemIndex=\"2\">a=b,c=d</StatusCommand>\r\n"},
    {"references in values and text",
     "<StatusCommand name=\"a&amp;b\" v=\"&#13;&#10;&#9;&lt;&quot;\" empty=\"\">x&#13;&#10;&amp;&gt;y</StatusCommand>\r\n"},
    {"text, CDATA and nested elements in order",
     "<ItemAnswer mode=\"\">one<![CDATA[<two>]]><MCQ id=\"P1\">three<A>four</A></MCQ>five</ItemAnswer>\r\n"},
    {"comments and processing instructions are no text",
     "<HighlightItem><!-- <x/> --><?pi data?><![CDATA[ab]]></HighlightItem>\r\n"},
    {"the first Parameters child",
     "<NavigateCommand name=\"lock_page\"><Other><Parameters>deep</Parameters></Other>"
     "<Parameters><![CDATA[medley=M1,id=P1]]>&#10;<X>in</X></Parameters><Parameters>second</Parameters></NavigateCommand>\r\n"
     "<NavigateCommand name=\"next\"><Parameters/></NavigateCommand>\r\n<NavigateCommand name=\"none\"/>\r\n"},
    {"child elements", "<AppLaunchFailure name=\"A\"><ItemLog>log</ItemLog></AppLaunchFailure>\r\n"
                       "<AppLaunchFailure name=\"A\"><X><ItemLog/></X></AppLaunchFailure>\r\n<AppLaunchFailure/>\r\n"},
    {"a record over several lines",
     "<ExamMap id=\"E\">\r\n  <!-- </ExamMap> -->\r\n  <Days/>\r\n</ExamMap>\r\n<ItemAnswer\r\n  mode=\"a\r\nb\">\r\n<X/>\r\n</ItemAnswer>\r\n"},
    {"namespaces, declared and not",
     "<p:StatusCommand xmlns:p=\"urn:p\" p:dayIndex=\"1\" q:itemIndex=\"2\" name=\"n\">t</p:StatusCommand>\r\n"
     "<q:DayStart dayIndex=\"3\"/>\r\n<DayEnd xmlns=\"urn:d\" dayIndex=\"4\"/>\r\n"},
    {"no records", ""},
    {"an unclosed element", "<StatusCommand name=\"x\"><b></StatusCommand>\r\n<DayEnd/>\r\n"},
    {"an undeclared entity", "<StatusCommand name=\"x\">&nbsp;</StatusCommand>\r\n"},
    {"a duplicate attribute", "<DayEnd a=\"1\" a=\"2\"/>\r\n"},
    {"a CDATA end in text", "<DayEnd>a]]>b</DayEnd>\r\n"},
    {"a control character", "<DayEnd>\x1f</DayEnd>\r\n"},
    {"a byte that is not UTF-8", "<DayEnd a=\"\xff\"/>\r\n"},
    {"a document type inside", "<!DOCTYPE log [<!ENTITY e \"x\">]>\r\n<DayEnd>&e;</DayEnd>\r\n"},
    {"a torn last record", "<DayStart dayIndex=\"0\"/>\r\n<StatusCommand name=\"x\" dayIn"},
};

// Every text and CDATA section below the node, as libxml2 joins them.
std::string Content(const xmlNode* node) {
  xmlChar* v = xmlNodeGetContent(node);
  std::string s(v ? reinterpret_cast<const char*>(v) : "");
  xmlFree(v);
  return s;
}

std::string Wrapped(const std::string& records) { return "<log>\r\n" + records + "</log>\r\n"; }

// The list read from the text holds what libxml2's document of it holds, or both refuse it.
void ExpectReadAsTheDocument(const std::string& text) {
  XmlDoc doc;
  try {
    doc = ParseXml(text, "log");
  } catch (const XmlError&) {
  }
  if (!doc) {
    EXPECT_THROW(LogRecordList::Read(text), XmlError);
    return;
  }
  const LogRecordList list = LogRecordList::Read(text);
  const std::vector<xmlNode*> records = ElementChildren(xmlDocGetRootElement(doc.get()));
  ASSERT_EQ(list.size(), records.size());
  for (size_t i = 0; i < records.size(); ++i) {
    const xmlNode* r = records[i];
    SCOPED_TRACE(NodeName(r) + " " + std::to_string(i));
    ASSERT_EQ(list.Name(i), NodeName(r));
    for (const xmlAttr* a = r->properties; a; a = a->next) {
      const char* name = reinterpret_cast<const char*>(a->name);
      const std::optional<std::string_view> value = list.Attribute(i, name);
      ASSERT_TRUE(value) << name;
      ASSERT_EQ(*value, Attr(r, name).value()) << name;
    }
    for (const char* name : {"absent", "dayIndex", "p:dayIndex", "itemIndex", "q:itemIndex", "xmlns", "xmlns:p"})
      ASSERT_EQ(list.Attribute(i, name).has_value(), Attr(r, name).has_value()) << name;
    ASSERT_EQ(list.Text(i), Content(r));
    for (const xmlNode* c = r->children; c; c = c->next)
      if (c->type == XML_ELEMENT_NODE) ASSERT_TRUE(list.HasChild(i, NodeName(c))) << NodeName(c);
    for (const char* name : {"Parameters", "ItemLog", "MCQ", "X", "absent"})
      ASSERT_EQ(list.HasChild(i, name), FindChild(r, name) != nullptr) << name;
    const xmlNode* params = FindChild(r, "Parameters");
    ASSERT_EQ(list.ParametersText(i).has_value(), params != nullptr);
    if (params) {
      ASSERT_EQ(*list.ParametersText(i), Content(params));
    }
  }
}

TEST(LogRecordList, ReadsWhatTheDocumentHoldsAndRefusesWhatDoesNotParse) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    ExpectReadAsTheDocument(Wrapped(c.records));
  }
}

// Lines of a construct that spans them, most of them looking like the start of a record.
std::string Spread(const std::string& open, const std::string& line, const std::string& close) {
  std::string s = open + "\r\n";
  for (int i = 0; i < 30; ++i) s += line + "\r\n";
  return s + close + "\r\n";
}

// A long log is read in parts side by side, cut before lines that begin records. The cases are
// repeated to a few megabytes, so that the cuts fall among them.
TEST(LogRecordList, ALongLogReadsAsTheDocumentWhereverItIsCut) {
  const Case cases[] = {
      {"one-line records, numbered where @ stands",
       "<StatusCommand name=\"answer_item\" itemIndex=\"@\" dayIndex=\"0\">command=answer_item,P1=C</StatusCommand>\r\n"
       "<NavigateCommand name=\"lock_page\"><Parameters><![CDATA[medley=M@,id=P1]]></Parameters></NavigateCommand>\r\n"
       "<ItemAnswer mode=\"\" itemIndex=\"@\"><MCQItemAnswers medleyId=\"M@\">&#13;&#10;<MCQAnswer id=\"P1\"/></MCQItemAnswers></ItemAnswer>\r\n"
       "<AppLaunchFailure name=\"A\"><ItemLog/><Note@/></AppLaunchFailure>\r\n"},
      {"records over lines that look like records", Spread("<ERROR><![CDATA[a>", "<StatusCommand name=\"in\"/>", "]]></ERROR>") +
                                                        Spread("<!-- x>", "<DayEnd dayIndex=\"9\"/>", "-->") +
                                                        Spread("<ItemAnswer>", "<StatusCommand/>", "</ItemAnswer>") +
                                                        "<DayStart dayIndex=\"@\"/>\r\n"},
      {"a fault near the end", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string records = "<ExamMap id=\"E\">\r\n  <Days/>\r\n</ExamMap>\r\n";
    const std::string repeated = c.records.empty() ? cases[0].records : c.records;
    for (int n = 0; records.size() < (size_t{3} << 20); ++n) {
      std::string block = repeated;
      for (size_t at; (at = block.find('@')) != std::string::npos;) block.replace(at, 1, std::to_string(n));
      records += block;
    }
    if (c.records.empty()) records += "<DayEnd><b></DayEnd>\r\n<DayStart/>\r\n";
    ExpectReadAsTheDocument(Wrapped(records));
  }
}

}  // namespace
}  // namespace zul
