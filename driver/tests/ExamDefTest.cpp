#include <gtest/gtest.h>
#include <libxml/xpath.h>

#include <cstring>
#include <functional>

#include "ExamDef.h"

namespace zul {
namespace {

// A complete definition: every element and attribute the reader knows, with values that differ
// from the defaults.
const char* const kFixture = R"(<?xml version="1.0" encoding="UTF-8"?>
<ExamMap id="EX1" authcode="1234" schedulingId="S-9">
  <StartupParameters envHres="1024" envVres="768" envNumColors="24"/>
  <Settings>
    <DebugScript value="true"/>
    <Scoring value="true"/>
    <Margins value="10,20"/>
    <AllowBreaks value="true"/>
    <IdleTimer value="600"/>
    <WarningTimer value="120"/>
    <DayWarningTimer value="300"/>
    <BlockWarningTimer value="60"/>
    <ShutdownTimer value="10"/>
    <AllowSameDayRestart value="true"/>
    <FlashRequired majorVer="9" minorVer="1"/>
    <FunctionToggle allowHighlight="true" allowStrikeout="true" allowLabValues="false"
        allowAnnotate="1" allowMark="TRUE" allowCalculator="0" allowHelp="True"
        allowLargeFont="true" reportNegativeBreak="false"/>
  </Settings>
  <Surveys>
    <Survey URL="https://survey.invalid/s" server="srv" action="/act" port="8443"
        displayName="Feedback" minTime="120" extraTime="30"/>
  </Surveys>
  <Applications>
    <!-- a tool -->
    <Application id="calc" name="Calculator" path="/opt/calc" className="TCalc"
        waitForComplete="false" hosted="false">
      <TimeRemainParameter value="-t"/>
      <URLParameter value="-u"/>
      <ExamDirParameter value="-e"/>
      <Parameters>
        <Parameter name="a" value="1"/>
        <Parameter name="b" value="2"/>
        <Parameter name="a" value="3"/>
        <Parameter name="b" value=""/>
      </Parameters>
      <ReturnCodes><Code value="0"/><Code value="3"/></ReturnCodes>
    </Application>
    <Application id="ORBITA" name="ORBITA" path="case.swf" className="flash"><ReturnCodes/></Application>
  </Applications>
  <Days>
    <Day number="1" time="3600" allocatedBreakTime="900" istimed="true">
      <Blocks>
        <Block id="B1" caption="Block 1 &amp; &lt;intro&gt; &quot;q&quot;" time="1800" istimed="true"
            allowBreakAfter="false" isScorable="true" numItems="3" minAnswered="2">
          <Contents><Medley id="m1" contextId="2"/><Display id="d1"/><Medley id="m2"/></Contents>
        </Block>
        <!-- cases -->
        <Block id="B2" caption="Cases" time="1200">
          <Contents>
            <QVSItem id="q1" caseID="7" poetAlias="A1" caseTime="30" warningTime="5"/>
            <Medley id="m3"/>
          </Contents>
        </Block>
      </Blocks>
    </Day>
    <Day number="2" time="1800" allocatedBreakTime="0">
      <Blocks><Block id="B3" caption="Last" time="900" istimed="true"><Contents/></Block></Blocks>
    </Day>
  </Days>
</ExamMap>
)";

enum class Op { None, DropAttr, SetAttr, DropElement, DropChildren, Rename };

struct Mutation {
  const char* name;
  const char* xpath;
  Op op;
  const char* attr;   // attribute name, or the new element name for Rename
  const char* value;
  const char* error;  // expected message fragment; null when the definition reads
  std::function<void(const ExamDefinition&)> check = nullptr;
};

void Apply(xmlDoc* doc, const Mutation& m) {
  if (m.op == Op::None) return;
  xmlXPathContextPtr ctx = xmlXPathNewContext(doc);
  xmlXPathObjectPtr res = xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(m.xpath), ctx);
  ASSERT_TRUE(res && res->nodesetval && res->nodesetval->nodeNr > 0) << m.xpath;
  xmlNode* n = res->nodesetval->nodeTab[0];
  const auto* a = reinterpret_cast<const xmlChar*>(m.attr);
  switch (m.op) {
    case Op::DropAttr: ASSERT_EQ(xmlUnsetProp(n, a), 0) << m.name; break;
    case Op::SetAttr: xmlSetProp(n, a, reinterpret_cast<const xmlChar*>(m.value)); break;
    case Op::DropElement: xmlUnlinkNode(n); xmlFreeNode(n); break;
    case Op::DropChildren:
      while (n->children) {
        xmlNode* c = n->children;
        xmlUnlinkNode(c);
        xmlFreeNode(c);
      }
      break;
    case Op::Rename: xmlNodeSetName(n, a); break;
    case Op::None: break;
  }
  xmlXPathFreeObject(res);
  xmlXPathFreeContext(ctx);
}

const auto S = [](const ExamDefinition& d) -> const SettingsDef& { return d.settings; };

TEST(ExamDefinition, MutationsOfACompleteDefinition) {
  const char* const toggle = "//FunctionToggle";
  const std::vector<Mutation> rows = {
      {"complete", "", Op::None, "", "", nullptr,
       [](const ExamDefinition& d) {
         EXPECT_EQ(d.id, "EX1");
         EXPECT_EQ(d.authcode, "1234");
         EXPECT_EQ(d.schedulingId.value_or("?"), "S-9");
         EXPECT_EQ(d.startup.envHres.value_or(0), 1024);
         EXPECT_EQ(d.startup.envVres.value_or(0), 768);
         EXPECT_EQ(d.startup.envNumColors.value_or(0), 24);
         const SettingsDef& s = d.settings;
         EXPECT_TRUE(s.debugScript);
         EXPECT_TRUE(s.scoring);
         EXPECT_EQ(s.margins.value_or("?"), "10,20");
         EXPECT_TRUE(s.allowBreaks);
         EXPECT_EQ(s.idleSeconds, 600);
         EXPECT_EQ(s.warningSeconds, 120);
         EXPECT_EQ(s.dayWarningSeconds, 300);
         EXPECT_EQ(s.blockWarningSeconds, 60);
         EXPECT_EQ(s.shutdownSeconds, 10);
         EXPECT_TRUE(s.sameDayRestart);
         EXPECT_EQ(s.flashMajorVer, 9);
         EXPECT_EQ(s.flashMinorVer, 1);
         EXPECT_EQ(s.featureBits, feature::kHighlight | feature::kStrikeout | feature::kAnnotate | feature::kMark |
                                      feature::kHelp | feature::kLargeFont);
         EXPECT_FALSE(s.reportNegativeBreak);
         ASSERT_TRUE(d.survey);
         EXPECT_EQ(d.survey->url, "https://survey.invalid/s");
         EXPECT_EQ(d.survey->server.value_or("?"), "srv");
         EXPECT_EQ(d.survey->action.value_or("?"), "/act");
         EXPECT_EQ(d.survey->port.value_or(0), 8443);
         EXPECT_EQ(d.survey->displayName.value_or("?"), "Feedback");
         EXPECT_EQ(d.survey->minTime, 120);
         EXPECT_EQ(d.survey->extraTime, 30);
         ASSERT_EQ(d.applications.size(), 2u);  // the comment is no application
         const ApplicationDef& a = d.applications[0];
         EXPECT_EQ(a.id + a.name + a.path, "calcCalculator/opt/calc");
         EXPECT_EQ(a.className.value_or("?"), "TCalc");
         EXPECT_FALSE(a.waitForComplete);
         EXPECT_FALSE(a.hosted);
         EXPECT_EQ(a.timeRemainParameter.value_or("?") + a.urlParameter.value_or("?") +
                       a.examDirParameter.value_or("?"),
                   "-t-u-e");
         EXPECT_EQ(a.parameters, (std::vector<std::pair<std::string, std::string>>{{"a", "3"}}));
         EXPECT_EQ(a.returnCodes, (std::vector<std::string>{"0", "3"}));
         EXPECT_FALSE(a.IsFlash());
         EXPECT_TRUE(d.applications[1].IsFlash());
         EXPECT_TRUE(d.applications[1].waitForComplete);
         EXPECT_TRUE(d.applications[1].returnCodes.empty());
         ASSERT_EQ(d.days.size(), 2u);
         const DayDef& day = d.days[0];
         EXPECT_EQ(day.number, "1");
         EXPECT_EQ(day.time, 3600);
         EXPECT_EQ(day.allocatedBreakTime, 900);
         EXPECT_TRUE(day.timed);
         EXPECT_FALSE(d.days[1].timed);
         ASSERT_EQ(day.blocks.size(), 2u);
         const BlockDef& b = day.blocks[0];
         EXPECT_EQ(b.id, "B1");
         EXPECT_EQ(b.caption, "Block 1 &amp; &lt;intro&gt; &quot;q&quot;");
         EXPECT_EQ(b.time, 1800);
         EXPECT_TRUE(b.timed);
         EXPECT_FALSE(b.breakAfter);
         EXPECT_TRUE(b.scored);
         EXPECT_EQ(b.numItems.value_or(0), 3);
         EXPECT_EQ(b.numCases, 0);
         EXPECT_EQ(day.blocks[1].numCases, 2);
         EXPECT_FALSE(day.blocks[1].timed);
         EXPECT_TRUE(day.blocks[1].breakAfter);
         EXPECT_FALSE(day.blocks[1].scored);
         EXPECT_FALSE(day.blocks[1].numItems);
         EXPECT_EQ(BlockItemElements(b.node).size(), 3u);
         EXPECT_EQ(CountCaseTags(day.node), 1);
         EXPECT_EQ(CountCaseTags(d.days[1].node), 0);
       }},
      // Root.
      {"no id", "/ExamMap", Op::DropAttr, "id", "", "\"id\""},
      {"no authcode", "/ExamMap", Op::DropAttr, "authcode", "", "<ExamMap> (line 2) lacks the required attribute \"authcode\""},
      {"no schedulingId", "/ExamMap", Op::DropAttr, "schedulingId", "", nullptr,
       [](const ExamDefinition& d) { EXPECT_FALSE(d.schedulingId); }},
      // StartupParameters.
      {"no StartupParameters", "//StartupParameters", Op::DropElement, "", "", "<StartupParameters>"},
      {"no envHres", "//StartupParameters", Op::DropAttr, "envHres", "", "\"envHres\""},
      {"no envVres", "//StartupParameters", Op::DropAttr, "envVres", "", "\"envVres\""},
      {"no envNumColors", "//StartupParameters", Op::DropAttr, "envNumColors", "", "\"envNumColors\""},
      {"empty envHres", "//StartupParameters", Op::SetAttr, "envHres", "", nullptr,
       [](const ExamDefinition& d) { EXPECT_FALSE(d.startup.envHres); }},
      {"envVres not a number", "//StartupParameters", Op::SetAttr, "envVres", "7x", "is not an integer: \"7x\""},
      // Settings.
      {"no Settings", "//Settings", Op::DropElement, "", "", "<Settings>"},
      {"no DebugScript", "//DebugScript", Op::DropElement, "", "", nullptr,
       [](const ExamDefinition& d) { EXPECT_FALSE(S(d).debugScript); }},
      {"DebugScript without value", "//DebugScript", Op::DropAttr, "value", "", nullptr,
       [](const ExamDefinition& d) { EXPECT_FALSE(S(d).debugScript); }},
      {"DebugScript True", "//DebugScript", Op::SetAttr, "value", "True", nullptr,
       [](const ExamDefinition& d) { EXPECT_FALSE(S(d).debugScript); }},
      {"Scoring without value", "//Scoring", Op::DropAttr, "value", "", nullptr,
       [](const ExamDefinition& d) { EXPECT_FALSE(S(d).scoring); }},
      {"no Margins", "//Margins", Op::DropElement, "", "", nullptr,
       [](const ExamDefinition& d) { EXPECT_FALSE(S(d).margins); }},
      {"Margins without value", "//Margins", Op::DropAttr, "value", "", "<Margins>"},
      {"AllowBreaks False", "//AllowBreaks", Op::SetAttr, "value", "False", nullptr,
       [](const ExamDefinition& d) { EXPECT_FALSE(S(d).allowBreaks); }},
      {"AllowBreaks false", "//AllowBreaks", Op::SetAttr, "value", "false", nullptr,
       [](const ExamDefinition& d) { EXPECT_FALSE(S(d).allowBreaks); }},
      {"AllowBreaks no", "//AllowBreaks", Op::SetAttr, "value", "no", nullptr,
       [](const ExamDefinition& d) { EXPECT_TRUE(S(d).allowBreaks); }},
      {"no AllowBreaks", "//AllowBreaks", Op::DropElement, "", "", nullptr,
       [](const ExamDefinition& d) { EXPECT_TRUE(S(d).allowBreaks); }},
      {"no IdleTimer", "//IdleTimer", Op::DropElement, "", "", "<IdleTimer>"},
      {"IdleTimer without value", "//IdleTimer", Op::DropAttr, "value", "", "<IdleTimer>"},
      {"IdleTimer not a number", "//IdleTimer", Op::SetAttr, "value", "ten", "\"ten\""},
      {"no WarningTimer", "//WarningTimer", Op::DropElement, "", "", "<WarningTimer>"},
      {"no DayWarningTimer", "//DayWarningTimer", Op::DropElement, "", "", nullptr,
       [](const ExamDefinition& d) { EXPECT_EQ(S(d).dayWarningSeconds, 120); }},
      {"no BlockWarningTimer", "//BlockWarningTimer", Op::DropElement, "", "", nullptr,
       [](const ExamDefinition& d) { EXPECT_EQ(S(d).blockWarningSeconds, 120); }},
      {"no ShutdownTimer", "//ShutdownTimer", Op::DropElement, "", "", nullptr,
       [](const ExamDefinition& d) { EXPECT_EQ(S(d).shutdownSeconds, 5); }},
      {"AllowSameDayRestart TRUE", "//AllowSameDayRestart", Op::SetAttr, "value", "TRUE", nullptr,
       [](const ExamDefinition& d) { EXPECT_FALSE(S(d).sameDayRestart); }},
      {"AllowSameDayRestart without value", "//AllowSameDayRestart", Op::DropAttr, "value", "", "<AllowSameDayRestart>"},
      {"no FlashRequired", "//FlashRequired", Op::DropElement, "", "", nullptr,
       [](const ExamDefinition& d) { EXPECT_EQ(S(d).flashMajorVer + S(d).flashMinorVer, 0); }},
      {"empty majorVer", "//FlashRequired", Op::SetAttr, "majorVer", "", nullptr,
       [](const ExamDefinition& d) { EXPECT_EQ(S(d).flashMajorVer, 0); }},
      {"minorVer not a number", "//FlashRequired", Op::SetAttr, "minorVer", "1.5", "\"minorVer\""},
      // FunctionToggle: each required attribute and each boolean test.
      {"no FunctionToggle", toggle, Op::DropElement, "", "", "<FunctionToggle>"},
      {"no allowStrikeout", toggle, Op::DropAttr, "allowStrikeout", "", "\"allowStrikeout\""},
      {"no allowLabValues", toggle, Op::DropAttr, "allowLabValues", "", "\"allowLabValues\""},
      {"no allowAnnotate", toggle, Op::DropAttr, "allowAnnotate", "", "\"allowAnnotate\""},
      {"no allowMark", toggle, Op::DropAttr, "allowMark", "", "\"allowMark\""},
      {"no allowCalculator", toggle, Op::DropAttr, "allowCalculator", "", "\"allowCalculator\""},
      {"no allowHelp", toggle, Op::DropAttr, "allowHelp", "", "\"allowHelp\""},
      {"allowStrikeout yes", toggle, Op::SetAttr, "allowStrikeout", "yes", "is not a boolean: \"yes\""},
      {"allowCalculator -2", toggle, Op::SetAttr, "allowCalculator", "-2", nullptr,
       [](const ExamDefinition& d) { EXPECT_TRUE(S(d).featureBits & feature::kCalculator); }},
      {"no allowHighlight", toggle, Op::DropAttr, "allowHighlight", "", nullptr,
       [](const ExamDefinition& d) { EXPECT_FALSE(S(d).featureBits & feature::kHighlight); }},
      {"allowHighlight false beside the misspelling", toggle, Op::SetAttr, "allowHighlight", "false", nullptr,
       [](const ExamDefinition& d) { EXPECT_FALSE(S(d).featureBits & feature::kHighlight); }},
      {"no allowLargeFont", toggle, Op::DropAttr, "allowLargeFont", "", nullptr,
       [](const ExamDefinition& d) { EXPECT_FALSE(S(d).featureBits & feature::kLargeFont); }},
      {"no reportNegativeBreak", toggle, Op::DropAttr, "reportNegativeBreak", "", nullptr,
       [](const ExamDefinition& d) { EXPECT_TRUE(S(d).reportNegativeBreak); }},
      // Surveys.
      {"no Surveys", "//Surveys", Op::DropElement, "", "", nullptr,
       [](const ExamDefinition& d) { EXPECT_FALSE(d.survey); }},
      {"Surveys without children", "//Surveys", Op::DropChildren, "", "", nullptr,
       [](const ExamDefinition& d) { EXPECT_FALSE(d.survey); }},
      {"Surveys with another child", "//Survey", Op::Rename, "Poll", "", "<Survey>"},
      {"no survey URL", "//Survey", Op::DropAttr, "URL", "", "\"URL\""},
      {"survey defaults", "//Survey", Op::DropAttr, "minTime", "", nullptr,
       [](const ExamDefinition& d) { EXPECT_EQ(d.survey->minTime, 300); }},
      {"survey without extraTime", "//Survey", Op::DropAttr, "extraTime", "", nullptr,
       [](const ExamDefinition& d) { EXPECT_EQ(d.survey->extraTime, 0); }},
      {"survey port not a number", "//Survey", Op::SetAttr, "port", "https", "\"port\""},
      // Applications.
      {"no application id", "//Application", Op::DropAttr, "id", "", "<Application>"},
      {"no application name", "//Application", Op::DropAttr, "name", "", "\"name\""},
      {"no application path", "//Application", Op::DropAttr, "path", "", "\"path\""},
      {"no ReturnCodes", "//Application[2]/ReturnCodes", Op::DropElement, "", "", "<ReturnCodes>"},
      {"return code without value", "//Code", Op::DropAttr, "value", "", "<Code>"},
      {"parameter without name", "//Parameter", Op::DropAttr, "name", "", "<Parameter>"},
      {"waitForComplete False", "//Application", Op::SetAttr, "waitForComplete", "False", nullptr,
       [](const ExamDefinition& d) { EXPECT_TRUE(d.applications[0].waitForComplete); }},
      {"hosted absent", "//Application", Op::DropAttr, "hosted", "", nullptr,
       [](const ExamDefinition& d) { EXPECT_TRUE(d.applications[0].hosted); }},
      {"no className", "//Application", Op::DropAttr, "className", "", nullptr,
       [](const ExamDefinition& d) { EXPECT_FALSE(d.applications[0].className); }},
      // Days and blocks.
      {"no Days", "//Days", Op::DropElement, "", "", kNoDayTags},
      {"no day number", "//Day", Op::DropAttr, "number", "", "\"number\""},
      {"no day time", "//Day", Op::DropAttr, "time", "", "<Day>"},
      {"no allocatedBreakTime", "//Day", Op::DropAttr, "allocatedBreakTime", "", "\"allocatedBreakTime\""},
      {"day istimed True", "//Day", Op::SetAttr, "istimed", "True", nullptr,
       [](const ExamDefinition& d) { EXPECT_FALSE(d.days[0].timed); }},
      {"day without blocks", "//Day[2]", Op::DropChildren, "", "", "holds no list of blocks"},
      {"no block id", "//Block", Op::DropAttr, "id", "", "<Block>"},
      {"no block caption", "//Block", Op::DropAttr, "caption", "", "\"caption\""},
      {"no block time", "//Block", Op::DropAttr, "time", "", "\"time\""},
      {"block istimed True", "//Block", Op::SetAttr, "istimed", "True", nullptr,
       [](const ExamDefinition& d) { EXPECT_FALSE(d.days[0].blocks[0].timed); }},
      {"allowBreakAfter False", "//Block", Op::SetAttr, "allowBreakAfter", "False", nullptr,
       [](const ExamDefinition& d) { EXPECT_TRUE(d.days[0].blocks[0].breakAfter); }},
      {"isScorable no", "//Block", Op::SetAttr, "isScorable", "no", nullptr,
       [](const ExamDefinition& d) { EXPECT_TRUE(d.days[0].blocks[0].scored); }},
      {"isScorable false", "//Block", Op::SetAttr, "isScorable", "false", nullptr,
       [](const ExamDefinition& d) { EXPECT_FALSE(d.days[0].blocks[0].scored); }},
      {"empty numItems", "//Block", Op::SetAttr, "numItems", "", nullptr,
       [](const ExamDefinition& d) { EXPECT_FALSE(d.days[0].blocks[0].numItems); }},
      {"numItems not a number", "//Block", Op::SetAttr, "numItems", "three", "\"numItems\""},
  };
  for (const Mutation& m : rows) {
    SCOPED_TRACE(m.name);
    XmlDoc doc = ParseXml(kFixture, "fixture");
    Apply(doc.get(), m);
    if (m.error) {
      try {
        ReadExamDefinition(doc.get());
        ADD_FAILURE() << "reads, but should fail with " << m.error;
      } catch (const XmlError& e) {
        EXPECT_NE(std::string(e.what()).find(m.error), std::string::npos) << e.what();
      }
    } else {
      ExamDefinition d;
      ASSERT_NO_THROW(d = ReadExamDefinition(doc.get()));
      m.check(d);
    }
  }
}

TEST(ExamDefinition, HighlightFallsBackToTheMisspeltAttribute) {
  struct Case { const char* attrs; bool bit; };
  const Case cases[] = {
      {R"(allowHightlight="true")", true},
      {R"(allowHighlight="false" allowHightlight="true")", false},
      {R"(allowHighlight="1" allowHightlight="false")", true},
      {"", false},
  };
  for (const Case& c : cases) {
    std::string xml = std::string(R"(<ExamMap id="x" authcode=""><StartupParameters envHres="" envVres="" envNumColors=""/>)"
                                  R"(<Settings><IdleTimer value="1"/><WarningTimer value="1"/><FunctionToggle )") +
                      c.attrs +
                      R"( allowStrikeout="0" allowLabValues="0" allowAnnotate="0" allowMark="0" allowCalculator="0" allowHelp="0"/>)"
                      R"(</Settings><Days/></ExamMap>)";
    XmlDoc doc = ParseXml(xml);
    EXPECT_EQ((ReadExamDefinition(doc.get()).settings.featureBits & feature::kHighlight) != 0, c.bit) << c.attrs;
  }
}

TEST(ExamDefinition, ParserRefusesWhatItMustNotFetchOrExpand) {
  // An external entity is neither fetched nor substituted; a broken document names the problem.
  const char* external = R"(<?xml version="1.0"?><!DOCTYPE x [<!ENTITY e SYSTEM "file:///etc/passwd">]><x a="1">&e;</x>)";
  XmlDoc doc = ParseXml(external);
  EXPECT_EQ(NodeXml(xmlDocGetRootElement(doc.get())).find("root:"), std::string::npos);
  try {
    ParseXml("<a><b></a>", "definition");
    FAIL();
  } catch (const XmlError& e) {
    EXPECT_NE(std::string(e.what()).find("definition does not parse"), std::string::npos) << e.what();
  }
}

TEST(ExamDefinition, AsciiSerialisationKeepsEveryCharacter) {
  XmlDoc doc = ParseXml("<ExamMap a=\"caf\xC3\xA9\">\xE2\x82\xAC \xF0\x9F\x98\x80</ExamMap>");
  std::string ascii = NodeXmlAscii(xmlDocGetRootElement(doc.get()));
  for (unsigned char c : ascii) EXPECT_LT(c, 0x80);
  XmlDoc back = ParseXml(ascii);
  EXPECT_EQ(NodeXml(xmlDocGetRootElement(back.get())), NodeXml(xmlDocGetRootElement(doc.get())));
}

TEST(ExamDefinition, AsciiSerialisationStandsWithoutTheDocumentsEntities) {
  // The record is read back on its own, without the internal subset that declared the entities.
  XmlDoc doc = ParseXml(
      "<!DOCTYPE ExamMap [<!ENTITY org \"Board &amp; Co\"><!ENTITY name \"&org; caf\xC3\xA9\">"
      "<!ENTITY mark \"<b id='&org;'>&name;</b>\">]>"
      "<ExamMap id=\"&name;\"><Block caption=\"1: &org;\">&mark; &lt;&#65;</Block></ExamMap>");
  const std::string ascii = NodeXmlAscii(xmlDocGetRootElement(doc.get()));
  for (unsigned char c : ascii) EXPECT_LT(c, 0x80);
  XmlDoc back = ParseXml(ascii, "the record");
  const xmlNode* root = xmlDocGetRootElement(back.get());
  EXPECT_EQ(Attr(root, "id"), Attr(xmlDocGetRootElement(doc.get()), "id"));
  EXPECT_EQ(Attr(root, "id"), "Board & Co caf\xC3\xA9");
  const xmlNode* block = FindChild(root, "Block");
  EXPECT_EQ(Attr(block, "caption"), "1: Board & Co");
  EXPECT_EQ(NodeXml(block), "<Block caption=\"1: Board &amp; Co\"><b id=\"Board &amp; Co\">Board &amp; Co caf\xC3\xA9</b> &lt;A</Block>");
}

}  // namespace
}  // namespace zul

namespace zul {
namespace {

// Every element the driver does not read is named with its line and its parent; a definition
// that uses only what the driver reads gives nothing to say.
TEST(ExamDefinition, ElementsTheDriverDoesNotReadAreNamed) {
  struct Case {
    const char* what;
    const char* from;
    const char* to;
    std::vector<std::string> unread;
  };
  const Case cases[] = {
      {"the complete definition", "", "", {}},
      {"a misspelt setting", "<Scoring value=\"true\"/>", "<Scorng value=\"true\"/>",
       {"<Scorng> (line 6) in <Settings> is not read by the driver; it is ignored"}},
      {"a setting twice, and a child of a setting", "<Margins value=\"10,20\"/>",
       "<Margins value=\"10,20\"><Top/></Margins><Scoring value=\"false\"/>",
       {"<Scoring> (line 7) in <Settings> is not read: only the first <Scoring> is",
        "<Top> (line 7) in <Margins> is not read by the driver; it is ignored"}},
      {"a misspelt part of the root and a child of StartupParameters",
       "<StartupParameters envHres=\"1024\" envVres=\"768\" envNumColors=\"24\"/>",
       "<StartupParameters envHres=\"1024\" envVres=\"768\" envNumColors=\"24\"><Colors/></StartupParameters><Day/>",
       {"<Day> (line 3) in <ExamMap> is not read by the driver; it is ignored",
        "<Colors> (line 3) in <StartupParameters> is not read by the driver; it is ignored"}},
      {"a survey's neighbour", "displayName=\"Feedback\" minTime=\"120\" extraTime=\"30\"/>",
       "displayName=\"Feedback\" minTime=\"120\" extraTime=\"30\"/><Survey2/>",
       {"<Survey2> (line 22) in <Surveys> is not read by the driver; it is ignored"}},
      {"an application's misspelt child", "<URLParameter value=\"-u\"/>", "<URLParam value=\"-u\"/>",
       {"<URLParam> (line 29) in <Application> is not read by the driver; it is ignored"}},
      {"a second list in a day and a block, a child of an item", "<Contents><Medley id=\"m1\" contextId=\"2\"/>",
       "<Contents><Medley id=\"m1\" contextId=\"2\"><Note/></Medley>",
       {"<Note> (line 46) in <Medley> is not read by the driver; it is ignored"}},
      {"what follows a day's blocks and a block's items", "</Blocks>\n    </Day>\n    <Day number=\"2\"",
       "</Blocks><Extra/>\n    </Day>\n    <Day number=\"2\"",
       {"<Extra> (line 55) in <Day> is not read by the driver (only the day's first element, its blocks); it is "
        "ignored"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string text = kFixture;
    if (*c.from) {
      const size_t at = text.find(c.from);
      ASSERT_NE(at, std::string::npos);
      text.replace(at, std::strlen(c.from), c.to);
    }
    XmlDoc doc = ParseXml(text);
    EXPECT_EQ(UnreadDefinitionElements(ReadExamDefinition(doc.get())), c.unread);
  }
  // A block's elements after its items, other than Contents, are not read either.
  XmlDoc doc = ParseXml(std::string(kFixture).replace(std::string(kFixture).find("</Contents>\n        </Block>"), 11,
                                                      "</Contents><Items/>"));
  EXPECT_EQ(UnreadDefinitionElements(ReadExamDefinition(doc.get())),
            std::vector<std::string>{"<Items> (line 46) in <Block> is not read by the driver (only the block's first "
                                     "element, its items); it is ignored"});
}

}  // namespace
}  // namespace zul
