// The restart scan: where an interrupted exam continues, read from its previous outcome log.
//
// The log is walked as a list of records (the children of "<log>"). The day to continue is the
// one after the latest DayEnd, or the day of the latest DayStart; a day whose time ran out after
// that start is at its end, which the start completes. When a block of that day was open, the
// candidate's work in it since its first opening in this run of the day is applied to the rebuilt
// items again, as the item operations applied it when it was recorded, and the timers are taken
// from the latest record that carries them.
#include "RestartInfo.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Exam.h"
#include "ExamError.h"
#include "ExamFact.h"
#include "LogRecordList.h"
#include "LogRecords.h"
#include "ParamCheck.h"
#include "QVSItem.h"
#include "VEXAHyperStr.h"
#include "XmlDom.h"
#include "XmlText.h"

namespace zul {

std::string WholeText(const xmlNode* node, bool controlMarks) {
  xmlChar* v = xmlNodeGetContent(node);
  std::string s(v ? reinterpret_cast<const char*>(v) : "");
  xmlFree(v);
  return XmlChars(controlMarks ? RestoreControls(s) : s);
}

// Drivers before this version wrote a control character of a value as U+E000 and a letter
// (RestoreControls); their records are read so. Later ones replace such characters where a request
// enters (XmlChars) and write every value as it is.
constexpr int kPlainValuesSince[4] = {1, 0, 0, 2};

bool WritesControlMarks(std::optional<std::string_view> driverVersion) {
  if (!driverVersion) return false;
  int part[4] = {0, 0, 0, 0};
  std::string_view rest = *driverVersion;
  for (int k = 0; k < 4; ++k) {
    const size_t dot = k < 3 ? rest.find('.') : rest.size();
    if (dot == std::string_view::npos) return false;
    std::optional<int64_t> n = ParseWholeNumber(std::string(rest.substr(0, dot)), 0, INT32_MAX);
    if (!n) return false;  // no version of a driver that wrote marks
    part[k] = static_cast<int>(*n);
    rest.remove_prefix(k < 3 ? dot + 1 : dot);
  }
  return std::lexicographical_compare(part, part + 4, kPlainValuesSince, kPlainValuesSince + 4);
}

namespace {

constexpr const char* kUnparsable = "Unable to parse the log file.";

// Every character below 30 or above 126, other than LF and CR, becomes a blank.
std::string BlankUnreadable(std::string text) {
  for (char& c : text) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u != '\n' && u != '\r' && (u < 30 || u > 126)) c = ' ';
  }
  return text;
}

LogRecordList ReadLog(const std::string& text) {
  try {
    return LogRecordList::Read(text);
  } catch (const std::exception&) {
  }
  try {
    return LogRecordList::Read(BlankUnreadable(text));
  } catch (const std::exception&) {
    throw ExamError(kUnparsable);
  }
}

// A name=value list as the session records write it.
AnswerFields ReadFields(const std::string& text) {
  AnswerFields out;
  for (const std::string& entry : ParseCommaText(text)) {
    size_t eq = entry.find('=');
    if (eq == std::string::npos) out.emplace_back(entry, std::string());
    else out.emplace_back(entry.substr(0, eq), entry.substr(eq + 1));
  }
  return out;
}

// A whole decimal number of a record's attribute; ExamError for any other text.
int64_t Number(std::string_view record, const char* name, const std::string& text) {
  std::optional<int64_t> value = ParseWholeNumber(text, INT64_MIN, INT64_MAX);
  if (!value)
    throw ExamError("'" + text + "' is not a valid integer value (" + std::string(record) + " " + name + ")");
  return *value;
}

class Replay {
 public:
  Replay(TBuiltExam& built, const LogRecordList& records)
      : built_(built), exam_(built.Exam()), r_(exam_.RestartInfo()), rec_(records) {
    // Each run of the driver begins its records with ExamStartup, which names its version.
    bool marks = false;
    for (size_t i = 0; i < rec_.size(); ++i) {
      if (rec_.Name(i) == "ExamStartup") marks = WritesControlMarks(rec_.Attribute(i, "driverVersion"));
      controlMarks_.push_back(marks);
    }
  }

  void Run(const std::function<void(const std::string&)>& navigate);

 private:
  int Last() const { return static_cast<int>(rec_.size()) - 1; }
  bool Is(int i, const char* name) const { return rec_.Name(i) == name; }
  std::string Name(int i) const { return std::string(rec_.Name(i)); }
  bool Has(int i, const char* name) const { return rec_.Attribute(i, name).has_value(); }
  // Whether the command of record i was carried out: a record of its own (named own) follows it
  // in the same run of the driver. A command whose own record was not stored (the disk full, the
  // driver stopped while writing it) was refused or never answered, and changed nothing; a failed
  // write leaves the log failed for the rest of its run, so no later record of that run follows.
  bool Stored(int i, const char* own) const {
    for (int k = i + 1; k <= Last(); ++k) {
      if (Is(k, own)) return true;
      if (Is(k, "ExamStartup")) return false;
    }
    return false;
  }
  // A value of record i as its driver had it.
  std::string Value(int i, std::string_view text) const {
    return controlMarks_[static_cast<size_t>(i)] ? XmlChars(RestoreControls(text)) : std::string(text);
  }
  std::optional<std::string> Get(int i, const char* name) const {
    std::optional<std::string_view> v = rec_.Attribute(i, name);
    if (!v) return std::nullopt;
    return Value(i, *v);
  }
  // The whole text of the record.
  std::string Text(int i) const { return Value(i, rec_.Text(i)); }
  // The attribute as a number; ExamError when it is missing or not a number.
  int64_t Num(int i, const char* name) const {
    std::optional<std::string> v = Get(i, name);
    if (!v) throw ExamError(Name(i) + " record without " + name);
    return Number(rec_.Name(i), name, *v);
  }
  int32_t Int(int i, const char* name) const { return static_cast<int32_t>(Num(i, name)); }
  // The page index of a record: records written past the last item of a block did not carry it,
  // and it is 0 there.
  int32_t Page(int i) const { return Has(i, "subitemIndex") ? Int(i, "subitemIndex") : 0; }
  void SetDate(int i);
  // When the day of the restart began: the date and time stamp of the DayStart that began it;
  // without a readable time stamp, the start of that date.
  std::chrono::system_clock::time_point DayBegan() const;
  // The day index of the nearest StatusCommand before record i that carries one; none: -1.
  int StatusDayBefore(int i) const;
  bool ValidDay(int d) const { return d >= 0 && d < exam_.Days().Count(); }

  // The right and wrong counts of every block whose end the log records. Every restart reads
  // them, also one that replays no day: the score report of an exam complete or continued on a
  // later day counts the earlier days' blocks as they were scored.
  void RestoreBlockScores();
  void ReplayDay(int start);
  // The restart point of a day whose time ran out before its end was complete.
  void EndOfDayRanOut(int32_t day);
  // The first opening of the block of ExamBlock record blockRecord in the current run of its day.
  int FirstOpening(int blockRecord) const;
  void ReplayBlock(int start);
  void ReplayTimers();

  TBuiltExam& built_;
  TExam& exam_;
  TExamRestartInfo& r_;
  const LogRecordList& rec_;
  int dayBegan_ = 0;  // the DayStart that began the current run of the restart day; 0: none
  std::vector<bool> controlMarks_;  // by record: written by a driver that marked control characters
};

void Replay::SetDate(int i) {
  std::optional<std::string> text = Get(i, "date");
  if (!text) throw ExamError(Name(i) + " record without date");
  std::chrono::system_clock::time_point date;
  if (!ParseDateText(*text, date)) throw ExamError("'" + *text + "' is not a valid date");
  r_.date = date;
}

std::chrono::system_clock::time_point Replay::DayBegan() const {
  if (dayBegan_ == 0) return r_.date;
  std::chrono::system_clock::time_point when;
  const std::optional<std::string> date = Get(dayBegan_, "date"), stamp = Get(dayBegan_, "timeStamp");
  if (date && stamp && ParseDateTimeText(*date, *stamp, when)) return when;
  if (date && ParseDateText(*date, when)) return when;
  return r_.date;
}

int Replay::StatusDayBefore(int i) const {
  for (int k = i - 1; k >= 1; --k)
    if (Is(k, "StatusCommand") && Has(k, "dayIndex")) return Int(k, "dayIndex");
  return -1;
}

void Replay::Run(const std::function<void(const std::string&)>& navigate) {
  int dayStart = 0, dayEnd = 0, dayExpired = 0;
  bool complete = false;
  const int lastDay = exam_.Days().Count() - 1;
  for (int i = Last(); i >= 1; --i) {
    if (Is(i, "DayStart")) {
      if (!dayStart) dayStart = i;
    } else if (Is(i, "DayTimeExpired")) {
      if (!dayExpired) dayExpired = i;
    } else if (Is(i, "DayEnd")) {
      dayEnd = i;
      break;
    } else if (Is(i, "ExamComplete")) {
      complete = true;
    } else if (Is(i, "EndOfSessionDisplay")) {
      if (Has(i, "dayIndex") && Int(i, "dayIndex") == lastDay) r_.lastDayFinished = true;
    }
  }
  RestoreBlockScores();
  if (complete) {
    // Every day is done: whichever day a start asks for, it finds the exam complete.
    r_.kind = TExamRestartInfo::kDay;
    r_.day = exam_.Days().Count();
    exam_.RestoreDaysDone(static_cast<uint32_t>(std::max(r_.day, 0)));
    return;
  }
  // The time of the day of the latest DayStart ran out, and the log ends before that day's end was
  // complete (the "Please wait" page, the survey, the end of the session and its DayEnd): the
  // start completes that end, as the candidate would have met it, and no time of the day is
  // given back.
  const bool dayRanOut = dayStart > 0 && dayExpired > dayStart;
  // A log with an expiry and no DayStart at all: the expiry counts as that day's end.
  if (dayEnd == 0 && dayStart == 0 && dayExpired > 0) dayEnd = dayExpired;
  if (dayRanOut) {
    exam_.RestoreDaysDone(static_cast<uint32_t>(std::max(Int(dayExpired, "dayIndex"), 0)));
  } else if (dayEnd > 0) {
    const int32_t d = Int(dayEnd, "dayIndex");
    r_.day = d + 1;
    exam_.RestoreDaysDone(static_cast<uint32_t>(d + 1));
    r_.kind = TExamRestartInfo::kDay;
    if (Has(dayEnd, "date")) SetDate(dayEnd);
    else if (dayStart > 0) SetDate(dayStart);
  } else if (dayStart > 0) {
    exam_.RestoreDaysDone(static_cast<uint32_t>(std::max(Int(dayStart, "dayIndex"), 0)));
  }
  if (dayStart > 0) SetDate(dayStart);
  if (dayEnd > 0 && dayEnd == Last()) return;

  if (navigate) navigate("driver_resource/html/RestartWait.html");
  // Also for a day whose time ran out: the work in the block it cut short counts in that day's
  // score, as it did on the end page the candidate would have met.
  ReplayDay(dayEnd);
  if (dayRanOut) EndOfDayRanOut(Int(dayExpired, "dayIndex"));

  if (r_.kind == TExamRestartInfo::kBlock) {
    // A block left open on an earlier date is not continued: the next day starts. "Earlier" is
    // more than 24 hours after the day began (its first DayStart's date and time together), so
    // that a day started before midnight and cut short after it continues like any other. The
    // exam's clock, as the same-day test of the day start reads it. That test then measures from
    // the same beginning, not from the date of a later restart of the day, so the next day is
    // not refused as a second start on the same date.
    const auto now = exam_.Clock().WallTime();
    const auto began = DayBegan();
    if (std::chrono::abs(now - began) > std::chrono::hours(24)) {
      r_.date = began;
      r_.ranOutBlock = -1;  // that day is left as it stood, as a block left open is
      r_.kind = TExamRestartInfo::kDay;
      r_.day = r_.day + 1;
      exam_.RestoreDaysDone(static_cast<uint32_t>(std::max(r_.day, 0)));
    }
    if (ValidDay(r_.day) && r_.block >= exam_.Days().Items(r_.day).BlockCount() && r_.lastDayFinished) {
      r_.ranOutBlock = -1;
      r_.kind = TExamRestartInfo::kDay;
      r_.day = r_.day + 1;
    }
  }
}

void Replay::EndOfDayRanOut(int32_t day) {
  r_.item = 0;
  r_.subitem = -1;
  if (!ValidDay(day)) {
    r_.kind = TExamRestartInfo::kDay;
    r_.day = day + 1;
    exam_.RestoreDaysDone(static_cast<uint32_t>(std::max(day + 1, 0)));
    return;
  }
  // The restart point past the day's last block, as the end of that block leaves it: the day
  // start finds the day at its end and goes on with it (TExam::StartDay).
  r_.kind = TExamRestartInfo::kBlock;
  r_.day = day;
  r_.block = exam_.Days().Items(day).BlockCount();
}

void Replay::RestoreBlockScores() {
  if (!exam_.Scoring()) return;
  for (int i = 1; i <= Last(); ++i) {
    if (!Is(i, "ExamBlock") || Get(i, "cmd") != std::optional<std::string>("end") || !Has(i, "blockIndex")) continue;
    const int32_t d = Int(i, "dayIndex");
    if (!ValidDay(d)) continue;
    TExamBlock* block = exam_.Days().Items(d).Block(Int(i, "blockIndex"));
    if (!block || !block->scored()) continue;
    if (Has(i, "numRight")) block->SetNumRight(Int(i, "numRight"));
    if (Has(i, "numWrong")) block->SetNumWrong(Int(i, "numWrong"));
  }
}

void Replay::ReplayDay(int start) {
  // 1. The DayStart that began the current run of the day: each restart of a day writes another.
  int dayStart = 0;
  for (int i = Last(); i >= std::max(start, 1); --i) {
    if (!Is(i, "DayStart")) continue;
    r_.day = Int(i, "dayIndex");
    dayStart = i;
    int before = StatusDayBefore(i);
    if (before >= 0 && before != r_.day) break;
  }

  // 2. The block scores: read by Run for every restart.
  dayBegan_ = dayStart;

  // 3.
  if (dayStart == 0 || !ValidDay(r_.day)) return;
  TExamDay& day = exam_.Days().Items(r_.day);

  // 4. The latest opening or end of a block in this run of the day.
  int blockRecord = 0;
  bool expired = false;
  std::string cmd;
  for (int i = Last(); i >= dayStart; --i) {
    if (Is(i, "BlockTimeExpired")) expired = true;
    if (!Is(i, "ExamBlock")) continue;
    cmd = Get(i, "cmd").value_or("");
    if (cmd == "open" || cmd == "end") {
      blockRecord = i;
      break;
    }
  }
  if (blockRecord == 0) return;

  // 5.
  r_.kind = TExamRestartInfo::kBlock;
  r_.block = Int(blockRecord, "blockIndex");
  // The block's time ran out and the driver stopped before the candidate ended it: the work in it
  // counts, as it did at the end the candidate would have met. It is replayed here and ended by
  // the day's start (TExam::EndRanOutBlock), which writes its end record with its scores.
  if (expired && cmd == "open") {
    ReplayBlock(FirstOpening(blockRecord));
    TExamBlock* ranOut = day.Block(r_.block);
    if (ranOut && r_.item >= 0 && r_.item <= ranOut->ItemCount()) ranOut->SetCurrentItem(r_.item);
    r_.ranOutBlock = r_.block;
    r_.subitem = -1;
  }
  if (expired) cmd = "end";
  const int64_t dayAllowance =
      (static_cast<int64_t>(std::max(day.time(), 0)) + std::max(day.allocatedBreakTime(), 0)) * 1000;
  auto setDefaults = [&](TExamBlock* block) {
    if (block) r_.blockRemaining = static_cast<uint32_t>(std::max(block->time(), 0)) * 1000u;
    r_.breakAllowance = std::max(day.allocatedBreakTime(), 0) * 1000;
    r_.dayRemaining = static_cast<uint32_t>(std::min<int64_t>(dayAllowance, UINT32_MAX));
  };

  if (cmd == "end") {
    // 6. The block was finished: the next one starts at its first item.
    r_.block = r_.block + 1;
    r_.item = 0;
    TExamBlock* next = day.Block(r_.block);
    if (next) built_.LoadBlockItems(*next);
    // The day's allowance stands until a status record says what is left of it.
    setDefaults(next);
    ReplayTimers();
    if (next) r_.blockRemaining = static_cast<uint32_t>(std::max(next->time(), 0)) * 1000u;
    return;
  }

  // 7. The block was in progress: replay from its first opening in this run of the day.
  setDefaults(day.Block(r_.block));
  ReplayBlock(FirstOpening(blockRecord));
  ReplayTimers();
}

int Replay::FirstOpening(int blockRecord) const {
  const std::string id = Get(blockRecord, "id").value_or("");
  int first = blockRecord;
  for (int i = blockRecord - 1; i >= 1; --i) {
    if (Is(i, "DayEnd") || Is(i, "DayTimeExpired")) break;
    if (!Is(i, "ExamBlock")) continue;
    if (Get(i, "id").value_or("") != id) break;
    first = i;
  }
  return first;
}

void Replay::ReplayBlock(int start) {
  TExamBlock* block = ValidDay(r_.day) ? exam_.Days().Items(r_.day).Block(r_.block) : nullptr;
  if (!block) return;
  built_.LoadBlockItems(*block);
  TItemOperations& items = exam_.Items();
  int itemIndex = 0, pageIndex = 0, pendingLaunches = 0;
  auto itemAt = [&](int i) -> TBasicItem* {
    return i >= 0 && i < block->ItemCount() ? &block->ItemList().Items(i) : nullptr;
  };

  // The recorded work goes through the operations that made it, so it has the effect it had.
  // They work on the exam's current day, block and item: while they run the restart block is the
  // open block of the current day, at the position the records give; all of it is put back after.
  struct LiveBlock {
    TExam& exam;
    TExamDay& day;
    TExamBlock& block;
    int32_t dayIndex;
    int blockIndex;
    bool open;
    int item;
    LiveBlock(TExam& e, TExamDay& d, TExamBlock& b, int32_t di, int bi, bool o, int i)
        : exam(e), day(d), block(b), dayIndex(di), blockIndex(bi), open(o), item(i) {}
    ~LiveBlock() {
      block.SetCurrentItem(item);  // the block's opening puts the candidate at the restart item
      block.SetOpen(open);
      day.SetCurrentBlock(blockIndex);
      exam.ReenterDay(dayIndex);
    }
  };
  TExamDay& day = exam_.Days().Items(r_.day);
  std::optional<LiveBlock> live;
  live.emplace(exam_, day, *block, exam_.DayIndex(), day.currentBlock(), block->open(), block->currentItem());
  exam_.ReenterDay(r_.day);
  day.SetCurrentBlock(r_.block);
  block->SetOpen(true);
  auto moveTo = [&](int item) {
    itemIndex = item;
    block->SetCurrentItem(itemIndex);
  };
  moveTo(0);

  for (int i = start; i <= Last(); ++i) {
    const std::string_view name = rec_.Name(i);
    if (name == "HighlightItem") {
      std::string data = Text(i);
      ReplaceAll(data, "<![CDATA[", "", false);
      ReplaceAll(data, "]]>", "", false);
      // Decoded data is text from outside again: a driver before XmlChars stored it as it came.
      items.Replayed([&] { items.HighlightItem(XmlChars(Base64Decode(data))); });
    } else if (name == "StrikeoutItem") {
      items.Replayed([&] { items.StrikeoutItem(Text(i)); });
    } else if (name == "AppLaunchAttempt" || name == "AppLaunchSuccess" || name == "AppLaunchFailure") {
      const bool attempt = name == "AppLaunchAttempt";
      // A launch refused while another ran started nothing and closes no attempt.
      if (name == "AppLaunchFailure" && !rec_.HasChild(i, "ItemLog")) continue;
      pendingLaunches += attempt ? 1 : -1;
      moveTo(Int(i, "itemIndex"));
      TBasicItem* item = itemAt(itemIndex);
      if (!item) continue;
      item->SetPageIndex(Page(i));
      if (attempt) item->SetLaunchCount(item->launchCount() + 1);
      else item->Answer({});
    } else if (name == "NavigateCommand") {
      if (Get(i, "name") != std::optional<std::string>("lock_page")) continue;
      const std::optional<std::string_view> params = rec_.ParametersText(i);
      if (!params) continue;
      const AnswerFields fields = ReadFields(Value(i, *params));
      items.Replayed([&] { items.LockItem(fields); });
    } else if (name == "StatusCommand") {
      const std::string command = Get(i, "name").value_or("");
      if (command == "timing") continue;
      if (Has(i, "itemIndex")) {
        moveTo(Int(i, "itemIndex"));
        pageIndex = Page(i);
        if (TBasicItem* item = itemAt(itemIndex)) item->SetPageIndex(pageIndex);
      }
      if (command != "answer_item" && command != "mark" && command != "annotate") continue;
      // An answer and a note are acknowledged once their own record is stored after this one.
      if (command == "answer_item" && !Stored(i, "ItemAnswer")) continue;
      if (command == "annotate" && !Stored(i, "AnnotateItem")) continue;
      const AnswerFields fields = ReadFields(Text(i));
      items.Replayed([&] {
        if (command == "answer_item") items.AnswerItem(fields);
        else if (command == "mark") items.MarkItem(fields);
        else items.AnnotateItem(FieldValue(fields, "mode"), XmlChars(Base64Decode(FieldValue(fields, "annotation"))), fields);
      });
    }
  }
  live.reset();
  r_.item = itemIndex;
  r_.subitem = pageIndex;

  // A case simulation was running when the driver stopped: its result is read again.
  if (pendingLaunches <= 0) return;
  const std::string logDirectory = LogDirectory(exam_.LogPath());
  for (int k = 0; k < block->ItemCount(); ++k) {
    auto* qvs = dynamic_cast<TQVSItem*>(&block->ItemList().Items(k));
    if (!qvs || qvs->launchCount() <= 0) continue;
    qvs->ResultFileName(logDirectory);
    qvs->Answer({});
    block->SetCurrentItem(k);
    exam_.LogRecord(AppCrashRecoveryRecord(qvs->appName(), k, qvs->pageIndex(), exam_.GetTimeStamp(),
                                           qvs->ItemLogText()));
  }
}

void Replay::ReplayTimers() {
  // 1. The latest record of this run of the day that carries the timers, whatever its kind: a
  // record written after the last status record (a proctor's shutdown, a navigation, an expiry)
  // knows of time used since, which must not be given back. A DayStart carries the day's whole
  // allowance, set before a restart put back what was left: it is never taken.
  int status = -1;
  for (int i = Last(); i >= 1; --i) {
    if (Is(i, "DayStart")) {
      int before = StatusDayBefore(i);
      if (before >= 0 && before != Int(i, "dayIndex")) break;  // started, nothing recorded since
    } else if (Has(i, "dayTimeRemaining") && Has(i, "dayIndex")) {
      status = i;
      break;
    }
  }
  // 2.
  if (status < 0) return;
  auto opt = [&](int i, const char* name) -> std::optional<int64_t> {
    if (!Has(i, name) || Get(i, name)->empty()) return std::nullopt;
    return Num(i, name);
  };
  auto clampU = [](int64_t v) { return static_cast<uint32_t>(std::clamp<int64_t>(v, 0, UINT32_MAX)); };
  if (auto v = opt(status, "dayTimeRemaining")) r_.dayRemaining = clampU(*v);
  const int64_t elapsed = opt(status, "breakTimeElapsed").value_or(r_.breakElapsed);
  r_.breakElapsed = static_cast<int32_t>(std::clamp<int64_t>(elapsed, 0, INT32_MAX));
  if (auto v = opt(status, "breakTimeRemaining"))
    r_.breakAllowance = static_cast<int32_t>(std::clamp<int64_t>(*v + elapsed, INT32_MIN, INT32_MAX));

  // 3. A record of a page without a running block timer: the latest one of the block that carries
  // the block time.
  if (!Has(status, "blockTimeRemaining") && !Has(status, "appElapsedTime")) {
    for (int i = Last(); i >= 1; --i) {
      if (Is(i, "DayEnd") || (Is(i, "ExamBlock") && Get(i, "cmd") == std::optional<std::string>("end"))) break;
      if (Has(i, "blockTimeRemaining") || Has(i, "blockTimeRemainingBeforeLaunch")) {
        status = i;
        break;
      }
    }
  }
  // 4.
  if (auto v = opt(status, "blockTimeRemaining")) r_.blockRemaining = clampU(*v);
  if (auto v = opt(status, "blockTimeRemainingBeforeLaunch")) r_.blockRemaining = clampU(*v);
  // 5. The time a running application used is charged to the block and the day.
  if (auto app = opt(status, "appElapsedTime")) {
    int64_t a = *app;
    if (a >= 0 && r_.blockRemaining < a) a = r_.blockRemaining;
    r_.blockRemaining = clampU(static_cast<int64_t>(r_.blockRemaining) - a);
    const int64_t dayLeft = opt(status, "dayTimeRemaining").value_or(r_.dayRemaining);
    if (dayLeft >= 0 && dayLeft == r_.dayRemaining) r_.dayRemaining = clampU(dayLeft - a);
  }
}

}  // namespace

void RestartFromLog(TBuiltExam& built, const std::function<void(const std::string&)>& navigate) {
  const std::string& text = built.Exam().Logger().GetPreviousLog();
  if (text.empty()) return;
  const LogRecordList records = ReadLog(text);
  Replay(built, records).Run(navigate);
}

void InstallRestartSeams(BuildSeams& seams, std::function<void(const std::string&)> navigate) {
  seams.restartScan = [navigate](TBuiltExam& b) { RestartFromLog(b, navigate); };
  seams.restartDay = [](TBuiltExam& b) -> std::optional<int> {
    const TExamRestartInfo& r = b.Exam().RestartInfo();
    return r.kind == TExamRestartInfo::kNone ? std::nullopt : std::optional<int>(r.day);
  };
  seams.restartPoint = [](TExam& exam, ItemBuildContext& ctx) {
    const TExamRestartInfo& r = exam.RestartInfo();
    ctx.blockRestart = r.IsBlockRestart();
    ctx.restartDay = r.kind == TExamRestartInfo::kNone ? 0 : r.day;
  };
}

}  // namespace zul
