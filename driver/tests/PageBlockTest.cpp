#include <gtest/gtest.h>

#include "ExamError.h"
#include "ModelFixture.h"
#include "PageBlock.h"

namespace zul {
namespace {

TEST(PageBlock, StartsEmpty) {
  TPageBlock pb;
  EXPECT_EQ(pb.answer(), nullptr);
  EXPECT_FALSE(pb.answerable() || pb.marked() || pb.locked());
  EXPECT_EQ(pb.annotation() + pb.refid() + pb.displayName() + pb.highlightData(), "");
}

TEST(PageBlock, FindByRefidIsExactAndFindsTheFirst) {
  TPageBlockList list;
  EXPECT_EQ(list.Add(test::MakePage(test::Plain("X"), 0)), 0);
  EXPECT_EQ(list.Add(test::MakePage(test::Plain("dup"), 1)), 1);
  EXPECT_EQ(list.Add(test::MakePage(test::Plain("dup"), 2)), 2);
  EXPECT_EQ(list.FindByRefid("x"), nullptr);
  EXPECT_EQ(list.FindByRefid("X"), &list.Items(0));
  EXPECT_EQ(list.FindByRefid("dup"), &list.Items(1));
  EXPECT_EQ(list.FindByRefid(""), nullptr);
}

TEST(PageBlock, IndexOutsideTheListRaises) {
  TPageBlockList list;
  list.Add(test::MakePage(test::Plain("A"), 0));
  EXPECT_THROW(list.Items(1), std::out_of_range);
  EXPECT_THROW(list.Items(-1), std::out_of_range);
  EXPECT_EQ(list.Count(), 1);
}

TEST(PageBlock, QuestionWithoutAnswerRaisesAndScoresWrong) {
  test::Page p = test::Plain("Q");
  p.kind = test::Page::kAnswerableWithoutAnswer;
  auto pb = test::MakePage(p, 0);
  EXPECT_TRUE(pb->answerable());
  EXPECT_THROW(pb->RequireAnswer(), ExamError);
  EXPECT_FALSE(pb->IsCorrect());

  auto answered = test::MakePage(test::Choice("P", {"A", "B"}, "B"), 0);
  static_cast<TMCQAnswer*>(answered->answer())->Select("B");
  EXPECT_TRUE(answered->IsCorrect());
}

TEST(PageBlock, AnnotationElementEscapesTheNote) {
  for (const auto& h : test::HostileValues()) {
    EXPECT_EQ(AnnotationElement(h.value), "<Annotation>" + h.inText + "</Annotation>");
    EXPECT_EQ(test::ParsedValue(AnnotationElement(h.value), "Annotation", ""), h.Back());
  }
}

}  // namespace
}  // namespace zul
