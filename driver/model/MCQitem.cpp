/*
 * Implements question sets. Answer finds the page block named by field "id", replaces its
 * selection or text, and then runs UpdateComplete so the item's complete flag follows its page
 * answers. Other parts count answerable and answered pages, lock pages, and write the state and
 * answers texts. The state writer is a free function that no-answer items also use.
 */
#include "MCQitem.h"

#include "XmlText.h"

namespace zul {

int TBasicMCQItem::AnswerableCount() const {
  int n = 0;
  // Each answerable page adds 1, since the bool converts to 0 or 1.
  for (int i = 0; i < PageCount(); ++i) n += pageBlocks().Items(i).answerable();
  return n;
}

int TBasicMCQItem::AnsweredCount() const {
  int n = 0;
  for (int i = 0; i < PageCount(); ++i) {
    const TPageBlock& pb = pageBlocks().Items(i);
    // A locked page counts as answered even without a complete answer. UpdateComplete does not
    // accept locked pages, so the two counts can differ.
    if (pb.answerable() && (pb.locked() || (pb.answer() && pb.answer()->complete()))) ++n;
  }
  return n;
}

void TBasicMCQItem::UpdateComplete() {
  bool all = true;
  // Stops at the first answerable page that is not complete. An item with no answerable pages
  // becomes complete.
  for (int i = 0; i < PageCount() && all; ++i) {
    const TPageBlock& pb = pageBlocks().Items(i);
    if (pb.answerable() && !(pb.answer() && pb.answer()->complete())) all = false;
  }
  SetComplete(all);
}

bool TBasicMCQItem::Answer(const AnswerFields& fields) {
  const std::string id = FieldValue(fields, "id");
  TPageBlock* pb = pageBlocks().FindByRefid(id);
  if (!pb) {
    Report("Medley " + this->id() + " does not have subitem " + id);
    return false;
  }
  // A locked page returns before its answer is touched, so its earlier selection stays.
  if (pb->locked()) return false;
  TAnswer& answer = pb->RequireAnswer();

  if (auto* mcq = dynamic_cast<TMCQAnswer*>(&answer)) {
    // The selection is cleared first, so each request replaces the choice instead of adding to it.
    // A request without matching fields leaves nothing checked.
    mcq->ClearSelection();
    if (mcq->maxResponses() > 1) {
      // Only fields named exactly id + "_" + suffix belong to this question.
      const std::string prefix = id + "_";
      for (const auto& [name, value] : fields)
        if (name.starts_with(prefix) && !value.empty()) mcq->Select(value);
    } else {
      const std::string value = FieldValue(fields, id);
      if (!value.empty()) mcq->Select(value);
    }
    const int n = mcq->CheckedCount();
    // With min 2 and max 3: one choice is incomplete, two or three are complete, four are not. n
    // != 0 means even a min of 0 needs one choice.
    mcq->SetComplete(n != 0 && mcq->minResponses() <= n && n <= mcq->maxResponses());
  } else if (auto* text = dynamic_cast<TFreeTextAnswer*>(&answer)) {
    // A missing field sets empty text, which leaves the answer incomplete.
    text->SetText(FieldValue(fields, id));
    text->SetComplete(!text->text().empty());
  }
  UpdateComplete();
  // Returns the page's own completeness, not the item's.
  return answer.complete();
}

void TBasicMCQItem::LockPageBlock(std::string_view refid) {
  if (refid.empty()) {
    // An empty refid locks the current page through Items, which throws on an item without pages.
    // An unknown refid locks nothing.
    pageBlocks().Items(pageIndex()).SetLocked(true);
  } else if (TPageBlock* pb = pageBlocks().FindByRefid(refid)) {
    pb->SetLocked(true);
  }
}

bool TBasicMCQItem::PageLocked() const { return pageBlocks().Items(pageIndex()).locked(); }

std::string MCQItemStateXml(const TBasicItem& item, const std::string& medleyId,
                            const std::string* itemAnnotation) {
  std::vector<std::string> lines;
  lines.push_back("<MCQItem medleyId=\"" + XmlAttr(medleyId) + "\">");
  lines.push_back("<PageBlocks>");
  // The item-wide answer text is escaped once and repeated as the answer attribute of every
  // PageBlock.
  const std::string answerText = XmlAttr(item.GetAnswerText());
  for (int i = 0; i < item.PageCount(); ++i) {
    const TPageBlock& pb = item.pageBlocks().Items(i);
    lines.push_back("  <PageBlock seq=\"" + std::to_string(pb.pageIndex()) + "\" answerable=\"" +
                    BoolText(pb.answerable()) + "\" refid=\"" + XmlAttr(pb.refid()) +
                    "\" marked=\"" + BoolText(pb.marked()) + "\" locked=\"" +
                    BoolText(pb.locked()) + "\" answer=\"" + answerText + "\" annotation=\"" +
                    BoolText(!pb.annotation().empty()) + "\">");
    lines.push_back("    " + AnnotationElement(pb.annotation()));
    // Only answerable pages write their answers. RequireAnswer's ExamError abandons the whole
    // state text.
    if (pb.answerable()) pb.RequireAnswer().WriteXml(lines);
    lines.push_back("  </PageBlock>");
  }
  lines.push_back("</PageBlocks>");
  // TBasicMCQItem passes null here, so only a caller that supplies an annotation gets this line.
  if (itemAnnotation) lines.push_back(AnnotationElement(*itemAnnotation));
  lines.push_back("</MCQItem>");
  return JoinLines(lines);
}

std::string TBasicMCQItem::StateXml() const { return MCQItemStateXml(*this, medleyId(), nullptr); }

std::string TBasicMCQItem::AnswersXml() const {
  std::vector<std::string> lines;
  lines.push_back("<MCQItemAnswers medleyId=\"" + XmlAttr(medleyId()) + "\">");
  for (int i = 0; i < PageCount(); ++i) {
    const TPageBlock& pb = pageBlocks().Items(i);
    if (pb.answerable()) pb.RequireAnswer().WriteXml(lines);
  }
  lines.push_back("</MCQItemAnswers>");
  return JoinLines(lines);
}

}  // namespace zul
