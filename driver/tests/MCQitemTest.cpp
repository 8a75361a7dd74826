/*
 * Checks multiple-choice items made by test::MakeMcqItem: which options an answer checks, when an
 * item is complete, how many questions count as answered, how bad requests are reported, and the
 * XML the item writes. Each test drives a fresh item through Answer with a list of fields whose
 * "id" entry names the page block. A single-choice question takes the field named like the block,
 * and a multiple-choice one takes fields named block_1, block_2 and so on. Errors reach an
 * ItemHost, locks come from LockPageBlock, and the documents come from StateXml, AnswersXml and
 * ReviewXml.
 */
#include <gtest/gtest.h>

#include "ExamError.h"
#include "MCQitem.h"
#include "ModelFixture.h"
#include "XmlText.h"

namespace zul {
namespace {

using test::Choice;
using test::Plain;

// Keeps every message passed to ReportError, in order, so a test can compare the whole list.
struct FakeHost : ItemHost {
  std::vector<std::string> errors;
  void ReportError(const std::string& message) override { errors.push_back(message); }
};

// The answer of the given page is cast to TMCQAnswer without a check, so callers pass only pages
// built with Choice; the options are returned as a copy for comparison.
std::vector<McqOption> OptionsOf(const TBasicItem& item, int page = 0) {
  return static_cast<const TMCQAnswer*>(item.pageBlocks().Items(page).answer())->options();
}

TEST(MCQitem, AnswerTakesTheFieldsOfItsQuestion) {
  struct Case {
    const char* name;
    test::Page page;
    std::vector<AnswerFields> requests;  // applied in order
    std::vector<McqOption> options;      // afterwards
    bool answered;
  };
  // The last two arguments are the least and most responses, as CompleteWithinTheResponseBounds
  // shows: single allows exactly one option, multi two or three.
  const test::Page single = Choice("P1", {"A", "B", "C"}, "B", 1, 1);
  const test::Page multi = Choice("P2", {"A", "B", "C"}, "AC", 2, 3);
  // For the single-choice question, a later request replaces the earlier choice and an empty value
  // unchecks every option. A label that matches no option is added at the end, already checked,
  // and answering a question with no options creates them. For the multiple-choice question only
  // fields named P2_ and a number count: AP2_1 and P22_1 are ignored, P2_9 is taken, and one pick
  // stays below the minimum of two.
  const Case cases[] = {
      {"single choice", single, {{{"id", "P1"}, {"P1", "B"}}},
       {{"A", false}, {"B", true}, {"C", false}}, true},
      {"second answer replaces the first", single,
       {{{"id", "P1"}, {"P1", "B"}}, {{"id", "P1"}, {"P1", "C"}}},
       {{"A", false}, {"B", false}, {"C", true}}, true},
      {"empty value clears", single, {{{"id", "P1"}, {"P1", "B"}}, {{"id", "P1"}, {"P1", ""}}},
       {{"A", false}, {"B", false}, {"C", false}}, false},
      {"unknown label is appended", single, {{{"id", "P1"}, {"P1", "Z"}}},
       {{"A", false}, {"B", false}, {"C", false}, {"Z", true}}, true},
      {"multiple choice", multi, {{{"id", "P2"}, {"P2_1", "A"}, {"P2_2", "C"}}},
       {{"A", true}, {"B", false}, {"C", true}}, true},
      {"below the minimum", multi, {{{"id", "P2"}, {"P2_1", "A"}}},
       {{"A", true}, {"B", false}, {"C", false}}, false},
      {"fields of other questions are not taken", multi,
       {{{"id", "P2"}, {"AP2_1", "B"}, {"P22_1", "B"}, {"P2_1", "A"}, {"P2_9", "C"}}},
       {{"A", true}, {"B", false}, {"C", true}}, true},
      {"empty values are ignored", multi, {{{"id", "P2"}, {"P2_1", "A"}, {"P2_2", ""}, {"P2_3", "C"}}},
       {{"A", true}, {"B", false}, {"C", true}}, true},
      {"labels holding true or = survive clearing", Choice("P1", {"true", "x=y", "C"}, "", 1, 1),
       {{{"id", "P1"}, {"P1", "x=y"}}, {{"id", "P1"}, {"P1", "true"}}},
       {{"true", true}, {"x=y", false}, {"C", false}}, true},
      {"options filled by answering", Choice("P1", {}, "", 1, 1), {{{"id", "P1"}, {"P1", "A"}}},
       {{"A", true}}, true},
  };
  // Each case gets its own item. With one question, the result of the last Answer, complete() and
  // AnsweredCount all follow the same outcome, so the single flag answered checks all three.
  for (const auto& c : cases) {
    auto item = test::MakeMcqItem("M1", {c.page});
    bool answered = false;
    for (const auto& r : c.requests) answered = item->Answer(r);
    EXPECT_EQ(OptionsOf(*item), c.options) << c.name;
    EXPECT_EQ(answered, c.answered) << c.name;
    EXPECT_EQ(item->complete(), c.answered) << c.name;
    EXPECT_EQ(item->AnsweredCount(), c.answered ? 1 : 0) << c.name;
  }
}

TEST(MCQitem, FreeTextCompletesWithText) {
  auto item = test::MakeMcqItem("M1", {Choice("P1")});
  test::Page f = Plain("F1");
  f.kind = test::Page::kFreeText;
  // The free-text page joins as the item's second page block, at index 1 below.
  item->pageBlocks().Add(test::MakePage(f, 2));
  item->Answer({{"id", "P1"}, {"P1", "B"}});
  EXPECT_FALSE(item->complete());  // F1 still open
  EXPECT_TRUE(item->Answer({{"id", "F1"}, {"F1", "abc"}}));
  EXPECT_TRUE(item->complete());
  // A request for F1 that carries no F1 field empties its text and makes the item incomplete
  // again.
  EXPECT_FALSE(item->Answer({{"id", "F1"}}));
  EXPECT_FALSE(item->complete());
  EXPECT_EQ(static_cast<TFreeTextAnswer*>(item->pageBlocks().Items(1).answer())->text(), "");
}

TEST(MCQitem, UnknownPageBlockIsReportedAndChangesNothing) {
  FakeHost host;
  auto item = test::MakeMcqItem("M1", {Choice("P1")});
  item->SetHost(&host);
  EXPECT_FALSE(item->Answer({{"id", "P9"}, {"P9", "A"}}));
  EXPECT_FALSE(item->Answer({{"P1", "A"}}));  // no "id" field
  // A request with no id field is reported with an empty name after the fixed text.
  EXPECT_EQ(host.errors, (std::vector<std::string>{"Medley M1 does not have subitem P9",
                                                   "Medley M1 does not have subitem "}));
  // Both refused requests leave the options as built, all unchecked.
  EXPECT_EQ(OptionsOf(*item), (std::vector<McqOption>{{"A"}, {"B"}, {"C"}}));
}

TEST(MCQitem, LockedPageBlockKeepsItsAnswerButCounts) {
  auto item = test::MakeMcqItem("M1", {Choice("P1"), Choice("P2")});
  item->LockPageBlock("P2");
  // Locking a name that no page block has raises nothing and adds nothing to the answered count.
  item->LockPageBlock("nope");
  // Answer refuses the locked block and leaves its options unchecked, yet the lock alone makes it
  // count as answered.
  EXPECT_FALSE(item->Answer({{"id", "P2"}, {"P2", "A"}}));
  EXPECT_EQ(OptionsOf(*item, 1), (std::vector<McqOption>{{"A"}, {"B"}, {"C"}}));
  EXPECT_EQ(item->AnsweredCount(), 1);
  item->Answer({{"id", "P1"}, {"P1", "A"}});
  EXPECT_EQ(item->AnsweredCount(), 2);
  EXPECT_FALSE(item->complete());  // a locked question is not complete
  EXPECT_FALSE(item->PageLocked());
  // Locking by name leaves PageLocked false; only a lock with an empty name makes it report true.
  item->LockPageBlock("");
  EXPECT_TRUE(item->PageLocked());

  // An item with no page blocks at all makes both calls throw std::out_of_range rather than
  // return.
  TBasicMCQItem empty;
  EXPECT_THROW(empty.LockPageBlock(""), std::out_of_range);
  EXPECT_THROW(empty.PageLocked(), std::out_of_range);
}

TEST(MCQitem, CountsAndCompleteness) {
  auto item = test::MakeMcqItem("M1", {Choice("P1"), Plain("P2"), Choice("P3")});
  // Only the two Choice pages count; the Plain page asks nothing.
  EXPECT_EQ(item->AnswerableCount(), 2);
  item->Answer({{"id", "P1"}, {"P1", "A"}});
  EXPECT_FALSE(item->complete());
  item->Answer({{"id", "P3"}, {"P3", "A"}});
  EXPECT_TRUE(item->complete());

  auto noQuestions = test::MakeMcqItem("M2", {Plain("P1")});
  // No Answer call is made here, so UpdateComplete is called; an item whose only page is plain
  // then counts as complete.
  noQuestions->UpdateComplete();
  EXPECT_TRUE(noQuestions->complete());
}

// A question is answered with at least its minimum and at most its maximum of options.
TEST(MCQitem, CompleteWithinTheResponseBounds) {
  struct Case { std::vector<std::string> picked; bool complete; };
  // With bounds of 2 to 3, no pick or one pick is too few, two or three complete the question, and
  // four is one too many.
  const Case cases[] = {{{}, false}, {{"A"}, false}, {{"A", "B"}, true}, {{"A", "B", "C"}, true},
                        {{"A", "B", "C", "D"}, false}};
  for (const Case& c : cases) {
    auto item = test::MakeMcqItem("M1", {Choice("P1", {"A", "B", "C", "D"}, "AB", 2, 3)});
    AnswerFields fields = {{"id", "P1"}};
    // The picks go into P1_1, P1_2 and so on, numbered from one.
    for (size_t i = 0; i < c.picked.size(); ++i) fields.push_back({"P1_" + std::to_string(i + 1), c.picked[i]});
    EXPECT_EQ(item->Answer(fields), c.complete) << c.picked.size() << " picked";
    EXPECT_EQ(item->complete(), c.complete) << c.picked.size() << " picked";
  }
}

// Locked questions count as answered; a locked page that asks nothing does not.
TEST(MCQitem, AnsweredCountTakesLockedQuestionsOnly) {
  auto item = test::MakeMcqItem("M1", {Choice("P1"), Plain("P2"), Choice("P3"), Choice("P4")});
  item->Answer({{"id", "P4"}, {"P4", "A"}});
  item->LockPageBlock("P1");
  item->LockPageBlock("P2");
  EXPECT_EQ(item->AnsweredCount(), 2) << "P1 locked and P4 answered; not P2, not P3";
}

TEST(MCQitem, QuestionWithoutAnswerRaisesAndChangesNothing) {
  test::Page bare = Plain("P2");
  bare.kind = test::Page::kAnswerableWithoutAnswer;
  auto item = test::MakeMcqItem("M1", {Choice("P1"), bare});
  // Answering that page and writing either document all throw ExamError, and the throw leaves
  // AnsweredCount at 0.
  EXPECT_THROW(item->Answer({{"id", "P2"}, {"P2", "A"}}), ExamError);
  EXPECT_THROW(item->StateXml(), ExamError);
  EXPECT_THROW(item->AnswersXml(), ExamError);
  EXPECT_EQ(item->AnsweredCount(), 0);
  item->Answer({{"id", "P1"}, {"P1", "A"}});  // the other question still works
  // The item stays incomplete while P2 is unanswered.
  EXPECT_FALSE(item->complete());
  EXPECT_EQ(item->AnsweredCount(), 1);
}

TEST(MCQitem, StateXml) {
  auto item = test::MakeMcqItem("M1", {Choice("P1", {"A", "B"}), Plain("P2")});
  item->Answer({{"id", "P1"}, {"P1", "B"}});
  item->SetAnnotation("P2", "note & <more>");
  item->ToggleMark("P2");
  item->LockPageBlock("P1");
  // The medleyId attribute reads M1-m for an item made with M1. Each page block line carries its
  // marked, locked and annotation flags. P1's answer is written inside its block, its empty
  // Annotation element is still written, and the annotation text is escaped. Every line ends in CR
  // LF.
  EXPECT_EQ(item->StateXml(),
            "<MCQItem medleyId=\"M1-m\">\r\n"
            "<PageBlocks>\r\n"
            "  <PageBlock seq=\"1\" answerable=\"true\" refid=\"P1\" marked=\"false\" locked=\"true\" answer=\"\" annotation=\"false\">\r\n"
            "    <Annotation></Annotation>\r\n"
            "<MCQAnswer id=\"P1\" min_response=\"1\" max_response=\"1\" count=\"1\">\r\n"
            "<MCQOption label=\"A\" checked=\"false\"/>\r\n"
            "<MCQOption label=\"B\" checked=\"true\"/>\r\n"
            "</MCQAnswer>\r\n"
            "  </PageBlock>\r\n"
            "  <PageBlock seq=\"2\" answerable=\"false\" refid=\"P2\" marked=\"true\" locked=\"false\" answer=\"\" annotation=\"true\">\r\n"
            "    <Annotation>note &amp; &lt;more&gt;</Annotation>\r\n"
            "  </PageBlock>\r\n"
            "</PageBlocks>\r\n"
            "</MCQItem>\r\n");
}

TEST(MCQitem, AnswersXml) {
  auto item = test::MakeMcqItem("M1", {Choice("P1", {"A"}), Plain("P2")});
  test::Page f = Plain("F1");
  f.kind = test::Page::kFreeText;
  item->pageBlocks().Add(test::MakePage(f, 3));
  item->Answer({{"id", "F1"}, {"F1", "my text"}});
  // Only answers appear: the plain P2 writes nothing, the unanswered P1 is listed with count 0,
  // and the free text becomes element content.
  EXPECT_EQ(item->AnswersXml(),
            "<MCQItemAnswers medleyId=\"M1-m\">\r\n"
            "<MCQAnswer id=\"P1\" min_response=\"1\" max_response=\"1\" count=\"0\">\r\n"
            "<MCQOption label=\"A\" checked=\"false\"/>\r\n"
            "</MCQAnswer>\r\n"
            "<FreeTextAnswer id=\"F1\">my text</FreeTextAnswer>\r\n"
            "</MCQItemAnswers>\r\n");
}

TEST(MCQitem, HostileAnswersKeepTheDocumentsWellFormed) {
  // Each hostile value goes into an option label, the free text and an annotation. inAttr is the
  // escaped form expected in the attribute and Back() the text a parser returns, so both documents
  // must escape the value and parse back to it.
  for (const auto& h : test::HostileValues()) {
    auto item = test::MakeMcqItem("M1", {Choice("P1", {}, "", 1, 1)});
    test::Page f = Plain("F1");
    f.kind = test::Page::kFreeText;
    item->pageBlocks().Add(test::MakePage(f, 2));
    item->Answer({{"id", "P1"}, {"P1", h.value}});
    item->Answer({{"id", "F1"}, {"F1", h.value}});
    item->SetAnnotation("P1", h.value);
    for (const std::string& xml : {item->AnswersXml(), item->StateXml()}) {
      EXPECT_NE(xml.find("<MCQOption label=\"" + h.inAttr + "\" checked=\"true\"/>"), std::string::npos) << xml;
      EXPECT_EQ(test::ParsedValue(xml, "MCQOption", "label"), h.Back());
      EXPECT_EQ(test::ParsedValue(xml, "FreeTextAnswer", ""), h.Back());
    }
    EXPECT_EQ(test::ParsedValue(item->StateXml(), "Annotation", ""), h.Back());
    // ReviewXml(1) is parsed inside an added <r> root element.
    EXPECT_EQ(test::ParsedValue("<r>" + item->ReviewXml(1) + "</r>", "Annotation", ""), h.Back());
  }
}

TEST(MCQitem, AnswerReplayedFromCommaTextGivesTheSameAnswer) {
  // The restart applies the answer fields it kept as comma text.
  const AnswerFields fields = {{"command", "answer_item"}, {"medley", "M1"}, {"id", "P2"},
                               {"P2_1", "a, \"b\""},        {"P2_2", "x=y z"}};
  // The values hold a comma, double quotes, a second = and a space, and the comma text must carry
  // all of them through unchanged.
  std::vector<std::string> entries;
  for (const auto& [n, v] : fields) entries.push_back(n + "=" + v);
  auto live = test::MakeMcqItem("M1", {Choice("P2", {}, "", 1, 2)});
  auto replayed = test::MakeMcqItem("M1", {Choice("P2", {}, "", 1, 2)});
  live->Answer(fields);
  replayed->Answer(FieldsFromCommaText(CommaText(entries)));
  // The Choice page has no labels, so both picks are added as checked options, in field order.
  EXPECT_EQ(OptionsOf(*replayed), (std::vector<McqOption>{{"a, \"b\"", true}, {"x=y z", true}}));
  EXPECT_EQ(replayed->AnswersXml(), live->AnswersXml());
}

}  // namespace
}  // namespace zul
