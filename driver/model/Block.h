#pragma once
// A block: a timed section of an exam day, an ordered list of items through which the candidate
// moves page by page. Pages are numbered through the block from 1 in item and page order; a
// block position is that number minus 1.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Item.h"

namespace zul {

// The block's element of the exam definition, kept so that its items can be built when the block
// is first needed. Defined by the exam factory; the model only holds it.
struct BlockNode;

// Reads a driver resource (an HTML page) through the content manager's cached resource read;
// nullopt when the read failed (the content manager has reported it already).
using ResourceReader = std::function<std::optional<std::string>(const std::string& name)>;

class TExamBlock {
 public:
  TExamBlock() = default;
  TExamBlock& operator=(const TExamBlock&) = delete;
  // A copy of the block with copies of its items; the definition element is shared.
  std::unique_ptr<TExamBlock> Clone() const { return std::unique_ptr<TExamBlock>(new TExamBlock(*this)); }

  const std::string& GetId() const { return id_; }
  const std::string& id() const { return id_; }
  int currentItem() const { return currentItem_; }
  int time() const { return time_; }
  bool timed() const { return timed_; }
  int minAnswered() const { return minAnswered_; }
  bool breakAfter() const { return breakAfter_; }
  int numQuestions() const { return numQuestions_; }
  const std::shared_ptr<const BlockNode>& node() const { return node_; }
  bool open() const { return open_; }
  int totalPages() const { return totalPages_; }
  bool itemsBuilt() const { return itemsBuilt_; }
  int numRight() const { return numRight_; }
  int numWrong() const { return numWrong_; }
  // Escaped once by the factory when it reads it; written as it is.
  const std::string& caption() const { return caption_; }
  int definedTime() const { return definedTime_; }
  bool scored() const { return scored_; }
  int numItems() const { return numItems_; }
  int numCases() const { return numCases_; }

  void SetId(std::string v) { id_ = std::move(v); }
  void SetTime(int v) { time_ = v; }
  void SetDefinedTime(int v) { definedTime_ = v; }
  void SetTimed(bool v) { timed_ = v; }
  void SetBreakAfter(bool v) { breakAfter_ = v; }
  void SetMinAnswered(int v) { minAnswered_ = v; }
  void SetCaption(std::string v) { caption_ = std::move(v); }
  void SetScored(bool v) { scored_ = v; }
  void SetNumItems(int v) { numItems_ = v; }
  void SetNumCases(int v) { numCases_ = v; }
  void SetNode(std::shared_ptr<const BlockNode> v) { node_ = std::move(v); }
  void SetOpen(bool v) { open_ = v; }
  void SetItemsBuilt(bool v) { itemsBuilt_ = v; }
  void SetNumRight(int v) { numRight_ = v; }
  void SetNumWrong(int v) { numWrong_ = v; }
  // Any value; CurrentItem checks it.
  void SetCurrentItem(int v) { currentItem_ = v; }

  // Appends the item, gives it `displayBase` = `totalPages` + 1 and maps its pages.
  void AddItem(std::unique_ptr<TBasicItem> item);
  int ItemCount() const { return items_.Count(); }
  TBasicItemList& ItemList() { return items_; }
  const TBasicItemList& ItemList() const { return items_; }
  // Null when `currentItem` is -1 or there are no items; std::out_of_range for an index past the
  // end (test PastEnd first).
  TBasicItem* CurrentItem() const;

  // Filters: "mark" (a page marked for review), "incomplete" (an item not complete), empty for
  // none. Forward to the first page after the current one, in this item or the next ones, that
  // passes the filter ("mark": a marked page; "incomplete": any page of an incomplete item), else
  // past the end. Any other text turns the current item's page, else walks to the end.
  void NextItem(std::string_view filter);
  // Backward one page, else to the previous item's last page; from past the end to the last
  // item's last page. The filter is not applied.
  void PrevItem(std::string_view filter);
  // Moves to block position p (from 0); a position outside the block moves nothing and gives
  // false.
  bool GoToPosition(int p);
  // The item index of block position p; 0 when the block has no such position.
  int ItemIndexAtPosition(int p) const;
  bool AtLastItem() const { return currentItem_ >= ItemCount() - 1; }
  bool PastEnd() const { return currentItem_ == ItemCount(); }

  // The block leaves questions optional when fewer answered questions than it holds make it
  // complete.
  bool HasOptionalItems() const { return ItemCount() > minAnswered_; }
  bool IsComplete(int& numLeftRequired) const;
  bool IsComplete() const {
    int n;
    return IsComplete(n);
  }
  // <BlockStatus complete=".." numLeftRequired=".."/>
  std::string BlockStatusXml() const;
  // The block-complete or block-incomplete page; ExamError when it cannot be read.
  std::string BlockEndPage(const ResourceReader& read) const;
  // The ExamBlock review element: lines ended by CR LF.
  std::string ReviewXml() const;

  // Frees the items: `currentItem` 0, `numQuestions` and `totalPages` 0, no pages mapped.
  void ClearItems();
  // ClearItems, then `minAnswered`, `numRight`, `numWrong` 0 and `open`, `itemsBuilt` false.
  void Reset();

 private:
  TExamBlock(const TExamBlock&) = default;  // for Clone

  std::string id_;
  TBasicItemList items_;
  int currentItem_ = 0;
  int time_ = 0;
  bool timed_ = false;
  int minAnswered_ = 0;
  bool breakAfter_ = true;
  int numQuestions_ = 0;
  std::vector<int> displayMap_;  // block position -> item index
  std::shared_ptr<const BlockNode> node_;
  bool open_ = false;
  int totalPages_ = 0;
  bool itemsBuilt_ = false;
  int numRight_ = 0;
  int numWrong_ = 0;
  std::string caption_;
  int definedTime_ = 0;
  bool scored_ = false;
  int numItems_ = 0;
  int numCases_ = 0;
};

// The blocks of one day, in definition order.
class TExamBlockList : public OwnedList<TExamBlock> {
 public:
  TExamBlockList() : OwnedList("Block") {}
  TExamBlockList(TExamBlockList&&) noexcept = default;
  TExamBlockList& operator=(TExamBlockList&&) noexcept = default;

 private:
  // Only the day's copy copies its blocks.
  friend class TExamDay;
  TExamBlockList(const TExamBlockList&) = default;
};

}  // namespace zul
