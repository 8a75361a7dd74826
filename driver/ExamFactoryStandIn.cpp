// The exam factory of this build: exams cannot be built yet. Start-up then ends on the error page,
// as for any exam that cannot be built. Replaced by the real factory (MakeExamFactory there).
#include <cstdio>

#include "DriverInterfaces.h"
#include "MainDM.h"

namespace zul {
namespace {

class TUnbuiltExamFactory : public IExamFactory {
 public:
  std::unique_ptr<IExam> BuildExam(TMainData& data, const ExamBuildRequest&) override {
    const char* message = "The exam cannot be built: this driver has no exam factory yet";
    std::fprintf(stderr, "ZUL: %s\n", message);
    data.SetErrorText(message);
    data.NavigateTo(data.BaseURL() + "error");
    return nullptr;
  }
};

}  // namespace

std::unique_ptr<IExamFactory> MakeExamFactory() { return std::make_unique<TUnbuiltExamFactory>(); }

}  // namespace zul
