/*
 * Builds a day's block map and gives checked access to its blocks. Each block becomes one Block
 * element whose completeness comes from its position against the current block and whether it is
 * still open. The last day's map can get one extra survey row. Block and CurrentBlock return
 * pointers into the owned list, and give null for the positions they reject.
 */
#include "ExamDay.h"

#include <cstdint>

#include "XmlText.h"

namespace zul {

TExamBlock* TExamDay::Block(int i) const {
  // An i past the last block gives null. A negative i gets through to Items, which throws
  // std::out_of_range.
  if (i > BlockCount() - 1) return nullptr;
  return &blocks_.Items(i);
}

TExamBlock* TExamDay::CurrentBlock() const {
  // currentBlock_ starts at -1, so this is null until a block is made current.
  if (currentBlock_ < 0 || currentBlock_ >= BlockCount()) return nullptr;
  return &blocks_.Items(currentBlock_);
}

std::string TExamDay::BlockMapXml(int dayIndex, int dayCount, const BlockMapSurvey& survey) const {
  std::string xml = "<BlockMap currentBlock=\"" + std::to_string(currentBlock_) +
                    "\" totalBlocks=\"" + std::to_string(BlockCount()) + "\">";
  for (int i = 0; i < BlockCount(); ++i) {
    const TExamBlock& b = blocks_.Items(i);
    // With currentBlock_ 2, blocks 0 and 1 are complete, block 2 is complete only once it is no
    // longer open, and blocks 3 and later are not.
    const bool complete = i < currentBlock_ || (i == currentBlock_ && !b.open());
    xml += "<Block index=\"" + std::to_string(i) + "\" id=\"" + XmlAttr(b.id()) + "\" name=\"" +
           b.caption() + "\" blockTime=\"" +
           std::to_string(static_cast<uint32_t>(b.definedTime())) + "\" complete=\"" +
           BoolText(complete) + "\"";
    if (b.numCases() > 0) xml += " numCases=\"" + std::to_string(b.numCases()) + "\"";
    // numItems is always written, with an empty value when there are no items; numCases is left
    // out entirely unless it is positive.
    xml += " numItems=\"" + (b.numItems() > 0 ? std::to_string(b.numItems()) : std::string()) +
           "\"/>";
  }
  // The survey row is added only on the last day: with dayCount 3, only dayIndex 2 gets it.
  if (!survey.url.empty() && dayIndex == dayCount - 1) {
    const std::string name = XmlAttr(survey.displayName);
    xml += "<Block index=\"\" id=\"" + name + "\" name=\"" + name +
           "\" blockTime=\"\" complete=\"false\" numItems=\"\"/>";
  }
  xml += "</BlockMap>";
  return xml;
}

}  // namespace zul
