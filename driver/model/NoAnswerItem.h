#pragma once
// A medley whose pages carry no answers: answering it only marks it complete.
#include "Item.h"

namespace zul {

class TNoAnswerItem : public TBasicItem {
 public:
  TNoAnswerItem() = default;
  std::unique_ptr<TBasicItem> Clone() const override { return std::unique_ptr<TBasicItem>(new TNoAnswerItem(*this)); }
  std::string LaunchArguments() const override { return {}; }
  // The question-set state form with the item's id as `medleyId` and the current page's
  // annotation after the page blocks.
  std::string StateXml() const override;
  bool Answer(const AnswerFields& fields) override;
};

}  // namespace zul
