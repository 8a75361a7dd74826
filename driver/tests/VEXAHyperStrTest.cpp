#include <gtest/gtest.h>

#include <random>

#include "Settings.h"
#include "TestSupport.h"
#include "VEXAHyperStr.h"
#include "SystemQueries.h"

namespace {

using namespace zul;

TEST(StringRoutines, ScanForwardAndBackward) {
  struct Case {
    bool forward;
    const char* text;
    const char* pattern;
    int start;
    int want;
  };
  const Case cases[] = {
      {true, "abcb", "b", 3, 4},    {true, "abcb", "b", 5, 0},     {true, "abcb", "b", 0, 0},
      {true, "abcb", "b", 1, 2},    {true, "abcb", "cb", 4, 0},    {true, "", "b", 1, 0},
      {true, "abcb", "", 1, 0},     {true, "abcb", "abcbx", 1, 0}, {true, "aaaa", "aa", 2, 2},
      {false, "abcb", "b", 3, 2},   {false, "abcb", "b", 0, 4},    {false, "abcb", "b", 9, 4},
      {false, "abcb", "b", 1, 0},   {false, "abcb", "cb", 4, 3},   {false, "abcb", "cb", 3, 0},
      {false, "abcb", "abcb", 3, 0}, {false, "", "b", 0, 0},       {false, "abcb", "", 0, 0},
      {false, "abcb", "b", -1, 0},  {false, "aaaa", "aa", 0, 3},
  };
  for (const auto& c : cases) {
    int got = c.forward ? ScanForward(c.text, c.pattern, c.start) : ScanBackward(c.text, c.pattern, c.start);
    EXPECT_EQ(got, c.want) << (c.forward ? "ScanForward(" : "ScanBackward(") << c.text << ", " << c.pattern << ", "
                           << c.start << ")";
  }
}

TEST(StringRoutines, ReplaceAll) {
  struct Case {
    const char* text;
    const char* find;
    const char* replacement;
    bool ignoreCase;
    const char* want;
    int count;
  };
  const Case cases[] = {
      {"aaa", "aa", "b", false, "ba", 1},
      {"a.b.c.", ".", "", false, "abc", 3},
      {"Utf-16 and UTF-16", "utf-16", "UTF-8", true, "UTF-8 and UTF-8", 2},
      {"Utf-16 and UTF-16", "utf-16", "UTF-8", false, "Utf-16 and UTF-16", 0},
      {"abc", "", "x", false, "abc", 0},
      {"<p>$ERROR$</p>", "$ERROR$", "$ERROR$ again", false, "<p>$ERROR$ again</p>", 1},
      {"xx", "x", "yyy", false, "yyyyyy", 2},
      {"", "a", "b", false, "", 0},
  };
  for (const auto& c : cases) {
    std::string text = c.text;
    EXPECT_EQ(ReplaceAll(text, c.find, c.replacement, c.ignoreCase), c.count) << c.text << " / " << c.find;
    EXPECT_EQ(text, c.want) << c.text << " / " << c.find;
  }
}

// The ASCII forms leave every byte beyond ASCII alone; the locale forms follow the C library's
// locale, which in a test is "C". Trim's one-argument form cuts control characters too.
TEST(StringRoutines, CaseAndTrim) {
  EXPECT_EQ(UpperAscii("abz AZ-\xe4\xff"), "ABZ AZ-\xe4\xff");
  EXPECT_EQ(LowerAscii("ABZ az-\xc4\xff"), "abz az-\xc4\xff");
  EXPECT_EQ(UpperInLocale("localhost:80"), "LOCALHOST:80");
  EXPECT_EQ(LowerInLocale("LockDLL.SO"), "lockdll.so");

  struct Case {
    std::string_view text;
    const char* leading;  // null: the one-argument form
    const char* trailing;
    const char* want;
  };
  const Case cases[] = {
      {"\t Intel(R) \x01\r\n", nullptr, nullptr, "Intel(R)"},
      {std::string_view("\0 x \0", 5), nullptr, nullptr, "x"},
      {" \t ", nullptr, nullptr, ""},
      {"", nullptr, nullptr, ""},
      {"\t model name \t\r\n", " \t", " \t\r\n", "model name"},
      {"\r x", " \t", " \t\r\n", "\r x"},
      {" parse error \r\n", "", "\n\r ", " parse error"},
      {"abc", "abc", "", ""},
  };
  for (const auto& c : cases) {
    std::string got = c.leading ? Trim(c.text, c.leading, c.trailing) : Trim(c.text);
    EXPECT_EQ(got, c.want) << "[" << c.text << "]";
  }
}

TEST(StringRoutines, KeepDigitsCopyLeftDaysToMinutes) {
  struct DigitsCase {
    const char* text;
    const char* want;
    int count;
  };
  const DigitsCase digits[] = {{"a1b2", "12  ", 2}, {"A12-345X", "12345   ", 5}, {"none", "    ", 0}, {"", "", 0}};
  for (const auto& c : digits) {
    std::string text = c.text;
    EXPECT_EQ(KeepDigits(text), c.count) << c.text;
    EXPECT_EQ(text, c.want) << c.text;
  }
  EXPECT_EQ(CopyLeft("abcdef", 3), "abc");
  EXPECT_EQ(CopyLeft("abc", 10), "abc");
  EXPECT_EQ(CopyLeft("abc", 0), "");
  EXPECT_EQ(CopyLeft("abc", -2), "");

  struct MinutesCase {
    double dateTime;
    int64_t want;
  };
  const MinutesCase minutes[] = {
      {1.0 + 59.9 / 86400.0, 1440},                                    // not rounded up
      {36892.0 + (9 * 3600 + 5 * 60 + 3.007) / 86400.0, 53125025},     // 2001-01-01 09:05:03.007
      {-1.5, -2160},                                                   // toward zero
      {0.0, 0},
      {80000.25, 115200360},                                           // beyond 32 bits of minutes
  };
  for (const auto& c : minutes) EXPECT_EQ(DaysToMinutes(c.dateTime), c.want) << c.dateTime;
}

TEST(StringRoutines, Base64StandardVectorsAndRoundTrip) {
  struct Case {
    const char* bytes;
    const char* text;
  };
  const Case cases[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},          {"foo", "Zm9v"},
                        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xfb\xff", "+/8="}};
  for (const auto& c : cases) {
    EXPECT_EQ(Base64Encode(c.bytes), c.text);
    EXPECT_EQ(Base64Decode(c.text), c.bytes);
  }
  std::mt19937 gen(1);
  for (size_t n = 0; n < 300; ++n) {
    std::string bytes(n, '\0');
    for (char& b : bytes) b = static_cast<char>(gen());
    std::string text = Base64Encode(bytes);
    EXPECT_EQ(text.size(), 4 * ((n + 2) / 3));
    EXPECT_EQ(Base64Decode(text), bytes) << n;
  }
  EXPECT_EQ(Base64Decode("Zm9"), "") << "an incomplete group is ignored";
  EXPECT_EQ(Base64Decode("Zm9vYmF"), "foo");
  EXPECT_EQ(Base64Decode("Zm 9"), "\x66\x60") << "a blank holds its place and counts nothing";
}

TEST(SystemQueries, MemoryArithmeticIs64BitAndSafeWithoutPageFile) {
  const uint64_t GiB = uint64_t{1} << 30;
  struct Case {
    uint64_t total, avail, pageTotal, pageAvail;
    MemoryStatus want;
  };
  const Case cases[] = {
      {16 * GiB, 4 * GiB, 0, 0, {16 * 1024 * 1024, 4 * 1024 * 1024, 75, 0, 0}},          // no swap
      {64 * GiB, 32 * GiB, 8 * GiB, 6 * GiB, {64 * 1024 * 1024, 32 * 1024 * 1024, 50, 8 * 1024 * 1024, 25}},
      {1024 * 1024, 0, 1024 * 1024, 0, {1024, 0, 100, 1024, 100}},
      {0, 0, 1000, 0, {0, 0, 0, 0, 0}},                                                  // page total under 1 KB
  };
  for (const auto& c : cases) {
    MemoryStatus m = MakeMemoryStatus(c.total, c.avail, c.pageTotal, c.pageAvail);
    EXPECT_EQ(m.totalPhysKb, c.want.totalPhysKb);
    EXPECT_EQ(m.availPhysKb, c.want.availPhysKb);
    EXPECT_EQ(m.memoryLoad, c.want.memoryLoad);
    EXPECT_EQ(m.pageFileTotalKb, c.want.pageFileTotalKb);
    EXPECT_EQ(m.pageFileUse, c.want.pageFileUse);
  }
  // The +512 rounds the used bytes to the nearest KB before the percentage.
  EXPECT_EQ(MakeMemoryStatus(0, 0, 200 * 1024, 100 * 1024 + 600).pageFileUse, 49u);
  EXPECT_EQ(MakeMemoryStatus(0, 0, 200 * 1024, 100 * 1024 + 400).pageFileUse, 50u);
}

TEST(SystemQueries, CpuTypeText) {
  EXPECT_EQ(CpuTypeText(586, 0, 0), "80586");
  EXPECT_EQ(CpuTypeText(586, 0, 1), "586");
  EXPECT_EQ(CpuTypeText(8664, 9, 0), "8664");
}

class LinuxQueriesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.Write("proc/meminfo",
               "MemTotal:       16384000 kB\nMemFree:         1000000 kB\nMemAvailable:    4096000 kB\n"
               "SwapTotal:             0 kB\nSwapFree:              0 kB\n");
    dir_.Write("proc/cpuinfo",
               "processor\t: 0\nvendor_id\t: GenuineIntel\ncpu family\t: 6\nmodel\t\t: 85\n"
               "model name\t: Intel(R) Xeon(R) Sample CPU @ 2.10GHz  \nstepping\t: 7\ncpu MHz\t\t: 2100.005\n\n"
               "processor\t: 1\nvendor_id\t: Other\n");
    std::string error;
    settings_ = *Settings::Parse("DesktopLockFolder=/opt/lock/\n", &error);
    q_ = MakeLinuxSystemQueries(settings_, "6.2.1", dir_.Path() + "proc");
  }
  test::TempDir dir_;
  Settings settings_;
  std::unique_ptr<SystemQueries> q_;
};

TEST_F(LinuxQueriesTest, MemoryFromMeminfoWithoutSwap) {
  MemoryStatus m = q_->GetMemoryStatus();
  EXPECT_EQ(m.totalPhysKb, 16384000u);
  EXPECT_EQ(m.availPhysKb, 4096000u);
  EXPECT_EQ(m.memoryLoad, 75u);
  EXPECT_EQ(m.pageFileTotalKb, 0u);
  EXPECT_EQ(m.pageFileUse, 0u);
}

TEST_F(LinuxQueriesTest, RegistryValuesFromCpuinfoAndSettings) {
  const auto LM = RegistryRoot::kLocalMachine;
  const char* cpu = "Hardware\\Description\\System\\CentralProcessor\\0";
  struct Case {
    RegistryRoot root;
    const char* key;
    const char* value;
    std::string want;
  };
  const Case cases[] = {
      {LM, cpu, "~MHz", "2100"},
      {LM, cpu, "VendorIdentifier", "GenuineIntel"},
      {LM, cpu, "ProcessorNameString", "Intel(R) Xeon(R) Sample CPU @ 2.10GHz"},
      {LM, cpu, "NoSuchValue", "?"},
      {LM, "\\Software\\Kassl\\dWinlock\\Gina", "Path", "/opt/lock/"},
      {LM, "Software\\Kassl\\dWinlock\\Gina", "Other", "?"},
      {LM, "Software\\Nobody", "Path", "!ERROR"},
      {RegistryRoot::kCurrentUser, cpu, "~MHz", "!ERROR"},
  };
  for (const auto& c : cases) EXPECT_EQ(q_->ReadRegistryValue(c.root, c.key, c.value), c.want) << c.key << " " << c.value;
  std::string id = q_->ReadRegistryValue(LM, cpu, "Identifier");
  EXPECT_NE(id.find(" Family 6 Model 85 Stepping 7"), std::string::npos) << id;
  EXPECT_EQ(q_->ReadRegistryValue(LM, "Software\\Microsoft\\Internet Explorer", "Version"), "6.2.1");

  auto noProc = MakeLinuxSystemQueries(settings_, "", dir_.Path() + "missing");
  EXPECT_EQ(noProc->ReadRegistryValue(LM, cpu, "~MHz"), "!ERROR");
  EXPECT_EQ(noProc->ReadRegistryValue(LM, "Software\\Microsoft\\Internet Explorer", "Version"), "?") << "no version given";
  EXPECT_EQ(noProc->GetMemoryStatus().pageFileUse, 0u);
}

TEST_F(LinuxQueriesTest, DiskUserCpuAndName) {
  DiskSpace d;
  ASSERT_TRUE(q_->GetDiskSpace('C', &d));
  EXPECT_GT(d.bytesPerCluster, 0u);
  EXPECT_GT(d.totalClusters, 0u);
  EXPECT_LE(d.freeClusters, d.totalClusters);
  DiskSpace untouched{1, 2, 3};
  EXPECT_FALSE(q_->GetDiskSpace('D', &untouched));
  EXPECT_EQ(untouched.bytesPerCluster, 1u);
  EXPECT_EQ(untouched.totalClusters, 3u);
  EXPECT_FALSE(q_->GetNetUser().empty());
  EXPECT_FALSE(q_->GetComputerNameText().empty());
  std::string type = q_->GetCpuType();
  EXPECT_TRUE(type == "80586" || type == "0") << type;
}

TEST(SystemQueries, ATestCanInstallItsOwn) {
  struct Fixed : SystemQueries {
    MemoryStatus GetMemoryStatus() override { return MakeMemoryStatus(2048, 1024, 0, 0); }
    bool GetDiskSpace(char, DiskSpace*) override { return false; }
    std::string GetNetUser() override { return "candidate"; }
    std::string GetCpuType() override { return "80586"; }
    std::string ReadRegistryValue(RegistryRoot, std::string_view, std::string_view) override { return "?"; }
    std::string GetComputerNameText() override { return "WS01"; }
  };
  SetSystemQueries(std::make_unique<Fixed>());
  EXPECT_EQ(GetSystemQueries().GetComputerNameText(), "WS01");
  EXPECT_EQ(GetSystemQueries().GetMemoryStatus().memoryLoad, 50u);
  SetSystemQueries(nullptr);
  EXPECT_FALSE(GetSystemQueries().GetComputerNameText().empty()) << "the real queries come back";
}

}  // namespace
