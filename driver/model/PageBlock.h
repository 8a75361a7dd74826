#pragma once
// A page block: one page of an item, which the candidate can mark, annotate, highlight and, when
// an option set belongs to it, answer.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Answers.h"
#include "OwnedList.h"

namespace zul {

class TPageBlock {
 public:
  TPageBlock() = default;
  TPageBlock& operator=(const TPageBlock&) = delete;
  // Null for a page block without an option set.
  TAnswer* answer() const { return answer_.get(); }
  const std::string& refid() const { return refid_; }
  int pageIndex() const { return pageIndex_; }
  bool answerable() const { return answerable_; }
  bool marked() const { return marked_; }
  // The candidate's note as plain text (not an XML fragment); written escaped.
  const std::string& annotation() const { return annotation_; }
  bool locked() const { return locked_; }
  // Escaped once by the factory when it reads it; written as it is.
  const std::string& displayName() const { return displayName_; }
  const std::string& highlightData() const { return highlightData_; }

  void SetAnswer(std::unique_ptr<TAnswer> answer) { answer_ = std::move(answer); }
  void SetRefid(std::string refid) { refid_ = std::move(refid); }
  void SetPageIndex(int pageIndex) { pageIndex_ = pageIndex; }
  void SetAnswerable(bool answerable) { answerable_ = answerable; }
  void SetMarked(bool marked) { marked_ = marked; }
  void SetAnnotation(std::string annotation) { annotation_ = std::move(annotation); }
  void SetLocked(bool locked) { locked_ = locked; }
  void SetDisplayName(std::string displayName) { displayName_ = std::move(displayName); }
  void SetHighlightData(std::string data) { highlightData_ = std::move(data); }

  // The answer, or ExamError when there is none (an answerable page block whose definition gave
  // it no option set cannot be answered or written).
  TAnswer& RequireAnswer() const;
  // A copy of the page block with a copy of its answer.
  std::unique_ptr<TPageBlock> Clone() const { return std::unique_ptr<TPageBlock>(new TPageBlock(*this)); }
  // Scoring's view: a page block without an answer counts as wrong.
  bool IsCorrect() const { return answer_ && answer_->IsCorrect(); }

 private:
  TPageBlock(const TPageBlock&) = default;  // for Clone

  ClonedPtr<TAnswer> answer_;
  std::string refid_;
  int pageIndex_ = 0;
  bool answerable_ = false;
  bool marked_ = false;
  std::string annotation_;
  bool locked_ = false;
  std::string displayName_;
  std::string highlightData_;
};

// The page blocks of one item, in definition order; the position is the page number in the item.
class TPageBlockList : public OwnedList<TPageBlock> {
 public:
  TPageBlockList() : OwnedList("Page block") {}
  TPageBlockList(TPageBlockList&&) noexcept = default;
  TPageBlockList& operator=(TPageBlockList&&) noexcept = default;
  // The first page block whose refid equals refid exactly; null when none.
  TPageBlock* FindByRefid(std::string_view refid) const;

 private:
  // Only the item's copy copies its pages.
  friend class TBasicItem;
  TPageBlockList(const TPageBlockList&) = default;
};

// "<Annotation>" + the note, escaped, + "</Annotation>": the one form every state and review
// text writes a note in.
std::string AnnotationElement(std::string_view annotation);

}  // namespace zul
