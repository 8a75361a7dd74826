#pragma once
// The test program that stands in for tools and applications, and a recording application host.
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "AppClass.h"
#include "AppThread.h"
#include "TestSupport.h"

namespace zul::test {

inline std::string TestAppPath() {
  const char* b = std::getenv("ZUL_BUILD_DIR");
  return std::string(b ? b : ".") + "/tests/apps/zul_testapp";
}

// The argument lines the test program recorded (see TestApp.cpp), split at "|".
inline std::vector<std::vector<std::string>> RecordedRuns(const std::string& logFile) {
  std::vector<std::vector<std::string>> runs;
  std::istringstream in(ReadFile(logFile));
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> args;
    std::string part;
    std::istringstream parts(line);
    while (std::getline(parts, part, '|')) args.push_back(part);
    runs.push_back(args);
  }
  return runs;
}

inline ApplicationDef TestAppDef(const std::string& mode, std::vector<std::string> returnCodes = {"0"}) {
  ApplicationDef def;
  def.id = "ORBITA";
  def.name = "Orbita";
  def.path = TestAppPath();
  def.parameters = {{"--mode=", mode}};
  def.returnCodes = std::move(returnCodes);
  def.hosted = false;
  return def;
}

// Records what a launch asks of its host; its process list is the data module's.
class RecordingAppHost : public IAppHost {
 public:
  std::string BaseURL() override { return "http://localhost:8080/"; }
  std::string PoolDirectory() override { return "/pool dir/"; }
  void ReportError(const std::string& message, bool stopTimers) override {
    std::lock_guard<std::mutex> g(mu);
    errors.push_back(message + (stopTimers ? " [timers stopped]" : ""));
  }
  void SetErrorText(const std::string& text) override {
    std::lock_guard<std::mutex> g(mu);
    errorText = text;
  }
  void RunScript(const std::string& script) override {
    std::lock_guard<std::mutex> g(mu);
    scripts.push_back(script);
  }
  // The exam's side of a launch, which these records never ask for.
  bool HasErrorText() override { return false; }
  void HideBrowser() override {}
  bool ShowBrowser() override { return true; }
  void EnableRefreshTimer() override {}
  std::string HttpGet(const std::string&) override { return {}; }
  void LogNavigateCommand(const std::string& command, const AnswerFields& params) override {
    std::lock_guard<std::mutex> g(mu);
    std::string text = command;
    for (const auto& [n, v] : params) text += " " + n + "=" + v;
    records.push_back(text);
  }
  void LogTiming() override { ++timings; }
  void SetAppResetValue(uint32_t ms) override { appResetValue = static_cast<int>(ms); }
  void StopAppTimer() override { ++appTimerStops; }
  void ProgramStarted() override { ++running; }
  void ProgramEnded() override { --running; }
  // The driver's own process list keeps the pidfds; the host only notes which were handed over.
  void AddProcess(int pidfd) override {
    {
      std::lock_guard<std::mutex> g(mu);
      added.push_back(pidfd);
    }
    processes.AddProcess(pidfd);
  }
  bool RemoveProcess(int pidfd) override { return processes.RemoveProcess(pidfd); }

  std::mutex mu;
  std::vector<std::string> errors, scripts, records;
  std::string errorText;
  std::vector<int> added;  // every pidfd handed over, in order (owned by the list while listed)
  ProcessList processes;
  std::atomic<int> timings{0}, appResetValue{-1}, appTimerStops{0}, running{0};
};

}  // namespace zul::test
