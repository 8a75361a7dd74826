/*
 * A no-answer item writes its state with the question-set writer, using its id, and treats any
 * answer request as completing it.
 */
#include "NoAnswerItem.h"

#include "MCQitem.h"

namespace zul {

std::string TNoAnswerItem::StateXml() const {
  const std::string annotation = GetAnnotation();
  return MCQItemStateXml(*this, id(), &annotation);
}

bool TNoAnswerItem::Answer(const AnswerFields&) {
  SetComplete(true);
  return true;
}

}  // namespace zul
