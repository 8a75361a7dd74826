#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "Exam.h"
#include "FakeClock.h"
#include "ScreenInfo.h"

namespace zul {
namespace {

TEST(ScreenInfo, ReadFromGdkOnTheMainThreadAndCheckedAgainstTheRequirements) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  ScreenInfo screen;
  ASSERT_TRUE(ReadScreenInfo(screen));
  EXPECT_GT(screen.width, 0);
  EXPECT_GT(screen.height, 0);
  EXPECT_GE(screen.depth, 8);

  FakeClock clock;
  TTimerManager timers(clock);
  TExam exam(timers, clock);
  exam.SetScreenInfo(screen);
  exam.ExamInfo().CenterID = "C1";
  std::string message;
  exam.ReconfigureForTest([&](TExamSettings& s) {
    s.envHres = screen.width;
    s.envVres = screen.height;
    s.envColors = screen.depth;
  });
  EXPECT_TRUE(exam.CheckEnvironment(message)) << message;
  exam.ReconfigureForTest([&](TExamSettings& s) {
    s.envHres = screen.width + 1;
    s.envVres = screen.height;
    s.envColors = screen.depth;
  });
  EXPECT_FALSE(exam.CheckEnvironment(message));
  EXPECT_EQ(message, "The desktop environment does not meet the necessary requirements.hres: " +
                         std::to_string(screen.width) + " vres: " + std::to_string(screen.height) +
                         " colors: " + std::to_string(screen.depth));
}

}  // namespace
}  // namespace zul
