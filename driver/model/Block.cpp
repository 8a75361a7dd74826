#include "Block.h"

#include "ExamError.h"
#include "XmlText.h"

namespace zul {

void TExamBlock::AddItem(std::unique_ptr<TBasicItem> item) {
  // Numbering and map are made in one place, so they cannot disagree.
  item->SetDisplayBase(totalPages_ + 1);
  const int pages = item->PageCount();
  const int answerable = item->AnswerableCount();
  const int index = items_.Add(std::move(item));
  for (int i = 0; i < pages; ++i) displayMap_.push_back(index);
  numQuestions_ += answerable > 0 ? answerable : 1;
  totalPages_ += pages;
}

TBasicItem* TExamBlock::CurrentItem() const {
  if (currentItem_ == -1 || ItemCount() == 0) return nullptr;
  return &items_.Items(currentItem_);
}

namespace {

enum class Filter { kNone, kMark, kIncomplete, kUnknown };

// An empty filter is none. Any other text than "mark" and "incomplete" turns the current item's
// page and passes no page of a later item, so the move then walks to the end.
Filter FilterOf(std::string_view text) {
  if (text.empty()) return Filter::kNone;
  if (text == "mark") return Filter::kMark;
  if (text == "incomplete") return Filter::kIncomplete;
  return Filter::kUnknown;
}

// One rule for every page, the current item's later pages and the pages of the items after it:
// "mark" stops on a marked page, "incomplete" on any page of an item that is not complete.
bool PagePasses(const TBasicItem& item, int page, Filter filter) {
  switch (filter) {
    case Filter::kNone: return true;
    case Filter::kMark: return item.pageBlocks().Items(page).marked();
    case Filter::kIncomplete: return !item.complete();
    case Filter::kUnknown: return false;
  }
  return false;
}

// Moves the item to its first page at or after `from` that passes; false when none does.
bool ToPassingPage(TBasicItem& item, int from, Filter filter) {
  for (int p = from; p < item.PageCount(); ++p) {
    if (PagePasses(item, p, filter)) {
      item.SetPageIndex(p);
      return true;
    }
  }
  return false;
}

}  // namespace

void TExamBlock::NextItem(std::string_view filterText) {
  const Filter filter = FilterOf(filterText);
  if (currentItem_ >= ItemCount()) return;
  if (currentItem_ >= 0) {
    TBasicItem& item = items_.Items(currentItem_);
    if (ToPassingPage(item, item.pageIndex() + 1, filter == Filter::kUnknown ? Filter::kNone : filter)) return;
  }
  while (++currentItem_ < ItemCount()) {
    TBasicItem& item = items_.Items(currentItem_);
    item.FirstPage();
    // An item without pages has no page to be marked; "incomplete" goes by its state alone.
    const bool passes = item.PageCount() == 0
                            ? filter == Filter::kNone || (filter == Filter::kIncomplete && !item.complete())
                            : ToPassingPage(item, 0, filter);
    if (passes) return;
  }
}

void TExamBlock::PrevItem(std::string_view /*filter*/) {
  if (currentItem_ >= ItemCount() && ItemCount() > 0) {
    // Past the end (the block-end page): back to the last page of the last item.
    currentItem_ = ItemCount() - 1;
    items_.Items(currentItem_).LastPage();
  } else if (currentItem_ == 0) {
    items_.Items(0).PrevPage();
  } else if (currentItem_ > 0 && !items_.Items(currentItem_).PrevPage()) {
    --currentItem_;
    items_.Items(currentItem_).LastPage();
  }
}

bool TExamBlock::GoToPosition(int p) {
  if (p < 0 || p >= static_cast<int>(displayMap_.size())) return false;
  const int i = displayMap_[static_cast<size_t>(p)];
  currentItem_ = i;
  items_.Items(i).GoToPosition(p);
  return true;
}

int TExamBlock::ItemIndexAtPosition(int p) const {
  if (p < 0 || p >= static_cast<int>(displayMap_.size())) return 0;
  return displayMap_[static_cast<size_t>(p)];
}

bool TExamBlock::IsComplete(int& numLeftRequired) const {
  numLeftRequired = 0;
  if (HasOptionalItems()) {
    int answered = 0;
    for (int i = 0; i < ItemCount(); ++i) answered += items_.Items(i).AnsweredCount();
    if (minAnswered_ > answered) {
      numLeftRequired = minAnswered_ - answered;
      return false;
    }
    return true;
  }
  for (int i = 0; i < ItemCount(); ++i) {
    const TBasicItem& item = items_.Items(i);
    if (!item.complete()) numLeftRequired += item.AnswerableCount() - item.AnsweredCount();
  }
  return numLeftRequired <= 0;
}

std::string TExamBlock::BlockStatusXml() const {
  int left = 0;
  const bool complete = IsComplete(left);
  return std::string("<BlockStatus complete=\"") + BoolText(complete) + "\" numLeftRequired=\"" +
         std::to_string(left) + "\"/>";
}

std::string TExamBlock::BlockEndPage(const ResourceReader& read) const {
  const std::string name = IsComplete() ? ".\\html\\BlockComplete.html" : ".\\html\\BlockInComplete.html";
  std::optional<std::string> page = read(name);
  if (!page) throw ExamError("Block end page could not be read: " + name);
  return std::move(*page);
}

std::string TExamBlock::ReviewXml() const {
  std::vector<std::string> lines;
  lines.push_back("<ExamBlock id=\"" + XmlAttr(id_) + "\">");
  lines.push_back("  <ReviewItems>");
  // Each item's text ends with its own line break, so an empty line follows it.
  for (int i = 0; i < ItemCount(); ++i) lines.push_back(items_.Items(i).ReviewXml(i + 1));
  lines.push_back("  </ReviewItems>");
  lines.push_back("</ExamBlock>");
  return JoinLines(lines);
}

void TExamBlock::ClearItems() {
  items_ = TBasicItemList();
  currentItem_ = 0;
  numQuestions_ = 0;
  displayMap_.clear();
  totalPages_ = 0;  // a rebuilt block numbers its pages from 1 again
}

void TExamBlock::Reset() {
  ClearItems();
  minAnswered_ = 0;
  numRight_ = 0;
  numWrong_ = 0;
  open_ = false;
  itemsBuilt_ = false;
}

}  // namespace zul
