#pragma once
// The external programs of the exam definition: tools that the candidate opens beside the exam,
// and applications that an item runs and waits for (the case program among them). A launch runs
// the program on a worker thread of its own and blocks its caller (a command-server connection
// thread) until the run ends or, for a hosted application, until the driver ends the wait.
//
// A tool's "window" is the tool process the driver started: a tool counts as open while a program
// started for a tool of the same window class still runs, and closing it ends that program.
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "AppThread.h"
#include "ExamDef.h"
#include "Item.h"

namespace zul {

// What the exam's launches need of the data module. Any thread; none of these waits for the main
// thread.
class IExamAppHost : public IProcessRegistry {
 public:
  // The command server's base URL ("http://localhost:port/") and the pool directory (-e).
  virtual std::string BaseURL() = 0;
  virtual std::string PoolDirectory() = 0;
  // The error page routine: the ERROR record and, when asked, the BREAK, BLOCK and DAY timers
  // stopped; the page itself is not shown.
  virtual void ReportError(const std::string& message, bool stopTimers) = 0;
  virtual void SetErrorText(const std::string& text) = 0;
  virtual bool HasErrorText() = 0;
  virtual void RunScript(const std::string& script) = 0;
  // The browser window: hidden while a program of its own runs; ShowBrowser tells whether it was
  // visible already.
  virtual void HideBrowser() = 0;
  virtual bool ShowBrowser() = 0;
  virtual void EnableRefreshTimer() = 0;
  // One GET with time-outs; raises on failure.
  virtual std::string HttpGet(const std::string& url) = 0;
};

// What a launch needs of the program around it: the data module's side, and the exam's records
// and timers.
class IAppHost : public IExamAppHost {
 public:
  virtual void LogNavigateCommand(const std::string& command, const AnswerFields& params) = 0;
  // Asks for the heartbeat "timing" record (written at most once every 30 minutes).
  virtual void LogTiming() = 0;
  virtual void SetAppResetValue(uint32_t ms) = 0;
  virtual void StopAppTimer() = 0;
  // A program the driver started is running / has ended (see TExam::InitApp).
  virtual void ProgramStarted() = 0;
  virtual void ProgramEnded() = 0;
};

// The open tool windows: tool programs that still run, by window class. Shared by the records of
// one list.
class ToolWindows {
 public:
  ToolWindows() = default;
  ~ToolWindows();  // ends the tools still open and waits for their watchers
  // Watcher threads not yet joined (each is joined soon after its program ends).
  size_t WatcherCount();
  ToolWindows(const ToolWindows&) = delete;
  ToolWindows& operator=(const ToolWindows&) = delete;

  bool IsOpen(const std::string& className);
  // Takes over a started tool program; a watcher reaps it when it ends. onEnded runs then.
  void Add(const std::string& className, std::unique_ptr<ChildProcess> child, std::function<void()> onEnded);
  // Ends the first open program of that class (asked first, killed after graceMs) and waits for
  // its end; false when none is open.
  bool Close(const std::string& className, int graceMs);

 private:
  struct Entry {
    std::string className;
    std::shared_ptr<ChildProcess> child;
  };
  struct Watcher {
    std::thread thread;
    const ChildProcess* child = nullptr;
    bool done = false;  // under mu_
  };
  // Joins the watchers whose program has ended.
  void JoinEndedWatchers();

  std::mutex mu_;
  std::condition_variable watcherDone_;
  std::vector<Entry> open_;
  std::vector<std::unique_ptr<Watcher>> watchers_;
};

class TThirdPartyApp {
 public:
  static constexpr const char* kDefaultClassName = "TfrmMain";
  static constexpr int kWaitPollMs = 1000;
  static constexpr int kCloseGraceMs = 3000;

  explicit TThirdPartyApp(const ApplicationDef& def);
  ~TThirdPartyApp();  // ends a program still running and waits for its worker
  TThirdPartyApp(const TThirdPartyApp&) = delete;
  TThirdPartyApp& operator=(const TThirdPartyApp&) = delete;

  const std::string& id() const { return id_; }
  const std::string& name() const { return name_; }
  const std::string& path() const { return path_; }
  const std::vector<std::pair<std::string, std::string>>& parameters() const { return parameters_; }
  const std::vector<std::string>& returnCodes() const { return returnCodes_; }
  const std::string& timeRemainParameter() const { return timeRemainParameter_; }
  bool waitForComplete() const { return waitForComplete_; }
  const std::string& className() const { return className_; }
  const std::string& urlParameter() const { return urlParameter_; }
  bool hosted() const { return hosted_; }
  const std::string& examDirParameter() const { return examDirParameter_; }
  const std::string& flashFile() const { return flashFile_; }
  bool accepted();
  uint32_t exitCode();
  bool running();

  // Set by the list when the record is added.
  void SetHost(IAppHost* host) { host_ = host; }
  void SetToolWindows(ToolWindows* windows) { windows_ = windows; }

  // The program's argument vector: path; each parameter as name and value in one argument; the
  // launch arguments; the time-remaining switch with its value; the URL switch with the base URL;
  // the exam-directory switch with the pool directory. Empty arguments are left out.
  std::vector<std::string> CommandArgv(const std::vector<std::string>& arguments, const std::string& timeRemaining,
                                       const std::string& baseUrl, const std::string& poolDirectory) const;
  // The same as one line of text, for messages: the values of the URL and directory switches in
  // double quotes, nothing else quoted.
  std::string CommandText(const std::vector<std::string>& arguments, const std::string& timeRemaining,
                          const std::string& baseUrl, const std::string& poolDirectory) const;

  // Runs the program and blocks until the run ends (see the file comment); the result is whether
  // the exit code is one of the return codes. Never call it on the main thread, nor holding the
  // exam lock (the exam's launches check it).
  bool Launch(const std::vector<std::string>& arguments, const std::string& timeRemaining, uint32_t& exitCode);
  // Closes the tool's window (ends the tool program) when one is open, with the close_tool record.
  void CloseTool();
  // Ends the launch's wait without waiting for the program (a hosted application that stopped).
  void EndWait();
  // One item launch of this application at a time: BeginUse is false while another holds it.
  bool BeginUse();
  void EndUse();
  // Worker threads not yet joined.
  size_t WorkerCount();

 private:
  void RunWorker(uint64_t run, std::unique_ptr<TAppThread> worker);
  void AppThreadTerminated(uint64_t run, const TAppThread::Result& result);
  // Joins the workers that have finished; with a run, first waits for that run's worker to finish
  // when its program has ended.
  void JoinEndedWorkers(uint64_t run = 0);

  std::string id_, name_, path_;
  std::vector<std::pair<std::string, std::string>> parameters_;
  std::vector<std::string> returnCodes_;
  std::string timeRemainParameter_;
  bool waitForComplete_ = true;
  std::string className_ = kDefaultClassName;
  std::string urlParameter_;
  bool hosted_ = true;
  std::string examDirParameter_;
  std::string flashFile_;

  IAppHost* host_ = nullptr;
  ToolWindows* windows_ = nullptr;

  std::mutex mu_;  // guards the fields below, written by workers and read by the launching thread
  std::condition_variable cv_;
  bool accepted_ = false;
  uint32_t exitCode_ = 0;
  bool running_ = false;
  uint64_t run_ = 0;      // number of the current launch
  bool inUse_ = false;    // an item launch holds the record (BeginUse)
  bool closing_ = false;  // the record is being freed
  // The waited-for programs still running, by launch, to end them with the record.
  std::vector<std::pair<uint64_t, int>> livePidfds_;
  struct Worker {
    std::thread thread;
    uint64_t run = 0;
    bool ended = false;  // its outcome is in (AppThreadTerminated ran)
    bool done = false;   // the thread function has returned
  };
  std::vector<std::unique_ptr<Worker>> workers_;
};

class TThirdPartyAppList {
 public:
  TThirdPartyAppList() = default;
  TThirdPartyAppList(const TThirdPartyAppList&) = delete;
  TThirdPartyAppList& operator=(const TThirdPartyAppList&) = delete;
  ~TThirdPartyAppList();

  void SetHost(IAppHost* host);
  void Add(std::unique_ptr<TThirdPartyApp> app);
  int Count() const { return static_cast<int>(apps_.size()); }
  TThirdPartyApp& Items(int i) const { return *apps_.at(static_cast<size_t>(i)); }
  // The first record whose id (name) is exactly the text; null when none.
  TThirdPartyApp* FindById(const std::string& id) const;
  TThirdPartyApp* FindByName(const std::string& name) const;
  // Tool watcher threads not yet joined.
  size_t ToolWatcherCount() { return windows_.WatcherCount(); }

 private:
  IAppHost* host_ = nullptr;
  ToolWindows windows_;  // declared before the records: they are freed first
  std::vector<std::unique_ptr<TThirdPartyApp>> apps_;
};

}  // namespace zul
