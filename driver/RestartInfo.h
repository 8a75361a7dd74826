#pragma once
// The restart point: where an interrupted exam continues. The restart scan fills it while the
// exam is built; opening the next block consumes it and resets it.
#include <chrono>
#include <cstdint>
#include <string>

namespace zul {

class TExamRestartInfo {
 public:
  enum Kind : uint8_t { kNone = 0, kDay = 1, kBlock = 2 };

  int32_t day = -1;      // day index to continue with
  int32_t block = -1;    // block index within that day (block restart)
  int32_t item = -1;     // item index within that block
  uint8_t kind = kNone;  // day: start day `day` afresh; block: continue inside block `block`
  int32_t breakAllowance = 0;   // ms: the day's total break time (remaining + elapsed)
  uint32_t blockRemaining = 0;  // ms
  uint32_t dayRemaining = 0;    // ms
  int32_t breakElapsed = 0;     // ms
  std::chrono::system_clock::time_point date{};  // the day's latest DayStart (or its end)
  bool lastDayFinished = false;
  int32_t subitem = -1;  // page index within the restart item

  bool IsBlockRestart() const { return kind == kBlock; }

  // Back to the reset values; the date stays.
  void Reset() {
    auto keep = date;
    *this = TExamRestartInfo();
    date = keep;
  }

  // The ExamRestart record; empty (nothing is written) for kind none.
  std::string RestartXml() const {
    switch (kind) {
      case kDay: return "<ExamRestart type=\"day\"/>";
      case kBlock: return "<ExamRestart type=\"block\"/>";
      default: return {};
    }
  }
};

}  // namespace zul
