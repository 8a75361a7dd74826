#include "AppClass.h"
#include "VEXAHyperStr.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace zul {

// ---- tool windows ---------------------------------------------------------------------------------

ToolWindows::~ToolWindows() {
  std::vector<std::shared_ptr<ChildProcess>> open;
  {
    std::lock_guard<std::mutex> g(mu_);
    // Signalled under the lock: a watcher takes its entry out before it reaps, so a listed
    // program is never reaped yet.
    for (Entry& e : open_) {
      e.child->SignalGroup(SIGKILL);
      open.push_back(e.child);
    }
  }
  for (auto& w : watchers_) w->thread.join();
}

size_t ToolWindows::WatcherCount() {
  std::lock_guard<std::mutex> g(mu_);
  return watchers_.size();
}

void ToolWindows::JoinEndedWatchers() {
  std::vector<std::unique_ptr<Watcher>> ended;
  {
    std::lock_guard<std::mutex> g(mu_);
    for (auto it = watchers_.begin(); it != watchers_.end();) {
      if ((*it)->done) {
        ended.push_back(std::move(*it));
        it = watchers_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& w : ended) w->thread.join();
}

bool ToolWindows::IsOpen(const std::string& className) {
  std::lock_guard<std::mutex> g(mu_);
  return std::any_of(open_.begin(), open_.end(), [&](const Entry& e) { return e.className == className; });
}

void ToolWindows::Add(const std::string& className, std::unique_ptr<ChildProcess> child, std::function<void()> onEnded) {
  // A watcher's thread is joined once its program has ended, not only when the exam ends: each
  // one keeps a stack reserved.
  JoinEndedWatchers();
  std::shared_ptr<ChildProcess> shared(std::move(child));
  std::lock_guard<std::mutex> g(mu_);
  open_.push_back({className, shared});
  auto slot = std::make_unique<Watcher>();
  slot->child = shared.get();
  Watcher* w = slot.get();
  watchers_.push_back(std::move(slot));
  // Started under the lock: nobody joins the thread before its object is in place.
  w->thread = std::thread([this, w, shared, onEnded = std::move(onEnded)] {
    shared->WaitEnded(-1);
    {
      std::lock_guard<std::mutex> hold(mu_);
      open_.erase(std::remove_if(open_.begin(), open_.end(), [&](const Entry& e) { return e.child == shared; }),
                  open_.end());
    }
    uint32_t code = 0;
    shared->Reap(code);
    if (onEnded) onEnded();
    std::lock_guard<std::mutex> hold(mu_);
    w->done = true;
    watcherDone_.notify_all();
  });
}

bool ToolWindows::Close(const std::string& className, int graceMs) {
  std::shared_ptr<ChildProcess> child;
  {
    std::lock_guard<std::mutex> g(mu_);
    for (Entry& e : open_)
      if (e.className == className) {
        child = e.child;
        child->SignalGroup(SIGTERM);
        break;
      }
  }
  if (!child) return false;
  if (!child->WaitEnded(graceMs)) {
    std::lock_guard<std::mutex> g(mu_);
    for (Entry& e : open_)
      if (e.child == child) child->SignalGroup(SIGKILL);
  }
  child->WaitEnded(-1);
  {
    // Closed now, not when its watcher gets round to it: a launch right after finds it closed,
    // and the watcher, about to finish, is joined here.
    std::unique_lock<std::mutex> g(mu_);
    open_.erase(std::remove_if(open_.begin(), open_.end(), [&](const Entry& e) { return e.child == child; }),
                open_.end());
    watcherDone_.wait(g, [&] {
      for (const auto& w : watchers_)
        if (w->child == child.get()) return w->done;
      return true;
    });
  }
  JoinEndedWatchers();
  return true;
}

// ---- the application record -----------------------------------------------------------------------

namespace {

bool FileExists(const std::string& path) {
  struct stat st{};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

TThirdPartyApp::TThirdPartyApp(const ApplicationDef& def)
    : id_(def.id),
      name_(def.name),
      path_(def.path),
      parameters_(def.parameters),
      returnCodes_(def.returnCodes),
      timeRemainParameter_(def.timeRemainParameter.value_or("")),
      waitForComplete_(def.waitForComplete),
      className_(def.className.value_or(kDefaultClassName)),
      urlParameter_(def.urlParameter.value_or("")),
      hosted_(def.hosted),
      examDirParameter_(def.examDirParameter.value_or("")) {
  // A FLASH tool is shown by the page itself: its path is the movie, not a program.
  if (UpperAscii(className_) == "FLASH") {
    flashFile_ = path_;
    path_.clear();
  }
}

TThirdPartyApp::~TThirdPartyApp() {
  {
    std::lock_guard<std::mutex> g(mu_);
    // A worker still starting its program ends it as soon as it has started (see RunWorker).
    closing_ = true;
    for (const auto& [run, fd] : livePidfds_)
      if (fd >= 0) ::syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0);
  }
  for (auto& w : workers_) w->thread.join();
}

bool TThirdPartyApp::accepted() {
  std::lock_guard<std::mutex> g(mu_);
  return accepted_;
}

uint32_t TThirdPartyApp::exitCode() {
  std::lock_guard<std::mutex> g(mu_);
  return exitCode_;
}

bool TThirdPartyApp::running() {
  std::lock_guard<std::mutex> g(mu_);
  return running_;
}

std::vector<std::string> TThirdPartyApp::CommandArgv(const std::vector<std::string>& arguments,
                                                     const std::string& timeRemaining, const std::string& baseUrl,
                                                     const std::string& poolDirectory) const {
  std::vector<std::string> argv{path_};
  auto add = [&argv](std::string a) {
    if (!a.empty()) argv.push_back(std::move(a));
  };
  for (const auto& [n, v] : parameters_) add(n + v);
  for (const std::string& a : arguments) add(a);
  if (!timeRemainParameter_.empty()) add(timeRemainParameter_ + timeRemaining);
  if (!urlParameter_.empty()) add(urlParameter_ + baseUrl);
  if (!examDirParameter_.empty()) add(examDirParameter_ + poolDirectory);
  return argv;
}

std::string TThirdPartyApp::CommandText(const std::vector<std::string>& arguments, const std::string& timeRemaining,
                                        const std::string& baseUrl, const std::string& poolDirectory) const {
  std::string text = path_ + " ";
  for (const auto& [n, v] : parameters_) text += n + v + " ";
  for (const std::string& a : arguments) text += a + " ";
  if (!timeRemainParameter_.empty()) text += timeRemainParameter_ + timeRemaining;
  if (!urlParameter_.empty()) text += " " + urlParameter_ + "\"" + baseUrl + "\"";
  if (!examDirParameter_.empty()) text += " " + examDirParameter_ + "\"" + poolDirectory + "\"";
  return text;
}

bool TThirdPartyApp::Launch(const std::vector<std::string>& arguments, const std::string& timeRemaining,
                            uint32_t& exitCode) {
  exitCode = 0;
  if (path_.empty() && !flashFile_.empty()) return false;
  if (!FileExists(path_)) {
    if (host_) {
      host_->ReportError("Invalid Application Path: " + path_, true);
      host_->SetErrorText("Application not found");
      host_->RunScript("KELM.exam.Navigator.doError()");
    }
    return false;
  }
  if (!waitForComplete_ && windows_ && windows_->IsOpen(className_)) {
    CloseTool();  // launching an open tool closes it
    return false;
  }
  const std::string baseUrl = host_ ? host_->BaseURL() : std::string();
  const std::string poolDirectory = host_ ? host_->PoolDirectory() : std::string();
  std::vector<std::string> argv = CommandArgv(arguments, timeRemaining, baseUrl, poolDirectory);
  std::string text = CommandText(arguments, timeRemaining, baseUrl, poolDirectory);
  if (host_) host_->SetAppResetValue(0);

  JoinEndedWorkers();
  uint64_t run;
  {
    std::lock_guard<std::mutex> g(mu_);
    // A second launch while one runs starts nothing and leaves the first one's wait alone.
    if (running_) return false;
    run = ++run_;
    running_ = true;
    // A new run starts without the outcome of the one before.
    accepted_ = false;
    exitCode_ = 0;
  }
  auto worker = std::make_unique<TAppThread>(std::move(argv), std::move(text), waitForComplete_, host_);
  auto slot = std::make_unique<Worker>();
  slot->run = run;
  Worker* w = slot.get();
  {
    // Started under the lock: nobody joins the thread before its object is in place.
    std::lock_guard<std::mutex> g(mu_);
    w->thread = std::thread([this, run, worker = std::move(worker), w]() mutable {
      RunWorker(run, std::move(worker));
      std::lock_guard<std::mutex> hold(mu_);
      w->done = true;
      cv_.notify_all();
    });
    workers_.push_back(std::move(slot));
  }

  std::unique_lock<std::mutex> lock(mu_);
  while (running_ && run_ == run) {
    cv_.wait_for(lock, std::chrono::milliseconds(kWaitPollMs));
    if (!running_ || run_ != run) break;
    lock.unlock();
    if (host_) host_->LogTiming();
    lock.lock();
  }
  const bool ok = accepted_;
  exitCode = exitCode_;
  lock.unlock();
  if (host_) host_->StopAppTimer();
  // The worker of a run that has ended is about to finish: joined now, not at the next launch.
  JoinEndedWorkers(run);
  return ok;
}

void TThirdPartyApp::RunWorker(uint64_t run, std::unique_ptr<TAppThread> worker) {
  bool started = false;
  // Counted before the program exists: a hosted application may announce its address (init_app)
  // as soon as it runs, and only a running program of ours may.
  if (host_) host_->ProgramStarted();
  TAppThread::Result result = worker->Execute([&](ChildProcess& child) {
    started = true;
    if (!waitForComplete_) return;
    std::lock_guard<std::mutex> g(mu_);
    if (closing_) ::syscall(SYS_pidfd_send_signal, child.Pidfd(), SIGKILL, nullptr, 0);
    livePidfds_.emplace_back(run, ::fcntl(child.Pidfd(), F_DUPFD_CLOEXEC, 0));
  });
  if (!result.error.empty()) std::fprintf(stderr, "ZUL: %s\n", result.error.c_str());
  if (!started) {
    if (host_) host_->ProgramEnded();
  } else if (!waitForComplete_) {
    // A tool: its window stays open while the program runs; it is reaped when it ends.
    if (windows_) {
      // The watcher may outlive this record: it keeps only the host.
      windows_->Add(className_, worker->TakeChild(), [host = host_] {
        if (host) host->ProgramEnded();
      });
    } else {
      worker->TakeChild().reset();
      if (host_) host_->ProgramEnded();
    }
  } else {
    if (host_) host_->ProgramEnded();
    std::lock_guard<std::mutex> g(mu_);
    for (auto it = livePidfds_.begin(); it != livePidfds_.end(); ++it)
      if (it->first == run) {
        if (it->second >= 0) ::close(it->second);
        livePidfds_.erase(it);
        break;
      }
  }
  AppThreadTerminated(run, result);
}

void TThirdPartyApp::AppThreadTerminated(uint64_t run, const TAppThread::Result& result) {
  std::lock_guard<std::mutex> g(mu_);
  // A run whose wait was ended (a hosted application) and whose program ends later must not end
  // the wait of a newer launch.
  for (auto& w : workers_)
    if (w->run == run) w->ended = true;
  if (run != run_) return;
  exitCode_ = result.exitCode;
  accepted_ = result.success &&
              std::find(returnCodes_.begin(), returnCodes_.end(), std::to_string(result.exitCode)) != returnCodes_.end();
  running_ = false;
  cv_.notify_all();
}

void TThirdPartyApp::JoinEndedWorkers(uint64_t run) {
  std::vector<std::unique_ptr<Worker>> ended;
  {
    std::unique_lock<std::mutex> g(mu_);
    // The run's own worker, when its program has ended (its outcome is in), finishes at once.
    if (run) {
      for (auto& w : workers_)
        if (w->run == run && w->ended) cv_.wait(g, [&] { return w->done; });
    }
    for (auto it = workers_.begin(); it != workers_.end();) {
      if ((*it)->done) {
        ended.push_back(std::move(*it));
        it = workers_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& w : ended) w->thread.join();
}

void TThirdPartyApp::CloseTool() {
  if (!windows_ || !windows_->Close(className_, kCloseGraceMs)) return;
  if (host_) host_->LogNavigateCommand("close_tool", {{"command", "close_tool"}, {"name", name_}});
}

void TThirdPartyApp::EndWait() {
  std::lock_guard<std::mutex> g(mu_);
  running_ = false;
  cv_.notify_all();
}

bool TThirdPartyApp::BeginUse() {
  std::lock_guard<std::mutex> g(mu_);
  if (inUse_ || running_) return false;
  inUse_ = true;
  return true;
}

void TThirdPartyApp::EndUse() {
  std::lock_guard<std::mutex> g(mu_);
  inUse_ = false;
}

size_t TThirdPartyApp::WorkerCount() {
  std::lock_guard<std::mutex> g(mu_);
  return workers_.size();
}

// ---- the list ----------------------------------------------------------------------------------

TThirdPartyAppList::~TThirdPartyAppList() = default;

void TThirdPartyAppList::SetHost(IAppHost* host) {
  host_ = host;
  for (auto& a : apps_) a->SetHost(host);
}

void TThirdPartyAppList::Add(std::unique_ptr<TThirdPartyApp> app) {
  app->SetHost(host_);
  app->SetToolWindows(&windows_);
  apps_.push_back(std::move(app));
}

TThirdPartyApp* TThirdPartyAppList::FindById(const std::string& id) const {
  for (const auto& a : apps_)
    if (a->id() == id) return a.get();
  return nullptr;
}

TThirdPartyApp* TThirdPartyAppList::FindByName(const std::string& name) const {
  for (const auto& a : apps_)
    if (a->name() == name) return a.get();
  return nullptr;
}

}  // namespace zul
