#include "DriverFactory.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <vector>

#include "ExamFact.h"
#include "XmlText.h"
#include "MainDM.h"
#include "SessionSeams.h"

namespace zul {
namespace {

// The data module as the build sees it.
class TMainDataBuildHost final : public IBuildHost {
 public:
  explicit TMainDataBuildHost(TMainData& data) : data_(data) {}
  TContentManager& Content() override { return data_.Content(); }
  void SetScreenWidth(int32_t n) override { data_.State().SetScreenWidth(n); }
  void SetScreenHeight(int32_t n) override { data_.State().SetScreenHeight(n); }
  void SetColorCount(int32_t n) override { data_.State().SetColorCount(n); }
  void SetSchedulingId(const std::string& id) override { data_.State().SetSchedulingId(id); }
  void ReportBuildFailure(const std::string& message) override {
    // The error page holds the message before the line announces it.
    data_.SetErrorText(message);
    std::fprintf(stderr, "ZUL: The exam cannot be built: %s\n", LogText(message).c_str());
    data_.NavigateTo(data_.BaseURL() + "error");
  }
  void ReportLogFailure(const std::string& message) override {
    data_.SetErrorText(message);
    std::fprintf(stderr, "ZUL: %s\n", LogText(message).c_str());
    data_.NavigateTo(data_.BaseURL() + "error");
  }
  std::string LogDirectory() const override { return data_.Results().logDir; }
  bool EncodeLog() const override { return data_.Results().options.encodeLog; }
  std::string DriverVersion() const override { return data_.Results().driverVersion; }
  void Terminate() override {
    // The exit timer's expiry runs on the main thread, which runs the message loop.
    if (gtk_main_level() > 0) gtk_main_quit();
  }

 private:
  TMainData& data_;
};

// The session's factory with the data module as the host of its builds.
class TDriverExamFactory final : public IExamFactory {
 public:
  explicit TDriverExamFactory(TTimerManager& timers) : factory_(timers) {}

  std::unique_ptr<IExam> BuildExam(TMainData& data, const ExamBuildRequest& request) override {
    // The host outlives the build only through the handlers the exam keeps; give them a host
    // that lives as long as the factory.
    hosts_.push_back(std::make_unique<TMainDataBuildHost>(data));
    InstallSessionSeams(factory_.Seams(), data);
    return factory_.BuildExam(*hosts_.back(), request);
  }

 private:
  TExamFactory factory_;
  std::vector<std::unique_ptr<IBuildHost>> hosts_;
};

}  // namespace

std::unique_ptr<IExamFactory> MakeExamFactory(TTimerManager& timers) {
  return std::make_unique<TDriverExamFactory>(timers);
}

}  // namespace zul
