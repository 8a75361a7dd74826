#include <gtest/gtest.h>

#include "Answers.h"
#include "Item.h"
#include "ModelFixture.h"

namespace zul {
namespace {

TMCQAnswer Mcq(const std::string& key, int maxR, std::vector<McqOption> options, int minR = 0) {
  TMCQAnswer a;
  a.SetId("P1");
  a.SetKey(key);
  a.SetMaxResponses(maxR);
  a.SetMinResponses(minR);
  for (auto& o : options) a.AddOption(o.label, o.checked);
  return a;
}

TEST(Answers, McqWritesOptionsElement) {
  struct Case { std::vector<McqOption> options; std::string xml; };
  const Case cases[] = {
      {{{"A", false}, {"B", true}, {"C", false}},
       "<MCQAnswer id=\"P1\" min_response=\"1\" max_response=\"2\" count=\"1\">\r\n"
       "<MCQOption label=\"A\" checked=\"false\"/>\r\n"
       "<MCQOption label=\"B\" checked=\"true\"/>\r\n"
       "<MCQOption label=\"C\" checked=\"false\"/>\r\n"
       "</MCQAnswer>\r\n"},
      // An option set without options: count 0, then the end tag.
      {{}, "<MCQAnswer id=\"P1\" min_response=\"1\" max_response=\"2\" count=\"0\">\r\n"
           "</MCQAnswer>\r\n"},
  };
  for (const auto& c : cases) {
    TMCQAnswer a = Mcq("B", 2, c.options, 1);
    std::vector<std::string> lines;
    a.WriteXml(lines);
    EXPECT_EQ(JoinLines(lines), c.xml);
  }
}

TEST(Answers, FreeTextWritesOneLine) {
  TFreeTextAnswer a;
  a.SetId("F1");
  a.SetText("abc");
  std::vector<std::string> lines{"before"};
  a.WriteXml(lines);
  EXPECT_EQ(lines, (std::vector<std::string>{"before", "<FreeTextAnswer id=\"F1\">abc</FreeTextAnswer>"}));
}

TEST(Answers, HostileValuesAreEscapedAndReadBack) {
  for (const auto& h : test::HostileValues()) {
    TMCQAnswer a = Mcq("", 1, {{h.value, true}});
    std::vector<std::string> lines;
    a.WriteXml(lines);
    EXPECT_EQ(lines[1], "<MCQOption label=\"" + h.inAttr + "\" checked=\"true\"/>");
    EXPECT_EQ(test::ParsedValue(JoinLines(lines), "MCQOption", "label"), h.Back());

    TFreeTextAnswer t;
    t.SetId("F1");
    t.SetText(h.value);
    std::vector<std::string> text;
    t.WriteXml(text);
    ASSERT_EQ(text.size(), 1u);
    EXPECT_EQ(text[0], "<FreeTextAnswer id=\"F1\">" + h.inText + "</FreeTextAnswer>");
    EXPECT_EQ(test::ParsedValue(text[0], "FreeTextAnswer", ""), h.Back());
  }
}

TEST(Answers, McqIsCorrectByKey) {
  struct Case { std::string key; int maxR; std::vector<std::string> selected; bool correct; };
  const Case cases[] = {
      {"AC", 2, {"A", "C"}, true},
      {"AC", 2, {"A"}, false},            // fewer than maxResponses
      {"AC", 2, {"A", "C", "B"}, false},  // B is not in the key
      {"AC", 1, {"C"}, true},
      {"AC", 1, {"A", "C"}, false},
      {"AC", 0, {}, true},                // none allowed: nothing selected is right
      {"", 0, {}, true},
      {"AC", 0, {"A"}, false},            // and anything selected is wrong
      {"AC", 1, {}, false},               // nothing selected where one is asked for
      {"AC", 1, {""}, false},             // an empty label matches no key
      {"AC", 2, {"", "A", "C"}, true},    // and is not counted as a selection
      {"Apple", 1, {"pp"}, true},         // labels are matched as substrings of the key
  };
  for (const auto& c : cases) {
    TMCQAnswer a = Mcq(c.key, c.maxR, {{"A"}, {"B"}, {"C"}, {""}});
    for (const auto& s : c.selected) a.Select(s);
    EXPECT_EQ(a.IsCorrect(), c.correct) << "key " << c.key << " max " << c.maxR << " n "
                                        << c.selected.size();
  }
}

TEST(Answers, ApplyKeySelectsKeyLabelsOnly) {
  TMCQAnswer a = Mcq("B", 1, {{"A", true}, {"B"}, {"C", true}, {""}});
  a.SetComplete(false);
  a.ApplyKey();
  EXPECT_EQ(a.options(), (std::vector<McqOption>{{"A", false}, {"B", true}, {"C", false}, {"", false}}));
  EXPECT_FALSE(a.complete());
  EXPECT_EQ(a.GetKey(), "B");
}

TEST(Answers, OnlyChoiceAnswersHaveAKey) {
  TFreeTextAnswer t;
  EXPECT_EQ(t.GetKey(), "");
  EXPECT_FALSE(t.IsCorrect());
  t.ApplyKey();
  EXPECT_EQ(t.text(), "");
}

TEST(Answers, SelectAppendsUnknownLabelsAndClearKeepsLabels) {
  // Labels holding "true" or "=" are kept whole; clearing touches only the flags.
  TMCQAnswer a = Mcq("", 3, {{"true story", true}, {"x=y", true}});
  a.ClearSelection();
  a.Select("Z");
  EXPECT_EQ(a.options(), (std::vector<McqOption>{{"true story", false}, {"x=y", false}, {"Z", true}}));
  EXPECT_EQ(a.CheckedCount(), 1);
}

}  // namespace
}  // namespace zul
