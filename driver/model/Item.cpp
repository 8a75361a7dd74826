/*
 * Holds the behaviour shared by all items. It reads request fields, pages through an item's pages
 * and handles each page's mark, annotation and highlight, reached either through the current page
 * or by refid. It also snapshots and restores answer state so an answer can be undone, and writes
 * the review text. Per-page operations go through CurrentPageBlock or PageBlockFor, so the index
 * set by SetPageIndex decides which page block changes.
 */
#include "Item.h"

#include <algorithm>

#include "XmlText.h"

namespace zul {

std::string FieldValue(const AnswerFields& fields, std::string_view name) {
  for (const auto& [n, v] : fields)
    if (n == name) return v;
  return {};
}

AnswerFields FieldsFromCommaText(std::string_view text) {
  AnswerFields fields;
  for (const std::string& entry : ParseCommaText(text)) {
    // "a=b=c" gives name "a" and value "b=c"; an entry without "=" gives an empty value.
    size_t eq = entry.find('=');
    if (eq == std::string::npos)
      fields.emplace_back(entry, std::string());
    else
      fields.emplace_back(entry.substr(0, eq), entry.substr(eq + 1));
  }
  return fields;
}

std::string JoinLines(const std::vector<std::string>& lines) {
  size_t size = 0;
  // Reserves each line's length plus two for CR LF, so the appends below do not reallocate.
  for (const auto& l : lines) size += l.size() + 2;
  std::string text;
  text.reserve(size);
  for (const auto& l : lines) {
    text += l;
    text += "\r\n";
  }
  return text;
}

void TBasicItem::SetPageIndex(int i) {
  // With 3 pages, 5 becomes 2 and -1 becomes 0. With no pages, min gives -1 and max lifts it to 0.
  pageIndex_ = std::max(0, std::min(i, PageCount() - 1));
  subItemIndex_ = pageIndex_;
}

TBasicItem::AnswerState TBasicItem::SaveAnswerState() const {
  // The answers are cloned, so answering after the snapshot cannot change what is saved.
  AnswerState state{complete_, answerText_, {}};
  for (int i = 0; i < PageCount(); ++i) {
    const TAnswer* answer = pageBlocks_.Items(i).answer();
    state.answers.push_back(answer ? answer->Clone() : nullptr);
  }
  return state;
}

void TBasicItem::RestoreAnswerState(AnswerState state) {
  complete_ = state.complete;
  answerText_ = std::move(state.answerText);
  // Only pages present both in the item and in the snapshot are restored. The snapshot's answers
  // are moved in, replacing the current ones, including null.
  for (int i = 0; i < PageCount() && i < static_cast<int>(state.answers.size()); ++i)
    pageBlocks_.Items(i).SetAnswer(std::move(state.answers[static_cast<size_t>(i)]));
}

bool TBasicItem::NextPage() {
  // On an item without pages the bound is -1, so this returns false without moving.
  if (pageIndex_ >= PageCount() - 1) return false;
  SetPageIndex(pageIndex_ + 1);
  return true;
}

bool TBasicItem::PrevPage() {
  if (pageIndex_ <= 0) return false;
  SetPageIndex(pageIndex_ - 1);
  return true;
}

TPageBlock* TBasicItem::CurrentPageBlock() const {
  // pageIndex_ is 0 on an item without pages, so this check yields null there.
  return pageIndex_ < PageCount() ? &pageBlocks_.Items(pageIndex_) : nullptr;
}

TPageBlock* TBasicItem::PageBlockFor(std::string_view refid) const {
  // This uses Items rather than CurrentPageBlock, so an item without pages throws here instead of
  // giving null.
  if (refid.empty() || refid == "null") return &pageBlocks_.Items(pageIndex_);
  return pageBlocks_.FindByRefid(refid);
}

void TBasicItem::SetPageMark(bool marked) {
  if (TPageBlock* pb = CurrentPageBlock()) pb->SetMarked(marked);
}

bool TBasicItem::PageMarked() const { return pageBlocks_.Items(pageIndex_).marked(); }

void TBasicItem::SetPageAnnotation(std::string text) {
  if (TPageBlock* pb = CurrentPageBlock()) pb->SetAnnotation(std::move(text));
}

std::string TBasicItem::GetAnnotation() const {
  const TPageBlock* pb = CurrentPageBlock();
  return pb ? pb->annotation() : std::string();
}

std::string TBasicItem::GetHighlight() const {
  const TPageBlock* pb = CurrentPageBlock();
  return pb ? pb->highlightData() : std::string();
}

void TBasicItem::SetHighlight(std::string data) {
  if (TPageBlock* pb = CurrentPageBlock()) pb->SetHighlightData(std::move(data));
}

void TBasicItem::SetAnnotation(std::string_view refid, std::string text) {
  if (TPageBlock* pb = PageBlockFor(refid)) pb->SetAnnotation(std::move(text));
}

std::string TBasicItem::GetAnnotationByRefid(std::string_view refid) const {
  // Unlike PageBlockFor, an empty or "null" refid goes through CurrentPageBlock, so an item
  // without pages gives empty text rather than throwing.
  const TPageBlock* pb =
      refid.empty() || refid == "null" ? CurrentPageBlock() : pageBlocks_.FindByRefid(refid);
  return pb ? pb->annotation() : std::string();
}

void TBasicItem::ToggleMark(std::string_view refid) {
  if (TPageBlock* pb = PageBlockFor(refid)) pb->SetMarked(!pb->marked());
}

void TBasicItem::Launch() {
  // Without a handler the launch count stays unchanged.
  if (!onLaunch_) return;
  // The count is raised before the handler runs, so it stays raised even if the handler throws.
  ++launchCount_;
  onLaunch_(*this, launchSucceeded_);
}

std::string TBasicItem::ItemElementStart() const {
  return "<Item id=\"" + XmlAttr(id_) + "\" complete=\"" + BoolText(complete_) +
         "\" marked=\"false\" annotation=\"false\" >";
}

std::string TBasicItem::ReviewXml(int /*itemNumber*/) const {
  // Every line but the last of the start tag holds one attribute and a trailing blank.
  std::vector<std::string> lines;
  for (int i = 0; i < PageCount(); ++i) {
    const TPageBlock& pb = pageBlocks_.Items(i);
    // The index is the display number: with displayBase_ 4, pages 0 to 2 are written as 4, 5 and
    // 6.
    lines.push_back("<ReviewItem index=\"" + std::to_string(displayBase_ + i) + "\" ");
    lines.push_back("subIndex=\"" + std::to_string(i) + "\" ");
    lines.push_back(std::string("answerable=\"") + BoolText(pb.answerable()) + "\" ");
    // The display name is written as stored, without escaping here.
    lines.push_back("displayName=\"" + pb.displayName() + "\" ");
    lines.push_back("medleyId=\"" + XmlAttr(medleyId_) + "\" ");
    lines.push_back(std::string("isSequential=\"") + BoolText(isSequential_) + "\" ");
    if (pb.answerable()) {
      // RequireAnswer throws ExamError when an answerable page has no answer, which abandons the
      // whole review text.
      const TAnswer& a = pb.RequireAnswer();
      lines.push_back("componentId=\"" + XmlAttr(a.id()) + "\" ");
      lines.push_back(std::string("complete=\"") + BoolText(a.complete()) + "\" ");
    } else {
      // A page that cannot be answered is always reported complete.
      lines.push_back("complete=\"true\" ");
    }
    lines.push_back(std::string("marked=\"") + BoolText(pb.marked()) + "\" ");
    lines.push_back(std::string("locked=\"") + BoolText(pb.locked()) + "\" ");
    lines.push_back(std::string("annotation=\"") + BoolText(!pb.annotation().empty()) + "\">");
    lines.push_back("  " + AnnotationElement(pb.annotation()));
    lines.push_back("</ReviewItem>");
  }
  return JoinLines(lines);
}

}  // namespace zul
