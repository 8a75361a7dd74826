/*
 * Tests how TExamFactory turns an element of an exam definition into an item, reading medley
 * documents from a SamplePool whose overrides can replace any pool file, the options stylesheet
 * included. Each test builds items either through the Factory helper, which parses an element and
 * hands its root to CreateItem, or by calling BuildItems on a whole block. The checks cover which
 * item class comes out, the values read from the pool's medleys, error messages that name the
 * medley, the limit on entity expansion, case items and their numbering, and blocks that are built
 * whole or not at all.
 */
#include <gtest/gtest.h>
#include <iterator>
#include <fstream>

#include <functional>

#include "ExamError.h"
#include "ExamFact.h"
#include "MCQitem.h"
#include "NoAnswerItem.h"
#include "support/SamplePool.h"

namespace zul {
namespace {

using test::SamplePool;

// An options stylesheet that hands the medley on unchanged, so that a test medley can be an
// options document of any shape.
const char* const kPassThrough =
    R"(<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">)"
    R"(<xsl:template match="/"><xsl:copy-of select="*"/></xsl:template></xsl:stylesheet>)";

// Members are built in order, so the overrides are in the pool before the factory is made from its
// readers, and LoadStylesheets runs before any Build. Destruction runs in reverse, so the factory
// goes before the timers and the pool it was given.
struct Factory {
  SamplePool pool;
  TTimerManager timers;
  std::unique_ptr<TExamFactory> factory;
  explicit Factory(std::map<std::string, std::string> overrides = {}) {
    pool.overrides = std::move(overrides);
    factory = std::make_unique<TExamFactory>(timers, FactoryContent{pool.Reader(), pool.Reader()});
    factory->LoadStylesheets();
  }
  // Builds one item element, given as XML text.
  std::unique_ptr<TBasicItem> Build(const std::string& elementXml, ItemBuildContext ctx = {}) {
    // The parsed document is freed when Build returns. ctx is taken by value, so any change
    // CreateItem makes to it, such as advancing caseSequence, is lost; CaseItems calls CreateItem
    // directly to see those changes.
    XmlDoc doc = ParseXml(elementXml);
    return factory->CreateItem(xmlDocGetRootElement(doc.get()), ctx);
  }
};

// Throws instead of letting a failed cast pass, so a check on a page without a multiple-choice
// answer reports which page it was.
const TMCQAnswer& Mcq(const TBasicItem& item, int page) {
  const TAnswer* a = item.pageBlocks().Items(page).answer();
  auto* mcq = dynamic_cast<const TMCQAnswer*>(a);
  if (!mcq) throw std::runtime_error("no multiple-choice answer on page " + std::to_string(page));
  return *mcq;
}

// Joins the labels with no separator, so ABCDE stands for five single-letter options.
std::string Labels(const TMCQAnswer& a) {
  std::string s;
  for (const auto& o : a.options()) s += o.label;
  return s;
}

TEST(MedleyContent, VariantsOfTheSamplePool) {
  struct Case {
    const char* name;
    std::string element;
    std::function<void(const TBasicItem&)> check;
  };
  const std::vector<Case> cases = {
      {"single answer", R"(<Medley id="M1001"/>)",
       [](const TBasicItem& item) {
         ASSERT_NE(dynamic_cast<const TBasicMCQItem*>(&item), nullptr);
         EXPECT_EQ(item.id(), "M1001");
         EXPECT_EQ(item.medleyId(), "M1001");
         EXPECT_EQ(item.xslt(), ".\\xslt\\BasicMCQItem.xslt");
         EXPECT_FALSE(item.unscored());
         EXPECT_FALSE(item.isSequential());
         EXPECT_FALSE(item.complete());
         ASSERT_EQ(item.PageCount(), 1);
         const TPageBlock& pb = item.pageBlocks().Items(0);
         EXPECT_EQ(pb.refid(), "P1");
         EXPECT_TRUE(pb.answerable());
         EXPECT_EQ(pb.pageIndex(), 1);
         EXPECT_EQ(pb.displayName(), "Question 1");
         const TMCQAnswer& a = Mcq(item, 0);
         EXPECT_EQ(a.id(), "P1");
         EXPECT_EQ(a.minResponses(), 1);
         EXPECT_EQ(a.maxResponses(), 1);
         EXPECT_EQ(a.key(), "C");
         EXPECT_EQ(Labels(a), "ABCDE");
         EXPECT_NE(item.itemXml().find("<ItemContent"), std::string::npos);
         // rfind at position 0 checks that the item XML starts with the declaration.
         EXPECT_EQ(item.itemXml().rfind("<?xml version=", 0), 0u);
         EXPECT_EQ(item.itemXml().find("key="), std::string::npos);  // the key stays in the driver
       }},
      {"even contextId is scored", R"(<Medley id="M1002" contextId="-4"/>)",
       [](const TBasicItem& item) {
         // An even contextId, even a negative one, keeps the item scored; the odd and empty cases
         // below are unscored.
         EXPECT_FALSE(item.unscored());
         EXPECT_EQ(Mcq(item, 0).maxResponses(), 2);
         EXPECT_EQ(Mcq(item, 0).key(), "AD");
       }},
      {"odd contextId is unscored", R"(<Medley id="M1002" contextId="3"/>)",
       [](const TBasicItem& item) { EXPECT_TRUE(item.unscored()); }},
      {"empty contextId is unscored", R"(<Medley id="M1002" contextId=""/>)",
       [](const TBasicItem& item) { EXPECT_TRUE(item.unscored()); }},
      {"table", R"(<Medley id="M1003"/>)",
       [](const TBasicItem& item) { EXPECT_EQ(Labels(Mcq(item, 0)), "ABCD"); }},
      {"free text", R"(<Medley id="M1004"/>)",
       [](const TBasicItem& item) {
         auto* a = dynamic_cast<const TFreeTextAnswer*>(item.pageBlocks().Items(0).answer());
         ASSERT_NE(a, nullptr);
         EXPECT_EQ(a->id(), "P1");
         EXPECT_EQ(a->size(), 1000);
       }},
      {"type F is sequential", R"(<Medley id="M1005"/>)",
       [](const TBasicItem& item) {
         EXPECT_TRUE(item.isSequential());
         EXPECT_EQ(item.PageCount(), 2);
         EXPECT_EQ(Mcq(item, 1).key(), "A");
       }},
      {"group with an introduction", R"(<Medley id="M1006"/>)",
       [](const TBasicItem& item) {
         EXPECT_EQ(item.PageCount(), 3);
         EXPECT_EQ(item.AnswerableCount(), 2);
         // The introduction page is not answerable and has no answer object, so 2 of the 3 pages
         // count as answerable.
         EXPECT_FALSE(item.pageBlocks().Items(0).answerable());
         EXPECT_EQ(item.pageBlocks().Items(0).answer(), nullptr);
         EXPECT_EQ(Mcq(item, 2).maxResponses(), 3);
       }},
      {"display", R"(<Display id="D2001"/>)",
       [](const TBasicItem& item) {
         ASSERT_NE(dynamic_cast<const TNoAnswerItem*>(&item), nullptr);
         // A display item is complete and unscored from the start.
         EXPECT_TRUE(item.complete());
         EXPECT_TRUE(item.unscored());
         EXPECT_EQ(item.medleyId(), "D2001");
         EXPECT_EQ(item.PageCount(), 1);
         EXPECT_NE(item.itemXml().find("How this block works"), std::string::npos);
       }},
      {"a medley without option sets is a page set", R"(<Medley id="D2002"/>)",
       [](const TBasicItem& item) { EXPECT_NE(dynamic_cast<const TNoAnswerItem*>(&item), nullptr); }},
      {"a display with questions is a question set", R"(<Display id="M1001"/>)",
       [](const TBasicItem& item) {
         // The item class follows the medley's content, not the element's name: a Display whose
         // content has option sets becomes a question item, and a Medley without any becomes a
         // TNoAnswerItem.
         ASSERT_NE(dynamic_cast<const TBasicMCQItem*>(&item), nullptr);
         EXPECT_FALSE(item.unscored());  // no contextId counts as "0"
         EXPECT_EQ(Mcq(item, 0).key(), "C");
       }},
      {"generic medley", R"(<Medley id="G3001"/>)",
       [](const TBasicItem& item) {
         EXPECT_EQ(item.medleyId(), "G3001");
         EXPECT_EQ(item.pageBlocks().Items(0).displayName(), "Question 7");
         EXPECT_EQ(Mcq(item, 0).key(), "B");
         EXPECT_NE(item.itemXml().find("gardener"), std::string::npos);
       }},
      {"an id that names the file", R"(<Medley id="M1001.xml"/>)",
       [](const TBasicItem& item) { EXPECT_EQ(item.id(), "M1001.xml"); }},
  };
  // One factory serves every case. A failing ASSERT_NO_THROW in the loop ends the whole test,
  // while an ASSERT inside a check ends only that check.
  Factory f;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<TBasicItem> item;
    ASSERT_NO_THROW(item = f.Build(c.element));
    ASSERT_TRUE(item);
    c.check(*item);
  }
}

TEST(MedleyContent, FailuresNameTheMedley) {
  struct Case {
    const char* name;
    const char* medley;  // the options document itself (the options stylesheet passes it on)
    const char* error;
  };
  // The type is matched with its case: f is unhandled, although the pool's type F medley builds.
  // An empty size is refused as not an integer, and a medley that does not parse is named by its
  // file, X1.xml.
  const Case cases[] = {
      {"answerable page without option set",
       R"(<Options type="A" id="X1"><OptionSets/><PageBlocks><PageBlock refid="P1" answerable="true" pageIndex="1" displayName="Q"/></PageBlocks></Options>)",
       "Medley X1: page block \"P1\" (page 1) takes an answer but the medley has no option set"},
      {"option set without its page",
       R"(<Options type="A" id="X1"><OptionSets><OptionSet type="list" id="P9"/></OptionSets><PageBlocks><PageBlock refid="P1" answerable="true" pageIndex="1" displayName="Q"/></PageBlocks></Options>)",
       "option set P9 belongs to no page"},
      {"option sets without page blocks",
       R"(<Options type="A" id="X1"><OptionSets><OptionSet type="list" id="P1"/></OptionSets></Options>)",
       "option set P1 belongs to no page"},
      {"lower-case type", R"(<Options type="f" id="X1"><OptionSets><OptionSet type="list" id="P1"/></OptionSets></Options>)",
       "Unhandled medley type:f"},
      {"no type", R"(<Options id="X1"/>)", "lacks the required attribute \"type\""},
      {"no displayName",
       R"(<Options type="A" id="X1"><OptionSets/><PageBlocks><PageBlock refid="P1" answerable="false" pageIndex="1"/></PageBlocks></Options>)",
       "\"displayName\""},
      {"answerable not a boolean",
       R"(<Options type="A" id="X1"><OptionSets/><PageBlocks><PageBlock refid="P1" answerable="yes" pageIndex="1" displayName="Q"/></PageBlocks></Options>)",
       "is not a boolean: \"yes\""},
      {"free text without size",
       R"(<Options type="A" id="X1"><OptionSets><OptionSet type="freetext" id="P1"/></OptionSets><PageBlocks><PageBlock refid="P1" answerable="true" pageIndex="1" displayName="Q"/></PageBlocks></Options>)",
       "\"size\""},
      {"free text with an empty size",
       R"(<Options type="A" id="X1"><OptionSets><OptionSet type="freetext" id="P1" size=""/></OptionSets><PageBlocks><PageBlock refid="P1" answerable="true" pageIndex="1" displayName="Q"/></PageBlocks></Options>)",
       "attribute \"size\" is not an integer: \"\""},
      {"medley that does not parse", "<Options", "X1.xml does not parse"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh Factory, because the overrides are constructor arguments. The case's
    // options document becomes X1.xml and kPassThrough replaces the options stylesheet, so the
    // text reaches the factory unchanged; messages are matched by substring.
    Factory f({{"xslt/options.xslt", kPassThrough}, {"X1.xml", c.medley}});
    try {
      f.Build(R"(<Medley id="X1"/>)");
      ADD_FAILURE() << "built";
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
    }
  }
}

TEST(MedleyContent, DeclaredEntitiesAreSubstitutedWithinLimits) {
  std::ifstream in(test::SourceDir() + "/content/pool/M1001.xml", std::ios::binary);
  const std::string sample((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  // The declaration must be the file's exact start, because the DOCTYPE is spliced in right after
  // it.
  ASSERT_EQ(sample.rfind(head, 0), 0u);
  // Adds an internal DTD subset and replaces the first occurrence of from; if from were absent,
  // find would give npos and replace would throw std::out_of_range.
  auto declaring = [&](const std::string& declarations, const std::string& from, const std::string& to) {
    std::string medley = head + "<!DOCTYPE Medley [" + declarations + "]>\n" + sample.substr(head.size());
    medley.replace(medley.find(from), from.size(), to);
    return medley;
  };
  {
    Factory f({{"M1001.xml", declaring("<!ENTITY nbsp \"&#160;\">", "a low fever", "a&nbsp;low fever")}});
    auto item = f.Build(R"(<Medley id="M1001"/>)");
    ASSERT_NE(item, nullptr);
    // The entity stands for character 160, which appears in the item XML as its UTF-8 bytes C2 A0,
    // so declared entities are substituted.
    EXPECT_NE(item->itemXml().find("a\xC2\xA0low fever"), std::string::npos) << item->itemXml();
  }
  // 10000 references to a 20000-character entity would expand to 200,000,000 characters, the 200
  // MB named below.
  std::string refs;
  for (int i = 0; i < 10000; ++i) refs += "&e;";
  Factory f({{"M1001.xml", declaring("<!ENTITY e \"" + std::string(20000, 'x') + "\">", "a low fever", refs)}});
  // The refusal's message shows the parser's expansion limit fired; a run that expanded the whole
  // 200 MB instead would fail on it (and a hang meets the test's own time-out).
  try {
    f.Build(R"(<Medley id="M1001"/>)");
    ADD_FAILURE() << "built";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("M1001.xml does not parse: its entity references expand too far"),
              std::string::npos)
        << e.what();
  }
}

TEST(MedleyContent, OptionSetsOfOtherTypesAreSkipped) {
  // P1 has a Table set and a set with no type, and both are skipped, so P1 gets no answer. P2's
  // empty minAnswers reads as 0, unlike the refused empty size, and answerable="1" is taken as
  // true where "yes" was refused.
  Factory f({{"xslt/options.xslt", kPassThrough},
             {"X1.xml", R"(<Options type="A" id="X1"><OptionSets><OptionSet type="Table" id="P1"/><OptionSet id="P1"/>)"
                        R"(<OptionSet type="list" id="P2" minAnswers="" maxAnswers="2"/></OptionSets><PageBlocks>)"
                        R"(<PageBlock refid="P1" answerable="false" pageIndex="1" displayName="A &amp; &lt;B&gt; &quot;c&quot;"/>)"
                        R"(<PageBlock refid="P2" answerable="1" pageIndex="2" displayName="Q"/></PageBlocks></Options>)"}});
  auto item = f.Build(R"(<Medley id="X1"/>)");
  EXPECT_EQ(item->pageBlocks().Items(0).answer(), nullptr);
  // The display name comes back escaped again, as it is written in the attribute, not as the
  // parsed characters.
  EXPECT_EQ(item->pageBlocks().Items(0).displayName(), "A &amp; &lt;B&gt; &quot;c&quot;");
  const TMCQAnswer& a = Mcq(*item, 1);
  EXPECT_EQ(a.minResponses(), 0);
  EXPECT_EQ(a.maxResponses(), 2);
  EXPECT_TRUE(a.options().empty());  // no key: the options come with the answers
  EXPECT_EQ(a.key(), "");

  ItemBuildContext qc;
  // With runMode 2 the display name becomes the medley id and the refid joined by an underscore.
  qc.runMode = 2;
  item = f.Build(R"(<Medley id="X1"/>)", qc);
  EXPECT_EQ(item->pageBlocks().Items(1).displayName(), "X1_P2");
}

TEST(MedleyContent, MedleyNames) {
  // The .xml suffix is added unless the name already ends in lower-case .xml, so .XML gets a
  // second suffix.
  EXPECT_EQ(MedleyContentName("q1"), "q1.xml");
  EXPECT_EQ(MedleyContentName("q1.xml"), "q1.xml");
  EXPECT_EQ(MedleyContentName("q1.XML"), "q1.XML.xml");
  Factory f;
  try {
    f.Build(R"(<Medley id="NOSUCH"/>)");
    FAIL();
  } catch (const ExamError& e) {
    EXPECT_EQ(std::string(e.what()), "Medley NOSUCH: NOSUCH.xml cannot be read from the content pool");
  }
  // An element the factory does not know yields nullptr, not an exception.
  EXPECT_EQ(f.Build(R"(<Unknown id="M1001"/>)"), nullptr);
}

TEST(MedleyContent, CaseItems) {
  Factory f;
  ItemBuildContext ctx;
  ctx.caseSequence = 4;
  ctx.logDirectory = "/var/log/zul";
  XmlDoc doc = ParseXml(R"(<QVSItem id="Q7" caseID="7" poetAlias="A1" caseTime="30" warningTime="5"/>)");
  // CreateItem is called directly so that the context can be read back afterwards: caseSequence 4
  // becomes the item's case number and then advances to 5.
  auto item = f.factory->CreateItem(xmlDocGetRootElement(doc.get()), ctx);
  auto* q = dynamic_cast<TQVSItem*>(item.get());
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(ctx.caseSequence, 5);
  EXPECT_EQ(q->caseNumber(), 4u);
  // warningTime is in minutes: 5 times 60000 gives 300000 milliseconds.
  EXPECT_EQ(q->appWarningTime(), 300000);
  EXPECT_EQ(q->medleyId(), "Q7");
  // The result file is the log directory, then QVS and the caseID, then .xml.
  EXPECT_EQ(q->resultFile(), "/var/log/zul/QVS7.xml");
  // Each argument is a flag letter followed at once by its value and a space, and that space
  // follows the last argument too.
  EXPECT_EQ(q->LaunchArguments(), "-c7 -d/var/log/zul/QVS7.xml -t30 -w5 -pA1 ");
  ASSERT_EQ(q->PageCount(), 1);
  EXPECT_EQ(q->pageBlocks().Items(0).displayName(), "QVS");
  EXPECT_EQ(q->pageBlocks().Items(0).pageIndex(), 1);
  EXPECT_FALSE(q->pageBlocks().Items(0).answerable());
  EXPECT_TRUE(q->unscored());

  struct Case { const char* element; int warning; const char* error; };
  // Empty caseTime and warningTime are accepted, with a warning of 0. 40000 minutes are
  // 2,400,000,000 ms, beyond INT32_MAX of 2,147,483,647, so the value is clamped, and -40000 goes
  // to INT32_MIN. A non-numeric warningTime, a missing poetAlias or a missing caseID raises
  // XmlError naming the attribute, while an empty poetAlias is fine.
  const Case cases[] = {
      {R"(<QVSItem id="Q" caseID="1" poetAlias="" caseTime="" warningTime=""/>)", 0, nullptr},
      // Minutes whose milliseconds do not fit are cut to what the field holds.
      {R"(<QVSItem id="Q" caseID="1" poetAlias="" caseTime="" warningTime="40000"/>)", INT32_MAX, nullptr},
      {R"(<QVSItem id="Q" caseID="1" poetAlias="" caseTime="" warningTime="-40000"/>)", INT32_MIN, nullptr},
      {R"(<QVSItem id="Q" caseID="1" poetAlias="" caseTime="10" warningTime="x"/>)", 0, "\"warningTime\""},
      {R"(<QVSItem id="Q" caseID="1" caseTime="10" warningTime="1"/>)", 0, "\"poetAlias\""},
      {R"(<QVSItem id="Q" poetAlias="" caseTime="10" warningTime="1"/>)", 0, "\"caseID\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.element);
    try {
      auto built = f.Build(c.element);
      EXPECT_EQ(c.error, nullptr);
      EXPECT_EQ(built->appWarningTime(), c.warning);
    } catch (const XmlError& e) {
      ASSERT_NE(c.error, nullptr) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
    }
  }
}

TEST(MedleyContent, BlockRestartRecountsTheCaseNumber) {
  XmlDoc def = ParseXml(R"(<ExamMap><Days>
      <Day><Blocks><Block><Contents><QVSItem id="A" caseID="1" poetAlias="" caseTime="" warningTime=""/></Contents></Block></Blocks></Day>
      <Day><Blocks>
        <Block><Contents><QVSItem id="B" caseID="2" poetAlias="" caseTime="" warningTime=""/><Medley id="M1001"/></Contents></Block>
        <Block><Contents><QVSItem id="C" caseID="3" poetAlias="" caseTime="" warningTime=""/>
                         <QVSItem id="D" caseID="4" poetAlias="" caseTime="" warningTime=""/></Contents></Block>
      </Blocks></Day></Days></ExamMap>)");
  const xmlNode* days = FindChild(xmlDocGetRootElement(def.get()), "Days");
  // ElementChildren(days)[1] is the second Day; FirstElementChild of that is its Blocks element,
  // whose second child is the block holding C and D.
  const xmlNode* day2 = ElementChildren(days)[1];
  const xmlNode* block2 = ElementChildren(FirstElementChild(day2))[1];
  Factory f;
  ItemBuildContext ctx;
  // With blockRestart set, the factory numbers the block's cases from the definition under
  // daysNode and restartDay, not from caseSequence alone. C and D get 2 and 3, not 1 and 2, and
  // caseSequence ends at 4, one past the last number.
  ctx.blockRestart = true;
  ctx.restartDay = 1;
  ctx.daysNode = days;
  ctx.caseSequence = 1;
  BuiltItems built = f.factory->BuildItems(block2, ctx);
  ASSERT_EQ(built.items.size(), 2u);
  EXPECT_EQ(dynamic_cast<TQVSItem&>(*built.items[0]).caseNumber(), 2u);
  EXPECT_EQ(dynamic_cast<TQVSItem&>(*built.items[1]).caseNumber(), 3u);
  EXPECT_EQ(ctx.caseSequence, 4);
  // Only the day's three QVSItem elements count, B, C and D; the Medley is not a case tag.
  EXPECT_EQ(CountCaseTags(day2), 3);
}

TEST(MedleyContent, BlockItemsAreBuiltWholeOrNotAtAll) {
  Factory f;
  // minAnswered is empty when the Block has no such attribute.
  struct Case { const char* block; size_t items; std::optional<int> minAnswered; const char* error; };
  // A comment between items is passed over and the Display is built as a second item. A missing
  // medley makes the whole call throw, so no items are handed back. An empty minAnswered is
  // refused, and a Block without Contents reports that it holds no list.
  const Case cases[] = {
      {R"(<Block minAnswered="1"><Contents><Medley id="M1001"/><Unknown/><Medley id="M1002"/></Contents></Block>)", 1, 1, nullptr},
      {R"(<Block><Contents><Medley id="M1001"/><!-- note --><Display id="D2001"/></Contents></Block>)", 2, std::nullopt, nullptr},
      {R"(<Block><Contents><Medley id="M1001"/><Medley id="MISSING"/></Contents></Block>)", 0, std::nullopt, "MISSING"},
      {R"(<Block minAnswered=""><Contents><Medley id="M1001"/></Contents></Block>)", 0, std::nullopt, "\"minAnswered\""},
      {R"(<Block/>)", 0, std::nullopt, "holds no list of items"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.block);
    XmlDoc doc = ParseXml(c.block);
    ItemBuildContext ctx;
    try {
      BuiltItems built = f.factory->BuildItems(xmlDocGetRootElement(doc.get()), ctx);
      // Reaching this line means the block was built, so the case must expect no error.
      ASSERT_EQ(c.error, nullptr);
      EXPECT_EQ(built.items.size(), c.items);
      EXPECT_EQ(built.minAnswered, c.minAnswered);
    } catch (const std::exception& e) {
      ASSERT_NE(c.error, nullptr) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace zul
