#pragma once
// The candidate's actions on an item: moving between items and pages, answering, marking,
// highlighting, striking out options, annotating, locking a page and the show-answer commands.
// Owned by the exam (TExam::Items()). Each takes the exam lock and, while holding it, checks that
// it can do its work, then writes its record and changes the item model (the answer, whose record
// holds the changed answers, changes first and is put back when its record is not stored): an
// operation that returns has its record whole on the disk, and one that raises has changed
// nothing. A record always carries the position of the change it describes.
#include <atomic>
#include <functional>
#include <string>
#include <string_view>

#include "Item.h"

namespace zul {

class TExam;
class TExamBlock;

class TItemOperations {
 public:
  explicit TItemOperations(TExam& exam);
  TItemOperations(const TItemOperations&) = delete;
  TItemOperations& operator=(const TItemOperations&) = delete;

  // What the item operations use of the page building and the data module.
  struct Hooks {
    std::function<std::string()> itemHeader;            // the item header (caller holds the lock)
    std::function<void(const std::string&)> showError;  // pending error text, browser to "error"
  };
  void SetHooks(Hooks hooks);

  void GotoItem(int position);
  void MoveNext(std::string_view filter);
  void MovePrev(std::string_view filter);
  std::string AnswerItem(const AnswerFields& fields);
  std::string MarkItem(const AnswerFields& fields);
  std::string HighlightItem(const std::string& data);
  std::string StrikeoutItem(const std::string& data);
  std::string AnnotateItem(const std::string& mode, const std::string& annotation,
                           const AnswerFields& fields);
  void LockItem(const AnswerFields& fields);
  void ShowAnswer();
  std::string GetAnswer();
  // The restart applies the candidate's recorded work through these same operations: op runs
  // under the exam lock with nothing recorded again and no reply built. A failure is swallowed:
  // the operation failed when it was made too, and changed nothing.
  void Replayed(const std::function<void()>& op);
  // True while Replayed runs its operation: the exam records nothing then.
  bool Replaying() const { return replaying_; }
  // The annotate command's mode switch, as the item pages show it.
  bool AnnotationMode() const { return annotationMode_; }

 private:
  std::string ItemReply();     // with the lock held
  void RequireReply();         // ExamError when ItemReply cannot be built
  TExamBlock& RequireBlock();  // ExamError without a current block
  TBasicItem& RequireItem();   // ExamError without a current item
  bool AnswerKeyAllowed();
  void Record(const std::string& record);  // ExamError when the record is not stored

  friend class TExamSnapshot;

  TExam& exam_;
  Hooks hooks_;                         // under the exam lock
  bool annotationMode_ = false;         // under the exam lock
  std::atomic<bool> replaying_{false};
};

}  // namespace zul
