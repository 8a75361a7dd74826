#include <gtest/gtest.h>

#include "DayEndText.h"
#include "DecimalComma.h"

namespace zul {
namespace {

TEST(DayEndText, BankedBreakTimeNeverWraps) {
  struct Case { std::int64_t left; bool noTimers; std::uint32_t banked; };
  const Case cases[] = {
      {65000, false, 60000},   // ended 65 s before time: 60 s banked
      {5000, false, 0},        {4999, false, 0},  {0, false, 0},
      {-1, false, 0},          // a left-over that came in negative banks nothing, never ~4.29e9
      {65000, true, 0},        // -NOTIMERS never banks
      {4294967295LL, false, 4294962295u},
  };
  for (const auto& c : cases) EXPECT_EQ(BankedBreakMs(c.left, c.noTimers), c.banked) << c.left;
}

TEST(DayEndText, PercentCorrect) {
  struct Case { double percent; const char* text; };
  const Case cases[] = {
      {87.5, "88"},  {100, "100"}, {99.5, "100"}, {99.49, "99"}, {0, "0"},
      {12.5, "13"},  {100.0 / 3, "33"}, {200.0 / 3, "67"}, {5.25, "5.3"}, {5.0, "5"},
      {9.96, "10"},  {0.5, "0.5"}, {0.125, "0.13"}, {0.01, "0.01"}, {50, "50"},
      {-3, "0"},
  };
  for (const auto& c : cases) EXPECT_EQ(PercentCorrectText(c.percent), c.text) << c.percent;
}

// The end page's percentage keeps its point under a locale with a decimal comma.
TEST(DayEndText, PercentCorrectKeepsItsPointUnderADecimalCommaLocale) {
  ZUL_NEEDS_LOCALEDEF();
  const std::pair<double, const char*> cases[] = {{5.25, "5.3"}, {0.5, "0.5"}, {0.125, "0.13"}, {87.5, "88"}};
  std::string expected;
  for (const auto& [v, text] : cases) expected += std::string(text) + "\n";
  const std::string written = test::InDecimalCommaLocale([&] {
    std::string out;
    for (const auto& c : cases) out += PercentCorrectText(c.first) + "\n";
    EndPageValues v;
    v.scoring = true;
    v.percentCorrect = 0.5;
    return out + FillEndPage("<p>$PERCENTCORRECT$</p>", v);
  });
  EXPECT_EQ(written, expected + "<p>0.5%</p>");
}

TEST(DayEndText, EndPageSubstitutions) {
  const std::string page =
      "<p>$EXAMNAME$ for $CANDIDATENAME$ at $CENTERID$ ($SCHEDULINGID$) on $DATE$: $PERCENTCORRECT$</p>"
      "<a id=\"eodReturn\">back</a><span id=\"eodDayNotice\">Come back tomorrow</span>!"
      "$CANDIDATENAME$";
  EndPageValues v;
  v.scoring = true;
  v.percentCorrect = 87.5;
  v.date = "12/01/2025";
  v.examTitle = "Step 1";
  v.candidateName = "Ann Lee";
  v.centerId = "C42";
  v.schedulingId = "S9";
  EXPECT_EQ(FillEndPage(page, v),
            "<p>Step 1 for Ann Lee at C42 (S9) on 12/01/2025: 88%</p>"
            "<a id=\"eodReturn\">back</a><span id=\"eodDayNotice\">Come back tomorrow</span>!Ann Lee");

  v.lastDay = true;
  v.scoring = false;
  v.candidateName = "<b>O'Neil & \"Co\"</b> $EXAMNAME$";
  v.examTitle = "Caf\xC3\xA9";
  EXPECT_EQ(FillEndPage(page, v),
            "<p>Caf\xC3\xA9 for &lt;b&gt;O&#39;Neil &amp; &quot;Co&quot;&lt;/b&gt; $EXAMNAME$ at C42 (S9) on "
            "12/01/2025: $PERCENTCORRECT$</p>"
            "<a id=\"eodReturn\" style=\"visibility: hidden\">back</a></span>!"
            "&lt;b&gt;O&#39;Neil &amp; &quot;Co&quot;&lt;/b&gt; $EXAMNAME$");
}

TEST(DayEndText, AuthenticatePage) {
  EXPECT_EQ(FillAuthenticatePage("<h1>$CANDIDATENAME$</h1>$CANDIDATENAME$", "Ann <script>"),
            "<h1>Ann &lt;script&gt;</h1>Ann &lt;script&gt;");
  EXPECT_EQ(FillAuthenticatePage("no placeholder", "x"), "no placeholder");
}

}  // namespace
}  // namespace zul
