// The launcher's parameters for the driver, read back by the driver's own command-line parser:
// every value keeps its meaning, whatever text it holds.
#include <gtest/gtest.h>

#include "MainDM.h"
#include "ParamCheck.h"

namespace zul {
namespace {

TEST(DriverCommandLine, TheDriverReadsBackEveryValueAndOption) {
  struct Case {
    std::string map, dir;
    bool timed, allowAnswers;
  };
  const Case cases[] = {
      {"Orient1.xml", "/opt/zul/", true, false},
      {"Orient2.xml", "/opt/zul/", false, true},
      // Values that hold or begin with switch letters are still only values.
      {"-NOTIMERS", "/exams-d1/-i5 dir/", true, false},
      {"-m", "/x -ALLOWANS/", true, false},
      {"name \"quoted\" & <odd>", "/with space/", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.map);
    DriverRun run{c.map, c.dir, 10000, 10001, c.timed, c.allowAnswers};
    StartupOptions o = ParseCommandLine(DriverArguments(run));
    EXPECT_EQ(o.mapName, c.map);
    EXPECT_EQ(o.poolDir, c.dir);
    EXPECT_EQ(o.scheduling, "schedulingId");
    EXPECT_EQ(o.callbackUrl, "http://localhost:10000");
    EXPECT_EQ(o.portOffset, "9921");  // the driver listens on 80 + 9921 = 10001
    EXPECT_EQ(o.runMode, RunMode::Orientation);
    EXPECT_EQ(o.noTimers, !c.timed);
    EXPECT_EQ(o.allowAnswers, c.allowAnswers);
    EXPECT_TRUE(o.desktopLock);
    EXPECT_EQ(o.logPath, "");
    EXPECT_EQ(o.dayText, "");
    EXPECT_EQ(o.poolFile, "pool.res");
  }
}

}  // namespace
}  // namespace zul
