#include <gtest/gtest.h>

#include "ModelFixture.h"
#include "NoAnswerItem.h"

namespace zul {
namespace {

TEST(NoAnswerItem, AnyAnswerCompletesIt) {
  TNoAnswerItem item;
  EXPECT_TRUE(item.Answer({}));
  EXPECT_TRUE(item.complete());
  EXPECT_TRUE(item.Answer({{"id", "whatever"}}));
  EXPECT_EQ(item.AnswerableCount() + item.AnsweredCount(), 0);
  EXPECT_FALSE(item.PageLocked());
  EXPECT_EQ(item.AnswersXml() + item.LaunchArguments() + item.ItemLogText(), "");
}

TEST(NoAnswerItem, StateXmlCarriesIdAndCurrentAnnotation) {
  auto item = test::MakeDisplayItem("D<1>", 2);
  item->SetMedleyId("not written");
  item->SetPageIndex(1);
  item->SetAnnotation("", "mine");
  item->LockPageBlock("");  // no-answer items do not lock
  EXPECT_EQ(item->StateXml(),
            "<MCQItem medleyId=\"D&lt;1&gt;\">\r\n"
            "<PageBlocks>\r\n"
            "  <PageBlock seq=\"0\" answerable=\"false\" refid=\"D0\" marked=\"false\" locked=\"false\" answer=\"\" annotation=\"false\">\r\n"
            "    <Annotation></Annotation>\r\n"
            "  </PageBlock>\r\n"
            "  <PageBlock seq=\"1\" answerable=\"false\" refid=\"D1\" marked=\"false\" locked=\"false\" answer=\"\" annotation=\"true\">\r\n"
            "    <Annotation>mine</Annotation>\r\n"
            "  </PageBlock>\r\n"
            "</PageBlocks>\r\n"
            "<Annotation>mine</Annotation>\r\n"
            "</MCQItem>\r\n");

  TNoAnswerItem empty;
  empty.SetId("E");
  EXPECT_EQ(empty.StateXml(),
            "<MCQItem medleyId=\"E\">\r\n<PageBlocks>\r\n</PageBlocks>\r\n"
            "<Annotation></Annotation>\r\n</MCQItem>\r\n");
}

}  // namespace
}  // namespace zul
