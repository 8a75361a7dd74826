// A medley judged by what its pool's stylesheets make of it: faults are what the converted
// documents show broken in the driver's own terms; warnings name the elements the stylesheets
// pass over. Each case runs through the sample pool's stylesheets or through those of the second
// test pool (tests/secondpool), whose medleys share no name with the sample's.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ExamFact.h"
#include "MedleyForm.h"
#include "XmlDom.h"
#include "support/SamplePool.h"

namespace zul {
namespace {

std::string SecondPoolFile(const std::string& name) {
  std::ifstream in(test::SourceDir() + "/tests/secondpool/pool/" + name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Case {
  const char* what;
  bool secondPool;
  const char* kind;  // Medley or Display
  const char* medley;
  std::vector<std::string> faults;
  std::vector<std::string> unknown;
};

const Case kCases[] = {
    {"a whole medley", false, "Medley",
     "<Medley id='Q1' type='A'>\n<Page refid='P1' displayName='Q 1'><Stem><p>?<b>x</b></p></Stem>\n"
     "<Choices type='list' min='1' max='1' key='A'><Choice label='A'><i>a</i></Choice></Choices></Page>\n"
     "<Page refid='P2' displayName='Q 2'><Stem/><FreeText size='10'/></Page></Medley>",
     {},
     {}},
    {"a type the driver does not build", false, "Medley",
     "<Medley id='Q1' type='Q'>\n<Page refid='P1' displayName='Q 1'><Stem/></Page></Medley>",
     {"its options document's type is \"Q\", not a medley type (A, G, AP, F, B, K, R, RP, E)"},
     {}},
    {"options without their Choices (misspelt as Choice)", false, "Medley",
     "<Medley id='Q1' type='A'>\n<Page refid='P1' displayName='Q 1'><Stem/>\n"
     "<Choice type='list'><Choice label='A'>a</Choice></Choice></Page></Medley>",
     {"page block \"P1\" (page 1) takes an answer but the medley has no option set"},
     {}},
    {"options inside a misspelt Choices, beside a page that has its own", false, "Medley",
     "<Medley id='Q1' type='A'>\n<Page refid='P1' displayName='Q 1'>\n<Choises type='list'><Choice label='A'>a</Choice>"
     "</Choises></Page>\n<Page refid='P2' displayName='Q 2'><Choices type='list' key='B'><Choice label='B'/></Choices>"
     "</Page></Medley>",
     {"page block \"P1\" (page 1) takes an answer but no option set of a known type is given for it"},
     {"<Choises> (line 3) in <Page> is read by none of the pool's stylesheets; it is ignored"}},
    {"a Display whose page has options without Choices", false, "Display",
     "<Medley id='Q1' type='A'>\n<Page refid='P1' displayName='Q 1'><Stem/>\n"
     "<Choice type='list'><Choice label='A'>a</Choice></Choice></Page></Medley>",
     {"page block \"P1\" (page 1) takes an answer but the medley has no option set"},
     {}},
    {"Choices without a type, a page without displayName, a refid twice", false, "Medley",
     "<Medley id='Q1' type='K'>\n<Page refid='P1'>\n<Choices><Choice label='A'>a</Choice></Choices></Page>\n"
     "<Page refid='P1' displayName='again'/></Medley>",
     {"page block \"P1\" (page 1) takes an answer but no option set of a known type is given for it",
      "page block \"P1\" (page 2) has the refid of an earlier page block: its answer and marks would go there"},
     {}},
    {"a key that names no option", false, "Medley",
     "<Medley id='Q1' type='A'>\n<Page refid='P1' displayName='Q'><Choices type='list' key='E'>\n"
     "<Choice label='A'/><Choice label='B'/></Choices></Page></Medley>",
     {"the answer key \"E\" of option set \"P1\" names none of its options (A, B)"},
     {}},
    {"an empty required integer", false, "Medley",
     "<Medley id='Q1' type='A'>\n<Page refid='P1' displayName='Q'><FreeText size=''/></Page></Medley>",
     {"its options document: Element <OptionSet>: attribute \"size\" is not an integer: \"\""},
     {}},
    {"a page's answerable that is not a boolean", false, "Medley",
     "<Medley id='Q1' type='A'>\n<Page refid='P1' displayName='Q 1' answerable='maybe'><Stem/></Page></Medley>",
     {"its options document: Element <PageBlock>: attribute \"answerable\" is not a boolean: \"maybe\""},
     {}},
    {"no page at all, and an element no stylesheet reads", false, "Display", "<Medley id='Q1' type='A'>\n<Pages/></Medley>",
     {"its options document lists no page block: the item has no page"},
     {"<Pages> (line 2) in <Medley> is read by none of the pool's stylesheets; it is ignored"}},
    {"a table's columns", false, "Medley",
     "<Medley id='Q1' type='B'><Page refid='P1' displayName='Q'><Choices type='table' key='A'>\n<Columns><Column>a</Column>"
     "\n<Colum>b</Colum></Columns><Choice label='A'><Cell>1</Cell></Choice></Choices></Page></Medley>",
     {},
     {}},
    {"the generic form", false, "Medley",
     "<U25163 id='G1' kind='AP'>\n<Section name='S1'><Text><p>x</p></Text>\n<Question qid='P1' label='Q' answer='A'>"
     "<Prompt/><Choice tag='A'>a</Choice>\n<Hint/></Question></Section></U25163>",
     {},
     {"<Hint> (line 4) in <Question> is read by none of the pool's stylesheets; it is ignored"}},
    {"the generic form's unknown kind", false, "Medley",
     "<U25163 id='G1' kind='Z'>\n<Section name='S1'>\n<Question qid='P1' label='Q'>\n<Choice tag='A'>a</Choice></Question>"
     "</Section></U25163>",
     {"its options document's type is \"Z\", not a medley type (A, G, AP, F, B, K, R, RP, E)"},
     {}},
    // The second pool: its own root, no displayName, no Choices type; all well for its stylesheets.
    {"the second pool's exercise", true, "Medley",
     "<Exercise code='Q1' letter='A'>\n<Sheet slot='S1'><Lead><p>?</p></Lead>\n<Pick most='1' right='B'>"
     "<Opt mark='A'>a</Opt><Opt mark='B'>b</Opt></Pick></Sheet>\n<Sheet slot='S2'><Essay limit='50'/></Sheet></Exercise>",
     {},
     {}},
    {"the second pool's generic form", true, "Medley",
     "<U25163 code='G1' letter='G'>\n<Leaf><Body><p>x</p></Body>\n<Probe pid='S1' solution='A' upto='1'>"
     "<Query/><Alt sign='A'>a</Alt></Probe></Leaf></U25163>",
     {},
     {}},
    {"the second pool's options outside their Pick", true, "Medley",
     "<Exercise code='Q1' letter='A'>\n<Sheet slot='S1'>\n<Pik most='1' right='A'><Opt mark='A'>a</Opt></Pik></Sheet>\n"
     "<Sheet slot='S2'><Pick most='1' right='A'><Opt mark='A'>a</Opt></Pick></Sheet></Exercise>",
     {"page block \"S1\" (page 1) takes an answer but no option set of a known type is given for it"},
     {"<Pik> (line 3) in <Sheet> is read by none of the pool's stylesheets; it is ignored"}},
    {"the sample's form in the second pool", true, "Medley",
     "<Medley id='Q1' type='A'>\n<Page refid='P1' displayName='Q'/></Medley>",
     {"raised: Transform with xslt/options.xslt gave no document"},
     {}},
};

TEST(MedleyForm, JudgedByWhatThePoolsStylesheetsMakeOfIt) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    test::SamplePool pool;
    pool.overrides["Q1.xml"] = c.medley;
    if (c.secondPool)
      for (const char* name : {"xslt/options.xslt", "xslt/zulconvert.xslt", "xslt/generic_to_content.xsl"})
        pool.overrides[name] = SecondPoolFile(name);
    TTimerManager timers;
    TExamFactory factory(timers, FactoryContent{pool.Reader(), pool.Reader()});
    factory.LoadStylesheets();
    XmlDoc element = ParseXml(std::string("<") + c.kind + " id='Q1'/>");
    MedleyFormReport report;
    try {
      report = factory.CheckMedley(xmlDocGetRootElement(element.get()));
    } catch (const std::exception& e) {
      report.faults.push_back(std::string("raised: ") + e.what());
    }
    EXPECT_EQ(report.faults, c.faults);
    EXPECT_EQ(report.unknown, c.unknown);
  }
}

}  // namespace
}  // namespace zul
