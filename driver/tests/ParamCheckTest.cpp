#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <stdexcept>

#include "ExamError.h"
#include "ParamCheck.h"

namespace zul {
namespace {

TEST(ParamCheck, OptionMatchOnlyAtTheStart) {
  struct Case { const char* option; const char* parameter; int match; };
  const Case cases[] = {
      {"-m", "-m", 2},  {"-m", "-mMap.xml", 1}, {"-m", "x-m", 0},       {"-m", "", 0},
      {"-d", "/tmp/my-dir/", 0}, {"-ENC", "-ENC", 2}, {"-ENC", "-enc", 0}, {"-ENC", "x-ENC", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(OptionMatch(c.option, c.parameter), c.match) << c.parameter;
}

TEST(ParamCheck, OptionValueTakesJoinedOrNextParameter) {
  const std::vector<std::string> params = {"-mJoined", "-m", "Next", "-p"};
  std::string v = "unchanged";
  EXPECT_FALSE(OptionValue(0, params, 0, v));
  EXPECT_EQ(v, "unchanged");
  EXPECT_TRUE(OptionValue(1, params, 0, v));
  EXPECT_EQ(v, "Joined");
  EXPECT_TRUE(OptionValue(2, params, 1, v));
  EXPECT_EQ(v, "Next");
  EXPECT_TRUE(OptionValue(2, params, 3, v));
  EXPECT_EQ(v, "");
}

TEST(ParamCheck, CommandLines) {
  struct Case {
    const char* what;
    std::vector<std::string> params;
    StartupOptions expected;
  };
  auto opts = [](auto fill) { StartupOptions o; fill(o); return o; };
  const Case cases[] = {
      {"launcher line, values joined",
       {"-mOrient1.xml", "-e/opt/zul/", "-sschedulingId", "-uhttp://localhost:10000", "-ORIENTATION",
        "-NOTIMERS", "-ALLOWANS", "-i9921"},
       opts([](StartupOptions& o) {
         o.mapName = "Orient1.xml"; o.poolDir = "/opt/zul/"; o.scheduling = "schedulingId";
         o.callbackUrl = "http://localhost:10000"; o.runMode = RunMode::Orientation;
         o.noTimers = true; o.allowAnswers = true; o.portOffset = "9921";
       })},
      {"launcher line, values apart",
       {"-m", "Orient 1.xml", "-e", "/opt/zul/", "-s", "schedulingId", "-u", "http://localhost:10000",
        "-ORIENTATION", "-i9921"},
       opts([](StartupOptions& o) {
         o.mapName = "Orient 1.xml"; o.poolDir = "/opt/zul/"; o.scheduling = "schedulingId";
         o.callbackUrl = "http://localhost:10000"; o.runMode = RunMode::Orientation; o.portOffset = "9921";
       })},
      {"every valued switch",
       {"-mM", "-eE", "-lL/x.log", "-uU", "-pP.q", "-d2", "-sS", "-i5000", "-nCaption", "-cC", "-rR.log"},
       opts([](StartupOptions& o) {
         o.mapName = "M"; o.poolDir = "E"; o.logPath = "L/x.log"; o.callbackUrl = "U"; o.poolFile = "P.q";
         o.dayText = "2"; o.scheduling = "S"; o.portOffset = "5000"; o.caption = "Caption"; o.contentDir = "C";
         o.replayLog = "R.log";
       })},
      {"paths holding -d and -i set nothing",
       {"-m", "map-d1.xml", "-e/srv/exam-data/-i7/"},
       opts([](StartupOptions& o) { o.mapName = "map-d1.xml"; o.poolDir = "/srv/exam-data/-i7/"; })},
      {"a value is not read again as a switch",
       {"-m", "-NODWL", "-e", "-d3"},
       opts([](StartupOptions& o) { o.mapName = "-NODWL"; o.poolDir = "-d3"; })},
      {"-p last gives an empty pool file", {"-mM", "-eE", "-p"},
       opts([](StartupOptions& o) { o.mapName = "M"; o.poolDir = "E"; o.poolFile = ""; })},
      {"a later parameter overrides", {"-d1", "-d", "2", "-PLAYBACK", "-QCMODE"},
       opts([](StartupOptions& o) { o.dayText = "2"; o.runMode = RunMode::QualityControl; })},
      {"flags are case-sensitive and count at the start", {"-enc", "x-ENC", "-ENCODED", "-NODWL", "-YODEBUG", "-UNTILVIEW"},
       opts([](StartupOptions& o) {
         o.poolDir = "nc"; o.encodeLog = true; o.desktopLock = false; o.debug = true; o.untilView = true;
       })},
      {"no parameters", {}, StartupOptions{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const StartupOptions got = ParseCommandLine(c.params), &want = c.expected;
    EXPECT_EQ(got.mapName, want.mapName);
    EXPECT_EQ(got.poolDir, want.poolDir);
    EXPECT_EQ(got.logPath, want.logPath);
    EXPECT_EQ(got.callbackUrl, want.callbackUrl);
    EXPECT_EQ(got.poolFile, want.poolFile);
    EXPECT_EQ(got.dayText, want.dayText);
    EXPECT_EQ(got.scheduling, want.scheduling);
    EXPECT_EQ(got.portOffset, want.portOffset);
    EXPECT_EQ(got.caption, want.caption);
    EXPECT_EQ(got.contentDir, want.contentDir);
    EXPECT_EQ(got.replayLog, want.replayLog);
    EXPECT_EQ(got.runMode, want.runMode);
    EXPECT_EQ(got.desktopLock, want.desktopLock);
    EXPECT_EQ(got.debug, want.debug);
    EXPECT_EQ(got.untilView, want.untilView);
    EXPECT_EQ(got.encodeLog, want.encodeLog);
    EXPECT_EQ(got.noTimers, want.noTimers);
    EXPECT_EQ(got.allowAnswers, want.allowAnswers);
  }
}

TEST(ParamCheck, PoolFileAndLogDirectory) {
  struct Split { const char* text; const char* name; const char* ext; };
  for (const auto& c : {Split{"pool.res", "pool", "res"}, Split{"a.b.c", "a", "b.c"}, Split{"pool", "pool", ""},
                        Split{"", "", ""}}) {
    std::string name, ext;
    SplitPoolFile(c.text, name, ext);
    EXPECT_EQ(name, c.name);
    EXPECT_EQ(ext, c.ext);
  }
  struct Dir { const char* path; const char* dir; };
  for (const auto& c : {Dir{"c:\\logs\\run\\out.log", "c:\\logs\\run"}, Dir{"/var/log/zul/out.log", "/var/log/zul"},
                        Dir{"out.log", "."}, Dir{"/out.log", "/"}, Dir{"", ""}, Dir{"a\\b/c.log", "a"}})
    EXPECT_EQ(LogDirectory(c.path), c.dir) << c.path;
}

TEST(ParamCheck, WholeNumbersFromOutside) {
  struct Case {
    const char* text;
    std::optional<int64_t> value;
  };
  const Case cases[] = {
      {"0", 0},
      {"-0", 0},
      {"+7", 7},
      {"2147483647", INT32_MAX},
      {"-2147483648", INT32_MIN},
      {"000000000000000000000042", 42},
      {"2147483648", std::nullopt},
      {"-2147483649", std::nullopt},
      {"9223372036854775807", std::nullopt},
      {"-9223372036854775808", std::nullopt},
      {"99999999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"-", std::nullopt},
      {"+", std::nullopt},
      {"+-1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1x", std::nullopt},
      {"0x10", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseWholeNumber(c.text), c.value) << c.text;
  EXPECT_EQ(ParseWholeNumber("-9223372036854775808", INT64_MIN, INT64_MAX), INT64_MIN);
  EXPECT_EQ(ParseWholeNumber("9223372036854775807", INT64_MIN, INT64_MAX), INT64_MAX);
  EXPECT_EQ(ParseWholeNumber("9223372036854775808", INT64_MIN, INT64_MAX), std::nullopt);
  EXPECT_EQ(ParseWholeNumber("5", 1, 4), std::nullopt);

  EXPECT_EQ(IntegerField("-2147483647", INT32_MIN + 1), -2147483647);
  try {
    IntegerField("-2147483648", INT32_MIN + 1);
    ADD_FAILURE() << "no exception";
  } catch (const ExamError& e) {
    EXPECT_STREQ(e.what(), "'-2147483648' is not a valid integer value");
  }
}

TEST(ParamCheck, IntegerValues) {
  EXPECT_EQ(ParseIntegerValue("5000", "-i"), 5000);
  EXPECT_EQ(ParseIntegerValue("-3", "-d"), -3);
  EXPECT_EQ(ParseIntegerValue("+7", "-d"), 7);
  for (const char* bad : {"", "abc", "1x", " 5", "-", "99999999999", "2147483648"})
    EXPECT_THROW(ParseIntegerValue(bad, "-d"), std::runtime_error) << bad;
  try {
    ParseIntegerValue("two", "the day (-d)");
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "'two' is not a valid integer value for the day (-d)");
  }
}

}  // namespace
}  // namespace zul
