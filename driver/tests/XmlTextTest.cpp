#include <gtest/gtest.h>

#include "RecordXml.h"
#include "XmlText.h"

namespace zul {
namespace {

TEST(XmlText, EscapesOnlyWhatEachFormNeeds) {
  struct Case { std::string in, attr, text, html; };
  const Case cases[] = {
      {"plain ASCII, digits 123 and (punctuation)!", "plain ASCII, digits 123 and (punctuation)!",
       "plain ASCII, digits 123 and (punctuation)!", "plain ASCII, digits 123 and (punctuation)!"},
      {"a<b & \"c\" 'd'>", "a&lt;b &amp; &quot;c&quot; 'd'&gt;", "a&lt;b &amp; \"c\" 'd'&gt;",
       "a&lt;b &amp; &quot;c&quot; &#39;d&#39;&gt;"},
      {"", "", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(XmlAttr(c.in), c.attr);
    EXPECT_EQ(XmlText(c.in), c.text);
    EXPECT_EQ(HtmlEscape(c.in), c.html);
  }
}

TEST(XmlText, LineBreaksAndTabsSurviveAParser) {
  // Attribute-value normalisation turns tab, CR and LF into blanks; text keeps tab but folds CR.
  EXPECT_EQ(XmlAttr("a\tb\r\nc"), "a&#9;b&#13;&#10;c");
  EXPECT_EQ(XmlText("a\tb\r\nc"), "a\tb&#13;&#10;c");
  EXPECT_EQ(HtmlEscape("a\tb\r\nc"), "a\tb\r\nc");
}

TEST(XmlText, CdataSplitsTheTerminator) {
  EXPECT_EQ(Cdata("message"), "<![CDATA[message]]>");
  EXPECT_EQ(Cdata("a]]>b"), "<![CDATA[a]]]]><![CDATA[>b]]>");
  EXPECT_EQ(Cdata("]]>]]>"), "<![CDATA[]]]]><![CDATA[>]]]]><![CDATA[>]]>");
}

TEST(XmlText, JsStringIsSafeInsideScripts) {
  EXPECT_EQ(JsString("it's \"x\"\\\n</script>"), "\"it's \\\"x\\\"\\\\\\n\\u003c/script>\"");
  EXPECT_EQ(JsString(std::string("\x01", 1)), "\"\\u0001\"");
}

TEST(XmlText, AsciiOnlyWritesCharacterReferences) {
  EXPECT_EQ(AsciiOnly("plain <text>"), "plain <text>");
  EXPECT_EQ(AsciiOnly("caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"), "caf&#233; &#8364; &#128512;");
  EXPECT_EQ(AsciiOnly("stray \xE9 byte"), "stray &#233; byte");
  EXPECT_EQ(AsciiOnly("cut \xE2\x82"), "cut &#226;&#130;");
}

TEST(XmlText, CharactersXmlCannotHoldComeOutAsBlanksOrReplacements) {
  // Control characters other than tab, LF and CR, and U+FFFE/U+FFFF, are not XML characters, not
  // even as references: a record holding one would stop the whole log from parsing at a restart.
  struct Case { std::string in, back; };
  std::vector<Case> cases;
  for (int c = 1; c < 0x20; ++c)
    if (c != '\t' && c != '\n' && c != '\r') cases.push_back({"a" + std::string(1, char(c)) + "b", "a b"});
  cases.push_back({std::string("nul\0", 4), "nul "});
  cases.push_back({"not \xEF\xBF\xBE or \xEF\xBF\xBF", "not \xEF\xBF\xBD or \xEF\xBF\xBD"});
  for (const auto& c : cases) {
    // Non-ASCII text in CDATA is the writer's business (references are not read there).
    bool ascii = c.in.find('\xEF') == std::string::npos;
    std::string record = AsciiOnly("<R a=\"" + XmlAttr(c.in) + "\"><T>" + XmlText(c.in) + "</T>" +
                                   (ascii ? "<C>" + Cdata(c.in) + "</C>" : "") + "</R>");
    test::ParsedLog log = test::ParseLog({record});
    ASSERT_TRUE(log) << record;
    EXPECT_EQ(log.Attr(0, "a"), c.back) << record;
    EXPECT_EQ(log.Text(0), ascii ? c.back + c.back : c.back) << record;
  }
}

TEST(XmlText, CommaTextRoundTrips) {
  struct Case { std::vector<std::string> values; std::string text; };
  const Case cases[] = {
      {{"command=answer", "id=7"}, "command=answer,id=7"},
      {{"a b", "c,d", "say \"hi\"", ""}, "\"a b\",\"c,d\",\"say \"\"hi\"\"\","},
      {{}, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CommaText(c.values), c.text);
    EXPECT_EQ(ParseCommaText(c.text), c.values) << c.text;
  }
  EXPECT_EQ(ParseCommaText("a b,c"), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_STREQ(BoolText(true), "true");
  EXPECT_STREQ(BoolText(false), "false");
}

}  // namespace
}  // namespace zul
