#pragma once
// A question set: a medley whose page blocks carry multiple-choice or free-text answers.
#include "Item.h"

namespace zul {

class TBasicMCQItem : public TBasicItem {
 public:
  TBasicMCQItem() = default;
  std::unique_ptr<TBasicItem> Clone() const override { return std::unique_ptr<TBasicItem>(new TBasicMCQItem(*this)); }
  int AnswerableCount() const override;
  std::string LaunchArguments() const override { return {}; }
  // MCQItem element with one PageBlock per page and the answers of the answerable ones.
  // ExamError when an answerable page block has no answer.
  std::string StateXml() const override;
  // Field "id" names the page block by refid. A multiple-choice answer takes the field named by
  // the refid (single choice) or every field named refid + "_" + anything (maxResponses > 1);
  // a free-text answer takes the field named by the refid. An unknown refid is reported to the
  // host; a locked page block is left alone; both return false. ExamError when the page block
  // has no answer.
  bool Answer(const AnswerFields& fields) override;
  // Empty refid: the current page (std::out_of_range on an item without pages).
  void LockPageBlock(std::string_view refid) override;
  bool PageLocked() const override;
  // Answerable page blocks whose answer is complete or which are locked.
  int AnsweredCount() const override;
  // MCQItemAnswers element with the answers of the answerable page blocks; ExamError as StateXml.
  std::string AnswersXml() const override;

  // `complete` := every answerable page block's answer is complete (a locked one is not).
  void UpdateComplete();
};

// The MCQItem state text of any item: `medleyId` on the first line, one PageBlock per page with
// the answers of the answerable ones, and, when itemAnnotation is given, an Annotation line after
// the page blocks (the no-answer item's form). ExamError when an answerable page block has no
// answer.
std::string MCQItemStateXml(const TBasicItem& item, const std::string& medleyId,
                            const std::string* itemAnnotation);

}  // namespace zul
