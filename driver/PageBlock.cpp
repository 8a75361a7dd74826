#include "PageBlock.h"

#include <stdexcept>

#include "ExamError.h"
#include "XmlText.h"

namespace zul {

TAnswer& TPageBlock::RequireAnswer() const {
  if (!answer_) throw ExamError("Page block " + refid_ + " has no answer");
  return *answer_;
}

int TPageBlockList::Add(std::unique_ptr<TPageBlock> pageBlock) {
  list_.push_back(std::move(pageBlock));
  return Count() - 1;
}

TPageBlock& TPageBlockList::Items(int i) const {
  if (i < 0 || i >= Count())
    throw std::out_of_range("Page block index out of range (" + std::to_string(i) + ")");
  return *list_[static_cast<size_t>(i)];
}

TPageBlock* TPageBlockList::FindByRefid(std::string_view refid) const {
  for (const auto& pb : list_)
    if (pb->refid() == refid) return pb.get();
  return nullptr;
}

std::string AnnotationElement(std::string_view annotation) {
  return "<Annotation>" + XmlText(annotation) + "</Annotation>";
}

}  // namespace zul
