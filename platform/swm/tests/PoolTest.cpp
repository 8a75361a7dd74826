#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>

#include "ContentPool.h"
#include "TestSupport.h"
#include "swm.h"

namespace {

using zul::test::TempDir;

const char* kKey = "test access key: not the sample one";

std::string RandomBytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen());
  return s;
}

struct Item {
  std::string name, bytes;
};

std::vector<Item> SampleItems() {
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "<tr><td>Sodium</td><td>136-145 mEq/L</td></tr>\n";
  return {{"DCVERSION", "1.0.0.1"},
          {"empty.txt", ""},
          {"html/LabValues.html", text},                 // compresses
          {"images/noise.bin", RandomBytes(70000, 7)},   // does not
          {"xslt/KelmMedley.xslt", "<xsl:stylesheet/>"}};
}

std::string BuildPool(const TempDir& dir, const std::string& file, const std::string& key,
                      const std::vector<Item>& items = SampleItems()) {
  std::string path = dir.Path() + file, error;
  auto w = zul::PoolWriter::Create(path, key, &error);
  EXPECT_TRUE(w) << error;
  for (const auto& it : items) EXPECT_TRUE(w->Add(it.name, it.bytes, 0, &error)) << error;
  EXPECT_TRUE(w->Finish(&error)) << error;
  return path;
}

void Select(const TempDir& dir, const std::string& key, const char* name = "pool", const char* ext = "res") {
  init3(key.c_str());
  init2(dir.Path().c_str());
  init1(name, ext);
}

std::string ReadItem(const char* name) {
  const uint8_t* buf = nullptr;
  int32_t n = SWMProc(name, 1, &buf);
  EXPECT_NE(buf, nullptr);
  return std::string(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
}

void Sql(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  char* msg = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &msg), SQLITE_OK) << (msg ? msg : "");
  sqlite3_free(msg);
  sqlite3_close(db);
}

TEST(ContentPool, RoundTripPlainAndKeyed) {
  for (std::string key : {"", kKey}) {
    TempDir dir;
    BuildPool(dir, "pool.res", key);
    Select(dir, key);
    for (const auto& it : SampleItems()) {
      EXPECT_EQ(ReadItem(it.name.c_str()), it.bytes) << it.name << " key=" << !key.empty();
      EXPECT_STREQ(SWMLastError(), "");
      EXPECT_EQ(SWMHasItem(it.name.c_str()), 1);
    }
  }
}

TEST(ContentPool, NamesTreatBackslashAndSlashAlikeAndDropALeadingDot) {
  TempDir dir;
  BuildPool(dir, "pool.res", kKey);
  Select(dir, kKey);
  std::string want = SampleItems()[4].bytes;
  for (const char* name : {"xslt/KelmMedley.xslt", "xslt\\KelmMedley.xslt", ".\\xslt\\KelmMedley.xslt",
                           "./xslt/KelmMedley.xslt"})
    EXPECT_EQ(ReadItem(name), want) << name;
}

TEST(ContentPool, MissingAndEmptyItemsAreToldApart) {
  TempDir dir;
  BuildPool(dir, "pool.res", kKey);
  Select(dir, kKey);
  EXPECT_EQ(ReadItem("nothing.html"), "");
  EXPECT_STREQ(SWMLastError(), "") << "a missing item is no failure";
  EXPECT_EQ(SWMHasItem("nothing.html"), 0);
  EXPECT_EQ(SWMHasItem("empty.txt"), 1);
}

TEST(ContentPool, PoolFileIsChosenByDirectoryNameAndExtension) {
  TempDir dir;
  BuildPool(dir, "ZULDC.dll", kKey);
  BuildPool(dir, "plain", "", {{"ONLY", "plain pool"}});
  Select(dir, kKey, "zuldc", "dll");
  EXPECT_EQ(ReadItem("DCVERSION"), "1.0.0.1") << "letter case of the file name is ignored when needed";
  init1("plain", "");
  EXPECT_EQ(ReadItem("ONLY"), "plain pool") << "an empty extension adds no dot; a key does not hurt a plain pool";
  init2((dir.Path() + "elsewhere").c_str());
  EXPECT_EQ(ReadItem("ONLY"), "");
  EXPECT_NE(std::string(SWMLastError()).find("content pool not found"), std::string::npos);
}

// Every way a pool can be wrong: the read returns 0, hands out no bytes and says why.
TEST(ContentPool, EachFailureIsAClearErrorAndServesNothing) {
  struct Case {
    const char* what;
    std::string buildKey;  // key the pool is built with
    std::string readKey;
    std::function<void(const std::string& pool)> damage;
    const char* item;
    const char* error;
  };
  auto flipFileByte = [](const std::string& pool) {
    std::fstream f(pool, std::ios::in | std::ios::out | std::ios::binary);
    f.seekg(0, std::ios::end);
    auto at = f.tellg() / 2;
    f.seekg(at);
    char c = 0;
    f.get(c);
    f.seekp(at);
    f.put(static_cast<char>(c ^ 0x20));
  };
  auto none = [](const std::string&) {};
  const Case cases[] = {
      {"wrong key", kKey, "another key", none, "DCVERSION", "wrong access key"},
      {"no key for a keyed pool", kKey, "", none, "DCVERSION", "needs an access key"},
      {"flipped data byte", kKey, kKey,
       [](const std::string& p) {
         Sql(p, "UPDATE sqlar SET data = substr(data,1,20) || (CASE WHEN substr(data,21,1)=x'00' THEN x'01' "
                "ELSE x'00' END) || substr(data,22) WHERE name='images/noise.bin'");
       },
       "images/noise.bin", "is damaged"},
      {"flipped byte in the file", kKey, kKey, flipFileByte, "images/noise.bin", "is damaged"},
      {"items swapped", kKey, kKey,
       [](const std::string& p) {
         Sql(p, "UPDATE sqlar SET data = (SELECT data FROM sqlar WHERE name='xslt/KelmMedley.xslt'), sz = 17 "
                "WHERE name='DCVERSION'");
       },
       "DCVERSION", "is damaged"},
      {"size changed", kKey, kKey, [](const std::string& p) { Sql(p, "UPDATE sqlar SET sz=6 WHERE name='DCVERSION'"); },
       "DCVERSION", "is damaged"},
      {"flipped byte in a plain pool", "", "",
       [](const std::string& p) {
         Sql(p, "UPDATE sqlar SET data = x'58' || substr(data,2) WHERE name='images/noise.bin'");
       },
       "images/noise.bin", "is damaged"},
      {"truncated file", kKey, kKey,
       [](const std::string& p) {
         std::filesystem::resize_file(p, std::filesystem::file_size(p) - 4096);
       },
       "DCVERSION", "is truncated"},
      {"cut inside a page", kKey, kKey,
       [](const std::string& p) { std::filesystem::resize_file(p, std::filesystem::file_size(p) - 100); },
       "DCVERSION", "is truncated"},
      {"not a pool", kKey, kKey, [](const std::string& p) { std::ofstream(p) << "just text, long enough to be read as a header......................................................."; },
       "DCVERSION", "not a content pool"},
      {"an SQLite file of another kind", kKey, kKey,
       [](const std::string& p) { Sql(p, "DROP TABLE zulpool_meta"); }, "DCVERSION", "not a content pool"},
      {"name climbs out", kKey, kKey, none, "../pool.res", "climbs out"},
      {"name climbs out with backslashes", kKey, kKey, none, "html\\..\\..\\etc\\passwd", "climbs out"},
      {"absolute name", kKey, kKey, none, "/etc/passwd", "absolute"},
      {"empty name", kKey, kKey, none, "", "empty item name"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    std::string pool = BuildPool(dir, "pool.res", c.buildKey);
    c.damage(pool);
    Select(dir, c.readKey);
    const uint8_t* buf = nullptr;
    int32_t n = SWMProc(c.item, 1, &buf);
    EXPECT_EQ(n, 0) << c.what;
    ASSERT_NE(buf, nullptr) << c.what;
    EXPECT_EQ(buf[0], 0) << c.what;
    std::string error = SWMLastError();
    EXPECT_FALSE(error.empty()) << c.what;
    EXPECT_NE(error.find(c.error), std::string::npos) << c.what << ": " << error;
    EXPECT_EQ(SWMHasItem(c.item), -1) << c.what;
  }
}

TEST(ContentPool, WriterRefusesCollisionsAndNamesThatClimbOut) {
  struct Case {
    const char* first;
    const char* second;
    const char* error;
  };
  const Case cases[] = {
      {"html\\a.html", "html/a.html", "two files give the item name \"html/a.html\""},
      {"./x.txt", "x.txt", "two files give the item name \"x.txt\""},
      {"ok.txt", "a/../b.txt", "climbs out"},
      {"ok.txt", "..\\b.txt", "climbs out"},
      {"ok.txt", "a//b", "empty or \".\" part"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    std::string error;
    auto w = zul::PoolWriter::Create(dir.Path() + "pool.res", kKey, &error);
    ASSERT_TRUE(w) << error;
    ASSERT_TRUE(w->Add(c.first, "1", 0, &error)) << error;
    EXPECT_FALSE(w->Add(c.second, "2", 0, &error)) << c.second;
    EXPECT_NE(error.find(c.error), std::string::npos) << c.second << ": " << error;
  }
}

TEST(ContentPool, AnUnfinishedBuildLeavesNoPool) {
  TempDir dir;
  std::string error;
  {
    auto w = zul::PoolWriter::Create(dir.Path() + "pool.res", kKey, &error);
    ASSERT_TRUE(w->Add("a", "1", 0, &error));
  }
  EXPECT_FALSE(std::filesystem::exists(dir.Path() + "pool.res"));
  EXPECT_FALSE(std::filesystem::exists(dir.Path() + "pool.res.building"));
}

TEST(ContentPool, ResetEmptiesTheCallersKeyText) {
  char key[] = "secret text";
  char* text = key;
  init3(text);
  resetSWM(&text);
  EXPECT_STREQ(text, "");
  resetSWM(nullptr);
}

}  // namespace
