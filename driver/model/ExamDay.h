#pragma once
// An exam day: the blocks taken in one session, the current one, and the day's allowances.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Block.h"

namespace zul {

// The survey row of the last day's block map: shown when `url` is not empty. `displayName` is
// the survey's name as the definition gives it (escaped when written).
struct BlockMapSurvey {
  std::string url;
  std::string displayName = "Survey";
};

class TExamDay {
 public:
  TExamDay() = default;
  TExamDay& operator=(const TExamDay&) = delete;
  // A copy of the day with copies of its blocks.
  std::unique_ptr<TExamDay> Clone() const { return std::unique_ptr<TExamDay>(new TExamDay(*this)); }

  int currentBlock() const { return currentBlock_; }
  int totalTime() const { return totalTime_; }
  const std::string& number() const { return number_; }
  TExamBlockList& blocks() { return blocks_; }
  const TExamBlockList& blocks() const { return blocks_; }
  int allocatedBreakTime() const { return allocatedBreakTime_; }
  bool isTimed() const { return isTimed_; }
  bool ended() const { return ended_; }
  int blocksTime() const { return blocksTime_; }
  int time() const { return time_; }

  void SetCurrentBlock(int v) { currentBlock_ = v; }
  void SetTotalTime(int v) { totalTime_ = v; }
  void SetNumber(std::string v) { number_ = std::move(v); }
  void SetAllocatedBreakTime(int v) { allocatedBreakTime_ = v; }
  void SetDayTimed(bool v) { isTimed_ = v; }
  void SetEnded(bool v) { ended_ = v; }
  void SetBlocksTime(int v) { blocksTime_ = v; }
  void SetDayTime(int v) { time_ = v; }

  void AddBlock(std::unique_ptr<TExamBlock> block) { blocks_.Add(std::move(block)); }
  int BlockCount() const { return blocks_.Count(); }
  // Null when i is past the last block; std::out_of_range for a negative i.
  TExamBlock* Block(int i) const;
  // Null before the first block and past the last one.
  TExamBlock* CurrentBlock() const;
  // The BlockMap element, one line; dayIndex is this day's position among the exam's dayCount
  // days (the survey row belongs to the last day's map).
  std::string BlockMapXml(int dayIndex, int dayCount, const BlockMapSurvey& survey) const;

 private:
  TExamDay(const TExamDay&) = default;  // for Clone

  int currentBlock_ = -1;
  int totalTime_ = 0;
  std::string number_;
  TExamBlockList blocks_;
  int allocatedBreakTime_ = 0;
  bool isTimed_ = false;
  bool ended_ = false;
  int blocksTime_ = 0;
  int time_ = 0;
};

// The days of the exam, in definition order.
class TExamDayList : public OwnedList<TExamDay> {
 public:
  TExamDayList() : OwnedList("Day") {}
  TExamDayList(TExamDayList&&) noexcept = default;
  TExamDayList& operator=(TExamDayList&&) noexcept = default;

 private:
  // Only the exam's snapshot copies its days.
  friend class TExamSnapshot;
  TExamDayList(const TExamDayList&) = default;
  TExamDayList& operator=(const TExamDayList&) = default;
};

}  // namespace zul
