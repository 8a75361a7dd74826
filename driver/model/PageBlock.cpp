/*
 * RequireAnswer returns a page block's answer or throws an ExamError naming its refid. The file
 * also finds page blocks by exact refid and wraps an escaped note in an Annotation element.
 */
#include "PageBlock.h"

#include "ExamError.h"
#include "XmlText.h"

namespace zul {

TAnswer& TPageBlock::RequireAnswer() const {
  if (!answer_) throw ExamError("Page block " + refid_ + " has no answer");
  return *answer_;
}

TPageBlock* TPageBlockList::FindByRefid(std::string_view refid) const {
  // A linear scan where the first match wins, so a later page block with a duplicate refid is
  // never found.
  for (const auto& pb : list_)
    if (pb->refid() == refid) return pb.get();
  return nullptr;
}

std::string AnnotationElement(std::string_view annotation) {
  return "<Annotation>" + XmlText(annotation) + "</Annotation>";
}

}  // namespace zul
