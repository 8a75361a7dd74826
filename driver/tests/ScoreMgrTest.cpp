// The scoring manager: a block's right and wrong answers, the rules file and its errors, the cut
// score and pass/fail condition, and the score report with its record.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "ContentMgr.h"
#include "DecimalComma.h"
#include "ExamFixture.h"
#include "ScoreMgr.h"
#include "XmlDom.h"

namespace zul::test {
namespace {

// Pages and items as the factory builds them.
enum class Kind { kChoice, kFreeText, kNoAnswer, kPlain };
// One page to build. Only kChoice uses key and maxResponses.
struct Page {
  Kind kind;
  std::string refid;
  std::string key;
  int maxResponses = 1;
};
// With a two-letter key such as "AC", a maxResponses of 2 needs both letters chosen, while with 1
// choosing either letter is right.
Page Choice(std::string refid, std::string key, int maxResponses = 1) {
  return {Kind::kChoice, std::move(refid), std::move(key), maxResponses};
}

// Choice pages come from QuestionPage and the rest are built by hand. kPlain is not answerable,
// kNoAnswer is answerable but has no answer object, and kFreeText gets a TFreeTextAnswer whose id
// is the refid.
std::unique_ptr<TPageBlock> MakePage(const Page& p) {
  if (p.kind == Kind::kChoice) return QuestionPage(p.refid, 1, p.key, p.maxResponses);
  auto page = std::make_unique<TPageBlock>();
  page->SetRefid(p.refid);
  page->SetAnswerable(p.kind != Kind::kPlain);
  if (p.kind == Kind::kFreeText) {
    auto a = std::make_unique<TFreeTextAnswer>();
    a->SetId(p.refid);
    page->SetAnswer(std::move(a));
  }
  return page;
}

// Uses the id for both of Question's id arguments and marks the item scored, so a row opts out
// with SetUnscored(true).
std::unique_ptr<TBasicItem> MakeMcqItem(const std::string& id, const std::vector<Page>& pages) {
  std::vector<std::unique_ptr<TPageBlock>> list;
  for (const Page& p : pages) list.push_back(MakePage(p));
  auto item = Question(id, id, std::move(list));
  item->SetUnscored(false);
  return item;
}

// Rules text for a reader that serves only "ScoreRules.xml".
TScoringManager::TextReader Serve(std::string rules) {
  // Any other name reads as empty text, and so do the rules themselves when given empty; LoadRules
  // reports empty text as missing.
  return [rules](const std::string& name) { return name == kScoreRulesName ? rules : std::string(); };
}

// e1 has both values, and the TDFCutScore 10 is the one kept, matched to exam id E1 with letter
// case ignored. OTHER matches no exam here, and the one listed question is p2 of Q1.
const char* kRules = R"(<?xml version="1.0"?>
<Rules>
  <TDFCutScores>
    <Cut name="OTHER" TDFCutScore="3"/>
    <Cut name="e1" TDFCutScore="10" cutScore="99"/>
  </TDFCutScores>
  <NonScorableItems> <Q medley="Q1" stem="p2"/> </NonScorableItems>
</Rules>)";

class ScoreMgrTest : public ExamFixture {
 protected:
  // Scoring is on for every test unless one reconfigures it.
  ScoreMgrTest() { exam_->ReconfigureForTest([&](TExamSettings& s) { s.scoring = true; }); }

  // Loads rules text; the fixture's exam id is "E1" and its definition knows item "Q1".
  ScoreRulesStatus Load(const std::string& rules) {
    // A new manager per load, so no rules from an earlier load carry over. {"Q1"} is the list of
    // item ids that the rules' medleys are checked against.
    scoring_ = std::make_unique<TScoringManager>(Serve(rules));
    return scoring_->LoadRules(*exam_, {"Q1"});
  }

  // A day whose blocks carry the given counts; scored unless the count is negative.
  void AddCountedDay(const std::vector<std::pair<int, int>>& counts, bool ended) {
    auto day = std::make_unique<TExamDay>();
    // The fixture's exam already holds day 1, so the first added day is numbered 2, as the reports
    // show.
    day->SetNumber(std::to_string(exam_->Days().Count() + 1));
    for (const auto& [right, wrong] : counts) {
      auto b = std::make_unique<TExamBlock>();
      // A negative right count marks the block unscored and stores 0 right.
      b->SetScored(right >= 0);
      b->SetNumRight(right < 0 ? 0 : right);
      b->SetNumWrong(wrong);
      day->AddBlock(std::move(b));
    }
    day->SetEnded(ended);
    exam_->AddDay(std::move(day));
  }

  // Until a test calls Load, the manager reads empty rules.
  std::unique_ptr<TScoringManager> scoring_ = std::make_unique<TScoringManager>(Serve(""));
};

// ---- a block's right and wrong answers ----------------------------------------------------------

struct BlockCase {
  const char* name;
  Page page;
  std::vector<std::string> selected;  // options chosen; a free text's text when one entry
  bool unscored;
  int right, wrong;  // what the page adds
};

TEST_F(ScoreMgrTest, EachQuestionCountsRightWrongOrNotAtAll) {
  const Page freeText{Kind::kFreeText, "f1", ""};
  const Page noAnswer{Kind::kNoAnswer, "u1", ""};
  const BlockCase cases[] = {
      {"right", Choice("r1", "B"), {"B"}, false, 1, 0},
      {"wrong", Choice("r1", "B"), {"A"}, false, 0, 1},
      {"unanswered", Choice("r1", "B"), {}, false, 0, 1},
      {"multi, both keyed chosen", Choice("r1", "AC", 2), {"A", "C"}, false, 1, 0},
      {"multi, one of two", Choice("r1", "AC", 2), {"A"}, false, 0, 1},
      {"multi, one too many", Choice("r1", "AC", 2), {"A", "B", "C"}, false, 0, 1},
      {"one of a two-letter key", Choice("r1", "AC", 1), {"C"}, false, 1, 0},
      // Where no response is allowed, choosing nothing is the right answer; anything chosen is wrong.
      {"nothing to choose, nothing chosen", Choice("r1", "", 0), {}, false, 1, 0},
      {"nothing to choose, one chosen", Choice("r1", "B", 0), {"B"}, false, 0, 1},
      // A free text has no key: answered or not, it counts as wrong.
      {"free text answered", freeText, {"an answer"}, false, 0, 1},
      {"free text empty", freeText, {}, false, 0, 1},
      {"answerable without an answer", noAnswer, {}, false, 0, 1},
      {"page without a question", Page{Kind::kPlain, "x1", ""}, {}, false, 0, 0},
      {"item not scored, right", Choice("r1", "B"), {"B"}, true, 0, 0},
      {"item not scored, wrong", Choice("r1", "B"), {"A"}, true, 0, 0},
      // Listed as not scorable (Q1 + p2, letter case ignored).
      {"listed, right", Choice("P2", "B"), {"B"}, false, 0, 0},
      {"listed, wrong", Choice("p2", "B"), {"A"}, false, 0, 0},
  };
  // Loaded first, so the listed rows see p2 of Q1 as not scorable.
  ASSERT_EQ(Load(kRules).kind, ScoreRulesStatus::kLoaded);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TExamBlock block;
    // The question under test beside one right answer, so that every count shows.
    auto item = MakeMcqItem("q1", {c.page});
    item->SetUnscored(c.unscored);
    // The item has a single page, and its answer object decides which of the two filling steps
    // below applies.
    TPageBlock& page = item->pageBlocks().Items(0);
    if (auto* mcq = dynamic_cast<TMCQAnswer*>(page.answer()))
      for (const auto& s : c.selected) mcq->Select(s);
    if (auto* text = dynamic_cast<TFreeTextAnswer*>(page.answer()); text && !c.selected.empty())
      text->SetText(c.selected[0]);
    // Q2 is not listed and its one page is answered right, so every block counts at least 1 right.
    auto other = MakeMcqItem("Q2", {Choice("r9", "A")});
    dynamic_cast<TMCQAnswer*>(other->pageBlocks().Items(0).answer())->Select("A");
    block.AddItem(std::move(item));
    block.AddItem(std::move(other));
    // Marked built with items present, so ScoreBlock scores the items as they stand.
    block.SetItemsBuilt(true);
    bool loaded = false;
    const double pct = scoring_->ScoreBlock(*exam_, block, [&](TExamBlock&) { loaded = true; });
    EXPECT_FALSE(loaded) << "a block with items is not built again";
    EXPECT_EQ(block.numRight(), 1 + c.right);
    EXPECT_EQ(block.numWrong(), c.wrong);
    // The other item's right answer keeps the denominator at least 1. The "wrong" row, for
    // example, counts 1 right and 1 wrong, which is 50.
    EXPECT_DOUBLE_EQ(pct, 100.0 * (1 + c.right) / (1 + c.right + c.wrong));
  }
}

TEST_F(ScoreMgrTest, TheListedQuestionIsTheItemIdWithTheRefid) {
  Load(kRules);
  // "Q1" + "p2" is listed; "Q1p" + "2" makes the same text and is listed too (no separator).
  EXPECT_TRUE(scoring_->IsNonScorable("Q1", "p2"));
  EXPECT_TRUE(scoring_->IsNonScorable("q1", "P2"));
  EXPECT_TRUE(scoring_->IsNonScorable("Q1p", "2"));
  EXPECT_FALSE(scoring_->IsNonScorable("Q1", "p1"));
  EXPECT_FALSE(scoring_->IsNonScorable("Q2", "p2"));
}

TEST_F(ScoreMgrTest, ABlockWithoutItemsIsBuiltAndTwoOfThreeIsWrittenInFull) {
  // An ended block: its items were freed; scoring builds them again from the definition.
  TExamBlock block;
  // Marked built but holding no items, so ScoreBlock clears the flag and calls the loader to build
  // afresh.
  block.SetItemsBuilt(true);
  int builds = 0;
  auto load = [&](TExamBlock& b) {
    ++builds;
    EXPECT_FALSE(b.itemsBuilt()) << "the loader is asked to build afresh";
    // One answered right, two not answered.
    auto item = MakeMcqItem("Q9", {Choice("a", "A"), Choice("b", "A"), Choice("c", "A")});
    dynamic_cast<TMCQAnswer*>(item->pageBlocks().Items(0).answer())->Select("A");
    b.AddItem(std::move(item));
    b.SetItemsBuilt(true);
  };
  // One right of three gives 100/3, which PercentText writes to 15 significant digits.
  EXPECT_DOUBLE_EQ(scoring_->ScoreBlock(*exam_, block, load), 100.0 / 3);
  EXPECT_EQ(builds, 1);
  EXPECT_EQ(block.numRight(), 1);
  EXPECT_EQ(block.numWrong(), 2);
  EXPECT_EQ(PercentText(100.0 / 3), "33.3333333333333");

  TExamBlock empty;
  // An empty block whose loader adds nothing counts 0 of 0 and scores 0 instead of dividing by
  // zero.
  EXPECT_EQ(scoring_->ScoreBlock(*exam_, empty, [](TExamBlock&) {}), 0.0) << "nothing counted gives 0";
}

TEST(PercentText, FifteenSignificantDigitsWithoutTrailingZeros) {
  const std::pair<double, const char*> cases[] = {
      {50.0, "50"}, {100.0, "100"}, {0.0, "0"}, {2.0 / 3 * 100, "66.6666666666667"},
      {11.0 / 15 * 100, "73.3333333333333"}, {87.5, "87.5"}, {1.0 / 8 * 100, "12.5"},
  };
  // Values are rounded to 15 significant digits with trailing zeros dropped: 200/3 becomes
  // 66.6666666666667, and 87.5 stays 87.5.
  for (const auto& [v, text] : cases) EXPECT_EQ(PercentText(v), text) << v;
}

// A locale with a decimal comma (the driver takes its locale from the environment when GTK
// starts) changes no percentage: the values, the report and its record keep the point.
TEST_F(ScoreMgrTest, PercentagesKeepTheirPointUnderADecimalCommaLocale) {
  ZUL_NEEDS_LOCALEDEF();
  Load(kRules);
  // 8 of 10 and 2 of 3 make 10 of 13, the report's 76.9230769230769. The raw score 10 meets the
  // rules' cut score 10, so the condition is pass.
  AddCountedDay({{8, 2}, {2, 1}}, true);
  const std::pair<double, const char*> values[] = {
      {2.0 / 3 * 100, "66.6666666666667"}, {87.5, "87.5"}, {0.125, "0.125"}, {50.0, "50"}, {1e-5, "1e-05"},
  };
  std::string expected;
  for (const auto& [v, text] : values) expected += std::string(text) + "\n";
  const std::string report =
      "<ScoreReport percentCorrect=\"76.9230769230769\">"
      "<Block dayNumber=\"2\"  blockNumber=\"1\" numRight=\"8\" total=\"10\" percentCorrect=\"80\"/>"
      "<Block dayNumber=\"2\"  blockNumber=\"2\" numRight=\"2\" total=\"3\" percentCorrect=\"66.6666666666667\"/>"
      "<TDFCutScore rawScore=\"10\" TDFCutScore=\"10\"/><PassFail cond=\"pass\"/>"
      "<NonScorableItems> <Q medley=\"Q1\" stem=\"p2\"/> </NonScorableItems></ScoreReport>";
  // The percentages and the report are both produced inside the comma locale, and the report's
  // record is written to the log during the same call.
  const std::string written = InDecimalCommaLocale([&] {
    std::string out;
    for (const auto& value : values) out += PercentText(value.first) + "\n";
    return out + scoring_->ScoreReport(*exam_, {});
  });
  EXPECT_EQ(written, expected + report);
  EXPECT_NE(ReadFile(LogPath()).find(report), std::string::npos) << "the record the child wrote";
}

// ---- the rules file ---------------------------------------------------------------------------------

TEST_F(ScoreMgrTest, RulesFileErrorsAreToldClearlyAndLeaveNoRules) {
  struct Case {
    const char* name;
    std::string text;
    ScoreRulesStatus::Kind kind;
    std::vector<std::string> messages;
  };
  // The tail that each message about an absent or unusable cut score ends with.
  const std::string unknown = "the pass/fail condition will be \"unknown\"";
  // Missing and unparsable files fail to load, while a file that loads can still carry one
  // warning. In the unknown-medley row only M9 is named, since q1 matches the known Q1 with letter
  // case ignored.
  const Case cases[] = {
      {"missing", "", ScoreRulesStatus::kMissing,
       {"ScoreRules.xml is missing or empty: scoring runs without cut scores and " + unknown}},
      {"malformed", "<Rules><TDFCutScores><Cut name=\"E1\" TDFCutScore=\"1\"></Rules>",
       ScoreRulesStatus::kMalformed, {"does not parse"}},
      {"not XML", "cut score 10", ScoreRulesStatus::kMalformed, {"ScoreRules.xml", "does not parse"}},
      {"no cut score for this exam",
       "<R><CutScores><C name=\"E2\" cutScore=\"4\"/></CutScores></R>", ScoreRulesStatus::kLoaded,
       {"ScoreRules.xml has no cut score for the exam id \"E1\": " + unknown}},
      {"cut score not a number", "<R><CutScores><C name=\"E1\" cutScore=\"ten\"/></CutScores></R>",
       ScoreRulesStatus::kLoaded,
       {"ScoreRules.xml: the cut score \"ten\" of the exam id \"E1\" is not a whole number: " + unknown}},
      {"unknown medley",
       "<R><CutScores><C name=\"E1\" cutScore=\"4\"/></CutScores>"
       "<NonScorableItems><Q medley=\"M9\" stem=\"P1\"/><Q medley=\"q1\" stem=\"P1\"/></NonScorableItems></R>",
       ScoreRulesStatus::kLoaded,
       {"ScoreRules.xml lists the question \"P1\" of \"M9\" as not scored, but the exam has no item \"M9\""}},
      {"all known", kRules, ScoreRulesStatus::kLoaded, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScoreRulesStatus s = Load(c.text);
    EXPECT_EQ(s.kind, c.kind);
    if (c.messages.empty()) {
      // The streamed at(0) is evaluated only when the expectation fails, which means at least one
      // message exists.
      EXPECT_TRUE(s.messages.empty()) << s.messages.at(0);
    }
    for (const auto& part : c.messages) {
      // Every row with messages expects exactly one, and that one must contain each listed part.
      ASSERT_EQ(s.messages.size(), 1u);
      EXPECT_NE(s.messages[0].find(part), std::string::npos) << s.messages[0];
    }
    // A file that did not load leaves no cut score and an unknown pass/fail.
    if (c.kind != ScoreRulesStatus::kLoaded) {
      EXPECT_EQ(scoring_->CutScore("E1"), "");
      EXPECT_EQ(scoring_->PassFail(100, "E1"), "<PassFail cond=\"unknown\"/>");
    }
  }
}

TEST_F(ScoreMgrTest, AnElementWithoutItsAttributeStopsTheLoad) {
  const std::pair<const char*, const char*> cases[] = {
      {"<R><TDFCutScores>\n<C TDFCutScore=\"1\"/></TDFCutScores></R>",
       "ScoreRules.xml: <C> (line 2) has no name attribute"},
      {"<R><TDFCutScores><C name=\"E1\"/></TDFCutScores></R>", "ScoreRules.xml: <C> (line 1) has no cutScore attribute"},
      {"<R><NonScorableItems><Q stem=\"P1\"/></NonScorableItems></R>",
       "ScoreRules.xml: <Q> (line 1) has no medley attribute"},
      {"<R><NonScorableItems><Q medley=\"Q1\"/></NonScorableItems></R>",
       "ScoreRules.xml: <Q> (line 1) has no stem attribute"},
  };
  std::string file = kRules;
  // The reader returns the current value of file, so each LoadRules below sees the text assigned
  // just before it.
  TScoringManager s([&file](const std::string&) { return file; });
  // A good load first, so the checks after each failure can show its rules still standing.
  s.LoadRules(*exam_, {"Q1"});
  for (const auto& [text, message] : cases) {
    file = text;
    try {
      s.LoadRules(*exam_, {"Q1"});
      ADD_FAILURE() << text;
    } catch (const ScoreRulesError& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
    // Nothing of the failing file is taken: the rules read before stand whole.
    EXPECT_EQ(s.CutScore("E1"), "10") << text;
    EXPECT_TRUE(s.IsNonScorable("Q1", "p2")) << text;
  }
  // A pool item that cannot be read says which item it was.
  TScoringManager unreadable([](const std::string&) -> std::string { throw ContentError("authentication failed"); });
  try {
    unreadable.LoadRules(*exam_, {});
    ADD_FAILURE();
  } catch (const ContentError& e) {
    EXPECT_EQ(std::string(e.what()), "ScoreRules.xml cannot be read: authentication failed");
  }
}

TEST_F(ScoreMgrTest, WithScoringOffNothingIsRead) {
  exam_->ReconfigureForTest([&](TExamSettings& s) { s.scoring = false; });
  int reads = 0;
  TScoringManager s([&](const std::string&) {
    ++reads;
    return std::string(kRules);
  });
  // With scoring off, LoadRules returns kOff without calling the reader, and the report is empty.
  EXPECT_EQ(s.LoadRules(*exam_, {}).kind, ScoreRulesStatus::kOff);
  EXPECT_EQ(reads, 0);
  EXPECT_EQ(s.ScoreReport(*exam_, {}), "");
}

TEST_F(ScoreMgrTest, CutScoreNamesAndValues) {
  Load(R"(<R>
    <TDFCutScores><A name="X1" TDFCutScore="7" cutScore="8"/><A name="X2" TDFCutScore="" cutScore="8"/>
      <A name="X3" cutScore="9"/><A name="X3" cutScore="10"/></TDFCutScores>
    <CutScores><A name="Y" cutScore="1"/></CutScores></R>)");
  EXPECT_EQ(scoring_->CutScore("X1"), "7") << "TDFCutScore before cutScore";
  EXPECT_EQ(scoring_->CutScore("x1"), "7") << "letter case ignored";
  // X2's empty TDFCutScore is not replaced by its cutScore 8 either.
  EXPECT_EQ(scoring_->CutScore("X2"), "") << "an empty value is not stored";
  EXPECT_EQ(scoring_->CutScore("X3"), "9") << "the first of a name";
  EXPECT_EQ(scoring_->CutScore("Y"), "") << "CutScores only stands in for a missing TDFCutScores";
  Load("<R><CutScores><A name=\"Y\" cutScore=\"1\"/></CutScores></R>");
  EXPECT_EQ(scoring_->CutScore("Y"), "1");
}

TEST_F(ScoreMgrTest, PassFailAtTheCutScore) {
  struct Case {
    const char* cut;
    int64_t raw;
    const char* cond;
  };
  // A raw score at or above the cut passes: 10 against 10 passes, and -3 against -2 fails. The cut
  // must be a whole number in range. A leading plus is accepted, but a space, a fraction, an
  // exponent or a number too large gives unknown.
  const Case cases[] = {
      {"10", 10, "pass"},  {"10", 9, "fail"},     {"10", 11, "pass"},     {"0", 0, "pass"},
      {"-2", -3, "fail"},  {"+5", 5, "pass"},     {"abc", 100, "unknown"}, {"10.0", 10, "unknown"},
      {" 10", 10, "unknown"}, {"1e1", 10, "unknown"}, {"99999999999999999999", 5, "unknown"},
  };
  for (const auto& c : cases) {
    Load(std::string("<R><CutScores><A name=\"E1\" cutScore=\"") + c.cut + "\"/></CutScores></R>");
    EXPECT_EQ(scoring_->PassFail(c.raw, "E1"), std::string("<PassFail cond=\"") + c.cond + "\"/>")
        << c.cut << " vs " << c.raw;
  }
  Load("");
  EXPECT_EQ(scoring_->PassFail(0, "E1"), "<PassFail cond=\"unknown\"/>") << "no rules";
}

TEST(ScoreRules, TheSampleRulesFitTheSampleExam) {
  // Parses the rules file as shipped with ParseScoreRules, so no exam or manager is involved.
  std::ifstream in(std::string(std::getenv("ZUL_SOURCE_DIR")) + "/content/pool/ScoreRules.xml");
  std::stringstream s;
  s << in.rdbuf();
  ScoreRules rules = ParseScoreRules(s.str());
  ASSERT_EQ(rules.cutScores.size(), 1u);
  EXPECT_EQ(rules.cutScores[0].first, "SAMPLE-EXAM-2D");
  // The whole element as the file writes it, its layout included.
  EXPECT_EQ(rules.nonScorableXml,
            "<NonScorableItems>\n    <Question medley=\"M1006\" stem=\"P2\"/>\n  </NonScorableItems>");
}

// ---- the score report -------------------------------------------------------------------------------

TEST_F(ScoreMgrTest, ReportGoldenTextAndItsRecord) {
  Load(kRules);
  // Day 2: 8 of 10, an unscored block, 3 of 5; day 1 (the fixture's) has no scored block.
  AddCountedDay({{8, 2}, {-1, 0}, {3, 2}}, true);
  // Block numbers count the unscored block, so the last is 3. The total is 11 of 15, which is
  // 73.3333333333333, and the raw score 11 meets the cut 10, so pass. The NonScorableItems element
  // is copied from the rules text.
  const std::string golden =
      "<ScoreReport percentCorrect=\"73.3333333333333\">"
      "<Block dayNumber=\"2\"  blockNumber=\"1\" numRight=\"8\" total=\"10\" percentCorrect=\"80\"/>"
      "<Block dayNumber=\"2\"  blockNumber=\"3\" numRight=\"3\" total=\"5\" percentCorrect=\"60\"/>"
      "<TDFCutScore rawScore=\"11\" TDFCutScore=\"10\"/>"
      "<PassFail cond=\"pass\"/>"
      "<NonScorableItems> <Q medley=\"Q1\" stem=\"p2\"/> </NonScorableItems>"
      "</ScoreReport>";
  EXPECT_EQ(scoring_->ScoreReport(*exam_, {}), golden);
  ParsedLog log = Log();
  ASSERT_FALSE(log.records.empty());
  // The report is the newest record in the log.
  EXPECT_EQ(log.Name(log.records.size() - 1), "ScoreReport");
  EXPECT_NE(ReadFile(LogPath()).find(golden), std::string::npos) << "the record is the report";
}

TEST_F(ScoreMgrTest, AReportSpanningLinesIsOneLineInTheLog) {
  // The rules' layout goes into the report; the record keeps it as character references.
  Load("<R><CutScores><A name=\"E1\" cutScore=\"1\"/></CutScores>"
       "<NonScorableItems>\r\n  <Q medley=\"Q1\" stem=\"p2\"/>\n</NonScorableItems></R>");
  AddCountedDay({{1, 0}}, true);
  const std::string report = scoring_->ScoreReport(*exam_, {});
  // The rules' CR LF reads back as LF, since an XML parser normalises line ends.
  ASSERT_NE(report.find("<NonScorableItems>\n  <Q"), std::string::npos) << report;
  const std::string file = ReadFile(LogPath());
  const size_t start = file.rfind("<ScoreReport");
  ASSERT_NE(start, std::string::npos);
  // The first line end after the record's start is the file's final CR LF, so the whole record
  // sits on one line.
  EXPECT_EQ(file.find_first_of("\r\n", start), file.size() - 2) << file.substr(start);
  ParsedLog log = Log();
  ASSERT_FALSE(log.records.empty());
  EXPECT_EQ(log.Name(log.records.size() - 1), "ScoreReport");
  EXPECT_EQ(log.Text(log.records.size() - 1), "\n  \n") << "the layout reads back as the report holds it";
}

TEST_F(ScoreMgrTest, ReportWithoutRulesOrCountsAndBeforeTheLastDay) {
  // No rules: empty cut score, "unknown", no NonScorableItems.
  AddCountedDay({{0, 0}}, false);
  const size_t before = Log().records.size();
  // Before the last day has ended, the report is the empty element and no record is written.
  EXPECT_EQ(scoring_->ScoreReport(*exam_, {}), "<ScoreReport/>");
  EXPECT_EQ(Log().records.size(), before) << "nothing written before the last day has ended";

  // Items(1) is the day added above; the fixture's own day is Items(0).
  exam_->Days().Items(1).SetEnded(true);
  // The scored block has no counts: it is scored now, and, counting nothing, left out.
  int builds = 0;
  // The loader is called but adds nothing, so the block counts 0 of 0 and is left out, which gives
  // percentCorrect 0.
  EXPECT_EQ(scoring_->ScoreReport(*exam_, [&](TExamBlock&) { ++builds; }),
            "<ScoreReport percentCorrect=\"0\"><TDFCutScore rawScore=\"0\" TDFCutScore=\"\"/>"
            "<PassFail cond=\"unknown\"/></ScoreReport>");
  EXPECT_EQ(builds, 1);
}

TEST_F(ScoreMgrTest, ACutScoreTextIsEscapedInTheReport) {
  // The attribute holds <10" once parsed, so the report must escape it again to stay parseable.
  // Since it is not a whole number, the condition is unknown.
  Load("<R><CutScores><A name=\"E1\" cutScore=\"&lt;10&quot;\"/></CutScores></R>");
  AddCountedDay({{1, 0}}, true);
  XmlDoc report = ParseXml(scoring_->ScoreReport(*exam_, {}), "the report");
  const xmlNode* root = xmlDocGetRootElement(report.get());
  EXPECT_EQ(Attr(FindChild(root, "TDFCutScore"), "TDFCutScore"), "<10\"");
  EXPECT_EQ(Attr(FindChild(root, "PassFail"), "cond"), "unknown");
}

}  // namespace
}  // namespace zul::test
