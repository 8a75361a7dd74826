#include <gtest/gtest.h>

#include "MarkupProc.h"
#include "PageRenderer.h"

namespace zul {
namespace {

TEST(PageText, CharacterCodes) {
  struct Case { const char* in; const char* out; };
  const Case cases[] = {
      {"a<var>8226</var>b", "a&#8226;b"},
      {"<var>9873</var> and <var>8226</var>", "&#9873; and &#8226;"},
      {"no codes", "no codes"},
      {"<var>1</var><var>2", "&#1;<var>2"},  // no end tag after it: left as it is
      {"<var><var>65</var></var>", "&#&#65;;"},  // repeated until no pair is left
      {"<var>x</var", "<var>x</var"},
  };
  for (const Case& c : cases) EXPECT_EQ(ReplaceCharacterCodes(c.in), c.out) << c.in;
}

TEST(PageText, ItemXmlLosesOnlyItsDeclaration) {
  struct Case { const char* in; const char* out; };
  const Case cases[] = {
      {"\xEF\xBB\xBF  <?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<I a=\"1\"/>", "\xEF\xBB\xBF  \n<I a=\"1\"/>"},
      {"<I xmlns:xsi=\"x\" xsi:schemaLocation=\"u s\"><J xsi:schemaLocation=\"v\"/></I>",
       "<I xmlns:xsi=\"x\" schemaLocation=\"u s\"><J schemaLocation=\"v\"/></I>"},
      {"<I/>", "<I/>"},
      {"<?xml version=\"1.0\"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(CleanItemXml(c.in), c.out) << c.in;
}

// A form as the item stylesheet writes it: each option row starts with the option's identifier
// and holds its text in a span.
const char* const kForm =
    "<p>B and D are letters</p>"
    "<form id=\"form_P1\"><table><tbody>"
    "<tr id=\"P1_A\"><td><input value=\"A\"></td><td><span>Alpha</span></td></tr>"
    "<tr id=\"P1_B\"><td><input value=\"B\"></td><td><span>Bravo</span></td></tr>"
    "<tr id=\"P1_C\"><td><input value=\"C\"></td><td><span>Charlie</span></td></tr>"
    "<tr id=\"P1_D\"><td><input value=\"D\"></td><td><span>Delta</span></td></tr>"
    "</tbody></table></form><p>P1_B outside</p>";

TEST(PageText, StruckOptionsAreMarkedInTheirForm) {
  struct Case { const char* markup; std::string expected; };
  const std::string base = kForm;
  auto mark = [&](std::string s, const char* row) {
    const std::string tr = std::string("<tr id=\"") + row + "\">";
    size_t at = s.find(tr);
    s.insert(at + 3, " class=\"st\" ");
    size_t span = s.find("<span", at);
    s.insert(span + 5, " class=\"st\" ");
    return s;
  };
  const Case cases[] = {
      {"", base},
      {"P1_B,P1_D", mark(mark(base, "P1_D"), "P1_B")},
      {"\"P1_D\" P1_B", mark(mark(base, "P1_D"), "P1_B")},
      {"P1_X", base},
      {",", base},
  };
  for (const Case& c : cases) {
    TMarkupProcessor p;
    EXPECT_EQ(p.Process(base, "", c.markup), c.expected) << c.markup;
  }
  // Text between two forms is outside both.
  TMarkupProcessor p;
  const std::string two = "<form a><tr>x</tr></form><tr>P1_A<span>s</span><form b><tr>y</tr></form>";
  EXPECT_EQ(p.Process(two, "", "P1_A"), two);
}

}  // namespace
}  // namespace zul
