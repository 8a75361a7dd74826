#pragma once
// The restart point: where an interrupted exam continues. The restart scan fills it while the
// exam is built; opening the next block consumes it and resets it.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <libxml/tree.h>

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
  // A block of the restart day whose time ran out before the candidate ended it: replayed by the
  // restart scan, it is ended by the day's start as the candidate would have ended it, with its
  // end record and scores, before the restart block (the one after it) opens; -1: none.
  int32_t ranOutBlock = -1;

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

class TBuiltExam;
struct BuildSeams;

// The whole text of a record's element: every text, CDATA section and character reference in it,
// with the control characters that a driver before XmlChars marked as U+FFFD when controlMarks
// says the record's driver wrote such marks (the log playback reads records with it; the restart
// scan reads the same text from its LogRecordList).
std::string WholeText(const xmlNode* node, bool controlMarks = true);
// Whether the driver of this version (an ExamStartup record's driverVersion) wrote a control
// character of a value as a mark (RestoreControls reads it back).
bool WritesControlMarks(std::optional<std::string_view> driverVersion);

// The restart scan (RestartInfo.cpp): reads the previous outcome log once, while the exam is
// built, and fills the exam's restart point. On the way it puts back the block scores and the
// candidate's work in the block that was open (answers, marks, highlights, strike-outs, notes,
// locked pages, case results), so that the block reopens as it was. navigate sends the browser to
// the command server's base URL followed by the path given (the wait page while a block is
// replayed); it may be empty. Raises ExamError when the log
// cannot be read or a record it needs holds no usable value.
void RestartFromLog(TBuiltExam& built, const std::function<void(const std::string&)>& navigate);

// Plugs the scan and the restart point's day into the exam factory.
void InstallRestartSeams(BuildSeams& seams, std::function<void(const std::string&)> navigate);

}  // namespace zul
