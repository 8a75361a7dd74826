#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "SafePath.h"

namespace zul {
namespace {

namespace fs = std::filesystem;

TEST(SafePath, NormalisesOrRefuses) {
  struct Case { std::string name; std::optional<std::string> normal; };
  const Case cases[] = {
      {"html/ErrorPage.html", "html/ErrorPage.html"},
      {"html\\ErrorPage.html", "html/ErrorPage.html"},
      {".\\html\\x.html", "html/x.html"},
      {"./a//b/./c", "a/b/c"},
      {".hidden/a..b", ".hidden/a..b"},
      {"", ""},
      {"..", std::nullopt},
      {"a/../b", std::nullopt},
      {"..\\..\\etc\\passwd", std::nullopt},
      {"...//etc/passwd", std::nullopt},
      {"a/..../b", std::nullopt},
      {"/etc/passwd", std::nullopt},
      {"\\etc\\passwd", std::nullopt},
      {std::string("a\0b", 3), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(NormaliseRelativeName(c.name), c.normal) << c.name;
}

TEST(SafePath, ResolvesOnlyBelowItsRoot) {
  char tmpl[] = "/tmp/zul-safepath-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const fs::path top = tmpl, root = top / "root";
  fs::create_directories(root / "sub");
  std::ofstream(root / "sub" / "in.txt") << "in";
  std::ofstream(top / "outside.txt") << "out";
  fs::create_symlink(top / "outside.txt", root / "link.txt");

  struct Case { const char* name; ResolvedPath::Status status; };
  const Case cases[] = {
      {"sub/in.txt", ResolvedPath::Ok},         {"sub\\in.txt", ResolvedPath::Ok},
      {"./sub/./in.txt", ResolvedPath::Ok},     {"sub/none.txt", ResolvedPath::Missing},
      {"sub", ResolvedPath::Missing},           {"../outside.txt", ResolvedPath::Refused},
      {"sub/../../outside.txt", ResolvedPath::Refused}, {"link.txt", ResolvedPath::Refused},
  };
  for (const auto& c : cases) {
    ResolvedPath r = ResolveBelow(root.string(), c.name);
    EXPECT_EQ(r.status, c.status) << c.name;
    if (r.status == ResolvedPath::Ok) {
      EXPECT_EQ(ReadWholeFile(r.path), "in");
    }
  }
  EXPECT_FALSE(ReadWholeFile((top / "none").string()));
  fs::remove_all(top);
}

}  // namespace
}  // namespace zul
