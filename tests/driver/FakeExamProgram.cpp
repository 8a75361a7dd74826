// The driver program with a stand-in exam factory, for the start-up steps that follow a built exam
// and for the ways a running driver ends. Told by its environment:
//   ZUL_TEST_EXAM_LOG      file that receives one line per exam call and per outcome-log record
//   ZUL_TEST_EXAM_ERROR    the build leaves this error text (the exam exists)
//   ZUL_TEST_EXAM_FAIL     the build fails with this message
//   ZUL_TEST_EXAM_QUIT_MS  the message loop ends this many milliseconds after start-up, as the
//                          exam's exit timer ends it
#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "MainDM.h"
#include "Program.h"

namespace {

void Log(const std::string& line) {
  const char* path = std::getenv("ZUL_TEST_EXAM_LOG");
  if (!path) return;
  int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  std::string text = line + "\n";
  ssize_t n = ::write(fd, text.data(), text.size());
  (void)n;
  ::close(fd);
}

class FakeRecords : public zul::IOutcomeRecords {
 public:
  std::string PositionAttributes() override { return " dayIndex=\"0\"  timeStamp=\"12:00:00.000\" "; }
  void Write(const std::string& record) override { Log("record " + record); }
};

class FakeExam : public zul::IExam {
 public:
  void SetExamURL(const std::string& url) override { Log("SetExamURL " + url); }
  void SetOnDayExpired(std::function<void()>) override { Log("SetOnDayExpired"); }
  uint32_t FeatureBits() const override { return bits_; }
  void SetFeatureBits(uint32_t bits) override {
    bits_ = bits;
    Log("SetFeatureBits " + std::to_string(bits));
  }
  zul::IOutcomeRecords& Records() override { return records_; }

 private:
  uint32_t bits_ = 5;
  FakeRecords records_;
};

class FakeFactory : public zul::IExamFactory {
 public:
  std::unique_ptr<zul::IExam> BuildExam(zul::TMainData& data, const zul::ExamBuildRequest& r) override {
    const std::string request = "BuildExam map=" + r.mapName + " log=" + r.logPath +
                                " mode=" + std::to_string(int(r.runMode)) + " day=" + std::to_string(r.dayNumber) +
                                " scheduling=" + r.scheduling;
    // A failing build logs its request once the error text is set, so that a test that sees the
    // line finds the error page ready.
    if (!std::getenv("ZUL_TEST_EXAM_FAIL")) Log(request);
    if (const char* ms = std::getenv("ZUL_TEST_EXAM_QUIT_MS"))
      g_timeout_add(static_cast<guint>(std::atoi(ms)), [](gpointer) -> gboolean {
        zul::TerminateApplication();
        return G_SOURCE_REMOVE;
      }, nullptr);
    if (const char* fail = std::getenv("ZUL_TEST_EXAM_FAIL")) {
      data.SetErrorText(fail);
      Log(request);
      data.NavigateTo(data.BaseURL() + "error");
      return nullptr;
    }
    if (const char* error = std::getenv("ZUL_TEST_EXAM_ERROR")) data.SetErrorText(error);
    return std::make_unique<FakeExam>();
  }
};

}  // namespace

int main(int argc, char** argv) {
  zul::RunProgram(argc, argv, [](zul::TTimerManager&) { return std::make_unique<FakeFactory>(); });
}
