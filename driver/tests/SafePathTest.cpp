/*
 * Checks the path guards used when files are read by name. They normalise a relative name, resolve
 * it below a root, keep a registered file unreadable by any name, and read only world-readable,
 * non-hidden files below a root. Each file-system test builds a fresh tree under /tmp with mkdtemp
 * and removes it at the end.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "SafePath.h"

namespace zul {
namespace {

namespace fs = std::filesystem;

TEST(SafePath, NormalisesOrRefuses) {
  struct Case { std::string name; std::optional<std::string> normal; };
  // Backslashes become slashes, and '.' parts and doubled separators vanish, while dots inside a
  // name are kept. A part of two or more dots alone, an absolute name with either slash, or an
  // embedded NUL makes the whole name refused (nullopt). The empty name normalises to itself.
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
  // A directory counts as Missing, not Ok. Leaving the root, by '..' or by a symbolic link that
  // points outside, is Refused.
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
  // ReadWholeFile gives no value for a file that does not exist.
  EXPECT_FALSE(ReadWholeFile((top / "none").string()));
  fs::remove_all(top);
}


// A file kept back (the settings file, the outcome log) is read by no name: neither a hard link
// nor a symbolic link below another root reaches it; the file beside it is read.
TEST(SafePath, TheKeptBackFileIsReadByNoName) {
  char tmpl[] = "/tmp/zul-safepath-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const fs::path top = tmpl, root = top / "root";
  fs::create_directories(root);
  std::ofstream(top / "zul.conf") << "PoolAccessKey=secret";
  // World-readable modes here and below, so only the kept-back registration can account for a
  // refusal.
  fs::permissions(top / "zul.conf", fs::perms(0644));
  std::ofstream(root / "sibling.txt") << "sibling";
  fs::permissions(root / "sibling.txt", fs::perms(0644));
  fs::create_hard_link(top / "zul.conf", root / "hard.txt");
  fs::create_symlink(top / "zul.conf", root / "soft.txt");
  struct stat st {};
  ASSERT_EQ(::stat((top / "zul.conf").c_str(), &st), 0);
  {
    // Registered by device and inode, so a hard link (same inode) and a symbolic link (which
    // resolves to it) are both caught. The registration lasts only for this block's scope.
    KeptBackFile kept(st.st_dev, st.st_ino);
    for (const char* name : {"hard.txt", "soft.txt"}) {
      EXPECT_FALSE(ReadWholeFile((root / name).string())) << name;
      EXPECT_FALSE(ReadPublicFileBelow(top.string(), std::string("root/") + name)) << name;
    }
    EXPECT_FALSE(ReadWholeFile((top / "zul.conf").string()));
    EXPECT_EQ(ReadWholeFile((root / "sibling.txt").string()), "sibling");
    EXPECT_EQ(ReadPublicFileBelow(root.string(), "sibling.txt"), "sibling");
  }
  // Once kept is destroyed, the hard link reads the contents again.
  EXPECT_EQ(ReadWholeFile((root / "hard.txt").string()), "PoolAccessKey=secret") << "kept back no longer";
  fs::remove_all(top);
}

// What the file routes read: files every user may read, below the root, with no hidden part.
TEST(SafePath, PublicFilesBelowTheRootAreReadAndNothingElse) {
  char tmpl[] = "/tmp/zul-safepath-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const fs::path root = tmpl;
  auto write = [&](const std::string& name, int mode) {
    fs::create_directories((root / name).parent_path());
    std::ofstream(root / name) << name;
    fs::permissions(root / name, fs::perms(mode));
  };
  write("page.html", 0644);
  write("sub/page.html", 0644);
  write("private.html", 0640);
  write(".hidden.html", 0644);
  write(".dir/page.html", 0644);
  fs::create_symlink(".hidden.html", root / "to-hidden.html");
  fs::create_symlink("page.html", root / "to-page.html");
  struct Case { const char* name; bool read; };
  // Mode 0640 is not readable by others and is refused. A name or folder starting with a dot is
  // refused, including when it is reached through '..' or a symbolic link, while a link to a
  // public page is read. A directory is not read.
  const Case cases[] = {
      {"page.html", true},         {"./sub/page.html", true},     {"sub\\page.html", true},
      {"to-page.html", true},      {"private.html", false},       {".hidden.html", false},
      {".dir/page.html", false},   {"sub/../.hidden.html", false}, {"to-hidden.html", false},
      {"none.html", false},        {"sub", false},
  };
  for (const Case& c : cases) {
    std::optional<std::string> got = ReadPublicFileBelow(root.string(), c.name);
    EXPECT_EQ(got.has_value(), c.read) << c.name;
  }
  fs::remove_all(root);
}

}  // namespace
}  // namespace zul
