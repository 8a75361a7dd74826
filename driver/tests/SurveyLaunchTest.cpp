// The survey request's values: identity rules, the key, the time format and the addresses the
// browser may be sent to.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "Exam.h"
#include "SurveyLaunch.h"
#include "VEXAHyperStr.h"

namespace zul {
namespace {

TEST(SurveyIdentity, Table) {
  struct Case {
    const char* name;
    std::string centre, scheduling, acronym;
    bool debug;
    std::string exam, testCenter, schedulingId;
  };
  const Case cases[] = {
      {"real centre keeps the first 8", "C42", "ABCDEFGHIJ", "S1", false, "S1", "C42", "ABCDEFGH"},
      {"no centre keeps the last 8", "?", "ABCDEFGHIJ", "S1", false, "S1", "0000", "CDEFGHIJ"},
      {"desktop is no centre", "Desktop", "12345", "S1", false, "S1", "0000", "12345"},
      {"empty centre is no centre", "", "", "", false, "", "0000", ""},
      {"debug names the exam and the appointment", "?", "", "", true, "ZULQA3", "0000", "7777777X"},
      {"debug keeps a given acronym", "C1", "", "S2", true, "S2", "C1", ""},
  };
  for (const auto& c : cases) {
    TExamInfo info;
    info.CenterID = c.centre;
    info.SchedulingId = c.scheduling;
    info.ExamAcronym = c.acronym;
    const SurveyIdentity id = MakeSurveyIdentity(info, c.debug, [] { return 77; });
    EXPECT_EQ(id.exam, c.exam) << c.name;
    EXPECT_EQ(id.testCenter, c.testCenter) << c.name;
    EXPECT_EQ(id.schedulingId, c.schedulingId) << c.name;
  }
}

TEST(SurveyKey, Table) {
  struct Case {
    std::string scheduling, centre;
    uint32_t modulus;
    std::string sum;  // the decimal text before the start time; "" : refused
  };
  const Case cases[] = {
      {"AB12CD34", "C42", 9973, "1276"},   // 1234 + 42
      {"A1", "0000", 9973, "0"},           // one digit counts 0
      {"99999999", "9999", 9973, std::to_string((99999999LL + 9999) % 9973)},
      {"2147483647", "2147483647", 10, "4"},  // both at the 32-bit limit: summed without overflow
      {"2147483648", "C1", 9973, ""},      // beyond 32 bits: no key, nothing sent
      {"0000000000012", "", 9973, "12"},   // leading zeros are no overflow
      {"12", "34", 0, ""},                 // no modulus
  };
  for (const auto& c : cases) {
    if (c.sum.empty()) {
      EXPECT_THROW(MakeSurveyKey(c.scheduling, c.centre, "t", c.modulus), SurveyKeyError) << c.scheduling;
    } else {
      EXPECT_EQ(Base64Decode(MakeSurveyKey(c.scheduling, c.centre, "01/02/2026 03:04:05 pm", c.modulus)),
                c.sum + "01/02/2026 03:04:05 pm")
          << c.scheduling;
    }
  }
}

TEST(SurveyTime, TwelveHourClock) {
  const char* oldTz = std::getenv("TZ");
  const std::string saved = oldTz ? oldTz : "";
  setenv("TZ", "UTC", 1);
  tzset();
  struct Case {
    int hour;
    std::string text;
  };
  const Case cases[] = {{0, "03/07/2026 12:05:09 am"}, {9, "03/07/2026 09:05:09 am"},
                        {12, "03/07/2026 12:05:09 pm"}, {23, "03/07/2026 11:05:09 pm"}};
  for (const auto& c : cases) {
    std::tm tm{};
    tm.tm_year = 126;
    tm.tm_mon = 2;
    tm.tm_mday = 7;
    tm.tm_hour = c.hour;
    tm.tm_min = 5;
    tm.tm_sec = 9;
    EXPECT_EQ(FormatSurveyTime(std::chrono::system_clock::from_time_t(timegm(&tm))), c.text);
  }
  if (oldTz) setenv("TZ", saved.c_str(), 1);
  else unsetenv("TZ");
  tzset();
}

TEST(SurveyAddress, OnlyHttpAndHttpsWithAHost) {
  struct Case {
    std::string text, accepted;
  };
  const Case cases[] = {
      {"https://survey.example/s?a=1", "https://survey.example/s?a=1"},
      {"HTTP://Survey.Example:8080/s", "HTTP://Survey.Example:8080/s"},
      {"\r\n  http://s.example/x \n", "http://s.example/x"},
      {"javascript:alert('http')", ""},
      {"file:///home/http", ""},
      {"data:text/html,http", ""},
      {"about:blank#http", ""},
      {"/relative/http", ""},
      {"http:///nohost", ""},
      {"http://", ""},
      {"ftp://s.example/http", ""},
      {"http://s.example/a b", ""},
      {"http://s.example/\"><script>", ""},
      {"https://s.example/\x01", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(AcceptableSurveyUrl(c.text), c.accepted) << c.text;
}

}  // namespace
}  // namespace zul
