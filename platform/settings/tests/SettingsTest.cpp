/*
 * Unit tests for the settings file and the proctor code hash: parsing lines, refusing bad lines
 * and readable secret files, finding the file through $ZUL_SETTINGS, typed defaults, rewriting one
 * setting in place, and hashing and checking the code. Several tests write temporary files with
 * chosen permission bits and then load them back to see what the loader accepts. Two tests change
 * the process environment or the current folder, which every test in the process shares, and set
 * them back as their last steps.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Settings.h"
#include "TestSupport.h"

namespace {

using zul::Settings;
using zul::test::TempDir;

// Each case is parsed on its own. A null value means the name must be absent, so both Has and Get
// are checked. The cases cover trimming spaces and a trailing CR, comment lines, the first '=' as
// the only split, and an empty value.
TEST(Settings, ParsesNameValueLines) {
  struct Case {
    const char* text;
    const char* name;
    const char* value;  // nullptr: not set
  };
  const Case cases[] = {
      {"A=1\n", "A", "1"},
      {"  A  =  spaced value  \r\n", "A", "spaced value"},
      {"# A=commented\nB=2", "A", nullptr},
      {"   # indented comment\n\nA=x", "A", "x"},
      {"a=lower", "A", "lower"},               // names ignore case
      {"A=x=y#z", "A", "x=y#z"},               // the first "=" splits; "#" inside a value stays
      {"A=", "A", ""},
      {"Key=~%%Q~", "key", "~%%Q~"},
  };
  for (const auto& c : cases) {
    std::string error;
    auto s = Settings::Parse(c.text, &error);
    ASSERT_TRUE(s) << c.text << ": " << error;
    EXPECT_EQ(s->Has(c.name), c.value != nullptr) << c.text;
    if (c.value) {
      EXPECT_EQ(s->Get(c.name), c.value) << c.text;
    }
  }
}

TEST(Settings, RefusesMalformedLinesNamingTheLine) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"A=1\njust words\n", "line 2: expected Name=value"},
      {"=value", "line 1: expected Name=value"},
      {"A=1\n#\na=2", "line 3: a is given twice"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(Settings::Parse(c.text, &error)) << c.text;
    EXPECT_EQ(error, c.error);
  }
}

// Group and other read bits matter only when the text holds PoolAccessKey or ProctorCodeHash. At
// 0640 or 0604 the key is refused, at 0644 the hash is refused, and a file with neither still
// loads at 0644. Every case rewrites the same zul.conf.
TEST(Settings, RefusesAReadableFileThatHoldsASecret) {
  TempDir dir;
  struct Case {
    const char* text;
    int mode;
    bool loads;
  };
  const Case cases[] = {
      {"PoolAccessKey=k\n", 0600, true},
      {"PoolAccessKey=k\n", 0640, false},
      {"PoolAccessKey=k\n", 0604, false},
      {"ProctorCodeHash=h\n", 0644, false},
      {"DesktopLockFolder=/usr/lib/zul\n", 0644, true},
  };
  for (const auto& c : cases) {
    std::string path = dir.Write("zul.conf", c.text, c.mode);
    std::string error;
    auto s = Settings::LoadFile(path, &error);
    EXPECT_EQ(bool(s), c.loads) << c.text << " mode " << std::oct << c.mode;
    if (!c.loads) {
      EXPECT_NE(error.find("group or others may read it"), std::string::npos) << error;
    } else if (s) {
      EXPECT_EQ(s->Path(), path);
    }
  }
  std::string error;
  // For LoadFile a missing file is an error, and the message carries the path so the caller can
  // see which file was meant.
  EXPECT_FALSE(Settings::LoadFile(dir.Path() + "missing.conf", &error));
  EXPECT_NE(error.find("missing.conf"), std::string::npos);
}

TEST(Settings, FoundThroughTheEnvironmentFirst) {
  TempDir dir;
  std::string path = dir.Write("own.conf", "PoolAccessKey=abc\n", 0600);
  ::setenv("ZUL_SETTINGS", path.c_str(), 1);
  // A $ZUL_SETTINGS that is already a full path comes back from Locate unchanged.
  EXPECT_EQ(Settings::Locate(), path);
  std::string error;
  auto s = Settings::Load(&error);
  ASSERT_TRUE(s) << error;
  EXPECT_EQ(s->PoolAccessKey(), "abc");

  ::setenv("ZUL_SETTINGS", (dir.Path() + "none.conf").c_str(), 1);
  // A file named by the variable that does not exist makes Load fail instead of giving empty
  // settings.
  EXPECT_FALSE(Settings::Load(&error)) << "a named file that is missing is an error";
  ::unsetenv("ZUL_SETTINGS");
  // With the variable unset and no zul.conf beside the test binary, Locate falls through to the
  // system path.
  EXPECT_EQ(Settings::Locate(), "/etc/zul/zul.conf") << "no zul.conf beside the test program";
}

// A relative $ZUL_SETTINGS names the file in the folder it was given in, also once the program
// has changed its folder; the file read is known by device and inode.
TEST(Settings, ARelativeNameIsTakenFromTheFolderItWasGivenIn) {
  // Each folder holds a rel.conf with a different key, so reading the wrong file shows up as
  // 'other' instead of 'rel'.
  TempDir dir, elsewhere;
  const std::string path = dir.Write("rel.conf", "PoolAccessKey=rel\n", 0600);
  elsewhere.Write("rel.conf", "PoolAccessKey=other\n", 0600);
  // getcwd with a null buffer allocates the name. It is freed at the end, after the folder is
  // restored.
  char* was = ::getcwd(nullptr, 0);
  ASSERT_EQ(::chdir(dir.Path().c_str()), 0);
  ::setenv("ZUL_SETTINGS", "rel.conf", 1);
  std::string error;
  auto s = Settings::Load(&error);
  // The test moves to the other folder before looking at the result. This shows Path was fixed as
  // a full path at load time: a bare 'rel.conf' would now find the other file.
  ASSERT_EQ(::chdir(elsewhere.Path().c_str()), 0);
  ::unsetenv("ZUL_SETTINGS");
  ASSERT_TRUE(s) << error;
  EXPECT_EQ(s->PoolAccessKey(), "rel");
  // Device and inode must be those of the file that was read, compared with a fresh stat of its
  // full path.
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(s->FileDevice(), st.st_dev);
  EXPECT_EQ(s->FileInode(), st.st_ino);
  auto again = Settings::LoadFile(s->Path(), &error);
  ASSERT_TRUE(again) << error;
  EXPECT_EQ(again->PoolAccessKey(), "rel") << s->Path();
  EXPECT_EQ(::chdir(was), 0);
  std::free(was);
}

TEST(Settings, DefaultsAndTypedValues) {
  std::string error;
  auto empty = Settings::Parse("", &error);
  auto w = empty->WebService();
  EXPECT_EQ(w.port, 443);
  EXPECT_EQ(w.action, "/ExamService/ExamService.do");
  EXPECT_EQ(w.agent, "WebPost");
  // Only the last 19 characters, the length of 'VEXAViewerCaptures/', are compared, because the
  // folder before them depends on where the test binary lives.
  EXPECT_EQ(empty->ScreenCaptureFolder().substr(empty->ScreenCaptureFolder().size() - 19), "VEXAViewerCaptures/");

  // Numbers fall back one field at a time: the bad timeout keeps 30000, while the port and modulus
  // beside it still take their values. A folder without a trailing slash gets one added.
  auto s = Settings::Parse(
      "WebServiceHost=127.0.0.1\nWebServicePort=8443\nWebServiceTimeoutMs=abc\nSurveyKeyModulus=97\n"
      "ScreenCaptureFolder=/srv/captures\n",
      &error);
  w = s->WebService();
  EXPECT_EQ(w.host, "127.0.0.1");
  EXPECT_EQ(w.port, 8443);
  EXPECT_EQ(w.timeoutMs, 30000) << "an unreadable number keeps its default";
  EXPECT_EQ(w.keyModulus, 97u);
  EXPECT_EQ(s->ScreenCaptureFolder(), "/srv/captures/");
}

// The lower-case desktoplockfolder line is replaced in place, spelled as StoreSetting was given
// it. A new name is appended at the end, and the comment line survives.
TEST(StoreSetting, ReplacesOrAppendsKeepingTheRestAndTheMode) {
  TempDir dir;
  std::string path = dir.Write("zul.conf", "# keep me\nPoolAccessKey=k\ndesktoplockfolder=/old\n", 0600);
  std::string error;
  ASSERT_TRUE(zul::StoreSetting(path, "DesktopLockFolder", "/new/place/", &error)) << error;
  ASSERT_TRUE(zul::StoreSetting(path, "ScreenCaptureFolder", "/cap", &error)) << error;
  EXPECT_EQ(zul::test::ReadFile(path),
            "# keep me\nPoolAccessKey=k\nDesktopLockFolder=/new/place/\nScreenCaptureFolder=/cap\n");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // Rewriting through a new file must keep the old mode.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A value holding a newline is refused, since it would add a second line to the file.
  EXPECT_FALSE(zul::StoreSetting(path, "A", "two\nlines", &error));

  // A file that does not exist yet is created with mode 0600.
  std::string fresh = dir.Path() + "fresh.conf";
  ASSERT_TRUE(zul::StoreSetting(fresh, "DesktopLockFolder", "/x", &error)) << error;
  ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(StoreSetting, ASecretStoredInAReadableFileMakesItOwnerOnly) {
  // Otherwise the secret lies readable on the disk and the next load refuses the file.
  TempDir dir;
  // The lower-case spelling checks that a secret is recognised whatever the letter case of its
  // name.
  for (const char* name : {"ProctorCodeHash", "poolaccesskey"}) {
    std::string path = dir.Write(std::string(name) + ".conf", "DesktopLockFolder=/x\n", 0644);
    std::string error;
    ASSERT_TRUE(zul::StoreSetting(path, name, "secret", &error)) << error;
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
    // Loading the file back shows that the tightened file passes the readable-secret check.
    auto loaded = Settings::LoadFile(path, &error);
    ASSERT_TRUE(loaded) << error;
    EXPECT_EQ(loaded->Get(name), "secret");
  }
  // Storing a non-secret setting into a 0644 file leaves it at 0644.
  std::string plain = dir.Write("plain.conf", "A=1\n", 0644);
  std::string error;
  ASSERT_TRUE(zul::StoreSetting(plain, "DesktopLockFolder", "/y", &error)) << error;
  struct stat st {};
  ASSERT_EQ(::stat(plain.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u) << "a file without a secret keeps its mode";
}

TEST(ProctorCode, HashVerifiesTheCodeInAnyLetterCaseOnly) {
  std::string hash = zul::MakeProctorCodeHash("ABCDE", 1000);
  // A low iteration count keeps the test fast. The prefix check confirms that the count is written
  // into the hash.
  ASSERT_EQ(hash.rfind("pbkdf2-sha256$1000$", 0), 0u) << hash;
  // The code must not appear in clear text inside the stored string.
  EXPECT_EQ(hash.find("ABCDE"), std::string::npos);
  EXPECT_NE(hash, zul::MakeProctorCodeHash("ABCDE", 1000)) << "each hash has its own salt";
  struct Case {
    const char* typed;
    bool ok;
  };
  // Only letter case is forgiven: a missing or extra character, an empty code or a trailing space
  // all fail.
  const Case cases[] = {{"ABCDE", true}, {"abcde", true}, {"AbCdE", true},
                        {"ABCD", false}, {"ABCDEF", false}, {"", false}, {"ABCDE ", false}};
  for (const auto& c : cases) EXPECT_EQ(zul::VerifyProctorCode(c.typed, hash), c.ok) << c.typed;
}

TEST(ProctorCode, AMalformedHashNeverMatches) {
  std::string good = zul::MakeProctorCodeHash("ABCDE", 1000);
  const std::string bad[] = {
      "",
      "ABCDE",
      "md5$1000$00$00",
      good.substr(0, good.size() - 2),                 // hash cut short
      "pbkdf2-sha256$0$" + good.substr(good.find('$', 15) + 1),  // no iterations
      good + "$extra",
  };
  for (const auto& h : bad) EXPECT_FALSE(zul::VerifyProctorCode("ABCDE", h)) << h;
}

}  // namespace
