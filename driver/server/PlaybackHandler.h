#pragma once
// The "/play" handler of log playback: each request carries one recorded outcome-log record,
// which the playback manager plays; the answer is held back until the page reports that it has
// loaded what the record changed (page_loaded, html_loaded, item_loaded), looking every 100 ms.
//
// A page that never reports does not hold the connection thread for ever: after the wait limit
// (30 s unless told otherwise) the answer goes out anyway and the page-ready flag stays as it is.
#include <atomic>
#include <chrono>
#include <memory>
#include <shared_mutex>

#include "CommandServer.h"
#include "DriverInterfaces.h"
#include "PlaybackMgr.h"
#include "ReplayLog.h"

namespace zul {

// The handler of "/play" in playback mode.
class IPlayDispatcher {
 public:
  virtual ~IPlayDispatcher() = default;
  virtual void SetExam(IExam* exam) = 0;
  // False when the request was not handled.
  virtual bool HandlePlay(const HttpRequest& request, HttpAnswer& answer) = 0;
  // The page-ready flag: the status commands that report a loaded page set it, the commands that
  // change the page clear it.
  virtual void SetPageReady(bool ready) = 0;
  // The log the reviewer named (-r): the playback page reads its records through "/playlog".
  virtual void SetReplayLog(TReplayLog log) = 0;
  // "/playlog?record=n": a JSON object with the log's record count, whether the page has reported
  // itself loaded, how many records "/play" has answered, what the reading of the log found worth
  // telling ("notes", when anything), and, for 0 <= n < count, record n's XML.
  virtual void HandlePlayLog(const HttpRequest& request, HttpAnswer& answer) = 0;
};

class ICommandHost;

class TPlaybackCommandHandler final : public IPlayDispatcher {
 public:
  static constexpr std::chrono::milliseconds kDefaultWaitLimit{30000};
  static constexpr std::chrono::milliseconds kLookInterval{100};

  explicit TPlaybackCommandHandler(ICommandHost& host, std::chrono::milliseconds waitLimit = kDefaultWaitLimit);
  ~TPlaybackCommandHandler() override;

  // IPlayDispatcher
  void SetExam(IExam* exam) override;
  bool HandlePlay(const HttpRequest& request, HttpAnswer& answer) override;
  void SetPageReady(bool ready) override;
  void SetReplayLog(TReplayLog log) override;
  void HandlePlayLog(const HttpRequest& request, HttpAnswer& answer) override;

  bool PageReady() const;
  // Ends every wait at once (the program is ending).
  void Close() { closing_ = true; }
  TPlaybackManager& Manager() { return *manager_; }

 private:
  // Waits until the page is ready, the limit has passed or the handler closes; true when ready.
  bool WaitForPage();
  // Once both the exam and the log are known: a log recorded with another exam than the one
  // replaying it is told on stderr and to the reader.
  void CheckExam();

  std::atomic<IExam*> exam_{nullptr};
  std::unique_ptr<TPlaybackManager> manager_;
  mutable std::shared_mutex lock_;
  bool pageReady_ = false;  // under lock_
  std::string examNote_;    // under lock_: the log is of another exam
  std::chrono::milliseconds waitLimit_;
  std::atomic<bool> closing_{false};
  std::atomic<uint64_t> played_{0};  // records answered by "/play"
  TReplayLog replayLog_;  // set once during start-up, before the command server answers for it
};

}  // namespace zul
