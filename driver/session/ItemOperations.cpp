// The candidate's actions on an item: moving between items and pages, answering, marking,
// highlighting, striking out options, annotating, locking a page and the show-answer commands.
// Each changes the item model under the exam lock and writes its record while still holding it, so
// a record always carries the position of the change it describes.
#include <cerrno>
#include <cstdlib>

#include "ContentMgr.h"
#include "Exam.h"
#include "ExamError.h"
#include "LogRecords.h"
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

void TExam::SetItemOpsHooks(ItemOpsHooks hooks) {
  ExamGuard hold(lock_);
  itemOps_ = std::move(hooks);
}

TExamBlock& TExam::RequireBlock() {
  TExamBlock* block = CurrentBlock();
  if (!block) throw ExamError(kNoBlock);
  return *block;
}

TBasicItem& TExam::RequireItem() {
  TBasicItem* item = CurrentItem();
  if (!item) throw ExamError(kNoItem);
  return *item;
}

void TExam::RequireReply() {
  RequireItem();  // the header describes the current item
  if (!itemOps_.itemHeader && !replaying_) throw ExamError("The item header is not available.");
}

std::string TExam::ItemReply() {
  RequireReply();
  return replaying_ ? std::string() : itemOps_.itemHeader() + "</Item>";
}

void TExam::Replayed(const std::function<void()>& op) {
  ExamGuard hold(lock_);
  replaying_ = true;
  try {
    op();
  } catch (const std::exception&) {
  }
  replaying_ = false;
}

void TExam::GotoItem(int position) {
  ExamGuard hold(lock_);
  TExamBlock& block = RequireBlock();
  block.GoToPosition(position);
}

void TExam::MoveNext(std::string_view filter) {
  bool moved;
  std::function<void(const std::string&)> showError;
  {
    ExamGuard hold(lock_);
    showError = itemOps_.showError;
    TExamBlock& block = RequireBlock();
      auto where = [&] {
      TBasicItem* item = CurrentItem();
      return std::make_pair(block.currentItem(), item ? item->pageIndex() : -1);
    };
    auto before = where();
    block.NextItem(filter);
    moved = where() != before;
  }
  // The browser is told after the lock is released: it never waits on exam state.
  if (!moved && showError) showError("Next failed");
}

void TExam::MovePrev(std::string_view filter) {
  ExamGuard hold(lock_);
  TExamBlock& block = RequireBlock();
  block.PrevItem(filter);
}

std::string TExam::AnswerItem(const AnswerFields& fields) {
  ExamGuard hold(lock_);
  TExamDay* day = CurrentDay();
  if (!IsBlockOpen() || !day || day->ended()) return {};
  std::string medley = FieldValue(fields, "medley");
  TBasicItem* current = CurrentItem();
  if (medley.empty()) medley = RequireItem().id();
  TBasicItem* item = current && (medley == current->id() || medley == current->medleyId())
                         ? current
                         : FindItemPage(medley, {});
  if (!item) return {};
  bool answered = item->Answer(fields);
  std::string reply = "<AnswerStatus" + Attr("medleyId", item->id()) + Attr("compId", FieldValue(fields, "id")) +
                      Attr("answered", BoolText(answered)) + "/>";
  LogRecord(ItemAnswerRecord(FieldValue(fields, "mode"), GetPositionAttributes(), item->AnswersXml()));
  return reply;
}

std::string TExam::MarkItem(const AnswerFields& fields) {
  ExamGuard hold(lock_);
  std::string medleyId = FieldValue(fields, "medleyId"), compId = FieldValue(fields, "compId");
  TBasicItem* item = !medleyId.empty() && !compId.empty() ? FindItem(medleyId, CurrentBlock()) : CurrentItem();
  RequireReply();  // past the last item there is no reply to give: nothing may change first
  if (item && !NoPageMeant(*item, compId)) item->ToggleMark(compId);
  return ItemReply();
}

std::string TExam::HighlightItem(const std::string& data) {
  ExamGuard hold(lock_);
  TBasicItem& item = RequireItem();
  item.SetHighlight(data);
  std::string reply = ItemReply();
  LogRecord(HighlightItemRecord(item.id(), GetPositionAttributes(), data));
  return reply;
}

std::string TExam::StrikeoutItem(const std::string& data) {
  ExamGuard hold(lock_);
  TBasicItem& item = RequireItem();
  item.SetMarkup(data);
  std::string reply = ItemReply();
  LogRecord(StrikeoutItemRecord(item.id(), GetPositionAttributes(), data));
  return reply;
}

std::string TExam::AnnotateItem(const std::string& mode, const std::string& annotation,
                                const AnswerFields& fields) {
  ExamGuard hold(lock_);
  std::string medleyId = FieldValue(fields, "medleyId"), compId = FieldValue(fields, "compId");
  TBasicItem* item = !medleyId.empty() && !compId.empty() ? FindItem(medleyId, CurrentBlock()) : CurrentItem();
  if (!mode.empty()) annotationMode_ = BooleanText(mode);
  if (!item || NoPageMeant(*item, compId)) return ItemReply();
  // The item keeps the note as plain text (as the restart puts it back), so the same note sent
  // twice is recognised and recorded once.
  if (item->GetAnnotationByRefid(compId) == annotation) return {};
  RequireReply();
  item->SetAnnotation(compId, annotation);
  TBasicItem* named = CurrentItem();
  std::string reply = ItemReply();
  LogRecord(AnnotateItemRecord((named ? named : item)->id(), GetPositionAttributes(), annotation));
  return reply;
}

void TExam::LockItem(const AnswerFields& fields) {
  ExamGuard hold(lock_);
  std::string medley = FieldValue(fields, "medley"), id = FieldValue(fields, "id");
  if (medley.empty()) return;  // names no item
  TBasicItem* current = CurrentItem();
  TBasicItem* item = current && (medley == current->id() || medley == current->medleyId())
                         ? current
                         : FindItem(medley, CurrentBlock());
  if (!item || NoPageMeant(*item, id)) return;
  item->LockPageBlock(id);
  TBasicItem& named = current ? *current : *item;
  LogRecord(LockItemRecord(named.id(), GetPositionAttributes(), named.pageIndex()));
}

bool TExam::AnswerKeyAllowed() {
  TContentManager* content = ContentManager();
  return (content && content->LocalFiles()) || runMode_ == kRunOrientation;
}

void TExam::ShowAnswer() {
  // Under the exam lock: the options change, and a block's end may free them meanwhile.
  ExamGuard hold(lock_);
  if (!AnswerKeyAllowed()) return;
  TBasicItem* item = CurrentBlock() ? CurrentItem() : nullptr;
  TPageBlock* page = item ? CurrentPageBlock(*item) : nullptr;
  if (page && page->answerable()) page->RequireAnswer().ApplyKey();
}

std::string TExam::GetAnswer() {
  ExamGuard hold(lock_);
  if (!AnswerKeyAllowed() || !(featureBits_ & kShowAnswer)) return "<Error/>";
  TBasicItem* item = CurrentBlock() ? CurrentItem() : nullptr;
  TPageBlock* page = item ? CurrentPageBlock(*item) : nullptr;
  if (!page || !page->answerable()) return "<Error/>";
  TAnswer& answer = page->RequireAnswer();
  std::string reply = "<Answer itemId = \"" + XmlAttr(item->id()) + "\" subitemId = \"" + XmlAttr(page->refid()) +
                      "\" value = \"" + XmlAttr(answer.GetKey()) + "\"/>";
  answer.ApplyKey();
  return reply;
}

}  // namespace zul
