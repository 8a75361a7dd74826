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

bool TExamBlock::PassesFilter(TBasicItem& item, std::string_view filter) const {
  if (filter == "incomplete") return !item.complete();
  if (filter == "mark") {
    // Land on the item's first marked page; an item without one is skipped whole.
    for (int p = 0; p < item.PageCount(); ++p) {
      if (item.pageBlocks().Items(p).marked()) {
        item.SetPageIndex(p);
        return true;
      }
    }
    return false;
  }
  return true;
}

void TExamBlock::NextItem(std::string_view filter) {
  if (filter != "mark" && filter != "incomplete") filter = {};
  if (currentItem_ >= ItemCount()) return;
  // The current item's own pages come first, whatever the filter.
  if (currentItem_ >= 0 && items_.Items(currentItem_).NextPage()) return;
  while (++currentItem_ < ItemCount()) {
    TBasicItem& item = items_.Items(currentItem_);
    item.FirstPage();
    if (PassesFilter(item, filter)) return;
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
