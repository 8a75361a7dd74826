#pragma once
// The base of every exam item (question set, page set without answers, case simulation) and the
// owning list of a block's items. Items are used under the exam's lock; nothing here locks.
// Texts are stored as given (UTF-8) and escaped where they are written; the outcome log's writer
// turns what it records into ASCII.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "PageBlock.h"

namespace zul {

// The fields of an answer command, as name and value pairs in request order.
using AnswerFields = std::vector<std::pair<std::string, std::string>>;

// The value of the first field with this exact name; empty when there is none.
std::string FieldValue(const AnswerFields& fields, std::string_view name);
// Reads request fields back from their comma text (the form the status records keep them in):
// each entry is split at its first "=", so a value may itself hold "=".
AnswerFields FieldsFromCommaText(std::string_view text);

// What an item needs from the session while it answers. The session implements it.
class ItemHost {
 public:
  virtual ~ItemHost() = default;
  // The error page routine with the timers left running: it records the message as an ERROR
  // record; the page it builds is not shown.
  virtual void ReportError(const std::string& message) = 0;
};

class TBasicItem {
 public:
  // The launch handler (the exam's item-application launch); it sets the out-flag.
  using LaunchHandler = std::function<void(TBasicItem& item, bool& launchSucceeded)>;

  TBasicItem() = default;
  TBasicItem& operator=(const TBasicItem&) = delete;
  virtual ~TBasicItem() = default;
  // A copy of the item with its pages and answers, for the same session.
  virtual std::unique_ptr<TBasicItem> Clone() const = 0;

  const std::string& id() const { return id_; }
  const std::string& answerText() const { return answerText_; }
  const std::string& appName() const { return appName_; }
  int launchCount() const { return launchCount_; }
  bool launchSucceeded() const { return launchSucceeded_; }
  const std::string& xslt() const { return xslt_; }
  bool complete() const { return complete_; }
  int appWarningTime() const { return appWarningTime_; }
  int appTime() const { return appTime_; }
  bool required() const { return required_; }
  const std::string& markup() const { return markup_; }
  const std::string& itemType() const { return itemType_; }
  bool unscored() const { return unscored_; }
  const std::string& medleyId() const { return medleyId_; }
  const std::string& itemXml() const { return itemXml_; }
  bool insufficientTime() const { return insufficientTime_; }
  bool isSequential() const { return isSequential_; }
  int displayBase() const { return displayBase_; }
  int subItemIndex() const { return subItemIndex_; }
  int pageIndex() const { return pageIndex_; }
  TPageBlockList& pageBlocks() { return pageBlocks_; }
  const TPageBlockList& pageBlocks() const { return pageBlocks_; }

  void SetId(std::string v) { id_ = std::move(v); }
  void SetAnswerText(std::string v) { answerText_ = std::move(v); }
  void SetXslt(std::string v) { xslt_ = std::move(v); }
  void SetComplete(bool v) { complete_ = v; }
  void SetDisplayBase(int v) { displayBase_ = v; }
  void SetSubItemIndex(int v) { subItemIndex_ = v; }
  void SetMarkup(std::string v) { markup_ = std::move(v); }
  void SetItemType(std::string v) { itemType_ = std::move(v); }
  void SetUnscored(bool v) { unscored_ = v; }
  void SetMedleyId(std::string v) { medleyId_ = std::move(v); }
  void SetItemXml(std::string v) { itemXml_ = std::move(v); }
  void SetAppWarningTime(int v) { appWarningTime_ = v; }
  void SetRequired(bool v) { required_ = v; }
  void SetInsufficientTime(bool v) { insufficientTime_ = v; }
  void SetSequential(bool v) { isSequential_ = v; }
  void SetOnLaunch(LaunchHandler h) { onLaunch_ = std::move(h); }
  bool HasLaunchHandler() const { return static_cast<bool>(onLaunch_); }
  // The restart counts the launches it finds in the log.
  void SetLaunchCount(int v) { launchCount_ = v; }
  void SetLaunchSucceeded(bool v) { launchSucceeded_ = v; }
  // The session; may be null (errors are then not reported). Not owned.
  void SetHost(ItemHost* host) { host_ = host; }

  // Paging. The page index always names one of the item's pages (0 for an item without pages):
  // SetPageIndex clamps to them and sets `subItemIndex` alike.
  int PageCount() const { return pageBlocks_.Count(); }
  int DisplayIndex() const { return displayBase_ + pageIndex_; }
  void SetPageIndex(int i);
  bool NextPage();
  bool PrevPage();
  void FirstPage() { SetPageIndex(0); }
  void LastPage() { SetPageIndex(PageCount() - 1); }
  // p is a 0-based page position in the block (the page whose display number is p + 1); a
  // position outside the item selects its nearest page.
  void GoToPosition(int p) { SetPageIndex(p + 1 - displayBase_); }

  // Current page. SetPageMark, SetPageAnnotation, GetAnnotation, GetHighlight and SetHighlight do
  // nothing (or give empty text) on an item without pages; PageMarked raises std::out_of_range.
  void SetPageMark(bool marked);
  bool PageMarked() const;
  void SetPageAnnotation(std::string text);
  std::string GetAnnotation() const;
  std::string GetHighlight() const;
  void SetHighlight(std::string data);

  // By page block: refid empty or "null" means the current page (std::out_of_range on an item
  // without pages); an unknown refid changes nothing. The annotation is the candidate's plain
  // text, not a CDATA section: callers compare and store it as sent.
  void SetAnnotation(std::string_view refid, std::string text);
  std::string GetAnnotationByRefid(std::string_view refid) const;
  void ToggleMark(std::string_view refid);

  std::string GetAnswerText() const { return answerText_; }
  // Runs the launch handler when one is set, counting the launch first.
  void Launch();
  // "<Item id=\"..\" complete=\"..\" marked=\"false\" annotation=\"false\" >"
  std::string ItemElementStart() const;

  virtual int AnswerableCount() const { return 0; }
  virtual std::string LaunchArguments() const = 0;
  // The item's state for its page: lines ended by CR LF.
  virtual std::string StateXml() const = 0;
  virtual std::string ItemLogText() const { return {}; }
  // One ReviewItem element per page, numbered from `displayBase`; lines ended by CR LF; empty for
  // an item without pages. The item number is not used.
  virtual std::string ReviewXml(int itemNumber) const;
  // Takes an answer from the request fields; true when the answer now counts as answered.
  virtual bool Answer(const AnswerFields& fields) = 0;
  virtual void LockPageBlock(std::string_view refid) {}
  virtual bool PageLocked() const { return false; }
  virtual int AnsweredCount() const { return 0; }
  virtual std::string AnswersXml() const { return {}; }

  // What answering changes in the item model, kept to be put back when an answer cannot be
  // recorded: the item's completeness and answer text and every page block's answer.
  struct AnswerState {
    bool complete = false;
    std::string answerText;
    std::vector<std::unique_ptr<TAnswer>> answers;  // by page; null where a page has none
  };
  AnswerState SaveAnswerState() const;
  void RestoreAnswerState(AnswerState state);

 protected:
  TBasicItem(const TBasicItem&) = default;  // for Clone
  void SetAppName(std::string v) { appName_ = std::move(v); }
  // The page block at `pageIndex`, or null on an item without pages.
  TPageBlock* CurrentPageBlock() const;
  // The page block a refid addresses (see SetAnnotation); null for an unknown refid.
  TPageBlock* PageBlockFor(std::string_view refid) const;
  void Report(const std::string& message) const {
    if (host_) host_->ReportError(message);
  }

 private:
  std::string id_;
  std::string answerText_;
  std::string appName_;
  int launchCount_ = 0;
  bool launchSucceeded_ = false;
  LaunchHandler onLaunch_;
  std::string xslt_;
  bool complete_ = false;
  int appWarningTime_ = 0;
  int appTime_ = 0;
  bool required_ = false;
  std::string markup_;
  std::string itemType_;
  bool unscored_ = true;
  std::string medleyId_;
  std::string itemXml_;
  bool insufficientTime_ = false;
  bool isSequential_ = false;
  int displayBase_ = 0;
  int subItemIndex_ = 0;
  TPageBlockList pageBlocks_;
  int pageIndex_ = 0;
  ItemHost* host_ = nullptr;
};

// The items of one block, in definition order.
class TBasicItemList : public OwnedList<TBasicItem> {
 public:
  TBasicItemList() : OwnedList("Item") {}
  TBasicItemList(TBasicItemList&&) noexcept = default;
  TBasicItemList& operator=(TBasicItemList&&) noexcept = default;

 private:
  // Only the block's copy copies its items.
  friend class TExamBlock;
  TBasicItemList(const TBasicItemList&) = default;
};

// Joins lines, each followed by CR LF: the text form of every multi-line state and review text.
std::string JoinLines(const std::vector<std::string>& lines);

}  // namespace zul
