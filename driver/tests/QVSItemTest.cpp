#include <gtest/gtest.h>

#include "QVSItem.h"

namespace zul {
namespace {

struct CaseHost : ICaseHost {
  uint32_t left = 100000;  // ms in the block and the day
  uint32_t BlockTimeRemaining() const override { return left; }
  uint32_t DayTimeRemaining() const override { return left; }
  uint32_t LaunchMinimumSeconds() const override { return 0; }
  int CaseCount() const override { return 1; }
  bool AtLastItem() const override { return true; }
};

TEST(QVSItem, CaseTimesOfAnySizeAreComputedWithoutWrapping) {
  struct Case { const char* caseTime; const char* warning; const char* orbita; bool reduced; };
  const Case cases[] = {
      {"30", "5", "caseTime=\"25\" caseWarning=\"5\" ", true},
      {"1", "0", "caseTime=\"1\" caseWarning=\"0\" ", false},
      // 71582789 minutes are 4294967340 s: more than the 100 s left, not 44 s.
      {"71582789", "0", "caseTime=\"71582789\" caseWarning=\"0\" ", true},
      {"-2147483648", "1", "caseTime=\"-2147483649\" caseWarning=\"1\" ", false},
      {"2147483647", "-1", "caseTime=\"2147483648\" caseWarning=\"-1\" ", true},
  };
  CaseHost host;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caseTime);
    TQVSItem item;
    item.SetId("Q1");
    item.SetCaseTime(c.caseTime);
    item.SetWarningTime(c.warning);
    item.SetCaseHost(&host);
    const std::string state = item.StateXml();
    EXPECT_NE(state.find(c.orbita), std::string::npos) << state;
    EXPECT_EQ(state.find("<ReducedTime/>") != std::string::npos, c.reduced) << state;
  }
}

}  // namespace
}  // namespace zul
