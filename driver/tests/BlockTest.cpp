#include <gtest/gtest.h>

#include <set>

#include "Block.h"
#include "ExamError.h"
#include "ModelFixture.h"

namespace zul {
namespace {

using test::Choice;
using test::Plain;

// A block of no-answer items with the given page counts.
std::unique_ptr<TExamBlock> PagesBlock(const std::vector<int>& pages) {
  auto block = std::make_unique<TExamBlock>();
  block->SetId("B1");
  for (size_t i = 0; i < pages.size(); ++i)
    block->AddItem(test::MakeDisplayItem("I" + std::to_string(i), pages[i]));
  return block;
}

void Place(TExamBlock& block, int item, int page) {
  block.SetCurrentItem(item);
  if (item >= 0 && item < block.ItemCount()) block.ItemList().Items(item).SetPageIndex(page);
}

TEST(Block, ANewBlockIsClosedUntimedWithABreakAfterAndNoCurrentItem) {
  TExamBlock block;
  EXPECT_TRUE(block.breakAfter());
  EXPECT_EQ(block.currentItem(), 0);
  EXPECT_FALSE(block.open() || block.itemsBuilt() || block.timed() || block.scored());
  EXPECT_EQ(block.CurrentItem(), nullptr);
  EXPECT_TRUE(block.PastEnd());
}

TEST(Block, PagesAreNumberedThroughTheBlock) {
  auto block = PagesBlock({3, 1, 2});
  EXPECT_EQ(block->totalPages(), 6);
  EXPECT_EQ(block->numQuestions(), 3);  // an item without questions counts 1
  const int itemAt[] = {0, 0, 0, 1, 2, 2};
  const int pageAt[] = {0, 1, 2, 0, 0, 1};
  for (int p = 0; p < 6; ++p) {
    EXPECT_EQ(block->ItemIndexAtPosition(p), itemAt[p]) << p;
    EXPECT_TRUE(block->GoToPosition(p));
    EXPECT_EQ(block->currentItem(), itemAt[p]) << p;
    EXPECT_EQ(block->CurrentItem()->pageIndex(), pageAt[p]) << p;
    EXPECT_EQ(block->CurrentItem()->DisplayIndex(), p + 1) << p;
  }
  std::vector<int> bases;
  for (int i = 0; i < block->ItemCount(); ++i) bases.push_back(block->ItemList().Items(i).displayBase());
  EXPECT_EQ(bases, (std::vector<int>{1, 4, 5}));
}

TEST(Block, PositionOutsideTheBlockDoesNotMove) {
  auto block = PagesBlock({3, 1, 2});
  Place(*block, 1, 0);
  for (int p : {-1, 6, 100}) {
    EXPECT_FALSE(block->GoToPosition(p)) << p;
    EXPECT_EQ(block->currentItem(), 1);
    EXPECT_EQ(block->ItemIndexAtPosition(p), 0);
  }
  TExamBlock empty;
  EXPECT_FALSE(empty.GoToPosition(0));
}

TEST(Block, NextItemWithFilters) {
  struct Case {
    const char* name;
    std::vector<int> pages;
    std::set<std::pair<int, int>> marked;  // (item, page)
    std::set<int> incomplete;
    int fromItem, fromPage;
    const char* filter;
    int toItem, toPage;
  };
  const Case cases[] = {
      {"next page of the item", {3, 1}, {}, {}, 0, 0, "", 0, 1},
      {"next item", {2, 1}, {}, {}, 0, 1, "", 1, 0},
      {"past the end", {2, 1}, {}, {}, 1, 0, "", 2, -1},
      {"mark skips unmarked items", {1, 1, 1, 1}, {{2, 0}}, {}, 0, 0, "mark", 2, 0},
      {"mark goes to the item's next marked page", {4, 1}, {{0, 2}, {0, 3}}, {}, 0, 0, "mark", 0, 2},
      {"mark from page 1 to page 3, the only marked one", {3, 1}, {{0, 2}}, {}, 0, 0, "mark", 0, 2},
      {"mark passes the item's unmarked pages", {3, 1}, {{1, 0}}, {}, 0, 0, "mark", 1, 0},
      {"mark leaves the item past its last marked page", {3, 2}, {{0, 0}, {1, 1}}, {}, 0, 0, "mark", 1, 1},
      {"mark skips an unmarked multi-page item whole", {1, 3, 1}, {{2, 0}}, {}, 0, 0, "mark", 2, 0},
      {"mark lands on the marked page", {1, 3}, {{1, 2}}, {}, 0, 0, "mark", 1, 2},
      {"mark without a marked page goes past the end", {1, 2}, {}, {}, 0, 0, "mark", 2, -1},
      {"incomplete skips complete items", {1, 2, 1}, {}, {2}, 0, 0, "incomplete", 2, 0},
      {"incomplete skips a complete multi-page item whole", {1, 3, 1}, {}, {2}, 0, 0, "incomplete", 2, 0},
      {"incomplete steps through an incomplete item's pages", {3, 1}, {}, {0}, 0, 0, "incomplete", 0, 1},
      {"incomplete leaves a complete item's later pages", {3, 1}, {}, {1}, 0, 0, "incomplete", 1, 0},
      {"an unknown filter turns the item's page", {2, 1, 1}, {}, {}, 0, 0, "Mark", 0, 1},
      {"an unknown filter then walks to the end", {2, 1, 1}, {{1, 0}}, {1}, 0, 1, "Mark", 3, -1},
      {"nothing happens past the end", {1, 1}, {}, {}, 2, 0, "", 2, -1},
  };
  for (const auto& c : cases) {
    auto block = PagesBlock(c.pages);
    for (auto [i, p] : c.marked) block->ItemList().Items(i).pageBlocks().Items(p).SetMarked(true);
    for (int i : c.incomplete) block->ItemList().Items(i).SetComplete(false);
    Place(*block, c.fromItem, c.fromPage);
    block->NextItem(c.filter);
    EXPECT_EQ(block->currentItem(), c.toItem) << c.name;
    if (c.toPage >= 0) {
      EXPECT_EQ(block->CurrentItem()->pageIndex(), c.toPage) << c.name;
    } else {
      EXPECT_TRUE(block->PastEnd()) << c.name;
      EXPECT_TRUE(block->AtLastItem()) << c.name;
      EXPECT_THROW(block->CurrentItem(), std::out_of_range) << c.name;
    }
  }
}

TEST(Block, PrevItemGoesBackAPage) {
  struct Case { int fromItem, fromPage, toItem, toPage; };
  // From past the end (the block-end page) back to the last page of the last item.
  const Case cases[] = {{0, 0, 0, 0}, {0, 2, 0, 1}, {1, 0, 0, 2}, {2, 1, 2, 0}, {3, 0, 2, 1}};
  for (const auto& c : cases) {
    auto block = PagesBlock({3, 1, 2});
    block->ItemList().Items(0).pageBlocks().Items(0).SetMarked(true);
    Place(*block, c.fromItem, c.fromPage);
    block->PrevItem("mark");  // the filter does not apply backwards
    EXPECT_EQ(block->currentItem(), c.toItem);
    EXPECT_EQ(block->CurrentItem()->pageIndex(), c.toPage);
  }
}

TEST(Block, Completeness) {
  struct Case {
    const char* name;
    std::vector<int> questionsPerItem;  // 0: a no-answer item
    int minAnswered;                    // -1: numQuestions, as the factory defaults
    int answered, locked;               // questions answered, then questions locked unanswered
    bool optional, complete;
    int left;
  };
  const Case cases[] = {
      {"all required, one open", {1, 1, 1, 1}, -1, 3, 0, false, false, 1},
      {"all required, the open one locked", {1, 1, 1, 1}, -1, 3, 1, false, true, 0},
      {"all required, all answered", {1, 1, 1, 1}, 4, 4, 0, false, true, 0},
      {"four of six", {1, 1, 1, 1, 1, 1}, 4, 4, 0, true, true, 0},
      {"three of six", {1, 1, 1, 1, 1, 1}, 4, 3, 0, true, false, 1},
      {"locked counts as answered", {1, 1, 1, 1, 1, 1}, 4, 3, 1, true, true, 0},
      // Optional means more items than the minimum, whatever their questions: two items of
      // three questions with a minimum of 4 need every question.
      {"four questions of two items of three", {3, 3}, 4, 4, 0, false, false, 2},
      {"six questions of two items of three", {3, 3}, 4, 6, 0, false, true, 0},
      {"one of two items of three", {3, 3}, 1, 3, 0, true, true, 0},
      {"page without answers needs nothing", {0, 2}, -1, 1, 0, false, false, 1},
      {"page without answers and all answered", {0, 2}, -1, 2, 0, false, true, 0},
  };
  for (const auto& c : cases) {
    TExamBlock block;
    std::vector<std::pair<int, std::string>> questions;  // (item, refid) in order
    for (size_t i = 0; i < c.questionsPerItem.size(); ++i) {
      const int n = c.questionsPerItem[i];
      if (n == 0) {
        block.AddItem(test::MakeDisplayItem("D", 1));
        continue;
      }
      std::vector<test::Page> pages;
      for (int q = 0; q < n; ++q) {
        pages.push_back(Choice("Q" + std::to_string(q)));
        questions.emplace_back(static_cast<int>(i), pages.back().refid);
      }
      block.AddItem(test::MakeMcqItem("M" + std::to_string(i), pages));
    }
    block.SetMinAnswered(c.minAnswered < 0 ? block.numQuestions() : c.minAnswered);
    for (int k = 0; k < c.answered + c.locked; ++k) {
      auto& [i, refid] = questions[static_cast<size_t>(k)];
      TBasicItem& item = block.ItemList().Items(i);
      if (k < c.answered)
        item.Answer({{"id", refid}, {refid, "A"}});
      else
        item.LockPageBlock(refid);
    }
    int left = -1;
    EXPECT_EQ(block.HasOptionalItems(), c.optional) << c.name;
    EXPECT_EQ(block.IsComplete(left), c.complete) << c.name;
    EXPECT_EQ(left, c.left) << c.name;
    EXPECT_EQ(block.BlockStatusXml(), std::string("<BlockStatus complete=\"") +
                                          (c.complete ? "true" : "false") + "\" numLeftRequired=\"" +
                                          std::to_string(c.left) + "\"/>")
        << c.name;
  }
}

TEST(Block, ReviewXml) {
  TExamBlock block;
  block.SetId("B&1");
  block.AddItem(test::MakeDisplayItem("D", 1));
  block.AddItem(std::make_unique<TNoAnswerItem>());  // no pages: empty text
  EXPECT_EQ(block.ReviewXml(),
            "<ExamBlock id=\"B&amp;1\">\r\n"
            "  <ReviewItems>\r\n"
            "<ReviewItem index=\"1\" \r\n"
            "subIndex=\"0\" \r\n"
            "answerable=\"false\" \r\n"
            "displayName=\"D0\" \r\n"
            "medleyId=\"D\" \r\n"
            "isSequential=\"false\" \r\n"
            "complete=\"true\" \r\n"
            "marked=\"false\" \r\n"
            "locked=\"false\" \r\n"
            "annotation=\"false\">\r\n"
            "  <Annotation></Annotation>\r\n"
            "</ReviewItem>\r\n"
            "\r\n"
            "\r\n"
            "  </ReviewItems>\r\n"
            "</ExamBlock>\r\n");
}

TEST(Block, ClearedBlockNumbersFromOneAgain) {
  auto block = PagesBlock({3, 1});
  block->SetMinAnswered(2);
  block->SetNumRight(1);
  block->SetOpen(true);
  block->SetItemsBuilt(true);
  block->NextItem("");
  block->ClearItems();
  EXPECT_EQ(block->ItemCount(), 0);
  EXPECT_EQ(block->totalPages(), 0);
  EXPECT_EQ(block->numQuestions(), 0);
  EXPECT_EQ(block->currentItem(), 0);
  EXPECT_EQ(block->minAnswered(), 2);  // ClearItems keeps the rest
  EXPECT_TRUE(block->itemsBuilt());

  block->AddItem(test::MakeDisplayItem("again", 2));
  EXPECT_EQ(block->ItemList().Items(0).displayBase(), 1);
  EXPECT_TRUE(block->GoToPosition(1));
  EXPECT_EQ(block->CurrentItem()->pageIndex(), 1);
  EXPECT_FALSE(block->GoToPosition(2));

  block->Reset();
  EXPECT_EQ(block->totalPages() + block->minAnswered() + block->numRight() + block->numWrong(), 0);
  EXPECT_FALSE(block->open() || block->itemsBuilt());
  EXPECT_EQ(block->GetId(), "B1");
}

TEST(Block, BlockEndPageFollowsCompleteness) {
  std::vector<std::string> asked;
  ResourceReader read = [&](const std::string& name) -> std::optional<std::string> {
    asked.push_back(name);
    return "page:" + name;
  };
  TExamBlock block;
  block.AddItem(test::MakeMcqItem("M", {Choice("Q")}));
  block.SetMinAnswered(1);
  EXPECT_EQ(block.BlockEndPage(read), "page:.\\html\\BlockInComplete.html");
  block.ItemList().Items(0).Answer({{"id", "Q"}, {"Q", "B"}});
  EXPECT_EQ(block.BlockEndPage(read), "page:.\\html\\BlockComplete.html");
  EXPECT_EQ(asked, (std::vector<std::string>{".\\html\\BlockInComplete.html", ".\\html\\BlockComplete.html"}));
  EXPECT_THROW(block.BlockEndPage([](const std::string&) { return std::optional<std::string>(); }),
               ExamError);
}

TEST(Block, CurrentItemAndListIndexesAreChecked) {
  auto block = PagesBlock({1, 1});
  block->SetCurrentItem(-1);
  EXPECT_EQ(block->CurrentItem(), nullptr);
  block->SetCurrentItem(1);
  EXPECT_EQ(block->CurrentItem(), &block->ItemList().Items(1));
  block->SetCurrentItem(5);
  EXPECT_THROW(block->CurrentItem(), std::out_of_range);

  TExamBlockList list;
  EXPECT_EQ(list.Add(std::make_unique<TExamBlock>()), 0);
  EXPECT_THROW(list.Items(1), std::out_of_range);
  EXPECT_THROW(list.Items(-1), std::out_of_range);
}

}  // namespace
}  // namespace zul
