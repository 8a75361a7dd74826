#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "FakeClock.h"
#include "Logging.h"
#include "TestSupport.h"
#include "VEXAHyperStr.h"

namespace zul {
namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

class LoggingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', '_');  // parameterised names hold a slash
    dir_ = fs::temp_directory_path() / ("zul-log-" + std::to_string(getpid()) + "-" + name);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    path_ = (dir_ / "outcome.log").string();
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path dir_;
  std::string path_;
};

const char kExamMap[] = "<ExamMap id=\"E1\">\r\n  <Days/>\r\n</ExamMap>";

TEST_F(LoggingTest, RecordsAreAsciiLinesEndedByCrLf) {
  TFileLogger log;
  log.SetFileName(path_);
  log.Open();
  EXPECT_TRUE(log.Write(kExamMap));
  EXPECT_TRUE(log.Write("<A name=\"caf\xC3\xA9 \xE2\x82\xAC\"/>"));
  EXPECT_TRUE(log.Write(""));  // the empty text is never written, not even its CR LF
  EXPECT_TRUE(log.Write("<B/>"));
  EXPECT_EQ(ReadFile(path_), std::string(kExamMap) +
                                 "\r\n<A name=\"caf&#233; &#8364;\"/>\r\n<B/>\r\n");
  struct stat st{};
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(LoggingTest, EncodedRecordsAreOneBase64LineEach) {
  {
    TFileLogger log;
    log.SetFileName(path_);
    log.SetEncoded(true);
    log.Open();
    log.Write(kExamMap);
    log.Write("<A x=\"\xC3\xA9\"/>");
  }
  EXPECT_EQ(ReadFile(path_),
            Base64Encode(kExamMap) + "\r\n" + Base64Encode("<A x=\"&#233;\"/>") + "\r\n");
  TFileLogger again;
  again.SetFileName(path_);
  again.SetEncoded(true);
  again.Open();
  EXPECT_EQ(again.GetPreviousLog(),
            "<log>\r\n<ExamMap id=\"E1\">\r\n  <Days/>\r\n</ExamMap>\r\n<A x=\"&#233;\"/>\r\n</log>\r\n");
}

TEST_F(LoggingTest, AnExistingLogIsAppendedToAndReadBack) {
  WriteFile(path_, std::string(kExamMap) + "\r\n<A/>\r\n");
  TFileLogger log;
  log.SetFileName(path_);
  log.Open();
  EXPECT_EQ(log.GetPreviousLog(),
            "<log>\r\n<ExamMap id=\"E1\">\r\n  <Days/>\r\n</ExamMap>\r\n<A/>\r\n</log>\r\n");
  log.Write("<B/>");
  EXPECT_EQ(ReadFile(path_), std::string(kExamMap) + "\r\n<A/>\r\n<B/>\r\n");
  log.Open();  // a second call does nothing
  EXPECT_EQ(ReadFile(path_), std::string(kExamMap) + "\r\n<A/>\r\n<B/>\r\n");
}

TEST(PreviousLog, BlanksControlAndNonAsciiBytesAndSplitsAnyLineBreak) {
  struct Case {
    std::string bytes;
    std::string text;
  } cases[] = {
      {"", ""},
      {"<A/>", "<log>\r\n<A/>\r\n</log>\r\n"},
      {"<A\tb=\"\x01\x1e\x1f\x7f\xC3\xA9\"/>\r\n", "<log>\r\n<A b=\" \x1e\x1f   \"/>\r\n</log>\r\n"},
      {"<A/>\n<B/>\r<C/>\r\n\r\n<D/>", "<log>\r\n<A/>\r\n<B/>\r\n<C/>\r\n\r\n<D/>\r\n</log>\r\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(BuildPreviousLog(c.bytes, false), c.text);
  // Every byte value alone among printable ones, at each place of a line's first eight.
  std::string bytes, text = "<log>\r\n";
  for (int v = 0; v < 256; ++v) {
    if (v == '\r' || v == '\n') continue;
    std::string line(17, 'A');
    line[v % 8] = static_cast<char>(v);
    bytes += line + "\r\n";
    line[v % 8] = v < 30 || v > 126 ? ' ' : static_cast<char>(v);
    text += line + "\r\n";
  }
  EXPECT_EQ(BuildPreviousLog(bytes, false), text + "</log>\r\n");
  // An encoded line that is not Base64 stays as it is.
  EXPECT_EQ(BuildPreviousLog(Base64Encode("<A/>") + "\r\n<B/>\r\n", true),
            "<log>\r\n<A/>\r\n<B/>\r\n</log>\r\n");
}

TEST_F(LoggingTest, NoFileNameMeansNoLog) {
  TFileLogger log;
  log.Open();
  EXPECT_FALSE(log.IsOpen());
  EXPECT_TRUE(log.Write("<A/>"));
  EXPECT_TRUE(log.GetPreviousLog().empty());
  EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(LoggingTest, UnreachablePathIsRefused) {
  TFileLogger log;
  log.SetFileName((dir_ / "missing" / "outcome.log").string());
  try {
    log.Open();
    FAIL() << "opened";
  } catch (const LogAccessError& e) {
    EXPECT_STREQ(e.what(), "Unable to access outcome file");
  }
}

TEST_F(LoggingTest, ASecondOpenerOfTheSameLogIsRefused) {
  TFileLogger first;
  first.SetFileName(path_);
  first.Open();
  TFileLogger second;
  second.SetFileName(path_);
  EXPECT_THROW(second.Open(), LogAccessError);
  // A logger that could not open its log keeps nothing: it stays failed for the run, so no
  // state change is accepted whose record would go nowhere.
  EXPECT_NO_THROW(second.Open());
  EXPECT_TRUE(second.Failed());
  EXPECT_FALSE(second.Write("<A/>"));
  first.Close();
  TFileLogger third;
  third.SetFileName(path_);
  EXPECT_NO_THROW(third.Open());
}

TEST_F(LoggingTest, AnEmptyExistingLogCountsAsNoLog) {
  WriteFile(path_, "");
  TFileLogger log;
  log.SetFileName(path_);
  log.Open();
  EXPECT_FALSE(log.HasPreviousLog());
  EXPECT_FALSE(fs::exists(path_ + TFileLogger::kAsideSuffix));
}

// A log that holds candidate work whose definition cannot be read (written with -ENC and opened
// without it, or damaged inside its ExamMap) is refused and left exactly as it is: starting fresh
// would put the candidate back at the beginning.
TEST_F(LoggingTest, ALogWithWorkButNoReadableDefinitionIsRefusedAndLeftAlone) {
  auto encode = [](const std::string& r) { return Base64Encode(r) + "\r\n"; };
  struct Case {
    const char* name;
    std::string bytes;
    bool encoded;
    const char* says;
  } const cases[] = {
      {"written with -ENC, opened without", encode(kExamMap) + encode("<A/>"), false, "-ENC"},
      {"damaged definition, records after it",
       "<ExamMap id=\"E1\">\r\n  <Days\r\n</ExamMap>\r\n<A/>\r\n", false, "cannot be read"},
      {"damaged encoded definition", encode("<ExamMap id=\"E1\"><Days></ExamMap>") + encode("<A/>"),
       true, "cannot be read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(path_, c.bytes);
    TFileLogger log;
    log.SetFileName(path_);
    log.SetEncoded(c.encoded);
    try {
      log.Open();
      ADD_FAILURE() << "opened";
    } catch (const LogAccessError& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
    EXPECT_TRUE(log.Failed());
    EXPECT_EQ(ReadFile(path_), c.bytes);
    EXPECT_FALSE(fs::exists(path_ + TFileLogger::kAsideSuffix));
    EXPECT_FALSE(fs::exists(path_ + TFileLogger::kTornSuffix));
  }
}

// The log on disk after a torn write of its last record, cut at every byte, opened again.
struct TornCase {
  const char* name;
  bool encoded;
  std::vector<std::string> whole;  // records before the torn one
  std::string torn;                // the record being written when the power went
};

void PrintTo(const TornCase& c, std::ostream* os) { *os << c.name; }

class TornTail : public LoggingTest, public ::testing::WithParamInterface<TornCase> {};

TEST_P(TornTail, EveryCutRecovers) {
  const TornCase& c = GetParam();
  auto line = [&](const std::string& r) { return (c.encoded ? Base64Encode(r) : r) + "\r\n"; };
  std::string head;
  for (const std::string& r : c.whole) head += line(r);
  std::string last = line(c.torn);
  for (size_t cut = 0; cut <= last.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    fs::remove(path_ + TFileLogger::kTornSuffix);
    fs::remove(path_ + TFileLogger::kAsideSuffix);
    std::string tail = last.substr(0, cut);
    WriteFile(path_, head + tail);
    TFileLogger log;
    log.SetFileName(path_);
    log.SetEncoded(c.encoded);
    ASSERT_NO_THROW(log.Open());
    bool complete = cut == last.size();
    if (c.whole.empty() && !complete) {
      // Only a torn ExamMap: no candidate work; set aside whole, start fresh. No byte is lost:
      // a torn first line goes to the torn-tail file, a longer start to the set-aside file.
      EXPECT_FALSE(log.HasPreviousLog());
      EXPECT_EQ(ReadFile(path_), "");
      EXPECT_EQ(ReadFile(path_ + TFileLogger::kTornSuffix) +
                    ReadFile(path_ + TFileLogger::kAsideSuffix),
                tail);
    } else {
      EXPECT_TRUE(XmlParses(log.GetPreviousLog()));
      EXPECT_TRUE(HoldsExamMap(log.GetPreviousLog()));
      EXPECT_EQ(ReadFile(path_), complete ? head + last : head);
      EXPECT_EQ(log.GetPreviousLog().find(c.torn) != std::string::npos, complete);
      if (!complete && cut > 0) {
        EXPECT_EQ(ReadFile(path_ + TFileLogger::kTornSuffix), tail);
      }
    }
    // The run goes on: the next record lands on a clean line and the log parses.
    ASSERT_TRUE(log.Write(c.whole.empty() ? kExamMap : "<Next/>"));
    log.Close();
    TFileLogger reread;
    reread.SetFileName(path_);
    reread.SetEncoded(c.encoded);
    reread.Open();
    EXPECT_TRUE(XmlParses(reread.GetPreviousLog()));
  }
}

const TornCase kTornCases[] = {
    {"PlainLastRecord", false, {kExamMap, "<A/>"}, "<NavigateCommand command=\"next\" dayIndex=\"0\" />"},
    {"EncodedLastRecord", true, {kExamMap, "<A/>"}, "<NavigateCommand command=\"next\" dayIndex=\"0\" />"},
    {"PlainRecordWithLineBreak", false, {kExamMap}, "<StatusCommand name=\"x\">a\r\nb</StatusCommand>"},
    {"PlainExamMapOnly", false, {}, kExamMap},
    {"EncodedExamMapOnly", true, {}, kExamMap},
};

INSTANTIATE_TEST_SUITE_P(Cases, TornTail, ::testing::ValuesIn(kTornCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LoggingTest, ACompleteLastLineThatBreaksTheLogIsCutWhenThatMends) {
  std::string head = std::string(kExamMap) + "\r\n<A/>\r\n";
  WriteFile(path_, head + "<B x=\"\0\0\0\r\n");
  TFileLogger log;
  log.SetFileName(path_);
  log.Open();
  EXPECT_TRUE(XmlParses(log.GetPreviousLog()));
  EXPECT_EQ(ReadFile(path_), head);
}

TEST_F(LoggingTest, DamageInsideTheLogIsLeftForTheRestartToReport) {
  std::string bytes = std::string(kExamMap) + "\r\n<A <broken\r\n<B/>\r\n<C/>\r\n";
  WriteFile(path_, bytes);
  TFileLogger log;
  log.SetFileName(path_);
  log.Open();
  EXPECT_EQ(ReadFile(path_), bytes);  // records are never removed from the middle
  EXPECT_FALSE(XmlParses(log.GetPreviousLog()));
}

TEST_F(LoggingTest, AFailedWriteFailsTheLoggerForTheRun) {
  TFileLogger log;
  log.SetFileName(path_);
  int failures = 0;
  std::string message;
  log.SetOnFailure([&](const std::string& m) {
    ++failures;
    message = m;
  });
  log.Open();
  ASSERT_TRUE(log.Write("<A/>"));
  // Put a read-only descriptor where the log's is, so the next write() fails.
  int logFd = -1;
  for (auto& e : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (fs::read_symlink(e.path(), ec) == fs::path(path_)) logFd = std::stoi(e.path().filename());
  }
  ASSERT_GE(logFd, 0);
  int ro = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::dup3(ro, logFd, O_CLOEXEC), logFd);
  ::close(ro);
  EXPECT_FALSE(log.Write("<B/>"));
  EXPECT_TRUE(log.Failed());
  EXPECT_FALSE(log.Write("<C/>"));  // no later record hides the failure
  EXPECT_EQ(failures, 1);
  EXPECT_EQ(message, "Logging has failed");
  EXPECT_EQ(ReadFile(path_), "<A/>\r\n");
}

TEST(TimeStamp, LongTimeFormatGetsMillisecondsAfterItsFirstSeconds) {
  struct Case {
    const char* format;
    const char* ampm;
    const char* expanded;
  } cases[] = {
      {"%H:%M:%S", "", "%H:%M:%S.zzz"},
      {"%T", "", "%H:%M:%S.zzz"},
      {"%r", "%I:%M:%S %p", "%I:%M:%S.zzz %p"},
      {"%l:%M:%S %p %Z", "", "%l:%M:%S.zzz %p %Z"},
      {"%S:%S", "", "%S.zzz:%S"},
      {"%H.%M", "", "%H.%M"},
      {"%%S %S", "", "%%S %S.zzz"},
  };
  for (const Case& c : cases) EXPECT_EQ(ExpandTimeFormat(c.format, c.ampm), c.expanded) << c.format;
}

TEST(TimeStamp, GoldenWithFixedClockAndLocale) {
  setenv("TZ", "UTC", 1);
  tzset();
  SetLogLocale("C");
  FakeClock clock;
  clock.SetWallMs(1700000829045);  // 2023-11-14 22:27:09.045 UTC
  EXPECT_EQ(GetTimeStamp(clock), "22:27:09.045");
  EXPECT_EQ(GetDateText(clock), "11/14/23");
  clock.SetWallMs(1700000829007);
  EXPECT_EQ(GetTimeStamp(clock), "22:27:09.007");
}

// A record's date and time stamp read back together name the moment they were written, to the
// millisecond; a text that is not whole in its format is refused.
TEST(TimeStamp, DateAndTimeStampReadBackTogether) {
  setenv("TZ", "UTC", 1);
  tzset();
  SetLogLocale("C");
  for (const int64_t ms : {int64_t{1700000829045}, int64_t{1699920000000}, int64_t{1700006399999}}) {
    FakeClock clock;
    clock.SetWallMs(ms);  // 22:27:09.045, midnight, 23:59:59.999
    std::chrono::system_clock::time_point when;
    ASSERT_TRUE(ParseDateTimeText(GetDateText(clock), GetTimeStamp(clock), when)) << GetTimeStamp(clock);
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count(), ms);
  }
  std::chrono::system_clock::time_point when;
  for (const auto& [date, stamp] : std::vector<std::pair<std::string, std::string>>{
           {"11/14/23", "22:27:09"}, {"11/14/23", "22:27:09.04"}, {"11/14/23", "22:27:09.045x"},
           {"11/14/23", "1"}, {"11/14/23", ""}, {"", "22:27:09.045"}, {"x", "22:27:09.045"}})
    EXPECT_FALSE(ParseDateTimeText(date, stamp, when)) << date << " " << stamp;
}

// The log's dates and time stamps read back in zones with daylight saving time as well: in
// summer, in winter, and right before and after each change (the hour that happens twice in
// autumn names two moments and is left out). In the southern zone summer is at the year's turn.
TEST(TimeStamp, DatesReadBackInZonesWithDaylightSavingTime) {
  SetLogLocale("C");
  struct Zone {
    const char* tz;
    std::vector<int64_t> ms;  // moments, milliseconds since 1970 UTC
  };
  const std::vector<Zone> zones = {
      {"UTC0", {1689422829045, 1700000829045}},
      // Central Europe, 2023: summer time from 26 March 01:00 UTC to 29 October 01:00 UTC.
      {"CET-1CEST,M3.5.0,M10.5.0/3",
       {1689422829045,                   // 15 July 14:07:09.045 summer time
        1700000829045,                   // 14 November 23:27:09.045
        1679792399999, 1679792400000,    // 26 March 01:59:59.999, then 03:00 summer time
        1679785200000,                   // midnight of that day
        1698537599999, 1698544800000}},  // 29 October 01:59:59.999 summer time, then 03:00
      // Eastern Australia, 2023: summer time until 1 April 16:00 UTC, again from 30 September 16:00.
      {"AEST-10AEDT,M10.1.0,M4.1.0/3",
       {1673780400123,                   // 15 January 22:00:00.123 summer time
        1689422829045,                   // 15 July 22:07:09.045
        1696089599999, 1696089600000,    // 1 October 01:59:59.999, then 03:00 summer time
        1680357600000}},                 // 2 April 01:00 summer time, before the hour that repeats
  };
  for (const Zone& z : zones) {
    test::ZoneFor zone(z.tz);
    for (const int64_t ms : z.ms) {
      FakeClock clock;
      clock.SetWallMs(ms);
      SCOPED_TRACE(std::string(z.tz) + " at " + std::to_string(ms) + ": " + GetDateText(clock) + " " +
                   GetTimeStamp(clock));
      std::chrono::system_clock::time_point when;
      ASSERT_TRUE(ParseDateTimeText(GetDateText(clock), GetTimeStamp(clock), when));
      EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count(), ms);

      // The date alone: the start of that day where the clock is.
      std::chrono::system_clock::time_point day;
      ASSERT_TRUE(ParseDateText(GetDateText(clock), day));
      const std::time_t at = std::chrono::system_clock::to_time_t(day), now = ms / 1000;
      std::tm local{}, today{};
      localtime_r(&at, &local);
      localtime_r(&now, &today);
      EXPECT_EQ(std::vector<int>({local.tm_year, local.tm_mon, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec}),
                std::vector<int>({today.tm_year, today.tm_mon, today.tm_mday, 0, 0, 0}));
      EXPECT_LE(at, now);
    }
  }
}

}  // namespace
}  // namespace zul
