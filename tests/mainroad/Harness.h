#pragma once
// The navigate and status dispatchers with everything real but the browser window: a built exam
// over the sample pool, its outcome log in a temporary folder, the real command server on
// loopback, the launcher as a stub server. The browser and the data module's form timers are a
// recorder (ICommandHost), so a test sees every navigation, script and timer switch.
#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <unistd.h>
#include <gtest/gtest.h>
#include <libxml/parser.h>

#include <atomic>
#include <climits>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CommandHost.h"
#include "CommandServer.h"
#include "ContentMgr.h"
#include "Exam.h"
#include "ExamFact.h"
#include "HTTPCmdHandler.h"
#include "SafePath.h"
#include "SessionSeams.h"
#include "Settings.h"
#include "LogText.h"
#include "StubLauncher.h"
#include "SwmLibrary.h"
#include "TestSupport.h"

namespace zul::test {

inline std::string EnvDir(const char* name) {
  const char* d = std::getenv(name);
  return d ? d : ".";
}

inline std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// One-shot text replacement for tweaking the sample definition.
inline std::string Tweak(std::string s, const std::string& from, const std::string& to) {
  size_t at = s.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

// The run's log read back as one document, as the restart reads it.
struct LogView : ParsedLog {
  explicit LogView(const std::string& text) : ParsedLog(ParseLogText(text)) {}
};

class Harness : public IBuildHost, public IContentHost, public ICommandHost, public IExamFlowHost {
 public:
  // definition: the exam definition's text; launcher: base URL of the callbacks ("" for none);
  // previousLog: the bytes of an outcome log left by an earlier run, which this run continues;
  // clock: the clock of the exam and its timers (the real one unless given).
  explicit Harness(const std::string& definition, const std::string& launcher = "",
                   const std::string& previousLog = "", IClock* clock = nullptr)
      : timers_(clock ? *clock : SystemClock()) {
    char tmpl[] = "/tmp/zul-mainroad-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    std::string error;
    auto settings = Settings::LoadFile(EnvDir("ZUL_BUILD_DIR") + "/content/zul.conf", &error);
    if (!settings) throw std::runtime_error(error);
    content_ = std::make_unique<TContentManager>(std::make_unique<TSwmLibrary>(), settings->PoolAccessKey(),
                                                 dir_ + "/");
    content_->SetHost(this);
    content_->SelectDirectory(EnvDir("ZUL_BUILD_DIR") + "/content");
    content_->SelectPoolFile("pool", "res");

    handler_ = std::make_unique<THTTPCommandHandler>(*this);
    server_ = std::make_unique<TCommandServer>([this](const HttpRequest& r, HttpAnswer& a) { Route(r, a); });
    port_ = FreeLoopbackPort();
    if (!server_->Start(port_, error)) throw std::runtime_error(error);

    factory_ = std::make_unique<TExamFactory>(timers_, FactoryContent{
        [this](const std::string& n) { return Stream(content_->GetXml(n)); },
        [this](const std::string& n) { return Stream(content_->GetResource(n)); }});
    InstallSessionSeams(factory_->Seams(), SessionWiring{launcher, nullptr, [this](const std::string& m) {
                                                           SetErrorText(m);
                                                           NavigateTo(ServerUrl() + "error");
                                                         },
                                                         [this](const std::string& path) { NavigateTo(ServerUrl() + path); }});
    std::ofstream(dir_ + "/map.xml", std::ios::binary) << definition;
    logPath_ = dir_ + "/outcome.log";
    if (!previousLog.empty()) std::ofstream(logPath_, std::ios::binary) << previousLog;
    built_ = factory_->BuildExam(*this, ExamBuildRequest{dir_ + "/map.xml", logPath_, RunMode::Normal, 0, "sched"});
    if (!built_) throw std::runtime_error("the exam was not built: " + (errors_.empty() ? "" : errors_.back()));
    built_->SetExamURL(ServerUrl());
    built_->SetOnDayExpired([this] { NavigateTo(ServerUrl() + "navigate?command=dayexpired&junk=1"); });
    Exam().SetFlowHost(this);
    Exam().SetScreenInfo(ScreenInfo{1280, 1024, 24});  // no display here: the sample's needs are met
    handler_->SetExam(built_.get());
  }
  ~Harness() override {
    server_->Stop();
    built_.reset();
    std::filesystem::remove_all(dir_);
  }

  TExam& Exam() { return built_->Exam(); }
  TBuiltExam& Built() { return *built_; }
  std::string ServerUrl() override { return "http://localhost:" + std::to_string(port_) + "/"; }
  HttpResponse Get(const std::string& pathAndQuery) {
    return HttpGet("http://127.0.0.1:" + std::to_string(port_) + pathAndQuery, std::chrono::milliseconds(20000));
  }
  HttpResponse Nav(const std::string& query) { return Get("/navigate?" + query + "&junk=12345"); }
  HttpResponse Status(const std::string& query) { return Get("/status?" + query + "&junk=12345"); }
  std::string LogText() { return FileText(logPath_); }
  LogView Log() { return LogView(LogText()); }

  // Runs the main context (timer ticks) until done() or the limit.
  bool RunUntil(const std::function<bool()>& done, int ms = 10000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      g_main_context_iteration(nullptr, FALSE);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  // What the recorder saw.
  std::vector<std::string> Navigations() { return Copy(navigations_); }
  std::vector<std::string> Scripts() { return Copy(scripts_); }
  std::vector<std::string> Errors() { return Copy(errors_); }
  std::atomic<int> pageReady{-1};
  std::atomic<bool> printTimer{false}, dayOverTimer{false}, appOverTimer{false}, printed{false};
  std::atomic<int> stopTimerCalls{0};
  // The scoring manager the session uses; none: no block is scored and the report is empty.
  IScoringRules* scoring = nullptr;

  // ---- ICommandHost ----
  std::string GetErrorPage(const std::string& message, bool stopTimers) override {
    Push(errors_, message);
    Exam().LogError(message);
    if (stopTimers) {
      ++stopTimerCalls;
      Exam().Timers().EnableBreakTimer(false);
      Exam().Timers().EnableBlockTimer(false);
      Exam().Timers().EnableDayTimer(false);
    }
    return "<html><body>" + message + "</body></html>";
  }
  void SetErrorText(const std::string&) override {}
  std::string MakeCacheBuster() const override { return "1"; }
  ContentStream ReadResource(const std::string& name) override { return content_->GetResource(name); }
  bool LocalFiles() override { return false; }
  void AddTiming(const std::string&, double) override {}
  bool PrintTimerEnabled() override { return printTimer; }
  void EnablePrintTimer() override { printTimer = true; }
  void EnableDayOverTimer() override { dayOverTimer = true; }
  void EnableAppOverTimer() override { appOverTimer = true; }
  void NavigateTo(const std::string& url) override {
    Push(navigations_, url);
  }
  void RunScript(const std::string& script) override {
    Push(scripts_, script);
  }
  void SetNavigationErrorReporting(bool) override {}
  void SetPageLoaded(bool) override {}
  void PostStartSurvey() override {}
  void PrintPage() override { printed = true; }
  void SetPageReady(int ready) override { pageReady = ready; }
  void CloseToolWindows() override {}
  void LaunchItemApplication(TExam&) override {}
  bool LaunchTool(TExam&, const std::string&) override { return false; }
  std::string SurveyUrl(TExam&) override { return {}; }
  bool SurveyRequested(TExam&) override { return false; }
  void MarkSurveyStarted(TExam&) override {}
  void SetSurveySession(TExam&, int) override {}
  std::string ScoreReport(TExam&) override { return scoring ? scoring->ScoreReport(*built_) : "<ScoreReport/>"; }
  void StartAppTimer(TExam&, const AnswerFields&) override {}
  void StartAppWarning(TExam&, const AnswerFields&) override {}

  // ---- IExamFlowHost ----
  std::optional<std::string> ReadPage(const std::string& name) override { return Stream(content_->GetResource(name)); }
  std::optional<std::string> ReadProgramFile(const std::string&) override { return std::nullopt; }
  void LoadBlockItems(int, int, TExamBlock& block) override { built_->LoadBlockItems(block); }
  double ScoreBlock(TExamBlock& block) override { return scoring ? scoring->ScoreBlock(*built_, block) : 0; }
  std::string SchedulingId() override { return "SAMPLE-0001"; }
  std::string WorkstationInformation() override { return "<WorkstationInformation/>"; }

  // ---- IBuildHost, IContentHost ----
  TContentManager& Content() override { return *content_; }
  void SetScreenWidth(int32_t) override {}
  void SetScreenHeight(int32_t) override {}
  void SetColorCount(int32_t) override {}
  void SetSchedulingId(const std::string&) override {}
  void ReportBuildFailure(const std::string& m) override { Push(errors_, m); }
  void ReportLogFailure(const std::string& m) override { Push(errors_, m); }
  std::string LogDirectory() const override { return dir_; }
  bool EncodeLog() const override { return false; }
  std::string DriverVersion() const override { return "1.0.0.2"; }
  void Terminate() override {}
  std::string BaseURL() const override { return "http://localhost:" + std::to_string(port_) + "/"; }
  std::string PoolDirectory() const override { return EnvDir("ZUL_BUILD_DIR") + "/content"; }
  void ReportContentError(const std::string& text) override { Push(errors_, text); }
  [[noreturn]] void HaltOnErrorPage(const std::string& reason) override { throw std::runtime_error(reason); }

 private:
  static std::optional<std::string> Stream(const ContentStream& s) {
    return s ? std::optional<std::string>(*s) : std::nullopt;
  }
  void Push(std::vector<std::string>& list, const std::string& text) {
    std::lock_guard<std::mutex> g(mu_);
    list.push_back(text);
  }
  std::vector<std::string> Copy(const std::vector<std::string>& list) {
    std::lock_guard<std::mutex> g(mu_);
    return list;
  }
  void Route(const HttpRequest& request, HttpAnswer& answer) {
    bool handled = false;
    if (request.path == "/navigate") handled = handler_->HandleNavigate(request, answer);
    else if (request.path == "/status") handled = handler_->HandleStatus(request, answer);
    if (!handled) throw std::runtime_error("not handled: " + request.path);
  }

  std::string dir_, logPath_;
  int port_ = 0;
  std::unique_ptr<TContentManager> content_;
  TTimerManager timers_;  // the run's own, as the driver's program block makes one
  std::unique_ptr<THTTPCommandHandler> handler_;
  std::unique_ptr<TCommandServer> server_;
  std::unique_ptr<TExamFactory> factory_;
  std::unique_ptr<TBuiltExam> built_;
  std::mutex mu_;
  std::vector<std::string> navigations_, scripts_, errors_;
};

// Makes every later write to the log fail, as a full disk does: the logger's descriptor is
// replaced by one that cannot be written.
inline void BreakLogWrites(const std::string& path) {
  int logFd = -1;
  DIR* fds = ::opendir("/proc/self/fd");
  ASSERT_NE(fds, nullptr);
  while (dirent* entry = ::readdir(fds)) {
    char target[PATH_MAX] = {};
    std::string link = std::string("/proc/self/fd/") + entry->d_name;
    if (::readlink(link.c_str(), target, sizeof target - 1) > 0 && path == target) logFd = std::atoi(entry->d_name);
  }
  ::closedir(fds);
  ASSERT_GE(logFd, 0);
  int readOnly = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::dup3(readOnly, logFd, O_CLOEXEC), logFd);
  ::close(readOnly);
}

}  // namespace zul::test
