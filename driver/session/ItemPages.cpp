/*
 * Builds the current item's document and turns it into the block's pages. GetItemHeader writes the
 * opening <Item> tag from the day, block and item positions, the feature attributes and the tools
 * XML. GetPage and GetItemContent add the item's state to that header, and GetItemContent also
 * adds the item XML or a rendered case page, then render the result through the page renderer. The
 * exam lock is held while the model is read, and GetItemContent releases it before it logs and
 * renders the case page. Every hook except rebuildBlockItems gets a do-nothing default at
 * construction.
 */
#include "ItemPages.h"

#include "ExamError.h"
#include "MarkupProc.h"
#include "LogRecords.h"
#include "QVSItem.h"
#include "SessionRecords.h"
#include "VEXAHyperStr.h"
#include "XmlText.h"

namespace zul {
namespace {

// One header attribute written as name="value" followed by a space, so joined lines stay apart;
// the value is not escaped here, so callers pass numbers, BoolText or XmlAttr output.
std::string Line(const char* name, const std::string& value) {
  return std::string(name) + "=\"" + value + "\" ";
}

}  // namespace

TItemPages::TItemPages(TExam& exam, TPageRenderer& renderer, ItemPageHooks hooks)
    : exam_(exam), renderer_(renderer), hooks_(std::move(hooks)) {
  // rebuildBlockItems gets no default, which is why ReloadBlock tests it before calling it.
  if (!hooks_.readResource) hooks_.readResource = [](const std::string&) { return std::optional<std::string>(); };
  if (!hooks_.localFiles) hooks_.localFiles = [] { return false; };
  if (!hooks_.clearPageReady) hooks_.clearPageReady = [] {};
  if (!hooks_.showItemXml) hooks_.showItemXml = [](const std::string&) {};
  if (!hooks_.showItemHtml) hooks_.showItemHtml = [](const std::string&) {};
}

std::string TItemPages::GetFeatureAttributes() {
  // The tools are known once their XML is built.
  exam_.Reports().GetToolsXml();
  std::string s;
  const char* names[] = {"allowHighlight", "allowStrikeout", "allowLabValues", "allowAnnotate",
                         "allowMark", "allowCalculator", "allowHelp"};
  // Feature bits 0 to 6 map in order to these names, and only bit 0 lacks a leading space; bit 7
  // is not shown and bit 8 becomes allowLargeFont.
  for (int bit = 0; bit < 7; ++bit) s += std::string(bit ? " " : "") + names[bit] + "=\"" + exam_.FeatureText(bit) + "\"";
  s += " allowLargeFont=\"" + exam_.FeatureText(8) + "\"";
  s += std::string(" allowTools=\"") + BoolText(exam_.Reports().HasTools()) + "\"";
  // Show-answer is offered only when its feature bit is set and the run is orientation,
  // local-files mode or the "Desktop" center.
  if ((exam_.FeatureBits() & kShowAnswer) &&
      (exam_.RunMode() == kRunOrientation || hooks_.localFiles() || exam_.ExamInfo().CenterID == "Desktop"))
    s += " allowShowAnswer=\"true\"";
  if (!exam_.Margins().empty()) s += " margins=\"" + XmlAttr(exam_.Margins()) + "\"";
  s += std::string(" allowBreaks=\"") + BoolText(exam_.AllowBreaks()) + "\"";
  return s;
}

std::string TItemPages::GetItemHeader() {
  TExamDay* day = exam_.CurrentDay();
  TExamBlock* block = exam_.CurrentBlock();
  TBasicItem* item = exam_.CurrentItem();
  if (!day || !block || !item) throw ExamError(kNoCurrentItem);
  std::vector<std::string> lines;
  // The block index is zero-based, so index 0 shows section_num="1"; page_index adds 1 to the
  // sub-item index the same way.
  lines.push_back("<Item " + Line("section_num", std::to_string(day->currentBlock() + 1)));
  lines.push_back(Line("section_count", std::to_string(day->BlockCount())));
  lines.push_back(Line("item_num", std::to_string(item->DisplayIndex())));
  lines.push_back(Line("item_count", std::to_string(block->totalPages())));
  lines.push_back(Line("page_index", std::to_string(item->subItemIndex() + 1)));
  // An item with no pages shows marked and locked as false without asking the page.
  lines.push_back(Line("marked", BoolText(item->PageCount() > 0 && item->PageMarked())));
  lines.push_back(Line("annotationMode", BoolText(exam_.Items().AnnotationMode())));
  lines.push_back(Line("locked", BoolText(item->PageCount() > 0 && item->PageLocked())));
  lines.push_back(Line("itemClear", BoolText(block->HasOptionalItems())));
  lines.push_back(Line("ExamURL", XmlAttr(exam_.ExamURL())));
  lines.push_back(GetFeatureAttributes());
  lines.push_back(" >");
  lines.push_back(exam_.Reports().GetToolsXml());
  return JoinLines(lines);
}

std::string TItemPages::GetItemXml() {
  TBasicItem* item = exam_.CurrentItem();
  if (!item) throw ExamError(kNoCurrentItem);
  return CleanItemXml(item->itemXml());
}

std::string TItemPages::ItemDocumentStart(TBasicItem& item) { return GetItemHeader() + item.StateXml(); }

std::string TItemPages::GetItemContent() {
  std::string doc, highlight, markup, caseState, caseRecord;
  {
    ExamGuard lock(exam_.Lock());
    TBasicItem* item = exam_.CurrentItem();
    if (!item) throw ExamError(kNoCurrentItem);
    doc = GetItemHeader();
    const std::string state = item->StateXml();
    doc += state;
    // A case item's state is logged as a record with the position taken under the lock, and is
    // rendered later with the case stylesheet; any other item has its XML appended instead.
    if (dynamic_cast<TQVSItem*>(item)) {
      caseState = state;
      caseRecord = QVSItemStateRecord(exam_.GetPositionAttributes(), state);
    } else {
      doc += GetItemXml();
    }
    highlight = item->GetHighlight();
    markup = item->markup();
  }
  // The case record is written and its page rendered after the release: a synced write and a
  // stylesheet run need not keep every other request waiting. The position was taken under it.
  if (!caseRecord.empty()) {
    exam_.LogRecord(caseRecord);
    doc += renderer_.Render(caseState, kCaseStylesheet);
  }
  doc += "</Item>";
  hooks_.showItemXml(doc);

  std::string html = ReplaceCharacterCodes(renderer_.Render(doc, kItemContentStylesheet));
  // Highlight and strikeout markup is applied only when the strikeout feature bit is set.
  if (exam_.FeatureBits() & kAllowStrikeout) html = TMarkupProcessor().Process(html, highlight, markup);
  hooks_.showItemHtml(html);
  return html;
}

std::string TItemPages::GetPage() {
  std::string html;
  {
    ExamGuard lock(exam_.Lock());
    TExamBlock* block = exam_.CurrentBlock();
    // Past the block's end, the block-end page is returned while the lock is still held, and no
    // status command is logged.
    if (block && block->PastEnd()) return block->BlockEndPage(hooks_.readResource);
    TBasicItem* item = block ? block->CurrentItem() : nullptr;
    if (!item) return {};
    const std::string doc = ItemDocumentStart(*item) + "</Item>";
    hooks_.showItemXml(doc);
    html = renderer_.Render(doc, item->xslt());
  }
  // The status record is written only for a rendered item page, after the lock is released.
  exam_.Reports().LogStatusCommand("page_request", "item");
  return html;
}

std::string TItemPages::GetItemReviewPage() {
  ExamGuard lock(exam_.Lock());
  return renderer_.Render(exam_.Reports().GetItemReview(), kItemReviewStylesheet);
}

std::string TItemPages::GetStartedPage() {
  // With a CIN set, the authentication page is shown marked first-time and the page-ready flag is
  // cleared; otherwise the exam opens without a code and the idle timer starts once the first page
  // is built.
  if (!exam_.ExamInfo().CIN.empty()) {
    std::string page = exam_.GetAuthenticatePage();
    ReplaceAll(page, "<body>", "<body class=\"first-time\">", false);
    hooks_.clearPageReady();
    return page;
  }
  exam_.OpenWithoutCode();
  std::string page = GetPage();
  exam_.StartIdleTimer();
  return page;
}

bool TItemPages::ReloadBlock() {
  if (!hooks_.localFiles() || !hooks_.rebuildBlockItems) return false;
  ExamGuard lock(exam_.Lock());
  TExamBlock* block = exam_.CurrentBlock();
  if (!block) return false;
  // The current item index is saved before the rebuild and restored afterward, so the candidate
  // stays at the same position.
  const int current = block->currentItem();
  hooks_.rebuildBlockItems(*block);
  block->SetCurrentItem(current);
  return true;
}

}  // namespace zul
