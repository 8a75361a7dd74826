#pragma once
// The outcome log: the only durable state of an exam session. An append-only text file with one
// XML record per event, each written through to the disk before Write returns, so every record
// that Write acknowledged survives a crash of the driver or of the machine.
//
// File: open(O_APPEND|O_DSYNC|O_CLOEXEC), created with mode 0600, locked with an exclusive flock
// for the whole run (a second driver on the same log is refused), one write() per record. A record
// is its text made pure ASCII (AsciiOnly), Base64-encoded with -ENC, then CR LF.
//
// Write API for every writer (error page, session operations, expiry handlers):
//   bool Write(record)  - appends one whole record; true when it is on the disk or when this run
//                         keeps no log (orientation, no -l); false when it is not stored.
//   bool Failed()       - a write failed: the logger stays failed for the run, every later Write
//                         returns false, and state-changing requests must be refused.
// Writers escape what they put into a record with the XmlText.h helpers; the logger escapes
// nothing but writes non-ASCII characters as character references.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "Clock.h"
#include "ExamLock.h"
#include "SafePath.h"

namespace zul {

// "Unable to access outcome file": the log can be neither opened nor created, or another driver
// holds it.
class LogAccessError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TFileLogger {
 public:
  static constexpr const char* kAccessError = "Unable to access outcome file";
  static constexpr const char* kFailedText = "Logging has failed";
  // Side files beside the log: a torn tail cut off at open is appended to the first, a log that
  // held no complete ExamMap (no candidate work) to the second, each synced before the log is cut.
  static constexpr const char* kTornSuffix = ".torn";
  static constexpr const char* kAsideSuffix = ".aside";

  TFileLogger() = default;
  ~TFileLogger();
  TFileLogger(const TFileLogger&) = delete;
  TFileLogger& operator=(const TFileLogger&) = delete;

  void SetLock(ExamLock* lock) { lock_ = lock; }
  void SetFileName(std::string path) { fileName_ = std::move(path); }
  const std::string& FileName() const { return fileName_; }
  void SetEncoded(bool encoded) { encoded_ = encoded; }
  bool IsEncoded() const { return encoded_; }
  // Called once, after the lock is released, when the logger fails; the message is "Logging has
  // failed" or the exception's text. The driver shows it on the error page.
  void SetOnFailure(std::function<void(const std::string&)> handler) { onFailure_ = std::move(handler); }

  // Opens and locks the log once, reads the previous log through the same descriptor and repairs
  // a torn tail. With an empty file name nothing is opened. Calling it again does nothing.
  // Throws LogAccessError, and the logger is then failed for the run.
  void Open();
  bool IsOpen() const { return fd_ >= 0; }
  bool Write(std::string_view record);
  bool Failed() const { return failed_; }
  // From Hold on, Write keeps each record in memory (in order) instead of writing it; Release
  // writes them, one write each, and writes through again. A start that fails before Release
  // appends nothing to the log: its held records go with the logger.
  void Hold() { holding_ = true; }
  bool Release();
  // The previous log wrapped in "<log>" and "</log>", CR LF after every line; empty when there
  // was no log or it held nothing.
  const std::string& GetPreviousLog() const { return previousLog_; }
  bool HasPreviousLog() const { return !previousLog_.empty(); }
  void Close();

 private:
  void OpenFile();
  // Writes one framed record; false (and the logger failed) when it is not wholly stored.
  bool Append(const std::string& line, std::string& failure);
  void Fail(const std::string& message);

  int fd_ = -1;
  // The log is never read for a request, by any name, from its open on.
  std::unique_ptr<KeptBackFile> keptBack_;
  std::string fileName_;
  bool encoded_ = false;
  bool opened_ = false;
  std::atomic<bool> failed_{false};
  std::string previousLog_;
  bool holding_ = false;
  std::vector<std::string> held_;
  ExamLock* lock_ = nullptr;
  ExamLock ownLock_;  // serialises writes when no exam lock was given
  std::function<void(const std::string&)> onFailure_;
};

// The previous-log text from the file's bytes: every byte below 30 or above 126 other than CR
// and LF becomes a blank; lines split at CR, LF or CR LF; with -ENC each line that is Base64 is
// decoded; "<log>" first, "</log>" last, CR LF after each line. Empty for empty bytes.
std::string BuildPreviousLog(std::string_view bytes, bool encoded);
// The same for the bytes' whole records only: what a crash tore at the end is left out, as the
// log's open leaves it out for a restart (without changing any file).
std::string WholeRecordsLog(std::string_view bytes, bool encoded);
// True when the text is one well-formed XML document.
bool XmlParses(std::string_view text);
// True for the name of a record the driver writes (every record but the definition's ExamMap).
bool IsRecordName(std::string_view name);
// The log's ExamMap record: the first element of that name, up to its own end tag. Comments,
// CDATA sections, processing instructions and quoted values are stepped over, so a "</ExamMap>"
// inside them ends nothing. The one reader of the record: the logger's check of a torn or
// unreadable log and the factory's reading of the definition both use it.
struct ExamMapRecord {
  enum Status { kNone, kIncomplete, kWhole } status = kNone;
  std::string_view text;  // the record's element, when whole
};
ExamMapRecord FindExamMapRecord(std::string_view log);
// True when the previous log holds a complete ExamMap record that parses.
bool HoldsExamMap(std::string_view previousLog);

// Time stamps and dates. The locale is the process environment's (LC_TIME), or the one named
// here (tests use "C").
void SetLogLocale(const char* name);
// The long time format with ".zzz" after its first seconds field; the compound conversions
// (%T, %r, %X, %R) are expanded first. ampmFormat is what %r stands for.
std::string ExpandTimeFormat(std::string_view timeFormat, std::string_view ampmFormat);
// The current local time in the locale's long time format, seconds carrying milliseconds.
std::string GetTimeStamp(IClock& clock = SystemClock());
// Today's date in the locale's short date format.
std::string GetDateText(IClock& clock = SystemClock());
// A date text in the same format read back: local midnight of that date. False when the text is
// not a whole date in that format.
bool ParseDateText(const std::string& text, std::chrono::system_clock::time_point& date);
// A date text and a time-stamp text of the same record read back together: the local time they
// name. False when either is not whole in its format.
bool ParseDateTimeText(const std::string& dateText, const std::string& timeStamp,
                       std::chrono::system_clock::time_point& when);

}  // namespace zul
