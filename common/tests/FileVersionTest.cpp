#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "AppPath.h"
#include "FileVersion.h"

namespace {

TEST(AppPath, EndsWithSeparatorAndHoldsThisProgram) {
  std::string dir = zul::AppPath();
  ASSERT_FALSE(dir.empty());
  EXPECT_EQ(dir.back(), '/');
  std::ifstream self(dir + "common_tests");
  EXPECT_TRUE(self.good());
}

TEST(GetFileVersion, ReadsTheEmbeddedVersion) {
  std::string v = zul::GetFileVersion(zul::AppPath() + "common_tests");
  EXPECT_EQ(v, ZUL_TEST_EXPECTED_VERSION);
}

TEST(GetFileVersion, EmptyWithoutVersion) {
  struct Case { const char* what; std::string content; };
  const Case cases[] = {
      {"text file", "just some text\n"},
      {"empty file", ""},
      {"truncated ELF header", std::string("\x7f" "ELF\x02\x01\x01", 7)},
  };
  for (const auto& c : cases) {
    std::string path = testing::TempDir() + "noversion.bin";
    std::ofstream(path, std::ios::binary) << c.content;
    EXPECT_EQ(zul::GetFileVersion(path), "") << c.what;
    std::remove(path.c_str());
  }
  EXPECT_EQ(zul::GetFileVersion("/bin/sh"), "") << "a program built elsewhere";
  EXPECT_EQ(zul::GetFileVersion("/no/such/file"), "");
}

}  // namespace
