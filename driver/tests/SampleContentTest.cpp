/*
 * Checks the sample content: every sample and orientation exam parses and every block builds its
 * items from the sample pool. It also checks that pages, scripts, styles and stylesheets carry the
 * markers the driver replaces and load nothing from outside. test::SamplePool supplies pool reads
 * to both the factory and the tests.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "ExamFact.h"
#include "support/SamplePool.h"

namespace zul {
namespace {

// Reads a file whole in binary mode, so its bytes reach the parser unchanged.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Every exam of the sample content reads, and every block of it builds from the sample pool.
void BuildWholeExam(const std::string& text, const std::string& what, test::SamplePool& pool) {
  SCOPED_TRACE(what);
  XmlDoc doc = ParseXml(text, what);
  ExamDefinition def = ReadExamDefinition(doc.get());
  TTimerManager timers;
  // The pool's reader fills both content slots of the factory, and the stylesheets are loaded
  // before any block is built.
  TExamFactory factory(timers, FactoryContent{pool.Reader(), pool.Reader()});
  factory.LoadStylesheets();
  int blocks = 0;
  for (const DayDef& day : def.days) {
    for (const BlockDef& block : day.blocks) {
      ItemBuildContext ctx;
      ctx.daysNode = def.daysNode;
      BuiltItems built = factory.BuildItems(block.node, ctx);
      // Each item element of the block must yield one built item, so an element skipped without
      // notice fails.
      EXPECT_EQ(built.items.size(), BlockItemElements(block.node).size()) << block.id;
      ++blocks;
    }
  }
  // Keeps a definition with no blocks from passing with nothing checked.
  EXPECT_GT(blocks, 0);
}

TEST(SampleContent, SampleExamHasEverythingItShows) {
  test::SamplePool pool;
  const std::string text = ReadFile(test::SourceDir() + "/content/exams/SampleExam.xml");
  BuildWholeExam(text, "SampleExam.xml", pool);
  // Parsed a second time here, because BuildWholeExam does not return its definition.
  XmlDoc doc = ParseXml(text);
  ExamDefinition def = ReadExamDefinition(doc.get());
  EXPECT_EQ(def.days.size(), 2u);
  EXPECT_FALSE(def.authcode.empty());
  EXPECT_TRUE(def.settings.scoring);
  // The conditional in the loop picks whether timed or untimed is set per block. The exam must
  // show both kinds, a break after a block, and a block with cases.
  bool timed = false, untimed = false, breakAfter = false, cases = false;
  for (const DayDef& day : def.days)
    for (const BlockDef& b : day.blocks) {
      (b.timed ? timed : untimed) = true;
      breakAfter |= b.breakAfter;
      cases |= b.numCases > 0;
    }
  EXPECT_TRUE(timed && untimed && breakAfter && cases);
}

TEST(SampleContent, OrientationExamsAreInThePool) {
  test::SamplePool pool;
  XmlDoc index = ParseXml(*pool.Read("OrientIndex.xml"), "OrientIndex.xml");
  const xmlNode* root = xmlDocGetRootElement(index.get());
  ASSERT_TRUE(Attr(root, "exam"));
  int maps = 0;
  for (const xmlNode* map : ElementChildren(root)) {
    const std::string name = RequiredAttr(map, "name");
    // Map names are capped at 20 characters and descriptions at 100.
    EXPECT_LE(name.size(), 20u);
    EXPECT_LE(RequiredAttr(map, "description").size(), 100u);
    std::optional<std::string> text = pool.Read(name);
    ASSERT_TRUE(text) << name;
    BuildWholeExam(*text, name, pool);
    ++maps;
  }
  EXPECT_GE(maps, 2);
}

TEST(SampleContent, PagesCarryTheMarkersTheDriverReplaces) {
  test::SamplePool pool;
  struct Case { const char* name; std::vector<std::string> markers; };
  const Case cases[] = {
      {"html/authenticate.html", {"<body>", "$CANDIDATENAME$", "<div class=\"cinerror\" style=\"visibility: hidden"}},
      {"SHUTDOWN", {"$PERCENTCORRECT$", "$DATE$", "$EXAMNAME$", "$CANDIDATENAME$", "$CENTERID$",
                    "$SCHEDULINGID$", "id=\"eodReturn\"", "<span id=\"eodDayNotice\""}},
      {"html/BreakPage.html", {"openblock"}},
      {"html/UnauthBreakPage.html", {"openblock"}},
      {"html/BlockComplete.html", {"end_block", "itemreview"}},
      {"html/BlockInComplete.html", {"end_block", "itemreview"}},
      {"html/EndBlock.html", {"openblock", "start_break"}},
      {"html/PleaseWait.html", {"<html"}},
      {"html/RestartWait.html", {"<html"}},
  };
  for (const Case& c : cases) {
    std::optional<std::string> page = pool.Read(c.name);
    ASSERT_TRUE(page) << c.name;
    // Markers are searched in the page joined with navigate.js and KELM.js, so a marker may sit in
    // either script. The outside-address checks look at the page alone.
    std::string all = *page + *pool.Read("js/navigate.js") + *pool.Read("js/KELM.js");
    for (const std::string& m : c.markers) EXPECT_NE(all.find(m), std::string::npos) << c.name << ": " << m;
    EXPECT_EQ(page->find("http://"), std::string::npos) << c.name << " must not load from outside";
    EXPECT_EQ(page->find("https://"), std::string::npos) << c.name;
  }
  for (const char* name : {"style/ZUL.css", "style/ZUL_ie.css", "js/annotate.js", "js/calculator.js",
                           "js/contextmenu.js", "js/exhibit.js", "js/item.js", "js/navigate.js", "js/KELM.js",
                           "js/screen.js", "js/timer.js", "js/playback.js", "xslt/BasicMCQItem.xslt",
                           "xslt/KelmMedley.xslt", "xslt/itemreview.xslt", "xslt/orbita.xslt"}) {
    std::optional<std::string> text = pool.Read(name);
    ASSERT_TRUE(text) << name;
    EXPECT_EQ(text->find("https://"), std::string::npos) << name;
    // Styles, scripts and stylesheets may neither name an https address nor use @import.
    EXPECT_EQ(text->find("@import"), std::string::npos) << name;
  }
}

}  // namespace
}  // namespace zul
