// Block, break, idle and day transitions driven by real timers with short settings.
#include "Harness.h"

namespace zul::test {
namespace {

std::string Sample() { return FileText(EnvDir("ZUL_SOURCE_DIR") + "/content/exams/SampleExam.xml"); }
bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The sample exam with its first block's time, the first day's times and the idle time changed.
std::string Timed(int blockSeconds, int daySeconds, int breakSeconds, int idleSeconds) {
  std::string d = Sample();
  d = Tweak(d, "<IdleTimer value=\"900\"/>", "<IdleTimer value=\"" + std::to_string(idleSeconds) + "\"/>");
  d = Tweak(d, "<Day number=\"1\" time=\"7200\" allocatedBreakTime=\"1800\"",
            "<Day number=\"1\" time=\"" + std::to_string(daySeconds) + "\" allocatedBreakTime=\"" +
                std::to_string(breakSeconds) + "\"");
  d = Tweak(d, "caption=\"Block 1: Medicine\" time=\"1800\"",
            "caption=\"Block 1: Medicine\" time=\"" + std::to_string(blockSeconds) + "\"");
  return d;
}

void StartOnFirstPage(Harness& h) {
  ASSERT_EQ(h.Nav("command=startexam&day=").status, 200);
  ASSERT_EQ(h.Nav("command=authenticate&CIN=4321").status, 200);
  ASSERT_EQ(h.Status("command=page_loaded").body, "<Done/>");
}

TEST(Flow, BlockTimeRunsOutIntoBreakTime) {
  Harness h(Timed(1, 7200, 1800, 900));
  StartOnFirstPage(h);
  EXPECT_TRUE(h.Exam().Timers().IsBlockEnabled());
  EXPECT_TRUE(h.Exam().Timers().IsDayEnabled());
  ASSERT_TRUE(h.RunUntil([&] { return !h.Log().Find("BlockTimeExpired").empty(); }));
  EXPECT_FALSE(h.Exam().Timers().IsBlockEnabled());
  EXPECT_TRUE(h.Exam().Timers().IsBreakEnabled());
  // Ending the expired block banks nothing.
  const uint32_t allowance = h.Exam().Timers().BreakLimit();
  h.Nav("command=end_block");
  EXPECT_EQ(h.Exam().Timers().BreakLimit(), allowance);
}

TEST(Flow, TimeLeftInABlockIsBankedAsBreakTime) {
  Harness h(Timed(600, 7200, 1800, 900));
  StartOnFirstPage(h);
  const uint32_t allowance = h.Exam().Timers().BreakLimit();
  h.Exam().Timers().SetBlockRemaining(65000);
  h.Nav("command=end_block");
  EXPECT_EQ(h.Exam().Timers().BreakLimit(), allowance + 60000);
}

TEST(Flow, AnIdleCandidateIsLockedOut) {
  Harness h(Timed(600, 7200, 1800, 1));
  StartOnFirstPage(h);
  ASSERT_TRUE(h.Exam().Timers().IsIdleEnabled());
  ASSERT_TRUE(h.RunUntil([&] { return h.Exam().Locked(); }));
  EXPECT_EQ(h.Log().Find("IdleTimerExpired").size(), 1u);
  HttpResponse r = h.Nav("command=next");
  EXPECT_TRUE(Has(r.body, "<body class=\"unauthorized\">")) << r.body;
  EXPECT_TRUE(h.Log().Find("NavigateCommand", "next").empty()) << "the locked candidate does not move";
  r = h.Nav("command=authenticate&CIN=4321");
  EXPECT_FALSE(h.Exam().Locked());
  EXPECT_TRUE(h.Exam().Timers().IsIdleEnabled());
}

TEST(Flow, TheDayRunsOutAndEndsWithThePleaseWaitPage) {
  Harness h(Timed(600, 2, 0, 900));
  StartOnFirstPage(h);
  ASSERT_TRUE(h.RunUntil([&] { return !h.Log().Find("DayTimeExpired").empty(); }));
  EXPECT_FALSE(h.Exam().Timers().IsDayEnabled());
  EXPECT_FALSE(h.Exam().Timers().IsBlockEnabled());
  ASSERT_FALSE(h.Navigations().empty());
  EXPECT_TRUE(Has(h.Navigations().back(), "navigate?command=dayexpired")) << h.Navigations().back();
  // The day is over although block 1 of 2 is open: ending it leads to the end of the day.
  HttpResponse r = h.Nav("command=end_block");
  EXPECT_TRUE(Has(r.body, "Please wait")) << r.body;
  EXPECT_TRUE(h.dayOverTimer);
}

TEST(Flow, AnUntimedBlockCountsAsBreakTime) {
  Harness h(Timed(600, 7200, 1800, 900));
  StartOnFirstPage(h);
  h.Nav("command=end_block");
  h.Nav("command=openblock");  // not on a break: straight into block 2, which has no time
  ASSERT_EQ(h.Exam().CurrentBlock()->id(), "D1B2");
  h.Exam().Timers().EnableBreakTimer(false);
  h.Exam().Timers().EnableBlockTimer(false);
  h.Status("command=page_loaded");
  EXPECT_TRUE(h.Exam().Timers().IsBreakEnabled());
  EXPECT_FALSE(h.Exam().Timers().IsBlockEnabled());
}

TEST(Flow, NoBreaksSendsTheBrowserToTheNextBlock) {
  Harness h(Tweak(Timed(600, 7200, 1800, 900), "<AllowBreaks value=\"true\"/>", "<AllowBreaks value=\"false\"/>"));
  StartOnFirstPage(h);
  HttpResponse r = h.Nav("command=end_block");
  EXPECT_EQ(r.body, "");
  ASSERT_FALSE(h.Navigations().empty());
  EXPECT_TRUE(Has(h.Navigations().back(), "navigate?command=openblock&locked=true&junk=")) << h.Navigations().back();
  EXPECT_EQ(h.pageReady, 0);
}

}  // namespace
}  // namespace zul::test
