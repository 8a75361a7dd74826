// The sample settings and pool that the build writes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "ContentPool.h"
#include "Settings.h"
#include "TestSupport.h"
#include "swm.h"

namespace {

namespace fs = std::filesystem;

std::string BuildDir() { return std::getenv("ZUL_BUILD_DIR"); }
std::string SourceDir() { return std::getenv("ZUL_SOURCE_DIR"); }

TEST(SampleContent, SettingsFileIsPrivateAndHoldsKeyAndCodeHash) {
  std::string path = BuildDir() + "/content/zul.conf";
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::string error;
  auto s = zul::Settings::LoadFile(path, &error);
  ASSERT_TRUE(s) << error;
  EXPECT_EQ(s->PoolAccessKey().size(), 45u);
  EXPECT_EQ(s->ProctorCodeHash().rfind("pbkdf2-sha256$", 0), 0u);
  EXPECT_FALSE(zul::VerifyProctorCode("", s->ProctorCodeHash()));
  // The sample proctor code that the README gives ("... code, which is `<code>`").
  std::ifstream readme(SourceDir() + "/README.md");
  const std::string text((std::istreambuf_iterator<char>(readme)), std::istreambuf_iterator<char>());
  const std::string lead = "code, which is `";
  const size_t at = text.find(lead);
  ASSERT_NE(at, std::string::npos) << "the README names no sample proctor code";
  const size_t from = at + lead.size();
  const std::string code = text.substr(from, text.find('`', from) - from);
  EXPECT_TRUE(zul::VerifyProctorCode(code, s->ProctorCodeHash())) << code;
}

TEST(SampleContent, EveryFileBelowPoolIsAnItemWithTheSameBytes) {
  std::string error;
  auto s = zul::Settings::LoadFile(BuildDir() + "/content/zul.conf", &error);
  ASSERT_TRUE(s) << error;
  auto pool = zul::PoolReader::Open(BuildDir() + "/content/pool.res", s->PoolAccessKey(), &error);
  ASSERT_TRUE(pool) << error;
  EXPECT_TRUE(pool->Keyed());
  fs::path root = SourceDir() + "/content/pool";
  size_t files = 0;
  std::vector<uint8_t> bytes;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    ++files;
    std::string name = e.path().lexically_relative(root).generic_string();
    ASSERT_EQ(pool->Read(name, &bytes, &error), zul::PoolReader::Status::kOk) << name << ": " << error;
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), zul::test::ReadFile(e.path())) << name;
  }
  EXPECT_EQ(pool->List(&error).size(), files);
}

TEST(SampleContent, ItemsTheProgramsNeedAreThere) {
  std::string error;
  auto s = zul::Settings::LoadFile(BuildDir() + "/content/zul.conf", &error);
  ASSERT_TRUE(s) << error;
  init3(s->PoolAccessKey().c_str());
  init2((BuildDir() + "/content/").c_str());
  init1("pool", "res");
  struct Case {
    const char* name;
    const char* holds;
  };
  const Case cases[] = {
      {".\\html\\ErrorPage.html", "$ERROR$"},
      {"html/LabValues.html", "Sodium"},
      {"LabValues.html", "Potassium"},
      {".\\images\\SampleImage.gif", "GIF89a"},
      {"DCVERSION", "."},
      {"MIVERSION", "."},
      {"LOCALEFILE", ""},
  };
  for (const auto& c : cases) {
    const uint8_t* buf = nullptr;
    int32_t n = SWMProc(c.name, 1, &buf);
    EXPECT_GT(n, 0) << c.name << ": " << SWMLastError();
    std::string text(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
    EXPECT_NE(text.find(c.holds), std::string::npos) << c.name;
  }
}

}  // namespace
