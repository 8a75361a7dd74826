// A medley checked against its form: each fault names the element (with its line) and the
// attribute at fault; elements the form does not know are named apart, as warnings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MedleyForm.h"
#include "XmlDom.h"

namespace zul {
namespace {

struct Case {
  const char* what;
  const char* medley;
  std::vector<std::string> faults;
  std::vector<std::string> unknown;
};

const Case kCases[] = {
    {"a whole medley",
     "<Medley id='Q1' type='A'>\n<Page refid='P1' displayName='Q 1'><Stem><p>?<b>x</b></p></Stem>\n"
     "<Choices type='list' min='1' max='1' key='A'><Choice label='A'><i>a</i></Choice></Choices></Page>\n"
     "<Page refid='P2' displayName='Q 2'><Stem/><FreeText size='10'/></Page></Medley>",
     {},
     {}},
    {"a type the driver does not build",
     "<Medley id='Q1' type='Q'>\n<Page refid='P1' displayName='Q 1'><Stem/></Page></Medley>",
     {"<Medley> (line 1) attribute \"type\" is \"Q\", not a medley type (A, G, AP, F, B, K, R, RP, E)"},
     {}},
    {"no type", "<Medley id='Q1'>\n<Page refid='P1' displayName='Q 1'/></Medley>",
     {"<Medley> (line 1) lacks the attribute \"type\""},
     {}},
    {"options without their Choices (misspelt as Choice)",
     "<Medley id='Q1' type='A'>\n<Page refid='P1' displayName='Q 1'><Stem/>\n"
     "<Choice type='list'><Choice label='A'>a</Choice></Choice></Page></Medley>",
     {"<Page refid=\"P1\"> (line 2) has <Choice> options but no <Choices>"},
     {"<Choice> (line 3) in <Page> is not part of a medley; it is ignored"}},
    {"options inside a misspelt Choices",
     "<Medley id='Q1' type='A'>\n<Page refid='P1' displayName='Q 1'>\n<Choises type='list'><Choice label='A'>a</Choice>"
     "</Choises></Page></Medley>",
     {"<Page refid=\"P1\"> (line 2) has <Choice> options but no <Choices>"},
     {"<Choises> (line 3) in <Page> is not part of a medley; it is ignored"}},
    {"attributes a page and its options need",
     "<Medley id='Q1' type='K'>\n<Page displayName='Q 1'>\n<Choices min='x'>\n<Choice>a</Choice></Choices></Page>\n"
     "<Page refid='P2'><FreeText/></Page>\n<Page refid='P2' displayName='again'/></Medley>",
     {"<Page> (line 2) lacks the attribute \"refid\"", "<Choices> (line 3) lacks the attribute \"type\"",
      "<Choices> (line 3) attribute \"min\" is not an integer: \"x\"", "<Choice> (line 4) lacks the attribute \"label\"",
      "<Page refid=\"P2\"> (line 5) lacks the attribute \"displayName\"",
      "<FreeText> (line 5) lacks the attribute \"size\"", "<Page refid=\"P2\"> (line 6) has the refid of an earlier page"},
     {}},
    {"a page's answerable that is not a boolean",
     "<Medley id='Q1' type='A'>\n<Page refid='P1' displayName='Q 1' answerable='maybe'><Stem/></Page>\n"
     "<Page refid='P2' displayName='Q 2' answerable='FALSE'><Stem/></Page></Medley>",
     {"<Page refid=\"P1\"> (line 2) attribute \"answerable\" is not a boolean: \"maybe\""},
     {}},
    {"a Choices of another type, and one without options",
     "<Medley id='Q1' type='A'>\n<Page refid='P1' displayName='Q 1'>\n<Choices type='grid'/></Page></Medley>",
     {"<Choices> (line 3) attribute \"type\" is \"grid\", neither \"list\" nor \"table\"", "<Choices> (line 3) has no <Choice>"},
     {}},
    {"no page at all, and an element outside the form", "<Medley id='Q1' type='A'>\n<Pages/></Medley>",
     {"<Medley> (line 1) has no <Page>"},
     {"<Pages> (line 2) in <Medley> is not part of a medley; it is ignored"}},
    {"a table's columns",
     "<Medley id='Q1' type='B'><Page refid='P1' displayName='Q'><Choices type='table'>\n<Columns><Column>a</Column>"
     "\n<Colum>b</Colum></Columns><Choice label='A'><Cell>1</Cell></Choice></Choices></Page></Medley>",
     {},
     {"<Colum> (line 3) in <Columns> is not part of a medley; it is ignored"}},
    {"the generic form",
     "<U25163 id='G1' kind='AP'>\n<Section name='S1'><Text><p>x</p></Text>\n<Question qid='P1' label='Q'>"
     "<Prompt/><Choice tag='A'>a</Choice>\n<Hint/></Question></Section></U25163>",
     {},
     {"<Hint> (line 4) in <Question> is not part of a medley; it is ignored"}},
    {"the generic form's faults",
     "<U25163 id='G1' kind='Z'>\n<Section name='S1'>\n<Question label='Q'>\n<Choice>a</Choice></Question></Section></U25163>",
     {"<U25163> (line 1) attribute \"kind\" is \"Z\", not a medley type (A, G, AP, F, B, K, R, RP, E)",
      "<Question> (line 3) lacks the attribute \"qid\"", "<Choice> (line 4) lacks the attribute \"tag\""},
     {}},
    {"another root", "<Item id='Q1'/>", {"the root element <Item> (line 1) is neither <Medley> nor <U25163>"}, {}},
};

TEST(MedleyForm, FaultsAndUnknownElementsAreNamed) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    XmlDoc doc = ParseXml(c.medley);
    const MedleyFormReport report = CheckMedleyForm(xmlDocGetRootElement(doc.get()));
    EXPECT_EQ(report.faults, c.faults);
    EXPECT_EQ(report.unknown, c.unknown);
  }
}

}  // namespace
}  // namespace zul
