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
  // Attribute-value normalisation turns tab, CR and LF into blanks, text folds CR, and the log's
  // reader blanks a raw tab: all three are written as references.
  EXPECT_EQ(XmlAttr("a\tb\r\nc"), "a&#9;b&#13;&#10;c");
  EXPECT_EQ(XmlText("a\tb\r\nc"), "a&#9;b&#13;&#10;c");
  EXPECT_EQ(HtmlEscape("a\tb\r\nc"), "a\tb\r\nc");
}

TEST(XmlText, CdataSplitsTheTerminatorAndStaysOnOnePrintableLine) {
  EXPECT_EQ(Cdata("message"), "<![CDATA[message]]>");
  EXPECT_EQ(Cdata(""), "<![CDATA[]]>");
  EXPECT_EQ(Cdata("a]]>b"), "<![CDATA[a]]]]><![CDATA[>b]]>");
  EXPECT_EQ(Cdata("]]>]]>"), "<![CDATA[]]]]><![CDATA[>]]]]><![CDATA[>]]>");
  EXPECT_EQ(Cdata("id\r\n2\t\x7f"), "<![CDATA[id]]>&#13;&#10;<![CDATA[2]]>&#9;&#127;");
  EXPECT_EQ(Cdata("caf\xC3\xA9!"), "<![CDATA[caf]]>&#233;<![CDATA[!]]>");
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

TEST(XmlText, XmlCharsReplacesOnlyWhatXmlCannotHold) {
  const std::string r = "\xEF\xBF\xBD";  // U+FFFD
  struct Case { std::string in, out; };
  std::vector<Case> cases = {
      {"tab\t lf\n cr\r", ""},
      {"del\x7f c1 \xC2\x80\xC2\x9F", ""},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF", ""},
      {"private \xEE\x80\x80" "A \xEE\x80\x80\xEE\x80\x80 \xEF\xA3\xBF", ""},
      {"replacement \xEF\xBF\xBD noncharacter \xEF\xB7\x90 \xF0\x9F\xBF\xBE", ""},
      {"\xEF\xBF\xBE|\xEF\xBF\xBF", r + "|" + r},
      {"stray \xE9!", "stray " + r + "!"},
      {"cut \xE2\x82", "cut " + r + r},
      {"overlong \xC0\xAF", "overlong " + r + r},
      {"surrogate \xED\xA0\x80", "surrogate " + r + r + r},
      {"beyond \xF4\x90\x80\x80", "beyond " + r + r + r + r},
      {"\xF8\xFF", r + r},
  };
  for (int c = 0; c < 0x20; ++c)
    if (c != '\t' && c != '\n' && c != '\r') cases.push_back({"a" + std::string(1, char(c)) + "b", "a" + r + "b"});
  for (const auto& c : cases) {
    const std::string out = c.out.empty() ? c.in : c.out;
    EXPECT_EQ(XmlChars(c.in), out) << c.in;
  }
}

TEST(XmlText, EveryCharacterComesBackThroughEachForm) {
  // What XmlChars leaves comes back byte for byte from an attribute, element text and CDATA; the
  // control characters XML cannot hold, should one reach a writer, come back as U+FFFD.
  struct Case { std::string in, back; };
  std::vector<Case> cases;
  for (int c = 0; c < 0x80; ++c) cases.push_back({"a" + std::string(1, char(c)) + "b", ""});
  cases.push_back({"\xEE\x80\x80" "A \xEE\x80\x80\xEE\x80\x80 \xEE\x80\x80", ""});
  cases.push_back({"\xC2\x85 \xEF\xBF\xBD \xF0\x9F\x98\x80", ""});
  for (auto& c : cases) c.back = XmlChars(c.in);
  for (const auto& c : cases) {
    std::string record = AsciiOnly("<R a=\"" + XmlAttr(c.in) + "\"><T>" + XmlText(c.in) + "</T><C>" + Cdata(c.in) +
                                   "</C></R>");
    for (unsigned char b : record) ASSERT_TRUE(b >= 0x20 && b < 0x7F) << record;
    test::ParsedLog log = test::ParseLog({record});
    ASSERT_TRUE(log) << record;
    EXPECT_EQ(log.Attr(0, "a"), c.back) << record;
    EXPECT_EQ(log.Text(0), c.back + c.back) << record;
  }
}

TEST(XmlText, RecordsOfEarlierDriversHaveTheirControlMarksRead) {
  EXPECT_EQ(RestoreControls("a\xEE\x80\x80" "Ab \xEE\x80\x80\xEE\x80\x80 \xEE\x80\x80@"),
            std::string("a\x01" "b \xEE\x80\x80 \0", 9));
  EXPECT_EQ(RestoreControls("lone \xEE\x80\x80 mark, \xEE\x80\x80" "a"), "lone \xEE\x80\x80 mark, \xEE\x80\x80" "a");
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
