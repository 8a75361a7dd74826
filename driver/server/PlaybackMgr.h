#pragma once
// Log playback: one recorded outcome-log record turned into what the driver does with it and the
// page event that the playback page script (KELM.playback.Manager) is given.
//
// Page events are script calls of the form
//   KELM.playback.Manager.sendEvent("name",{field: value,...})
// Every text value from the record goes into the script as a JSON string, so a record cannot
// break out of its argument; numbers are checked to be whole decimal numbers first.
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <libxml/tree.h>

#include "Item.h"

namespace zul {

class ICommandHost;
class TBuiltExam;
class TExam;

// One field of an event's argument object.
struct EventField {
  std::string name;
  std::string value;
  bool number = false;  // written bare; the caller has checked it is a whole decimal number
};

// scriptFunction("name",{fields}) with ";" appended when asked. Field names that are plain
// identifiers are written bare, others as JSON strings; text values as JSON strings.
std::string PlaybackEvent(const std::string& scriptFunction, const std::string& name,
                          const std::vector<EventField>& fields, bool semicolon);

class TPlaybackManager {
 public:
  // host: the browser (navigation, scripts), the base URL, the cache-buster and the pending error
  // text. setPageReady: the handler's page-ready flag.
  // waitForPage: waits until the page reports what an event changed loaded (the handler's wait).
  TPlaybackManager(ICommandHost& host, std::function<void(bool)> setPageReady,
                   std::function<bool()> waitForPage = nullptr);

  void SetExam(TBuiltExam* exam) { exam_ = exam; }
  // One record; the reply for the page. Raises for a record that is not well-formed XML.
  std::string PlayRecord(const std::string& record);
  // Sleeps the pause (500 ms) on the calling thread.
  void Pause();
  // Tests shorten the pause.
  void SetPauseForTests(std::chrono::milliseconds pause) { pause_ = pause; }

  const std::string scriptFunction = "KELM.playback.Manager.sendEvent";

 private:
  std::string Navigate(TExam& exam, xmlNode* record);
  std::string Status(TExam& exam, xmlNode* record);
  std::string ExamGoto(TBuiltExam& built, xmlNode* record);
  void CaseCheck(TExam& exam, xmlNode* record);
  static bool BlockOpen(TExam& exam);
  void Send(const std::string& name, const std::vector<EventField>& fields = {}, bool semicolon = false);
  void NavigateCommand(const std::string& query);
  void ClearPageReady() { setPageReady_(false); }
  void Authenticate(const std::string& cin);

  // The identity check is played by its outcome, which the records after it tell (the code is
  // never logged): the check waits here for them.
  std::optional<std::string> TakePendingCheck();
  // The note's exact text from the annotate request before its AnnotateItem record, whose text
  // keeps only printable ASCII.
  std::string TakeNote(const std::string& recorded);

  ICommandHost& host_;
  std::function<void(bool)> setPageReady_;
  std::function<bool()> waitForPage_;
  std::mutex pendingLock_;
  std::optional<std::string> pendingCheck_;  // the CIN field of an identity check not yet played
  std::optional<std::string> pendingNote_;
  std::atomic<TBuiltExam*> exam_{nullptr};
  // Whether the records played come from a driver that wrote control characters as marks: the
  // last ExamStartup played names its version (until one is played, they are read as marked).
  std::atomic<bool> controlMarks_{true};
  std::atomic<bool> reviewShown_{false};  // the page shows the block's review
  std::chrono::milliseconds pause_{500};
};

}  // namespace zul
