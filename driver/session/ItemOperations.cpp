#include <cerrno>
#include <cstdlib>

#include "ItemOperations.h"

#include "ContentMgr.h"
#include "Exam.h"
#include "ExamError.h"
#include "LogRecords.h"
#include "Logging.h"
#include "VEXAHyperStr.h"
#include "XmlText.h"

namespace zul {
namespace {

constexpr const char* kNoBlock = "There is no current block.";
constexpr const char* kNoItem = "There is no current item.";

// ` name="value"`
std::string Attr(const char* name, std::string_view value) {
  return std::string(" ") + name + "=\"" + XmlAttr(value) + "\"";
}

// True when compId means the current page ("", "null") and the item has no page: such an
// operation does nothing for the page block.
bool NoPageMeant(const TBasicItem& item, std::string_view compId) {
  return (compId.empty() || compId == "null") && item.PageCount() == 0;
}

// A boolean text: "true" or "false" in any letter case, or a number (0 is false).
bool BooleanText(const std::string& text) {
  const std::string lower = LowerAscii(text);
  if (lower == "true") return true;
  if (lower == "false") return false;
  if (!text.empty()) {
    char* end = nullptr;
    errno = 0;
    double v = std::strtod(text.c_str(), &end);
    if (errno == 0 && end && *end == '\0' && end != text.c_str()) return v != 0;
  }
  throw ExamError("'" + text + "' is not a valid boolean value");
}

// The page block at the item's current page; null on an item without pages.
TPageBlock* CurrentPageBlock(TBasicItem& item) {
  int i = item.pageIndex();
  return i >= 0 && i < item.PageCount() ? &item.pageBlocks().Items(i) : nullptr;
}

}  // namespace

TItemOperations::TItemOperations(TExam& exam) : exam_(exam) {}

void TItemOperations::SetHooks(Hooks hooks) {
  ExamGuard hold(exam_.Lock());
  hooks_ = std::move(hooks);
}

TExamBlock& TItemOperations::RequireBlock() {
  TExamBlock* block = exam_.CurrentBlock();
  if (!block) throw ExamError(kNoBlock);
  return *block;
}

TBasicItem& TItemOperations::RequireItem() {
  TBasicItem* item = exam_.CurrentItem();
  if (!item) throw ExamError(kNoItem);
  return *item;
}

void TItemOperations::RequireReply() {
  RequireItem();  // the header describes the current item
  if (!hooks_.itemHeader && !replaying_) throw ExamError("The item header is not available.");
}

std::string TItemOperations::ItemReply() {
  RequireReply();
  return replaying_ ? std::string() : hooks_.itemHeader() + "</Item>";
}

void TItemOperations::Replayed(const std::function<void()>& op) {
  ExamGuard hold(exam_.Lock());
  replaying_ = true;
  try {
    op();
  } catch (const std::exception&) {
  }
  replaying_ = false;
}

void TItemOperations::GotoItem(int position) {
  ExamGuard hold(exam_.Lock());
  TExamBlock& block = RequireBlock();
  block.GoToPosition(position);
}

void TItemOperations::MoveNext(std::string_view filter) {
  bool moved;
  std::function<void(const std::string&)> showError;
  {
    ExamGuard hold(exam_.Lock());
    showError = hooks_.showError;
    TExamBlock& block = RequireBlock();
      auto where = [&] {
      TBasicItem* item = exam_.CurrentItem();
      return std::make_pair(block.currentItem(), item ? item->pageIndex() : -1);
    };
    auto before = where();
    block.NextItem(filter);
    moved = where() != before;
  }
  // The browser is told after the lock is released: it never waits on exam state.
  if (!moved && showError) showError("Next failed");
}

void TItemOperations::MovePrev(std::string_view filter) {
  ExamGuard hold(exam_.Lock());
  TExamBlock& block = RequireBlock();
  block.PrevItem(filter);
}

void TItemOperations::Record(const std::string& record) {
  if (!exam_.LogRecord(record)) throw ExamError(TFileLogger::kFailedText);
}

std::string TItemOperations::AnswerItem(const AnswerFields& fields) {
  ExamGuard hold(exam_.Lock());
  TExamDay* day = exam_.CurrentDay();
  if (!exam_.IsBlockOpen() || !day || day->ended()) return {};
  std::string medley = FieldValue(fields, "medley");
  TBasicItem* current = exam_.CurrentItem();
  if (medley.empty()) medley = RequireItem().id();
  TBasicItem* item = current && (medley == current->id() || medley == current->medleyId())
                         ? current
                         : exam_.FindItemPage(medley, {});
  if (!item) return {};
  // The record holds the answers as they are after the change: the change comes first, and is
  // put back when the record cannot be built or stored.
  TBasicItem::AnswerState before = item->SaveAnswerState();
  try {
    bool answered = item->Answer(fields);
    std::string reply = "<AnswerStatus" + Attr("medleyId", item->id()) + Attr("compId", FieldValue(fields, "id")) +
                        Attr("answered", BoolText(answered)) + "/>";
    Record(ItemAnswerRecord(FieldValue(fields, "mode"), exam_.GetPositionAttributes(), item->AnswersXml()));
    return reply;
  } catch (...) {
    item->RestoreAnswerState(std::move(before));
    throw;
  }
}

std::string TItemOperations::MarkItem(const AnswerFields& fields) {
  ExamGuard hold(exam_.Lock());
  std::string medleyId = FieldValue(fields, "medleyId"), compId = FieldValue(fields, "compId");
  TBasicItem* item = !medleyId.empty() && !compId.empty() ? exam_.FindItem(medleyId, exam_.CurrentBlock())
                                                          : exam_.CurrentItem();
  RequireReply();  // past the last item there is no reply to give: nothing may change first
  if (item && !NoPageMeant(*item, compId)) item->ToggleMark(compId);
  return ItemReply();
}

std::string TItemOperations::HighlightItem(const std::string& data) {
  ExamGuard hold(exam_.Lock());
  TBasicItem& item = RequireItem();
  RequireReply();
  Record(HighlightItemRecord(item.id(), exam_.GetPositionAttributes(), data));
  item.SetHighlight(data);
  return ItemReply();
}

std::string TItemOperations::StrikeoutItem(const std::string& data) {
  ExamGuard hold(exam_.Lock());
  TBasicItem& item = RequireItem();
  RequireReply();
  Record(StrikeoutItemRecord(item.id(), exam_.GetPositionAttributes(), data));
  item.SetMarkup(data);
  return ItemReply();
}

std::string TItemOperations::AnnotateItem(const std::string& mode, const std::string& annotation,
                                          const AnswerFields& fields) {
  ExamGuard hold(exam_.Lock());
  std::string medleyId = FieldValue(fields, "medleyId"), compId = FieldValue(fields, "compId");
  TBasicItem* item = !medleyId.empty() && !compId.empty() ? exam_.FindItem(medleyId, exam_.CurrentBlock())
                                                          : exam_.CurrentItem();
  // Everything that can refuse the request is asked before anything changes.
  const bool setMode = !mode.empty();
  const bool newMode = setMode && BooleanText(mode);
  auto switchMode = [&] {
    if (setMode) annotationMode_ = newMode;
  };
  if (!item || NoPageMeant(*item, compId)) {
    RequireReply();
    switchMode();
    return ItemReply();
  }
  // The item keeps the note as plain text (as the restart puts it back), so the same note sent
  // twice is recognised and recorded once.
  if (item->GetAnnotationByRefid(compId) == annotation) {
    switchMode();
    return {};
  }
  RequireReply();
  TBasicItem* named = exam_.CurrentItem();
  Record(AnnotateItemRecord((named ? named : item)->id(), exam_.GetPositionAttributes(), annotation));
  switchMode();
  item->SetAnnotation(compId, annotation);
  return ItemReply();
}

void TItemOperations::LockItem(const AnswerFields& fields) {
  ExamGuard hold(exam_.Lock());
  std::string medley = FieldValue(fields, "medley"), id = FieldValue(fields, "id");
  if (medley.empty()) return;  // names no item
  TBasicItem* current = exam_.CurrentItem();
  TBasicItem* item = current && (medley == current->id() || medley == current->medleyId())
                         ? current
                         : exam_.FindItem(medley, exam_.CurrentBlock());
  if (!item || NoPageMeant(*item, id)) return;
  TBasicItem& named = current ? *current : *item;
  Record(LockItemRecord(named.id(), exam_.GetPositionAttributes(), named.pageIndex()));
  item->LockPageBlock(id);
}

bool TItemOperations::AnswerKeyAllowed() {
  TContentManager* content = ContentManager();
  return (content && content->LocalFiles()) || exam_.RunMode() == kRunOrientation;
}

void TItemOperations::ShowAnswer() {
  // Under the exam lock: the options change, and a block's end may free them meanwhile.
  ExamGuard hold(exam_.Lock());
  if (!AnswerKeyAllowed()) return;
  TBasicItem* item = exam_.CurrentBlock() ? exam_.CurrentItem() : nullptr;
  TPageBlock* page = item ? CurrentPageBlock(*item) : nullptr;
  if (page && page->answerable()) page->RequireAnswer().ApplyKey();
}

std::string TItemOperations::GetAnswer() {
  ExamGuard hold(exam_.Lock());
  if (!AnswerKeyAllowed() || !(exam_.FeatureBits() & kShowAnswer)) return "<Error/>";
  TBasicItem* item = exam_.CurrentBlock() ? exam_.CurrentItem() : nullptr;
  TPageBlock* page = item ? CurrentPageBlock(*item) : nullptr;
  if (!page || !page->answerable()) return "<Error/>";
  TAnswer& answer = page->RequireAnswer();
  std::string reply = "<Answer itemId = \"" + XmlAttr(item->id()) + "\" subitemId = \"" + XmlAttr(page->refid()) +
                      "\" value = \"" + XmlAttr(answer.GetKey()) + "\"/>";
  answer.ApplyKey();
  return reply;
}

}  // namespace zul
