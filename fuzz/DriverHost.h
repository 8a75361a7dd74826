#pragma once
// The driver's parts around a built exam, for the fuzz targets: the sample pool through the real
// content manager, the real factory with the session's seams, the real dispatchers, and a host
// that records instead of showing a browser. No network: requests go to the server's handler
// directly.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "CommandHost.h"
#include "CommandServer.h"
#include "ContentMgr.h"
#include "Exam.h"
#include "ExamError.h"
#include "ExamFact.h"
#include "ExamSnapshot.h"
#include "HTTPCmdHandler.h"
#include "SessionRecords.h"
#include "SessionSeams.h"
#include "Settings.h"
#include "SurveyLaunch.h"
#include "SwmLibrary.h"
#include "VEXAHyperStr.h"
#include "XmlText.h"

namespace zul::fuzz {

inline std::string BuildDir() {
  const char* d = std::getenv("ZUL_BUILD_DIR");
  return d ? d : ZUL_FUZZ_BUILD_DIR;
}

inline std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A request as the server hands it on: the URL split at the first "?", the query at "&" and the
// first "=" of each part, everything percent-decoded once, the fields' characters that XML cannot
// hold replaced (XmlChars).
inline HttpRequest ParseRequestLine(const std::string& line) {
  HttpRequest request;
  const size_t q = line.find('?');
  request.path = PercentDecode(line.substr(0, q), false);
  if (q == std::string::npos) return request;
  const std::string query = line.substr(q + 1);
  size_t from = 0;
  while (from <= query.size()) {
    size_t end = query.find('&', from);
    if (end == std::string::npos) end = query.size();
    const std::string part = query.substr(from, end - from);
    if (!part.empty()) {
      const size_t eq = part.find('=');
      request.params.emplace_back(XmlChars(PercentDecode(part.substr(0, eq), true)),
                                  eq == std::string::npos ? std::string() : XmlChars(PercentDecode(part.substr(eq + 1), true)));
    }
    from = end + 1;
  }
  return request;
}

class DriverHost : public IBuildHost, public IContentHost, public ICommandHost, public IExamFlowHost {
 public:
  // clock: the exam's (its timers' and its records' time).
  explicit DriverHost(IClock& clock = SystemClock()) : timers_(clock) {
    // The exam's folder (its outcome log) in memory where the machine has a memory file system:
    // every record is synced to disk as it is written, which is not what these targets explore
    // and would cost most of their time.
    std::string tmpl = std::filesystem::is_directory("/dev/shm") ? "/dev/shm/zul-fuzz-XXXXXX" : "/tmp/zul-fuzz-XXXXXX";
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("no temporary folder for the exam");
    dir_ = tmpl;
    std::string error;
    auto settings = Settings::LoadFile(BuildDir() + "/content/zul.conf", &error);
    if (!settings) throw std::runtime_error(error);
    content_ = std::make_unique<TContentManager>(std::make_unique<TSwmLibrary>(), settings->PoolAccessKey(), dir_ + "/");
    content_->SetHost(this);
    content_->SelectDirectory(BuildDir() + "/content");
    content_->SelectPoolFile("pool", "res");
    handler_ = std::make_unique<THTTPCommandHandler>(*this);
    server_ = std::make_unique<TCommandServer>([this](const HttpRequest& r, HttpAnswer& a) { Route(r, a); });
    MakeFactory();
  }
  ~DriverHost() override {
    handler_->SetExam(nullptr);
    built_.reset();
    std::filesystem::remove_all(dir_);
  }

  // The medley of that content name reads as bytes from now on.
  void OverrideXml(const std::string& name, std::string bytes) {
    override_.emplace(NormaliseContentName(name), std::move(bytes));
  }

  // Builds the exam from the definition text, continuing previousLog when it is not empty. False
  // when the build refused (its message went to the errors).
  bool Build(const std::string& definition, const std::string& previousLog = "") {
    handler_->SetExam(nullptr);
    snapshot_.reset();
    built_.reset();
    errors_.clear();
    std::ofstream(dir_ + "/map.xml", std::ios::binary | std::ios::trunc) << definition;
    const std::string logPath = LogPath();
    std::filesystem::remove(logPath);
    std::filesystem::remove(logPath + ".torn");
    if (!previousLog.empty()) std::ofstream(logPath, std::ios::binary) << previousLog;
    try {
      built_ = factory_->BuildExam(*this, ExamBuildRequest{dir_ + "/map.xml", logPath, RunMode::Normal, 0, "sched"});
    } catch (const StartupError& e) {
      // The start-up checks refused the exam (a medley that does not build, pages the pool lacks):
      // the driver shows this message and stops.
      errors_.push_back(e.what());
    }
    if (!built_) {
      if (std::getenv("ZUL_FUZZ_VERBOSE"))
        for (const auto& e : errors_) std::fprintf(stderr, "build: %s\n", e.c_str());
      return false;
    }
    built_->SetExamURL(ServerUrl());
    Exam().SetFlowHost(this);
    Exam().SetScreenInfo(ScreenInfo{1280, 1024, 24});
    handler_->SetExam(built_.get());
    return true;
  }

  // Ends the built exam (the next Build starts from nothing).
  void Discard() {
    handler_->SetExam(nullptr);
    snapshot_.reset();
    built_.reset();
    MakeFactory();
  }

  // Takes the built exam as it stands now, with its outcome log, as the state Restore puts back.
  void Snapshot() {
    snapshot_ = std::make_unique<TExamSnapshot>(Exam());
    logSize_ = std::filesystem::file_size(LogPath());
  }
  // Puts the exam and its outcome log back as Snapshot took them. False when there is nothing to
  // put back or the exam cannot go on (its log failed): then it has to be built again.
  bool Restore() {
    if (!snapshot_ || !built_ || Exam().Logger().Failed()) return false;
    snapshot_->Restore(Exam());
    std::filesystem::resize_file(LogPath(), logSize_);
    errors_.clear();
    return true;
  }

  TExam& Exam() { return built_->Exam(); }
  std::string LogPath() const { return dir_ + "/outcome.log"; }
  bool Built() const { return built_ != nullptr; }

  // One request through the server's handler, as a connection thread would make it.
  HttpAnswer Get(const std::string& line) {
    HttpAnswer answer;
    server_->Serve(ParseRequestLine(line), answer);
    if (std::getenv("ZUL_FUZZ_VERBOSE")) {
      const std::string body = answer.stream ? *answer.stream : answer.body;
      std::fprintf(stderr, "%s -> %d %zu bytes: %.120s\n", line.c_str(), answer.status, body.size(), body.c_str());
    }
    return answer;
  }

  std::string ServerUrl() override { return "http://localhost:1/"; }

  // ---- ICommandHost ----
  std::string GetErrorPage(const std::string& message, bool) override {
    if (built_) Exam().LogError(message);
    return "<html><body>" + message + "</body></html>";
  }
  void SetErrorText(const std::string&) override {}
  std::string MakeCacheBuster() const override { return "1"; }
  ContentStream ReadResource(const std::string& name) override { return content_->GetResource(name); }
  bool LocalFiles() override { return false; }
  void AddTiming(const std::string&, double) override {}
  bool PrintTimerEnabled() override { return false; }
  void EnablePrintTimer() override {}
  void EnableDayOverTimer() override {}
  void EnableAppOverTimer() override {}
  void NavigateTo(const std::string&) override {}
  void RunScript(const std::string&) override {}
  void SetNavigationErrorReporting(bool) override {}
  void SetPageLoaded(bool) override {}
  void PostStartSurvey() override {}
  void PrintPage() override {}
  void SetPageReady(int) override {}
  void CloseToolWindows() override {}
  void LaunchItemApplication(TExam&) override {}
  bool LaunchTool(TExam&, const std::string&) override { return false; }
  // The survey's own state, as the driver keeps it; the web service is never asked.
  std::string SurveyUrl(TExam& exam) override { return exam.Survey().URL(); }
  bool SurveyRequested(TExam& exam) override { return exam.Survey().Requested(); }
  void MarkSurveyStarted(TExam& exam) override { exam.Survey().SetSurveyStarted(true); }
  void SetSurveySession(TExam&, int) override {}
  std::string ScoreReport(TExam&) override { return "<ScoreReport/>"; }
  void StartAppTimer(TExam&, const AnswerFields&) override {}
  void StartAppWarning(TExam&, const AnswerFields&) override {}

  // ---- IExamFlowHost ----
  std::optional<std::string> ReadPage(const std::string& name) override {
    return Cached(resources_, name, [&] { return content_->GetResource(name); });
  }
  std::optional<std::string> ReadProgramFile(const std::string&) override { return std::nullopt; }
  void LoadBlockItems(int, int, TExamBlock& block) override { built_->LoadBlockItems(block); }
  double ScoreBlock(TExamBlock&) override { return 0; }
  std::string SchedulingId() override { return "SAMPLE-0001"; }
  std::string WorkstationInformation() override { return "<WorkstationInformation/>"; }

  // ---- IBuildHost, IContentHost ----
  TContentManager& Content() override { return *content_; }
  void SetScreenWidth(int32_t) override {}
  void SetScreenHeight(int32_t) override {}
  void SetColorCount(int32_t) override {}
  void SetSchedulingId(const std::string&) override {}
  void ReportBuildFailure(const std::string& m) override { errors_.push_back(m); }
  void ReportLogFailure(const std::string& m) override { errors_.push_back(m); }
  std::string LogDirectory() const override { return dir_; }
  bool EncodeLog() const override { return false; }
  std::string DriverVersion() const override { return "1.0.0.2"; }
  void Terminate() override {}
  std::string BaseURL() const override { return "http://localhost:1/"; }
  std::string PoolDirectory() const override { return BuildDir() + "/content"; }
  void ReportContentError(const std::string& text) override { errors_.push_back(text); }
  [[noreturn]] void HaltOnErrorPage(const std::string& reason) override { throw std::runtime_error(reason); }

  const std::vector<std::string>& Errors() const { return errors_; }

 private:
  // A new factory, with the session's seams: what a factory keeps from one build to the next (its
  // compiled stylesheets) goes with the exam it built.
  void MakeFactory() {
    factory_ = std::make_unique<TExamFactory>(timers_, FactoryContent{
        [this](const std::string& n) -> std::optional<std::string> {
          if (override_ && NormaliseContentName(n) == override_->first) return override_->second;
          return Cached(xml_, n, [&] { return content_->GetXml(n); });
        },
        [this](const std::string& n) { return Cached(resources_, n, [&] { return content_->GetResource(n); }); },
        nullptr});
    InstallSessionSeams(factory_->Seams(), SessionWiring{"", nullptr, [](const std::string&) {},
                                                         [](const std::string&) {}});
    // The ExamStartup record as the driver writes it, with the workstation's description read once
    // per process: it walks every process of the machine, which would cost most of each input's
    // time and make the record differ from input to input with whatever else the machine runs.
    factory_->Seams().examStartup = [this](TBuiltExam& b, IBuildHost& host) {
      if (!workstation_) workstation_ = b.Exam().Reports().GetWorkstationInformation();
      const auto& restartDay = factory_->Seams().restartDay;
      const std::optional<int> day = restartDay ? restartDay(b) : std::nullopt;
      b.Exam().LogRecord(ExamStartupRecord(
          b.Exam().Reports().StartupValues(host.DriverVersion(), day ? *day + 1 : 1, &host.Content()), *workstation_));
    };
  }

  static std::optional<std::string> Stream(const ContentStream& s) {
    return s ? std::optional<std::string>(*s) : std::nullopt;
  }
  // The pool does not change while the process runs: each name is read from it (found, decrypted
  // and inflated) once, not again for every exam built.
  template <typename Read>
  static std::optional<std::string> Cached(std::map<std::string, std::optional<std::string>>& cache,
                                           const std::string& name, Read read) {
    if (auto it = cache.find(name); it != cache.end()) return it->second;
    return cache.emplace(name, Stream(read())).first->second;
  }
  void Route(const HttpRequest& request, HttpAnswer& answer) {
    bool handled = false;
    if (request.path == "/navigate") handled = handler_->HandleNavigate(request, answer);
    else if (request.path == "/status") handled = handler_->HandleStatus(request, answer);
    if (!handled) throw std::runtime_error("not handled");
  }

  std::string dir_;
  std::unique_ptr<TContentManager> content_;
  TTimerManager timers_;
  std::unique_ptr<THTTPCommandHandler> handler_;
  std::unique_ptr<TCommandServer> server_;
  std::unique_ptr<TExamFactory> factory_;
  std::unique_ptr<TBuiltExam> built_;
  std::unique_ptr<TExamSnapshot> snapshot_;
  uintmax_t logSize_ = 0;
  std::optional<std::pair<std::string, std::string>> override_;
  std::vector<std::string> errors_;
  std::optional<std::string> workstation_;
  std::map<std::string, std::optional<std::string>> xml_, resources_;
};

}  // namespace zul::fuzz
