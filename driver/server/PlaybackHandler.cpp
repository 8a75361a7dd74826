/*
 * Replays a recorded exam log for a page that drives it one record at a time. HandlePlayLog
 * reports to that page, as JSON, the record count, the page-ready flag, how many records were
 * played, notes, and optionally one record. HandlePlay hands a record to the playback manager,
 * then waits until the page reports its page loaded. The ready flag and the exam-mismatch note are
 * guarded by lock_. SetExam and SetReplayLog can come in either order, because each of them calls
 * CheckExam.
 */
#include "PlaybackHandler.h"

#include <cstdio>
#include <mutex>
#include <thread>

#include "ExamFact.h"
#include "ParamCheck.h"
#include "XmlText.h"

namespace zul {

// The manager sets and waits on this handler's ready flag, so a "page_loaded" from the page ends
// the manager's waits as well.
TPlaybackCommandHandler::TPlaybackCommandHandler(ICommandHost& host, std::chrono::milliseconds waitLimit)
    : manager_(std::make_unique<TPlaybackManager>(
          host, [this](bool ready) { SetPageReady(ready); }, [this] { return WaitForPage(); })),
      waitLimit_(waitLimit) {}

TPlaybackCommandHandler::~TPlaybackCommandHandler() { Close(); }

void TPlaybackCommandHandler::SetExam(IExam* exam) {
  exam_ = exam;
  manager_->SetExam(BuiltExam(exam));
  CheckExam();
}

// The note is built only when both an exam and a recorded id exist and differ; otherwise it is
// empty, which clears an earlier note. It is printed only when it changed, and outside the lock.
void TPlaybackCommandHandler::CheckExam() {
  const TBuiltExam* built = BuiltExam(exam_.load());
  const std::optional<std::string>& recorded = replayLog_.ExamId();
  std::string note;
  if (built && recorded && *recorded != built->Definition().id)
    note = "the log is of the exam \"" + *recorded + "\", not of the exam the replay runs (\"" + built->Definition().id +
           "\", from -m): the replay may show what the candidate never saw";
  {
    std::unique_lock<std::shared_mutex> hold(lock_);
    if (note == examNote_) return;
    examNote_ = note;
  }
  if (!note.empty()) std::fprintf(stderr, "ZUL: playback: %s\n", LogText(note).c_str());
}

void TPlaybackCommandHandler::SetPageReady(bool ready) {
  std::unique_lock<std::shared_mutex> hold(lock_);
  pageReady_ = ready;
}

bool TPlaybackCommandHandler::PageReady() const {
  std::shared_lock<std::shared_mutex> hold(lock_);
  return pageReady_;
}

// Polls every kLookInterval. Returns true at once if the page is already ready, and false on
// closing or once waitLimit_ has passed.
bool TPlaybackCommandHandler::WaitForPage() {
  const auto end = std::chrono::steady_clock::now() + waitLimit_;
  while (!PageReady()) {
    if (closing_ || std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(kLookInterval);
  }
  return true;
}

void TPlaybackCommandHandler::SetReplayLog(TReplayLog log) {
  replayLog_ = std::move(log);
  CheckExam();
}

void TPlaybackCommandHandler::HandlePlayLog(const HttpRequest& request, HttpAnswer& answer) {
  std::string json = "{\"count\":" + std::to_string(replayLog_.Count()) +
                     ",\"ready\":" + (PageReady() ? "true" : "false") +
                     ",\"played\":" + std::to_string(played_.load());
  // What the reading of the log found (damaged records skipped, a torn end), and a log of
  // another exam: the reader shows it.
  std::vector<std::string> notes;
  {
    std::shared_lock<std::shared_mutex> hold(lock_);
    if (!examNote_.empty()) notes.push_back(examNote_);
  }
  notes.insert(notes.end(), replayLog_.Notes().begin(), replayLog_.Notes().end());
  if (!notes.empty()) {
    json += ",\"notes\":[";
    for (size_t i = 0; i < notes.size(); ++i) json += (i ? "," : "") + JsString(notes[i]);
    json += "]";
  }
  // An unparsable or out-of-range index adds neither "index" nor "record". For example, record=5
  // with Count() 3 gives neither.
  std::optional<int64_t> n = ParseWholeNumber(request.Param("record"), 0, INT32_MAX);
  if (n && static_cast<size_t>(*n) < replayLog_.Count()) {
    json += ",\"index\":" + std::to_string(*n);
    std::string why;
    if (std::optional<std::string> record = replayLog_.Read(static_cast<size_t>(*n), why))
      json += ",\"record\":" + JsString(*record);
    else
      json += ",\"skip\":" + JsString(why);
  }
  json += "}";
  answer.SetText(json, "application/json");
}

bool TPlaybackCommandHandler::HandlePlay(const HttpRequest& request, HttpAnswer& answer) {
  const std::string command = request.Param("command");
  // Readiness reports only move the flag; they are answered empty and not counted in played_.
  if (command == "page_loaded" || command == "html_loaded" || command == "item_loaded") {
    SetPageReady(true);
    answer.SetText({}, "text/xml");
    return true;
  }
  if (command == "end_unauthorized_break") {
    SetPageReady(false);
    answer.SetText({}, "text/xml");
    return true;
  }
  std::string xml = request.Param("xml");
  // The reader of the log given with -r names the record instead of sending it: a record the
  // reviewer's page could not send whole in a request is played as well.
  if (xml.empty() && !request.Param("record").empty()) {
    std::optional<int64_t> n = ParseWholeNumber(request.Param("record"), 0, INT32_MAX);
    std::string why = "record " + request.Param("record") + " is not in the log";
    std::optional<std::string> record;
    // why keeps the "not in the log" text for an invalid index; Read replaces it when it fails on
    // a valid one.
    if (n && static_cast<size_t>(*n) < replayLog_.Count()) record = replayLog_.Read(static_cast<size_t>(*n), why);
    if (!record) {
      // The reason may hold the request's own text: escaped, it stays on its one line.
      std::fprintf(stderr, "ZUL: playback: %s\n", LogText(why).c_str());
      answer.SetText("<Skipped/>", "text/xml");
      // A skipped record still counts as played, so the played count goes past it.
      ++played_;
      return true;
    }
    xml = std::move(*record);
  }
  // A record holding an ExamMap is answered directly and never reaches the manager.
  if (xml.find("<ExamMap") != std::string::npos) {
    answer.SetText("<ExamMap/>", "text/xml");
    ++played_;
    return true;
  }
  answer.SetText(manager_->PlayRecord(xml), "text/xml");
  // The answer is already set, so a timeout is only logged.
  if (!WaitForPage())
    std::fprintf(stderr, "ZUL: playback: the page reported no loaded page within %lld ms; answered anyway\n",
                 static_cast<long long>(waitLimit_.count()));
  ++played_;
  return true;
}

}  // namespace zul
