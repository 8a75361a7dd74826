/*
 * Unit tests for the item model on items built by the fixture helpers: mapping block positions to
 * pages, clamped paging, marks and annotations by refid, the launch handler, the item and review
 * XML, list bounds and the comma-text round trip. Most tests use a three-page MCQ item whose first
 * page is the answerable choice and whose other two pages are plain.
 */
#include <gtest/gtest.h>

#include "ExamError.h"
#include "Item.h"
#include "ModelFixture.h"
#include "XmlText.h"

namespace zul {
namespace {

using test::Choice;
using test::Plain;

// displayBase shifts the display index, so with base 4 the pages show as 4, 5 and 6.
std::unique_ptr<TBasicMCQItem> ThreePages(int displayBase) {
  auto item = test::MakeMcqItem("M1", {Choice("P1"), Plain("P2"), Plain("P3")});
  item->SetDisplayBase(displayBase);
  return item;
}

TEST(Item, ANewItemIsUnscoredIncompleteOnItsFirstPageWithoutPages) {
  TNoAnswerItem item;
  EXPECT_TRUE(item.unscored());
  EXPECT_FALSE(item.complete() || item.required() || item.isSequential() || item.insufficientTime());
  EXPECT_EQ(item.pageIndex() + item.subItemIndex() + item.displayBase() + item.launchCount(), 0);
  EXPECT_EQ(item.appTime() + item.appWarningTime(), 0);
  EXPECT_EQ(item.PageCount(), 0);
}

TEST(Item, PositionsInTheBlockSelectPagesAndClampToTheItem) {
  struct Case { int position; int page; };
  // With base 4 the page is position minus 3, clamped to 0..2. Position 5 gives page 2 and display
  // index 6; position 9 gives 2; positions 0 and -5 give 0.
  const Case cases[] = {{3, 0}, {4, 1}, {5, 2}, {6, 2}, {9, 2}, {0, 0}, {-5, 0}};
  for (const auto& c : cases) {
    auto item = ThreePages(4);
    item->GoToPosition(c.position);
    EXPECT_EQ(item->pageIndex(), c.page) << "position " << c.position;
    EXPECT_EQ(item->subItemIndex(), c.page);
    EXPECT_EQ(item->DisplayIndex(), 4 + c.page);
  }
}

TEST(Item, PagingStaysOnThePages) {
  auto item = ThreePages(4);
  // On the first page PrevPage fails; two NextPage calls reach page 2.
  EXPECT_FALSE(item->PrevPage());
  EXPECT_TRUE(item->NextPage());
  EXPECT_TRUE(item->NextPage());
  EXPECT_EQ(item->DisplayIndex(), 6);
  item->SetSubItemIndex(7);  // restart and playback set it alone
  // On the last page NextPage fails and leaves the separately set subItemIndex 7 as it is;
  // FirstPage resets both indexes.
  EXPECT_FALSE(item->NextPage());
  EXPECT_EQ(item->pageIndex(), 2);
  EXPECT_EQ(item->subItemIndex(), 7);
  item->FirstPage();
  EXPECT_EQ(item->subItemIndex(), 0);
  item->LastPage();
  EXPECT_EQ(item->pageIndex(), 2);
  // A negative page index is clamped to 0.
  item->SetPageIndex(-1);
  EXPECT_EQ(item->pageIndex(), 0);

  // On an item without pages LastPage stays at 0 and NextPage fails.
  TNoAnswerItem empty;
  empty.LastPage();
  EXPECT_EQ(empty.pageIndex(), 0);
  EXPECT_FALSE(empty.NextPage());
}

// Page index 1 is the current page. Toggling P3 twice leaves it unmarked, and the refids "null"
// and "" both toggle the current page.
TEST(Item, MarksAndAnnotationsByRefid) {
  auto item = ThreePages(1);
  item->SetPageIndex(1);
  item->ToggleMark("P3");
  item->ToggleMark("P3");
  EXPECT_FALSE(item->pageBlocks().Items(2).marked());
  item->ToggleMark("null");
  EXPECT_TRUE(item->PageMarked());
  item->ToggleMark("");
  EXPECT_FALSE(item->PageMarked());
  item->ToggleMark("nope");  // unknown: nothing, no error

  item->SetAnnotation("P1", "first");
  item->SetAnnotation("", "current");
  // An annotation for an unknown refid is dropped, and reading it back gives an empty string.
  item->SetAnnotation("nope", "lost");
  EXPECT_EQ(item->GetAnnotationByRefid("P1"), "first");
  EXPECT_EQ(item->GetAnnotationByRefid("null"), "current");
  EXPECT_EQ(item->GetAnnotationByRefid("nope"), "");
  EXPECT_EQ(item->GetAnnotation(), "current");
  item->SetPageAnnotation("again");
  EXPECT_EQ(item->pageBlocks().Items(1).annotation(), "again");

  item->SetHighlight("h-data");
  EXPECT_EQ(item->GetHighlight(), "h-data");
  item->SetPageMark(true);
  EXPECT_TRUE(item->pageBlocks().Items(1).marked());
}

// Without pages, the current-page reads and ToggleMark("null") throw out_of_range. SetPageMark,
// SetPageAnnotation and SetHighlight are ignored, and lookups give empty strings.
TEST(Item, CurrentPageOperationsOnAnItemWithoutPages) {
  TNoAnswerItem item;
  EXPECT_THROW(item.PageMarked(), std::out_of_range);
  EXPECT_THROW(item.ToggleMark("null"), std::out_of_range);
  EXPECT_THROW(item.SetAnnotation("", "x"), std::out_of_range);
  item.SetPageMark(true);
  item.SetPageAnnotation("x");
  item.SetHighlight("x");
  EXPECT_EQ(item.GetAnnotation() + item.GetHighlight() + item.GetAnnotationByRefid(""), "");
  item.ToggleMark("P1");  // by refid: unknown, nothing
  EXPECT_EQ(item.ReviewXml(1), "");
}

TEST(Item, LaunchRunsTheHandlerAndCounts) {
  TNoAnswerItem item;
  // Without a handler Launch does not count; with one it counts, and the handler's ok sets
  // launchSucceeded.
  item.Launch();
  EXPECT_EQ(item.launchCount(), 0);
  TBasicItem* seen = nullptr;
  item.SetOnLaunch([&](TBasicItem& i, bool& ok) {
    seen = &i;
    ok = true;
  });
  item.Launch();
  EXPECT_EQ(item.launchCount(), 1);
  EXPECT_EQ(seen, &item);
  EXPECT_TRUE(item.launchSucceeded());
}

TEST(Item, ItemElementStartEndsWithBlank) {
  TNoAnswerItem item;
  item.SetId("Q<1>");
  item.SetComplete(true);
  // The id is XML-escaped and the start tag ends with a blank before >.
  EXPECT_EQ(item.ItemElementStart(),
            "<Item id=\"Q&lt;1&gt;\" complete=\"true\" marked=\"false\" annotation=\"false\" >");
}

TEST(Item, ReviewXmlListsEveryPage) {
  auto item = test::MakeMcqItem("M1", {Choice("P1"), Plain("P2")});
  item->SetDisplayBase(4);
  item->SetSequential(true);
  // The review output does not escape the display name a second time, but it does escape the
  // annotation text.
  item->pageBlocks().Items(1).SetDisplayName("Q &amp; A");  // escaped by the factory
  item->SetAnnotation("P2", "see <this>");
  item->ToggleMark("P1");
  item->Answer({{"id", "P1"}, {"P1", "B"}});
  // Index is displayBase plus the page. answerable and componentId appear only for the choice
  // page. After the answer both pages report complete, and only P1 carries the mark.
  const std::string page1 =
      "<ReviewItem index=\"4\" \r\n"
      "subIndex=\"0\" \r\n"
      "answerable=\"true\" \r\n"
      "displayName=\"P1\" \r\n"
      "medleyId=\"M1-m\" \r\n"
      "isSequential=\"true\" \r\n"
      "componentId=\"P1\" \r\n"
      "complete=\"true\" \r\n"
      "marked=\"true\" \r\n"
      "locked=\"false\" \r\n"
      "annotation=\"false\">\r\n"
      "  <Annotation></Annotation>\r\n"
      "</ReviewItem>\r\n";
  const std::string page2 =
      "<ReviewItem index=\"5\" \r\n"
      "subIndex=\"1\" \r\n"
      "answerable=\"false\" \r\n"
      "displayName=\"Q &amp; A\" \r\n"
      "medleyId=\"M1-m\" \r\n"
      "isSequential=\"true\" \r\n"
      "complete=\"true\" \r\n"
      "marked=\"false\" \r\n"
      "locked=\"false\" \r\n"
      "annotation=\"true\">\r\n"
      "  <Annotation>see &lt;this&gt;</Annotation>\r\n"
      "</ReviewItem>\r\n";
  EXPECT_EQ(item->ReviewXml(99), page1 + page2);
}

TEST(Item, ReviewXmlRaisesForAQuestionWithoutAnswer) {
  test::Page p = Plain("Q");
  p.kind = test::Page::kAnswerableWithoutAnswer;
  auto item = test::MakeMcqItem("M1", {p});
  // An answerable page without an answer makes ReviewXml throw ExamError.
  EXPECT_THROW(item->ReviewXml(1), ExamError);
}

TEST(Item, ListIndexIsChecked) {
  TBasicItemList list;
  // Add returns the new item's index; reads outside 0..count-1 throw out_of_range.
  EXPECT_EQ(list.Add(test::MakeDisplayItem("D", 1)), 0);
  EXPECT_EQ(list.Add(test::MakeDisplayItem("E", 1)), 1);
  EXPECT_EQ(list.Items(0).id(), "D");
  EXPECT_EQ(list.Items(1).id(), "E");
  EXPECT_THROW(list.Items(2), std::out_of_range);
  EXPECT_THROW(list.Items(-1), std::out_of_range);
}

TEST(Item, FieldsComeBackFromTheirCommaText) {
  // The status record keeps the request fields as comma text of name=value entries.
  const AnswerFields fields = {{"command", "answer_item"}, {"id", "P1"}, {"P1", "a=b, \"c\""},
                               {"P1_1", ""},               {"x", "tab\there"}};
  std::vector<std::string> entries;
  for (const auto& [n, v] : fields) entries.push_back(n + "=" + v);
  // Values holding commas, =, quotes, a tab, or nothing at all survive the round trip; a missing
  // name reads as an empty string.
  EXPECT_EQ(FieldsFromCommaText(CommaText(entries)), fields);
  EXPECT_EQ(FieldValue(fields, "P1"), "a=b, \"c\"");
  EXPECT_EQ(FieldValue(fields, "missing"), "");
}

}  // namespace
}  // namespace zul
