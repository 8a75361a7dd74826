#pragma once
// A case-simulation item: its work is done by an external case program; the item page shows the
// case's state and a launch control.
#include <time.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Item.h"

namespace zul {

// What the case item reads of the session while it writes its state.
class ICaseHost {
 public:
  virtual ~ICaseHost() = default;
  // Remaining milliseconds of the BLOCK and DAY timers.
  virtual uint32_t BlockTimeRemaining() const = 0;
  virtual uint32_t DayTimeRemaining() const = 0;
  // Seconds below which a case is not started any more.
  virtual uint32_t LaunchMinimumSeconds() const = 0;
  // Number of case items of the day.
  virtual int CaseCount() const = 0;
  // Whether the exam's current item is the last of its block.
  virtual bool AtLastItem() const = 0;
};

class TQVSItem : public TBasicItem {
 public:
  TQVSItem();
  std::unique_ptr<TBasicItem> Clone() const override { return std::unique_ptr<TBasicItem>(new TQVSItem(*this)); }

  const std::string& caseID() const { return caseID_; }
  uint32_t caseNumber() const { return caseNumber_; }
  const std::string& resultFile() const { return resultFile_; }
  const std::string& caseTime() const { return caseTime_; }
  const std::string& warningTime() const { return warningTime_; }
  const std::string& alias() const { return alias_; }
  bool appComplete() const { return appComplete_; }

  void SetCaseID(std::string v) { caseID_ = std::move(v); }
  void SetCaseNumber(uint32_t v) { caseNumber_ = v; }
  void SetCaseTime(std::string v) { caseTime_ = std::move(v); }
  void SetWarningTime(std::string v) { warningTime_ = std::move(v); }
  void SetAlias(std::string v) { alias_ = std::move(v); }
  void SetAppComplete(bool v) { appComplete_ = v; }
  // Not owned; may be null (then every timer reads as 0 and there is no case count).
  void SetCaseHost(const ICaseHost* host) { caseHost_ = host; }

  void SetOrientation(bool on) { orientation_ = on; }

  // The result file: the outcome log's directory (or "/tmp" when there is none), "/QVS",
  // the case id and ".xml". The file must stay in that folder: a case id that is empty or holds
  // "/", "\\", ".." or a control character is refused with ExamError.
  void ResultFileName(const std::string& logDirectory);
  // The launch arguments as the program's argument vector: "-c" + case id, "-d" + result file,
  // "-t" + case time, "-w" + warning time and, with an alias, "-p" + alias.
  std::vector<std::string> LaunchArgumentList() const;
  // The text of a case result file, read without ever blocking and without following a symbolic
  // link: only a regular file of at most kMaxResultBytes, owned by this user, and (when
  // writtenSince is given) last written at or after that time. Nothing otherwise. Takes no lock;
  // call it outside the exam lock.
  static constexpr size_t kMaxResultBytes = 1 << 20;
  static std::optional<std::string> ReadResultFile(const std::string& path,
                                                   std::optional<timespec> writtenSince = std::nullopt);
  // The time stamp to compare a result file's modification time with: the file system's clock.
  static timespec ResultClock();
  // Takes away a result file left from an earlier run; false when one is still there.
  bool RemoveResultFile();
  // Reads the case result file (ReadResultFile) and applies it (ApplyResult).
  bool ReadResult();
  // A result read before. None: nothing changes (a practice session counts the case as done).
  // Not XML: its text, Base64 in CDATA, becomes the answer and the item is complete. XML: the
  // document element (as ASCII) becomes the answer; TRANSACTION_TYPE 32 or 20 finishes the case,
  // anything else completes the item only from the second launch on. Returns `complete`.
  bool ApplyResult(const std::optional<std::string>& text);
  // Whether the time left (the smaller of BLOCK and DAY, in whole seconds) is too little to start
  // the case; false without a host.
  bool TimeTooShort() const;

  int AnswerableCount() const override { return 1; }
  std::string LaunchArguments() const override;
  // The QVSItem element; ExamError when a set case time or a warning time is not a number. It
  // changes nothing: too little time shows as insufficient time without setting the flag.
  std::string StateXml() const override;
  std::string ItemLogText() const override;
  std::string ReviewXml(int itemNumber) const override;
  // Answering reads the case result; the request fields are not used.
  bool Answer(const AnswerFields&) override { return ReadResult(); }

 private:
  std::string AnnotationText() const;

  std::string caseID_;
  uint32_t caseNumber_ = 0;
  std::string resultFile_;
  std::string caseTime_;
  std::string warningTime_;
  std::string alias_;
  bool appComplete_ = false;
  bool orientation_ = false;
  std::string logDirectory_;
  const ICaseHost* caseHost_ = nullptr;
};

}  // namespace zul
