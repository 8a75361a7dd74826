// zulpool as a program: every command and its refusals through the real binary.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "Settings.h"
#include "TestSupport.h"

namespace {

using namespace zul::test;
using std::chrono::milliseconds;

std::string Tool() { return std::string(std::getenv("ZUL_BUILD_DIR")) + "/tools/zulpool"; }

// Runs the built tool with a 20 s limit and the given text on stdin. ZUL_SETTINGS is removed from
// the environment, so only --settings chooses the settings file.
RunResult Zulpool(std::vector<std::string> args, std::string_view input = {}) {
  args.insert(args.begin(), Tool());
  Environment env = CurrentEnvironment();
  env.erase("ZUL_SETTINGS");
  return RunProgram(args, env, milliseconds(20000), input);
}

class ZulpoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Mode 0600: a copy of these settings at 0644 is refused as readable by others in the refusals
    // test.
    settings_ = dir_.Write("zul.conf", "# test settings\nPoolAccessKey=tool test key\n", 0600);
    dir_.Write("src/html/ErrorPage.html", "<html><body>$ERROR$</body></html>");
    dir_.Write("src/DCVERSION", "1.0.0.1");
    dir_.Write("src/ScoreRules.xml", "<?xml version=\"1.0\"?><ScoreRules/>");
    // The explicit length 9 keeps the bytes after the embedded NUL; a plain literal would stop at
    // six.
    dir_.Write("src/images/a.gif", std::string("GIF89a\0\1\2", 9));
    dir_.Write("src/empty", "");
  }
  TempDir dir_;
  std::string settings_;
};

TEST_F(ZulpoolTest, BuildListExtractVerify) {
  std::string pool = dir_.Path() + "pool.res";
  auto r = Zulpool({"build", "--settings", settings_, dir_.Path() + "src", pool});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, pool + ": 5 items\n");

  r = Zulpool({"list", "--settings", settings_, pool});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "7\tDCVERSION\n34\tScoreRules.xml\n0\tempty\n33\thtml/ErrorPage.html\n9\timages/a.gif\n");

  struct Case {
    const char* item;
    std::string want;
  };
  // A backslash or a leading "./" in the requested name reaches the same item as the stored name.
  const Case cases[] = {{"html\\ErrorPage.html", "<html><body>$ERROR$</body></html>"},
                        {"./images/a.gif", std::string("GIF89a\0\1\2", 9)},
                        {"empty", ""}};
  for (const auto& c : cases) {
    r = Zulpool({"extract", "--settings", settings_, pool, c.item});
    EXPECT_EQ(r.exitCode, 0) << c.item << ": " << r.err;
    EXPECT_EQ(r.out, c.want) << c.item;
  }
  // With a sixth argument, extract writes to that file instead of stdout.
  r = Zulpool({"extract", "--settings", settings_, pool, "DCVERSION", dir_.Path() + "out.txt"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(ReadFile(dir_.Path() + "out.txt"), "1.0.0.1");

  r = Zulpool({"verify", "--settings", settings_, pool});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, pool + ": 5 items, all readable\n");
}

TEST_F(ZulpoolTest, PlainPoolNeedsNoKey) {
  std::string pool = dir_.Path() + "plain.res";
  // none.conf does not exist, yet a plain pool builds and verifies without any access key.
  auto r = Zulpool({"build", "--plain", "--settings", dir_.Path() + "none.conf", dir_.Path() + "src", pool});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  r = Zulpool({"verify", "--settings", dir_.Path() + "none.conf", pool});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("(plain)"), std::string::npos);
}

// Each refusal: a message on stderr, a non-zero exit, and no pool left behind by a failed build.
TEST_F(ZulpoolTest, RefusalsAreClearErrors) {
  std::string good = dir_.Path() + "good.res";
  ASSERT_EQ(Zulpool({"build", "--settings", settings_, dir_.Path() + "src", good}).exitCode, 0);
  std::string other = dir_.Write("other.conf", "PoolAccessKey=a different key\n", 0600);
  std::string readable = dir_.Write("readable.conf", "PoolAccessKey=tool test key\n", 0644);
  std::string nokey = dir_.Write("nokey.conf", "DesktopLockFolder=/x\n", 0600);
  dir_.Write("clash/html/a.html", "1");
  // On this filesystem a backslash is an ordinary name character, so these are two files that both
  // map to html/a.html.
  dir_.Write("clash/html\\a.html", "2");
  // A file named "..\outside.txt", whose item name would lead out of the pool's root.
  dir_.Write("climb/..\\outside.txt", "x");
  dir_.Write("badxml/exam.xml", "<ExamMap><Days></ExamMap>");
  std::string damaged = dir_.Path() + "damaged.res";
  std::filesystem::copy_file(good, damaged);
  // Cutting the last 1000 bytes leaves a pool that verify reports as truncated.
  std::filesystem::resize_file(damaged, std::filesystem::file_size(damaged) - 1000);

  struct Case {
    const char* what;
    std::vector<std::string> args;
    int exit;
    std::string stderrHolds;
  };
  const std::string out = dir_.Path() + "out.res";
  // Exit 1 for a refused input, and 2 for an unknown command or option.
  const Case cases[] = {
      {"two names differ only in the slash", {"build", "--settings", settings_, dir_.Path() + "clash", out}, 1,
       "two files give the item name \"html/a.html\""},
      {"a name climbs out", {"build", "--settings", settings_, dir_.Path() + "climb", out}, 1, "climbs out"},
      {"XML that does not parse", {"build", "--settings", settings_, dir_.Path() + "badxml", out}, 1,
       "exam.xml is not well-formed XML: line 1"},
      {"no access key", {"build", "--settings", nokey, dir_.Path() + "src", out}, 1, "no PoolAccessKey"},
      {"settings readable by others", {"build", "--settings", readable, dir_.Path() + "src", out}, 1,
       "group or others may read it"},
      {"no such folder", {"build", "--settings", settings_, dir_.Path() + "nothing", out}, 1, "not a folder"},
      {"the pool's folder is missing", {"build", "--settings", settings_, dir_.Path() + "src", dir_.Path() + "no/out.res"},
       1, "cannot create " + dir_.Path() + "no/out.res: the folder " + dir_.Path() + "no does not exist\n"},
      {"the pool's folder is a file", {"build", "--settings", settings_, dir_.Path() + "src", dir_.Path() + "src/empty/o.res"},
       1, "cannot create " + dir_.Path() + "src/empty/o.res: " + dir_.Path() + "src/empty is not a folder\n"},
      {"wrong key", {"extract", "--settings", other, good, "DCVERSION"}, 1, "wrong access key"},
      {"missing item", {"extract", "--settings", settings_, good, "nothing.html"}, 1, "no item \"nothing.html\""},
      {"item name climbs out", {"extract", "--settings", settings_, good, "../zul.conf"}, 1, "climbs out"},
      {"truncated pool", {"verify", "--settings", settings_, damaged}, 1, "is truncated"},
      {"no pool", {"list", "--settings", settings_, dir_.Path() + "none.res"}, 1, "content pool not found"},
      {"unknown command", {"pack", good}, 2, "unknown command"},
      {"unknown option", {"list", "--key", "k", good}, 2, "unknown option"},
  };
  for (const auto& c : cases) {
    auto r = Zulpool(c.args);
    EXPECT_EQ(r.exitCode, c.exit) << c.what << ": " << r.err;
    EXPECT_NE(r.err.find(c.stderrHolds), std::string::npos) << c.what << ": " << r.err;
    // Several cases build into out, so it must not exist after any refusal, and nothing may reach
    // stdout.
    EXPECT_FALSE(std::filesystem::exists(out)) << c.what;
    EXPECT_TRUE(r.out.empty()) << c.what << " printed: " << r.out;
  }
}

TEST_F(ZulpoolTest, VerifyFindsAChangedByte) {
  std::string noise(60000, '\0');
  unsigned x = 1;
  // Each byte is the top eight bits of a 32-bit state stepped by a multiply-and-add. Unsigned
  // arithmetic wraps, so the 60000 bytes are the same on every run.
  for (char& c : noise) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
  dir_.Write("src/noise.bin", noise);
  std::string pool = dir_.Path() + "pool.res";
  ASSERT_EQ(Zulpool({"build", "--settings", settings_, dir_.Path() + "src", pool}).exitCode, 0);
  // The middle of the file lies inside the sealed bytes of noise.bin.
  auto middle = static_cast<std::streamoff>(std::filesystem::file_size(pool) / 2);
  std::fstream f(pool, std::ios::in | std::ios::out | std::ios::binary);
  // The byte is read and then written back at the same offset. The seekp between them is required
  // before a stream that has just read may write, and XOR 1 flips a single bit.
  f.seekg(middle);
  char c = 0;
  f.get(c);
  f.seekp(middle);
  f.put(static_cast<char>(c ^ 1));
  f.close();
  auto r = Zulpool({"verify", "--settings", settings_, pool});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("\"noise.bin\" is damaged"), std::string::npos) << r.err;
  r = Zulpool({"extract", "--settings", settings_, pool, "noise.bin"});
  EXPECT_EQ(r.exitCode, 1);
  // Extract refuses the damaged item as well, handing out no bytes at all.
  EXPECT_TRUE(r.out.empty()) << "no damaged byte is handed out";
}

// check-exam builds every medley an exam names from a pool, as the driver does at start-up, and
// prints the driver's message: each medley that fails, where it stands and what is at fault; and
// a warning for each element of the definition the driver does not read.
TEST_F(ZulpoolTest, CheckExamNamesEveryMedleyThatDoesNotBuild) {
  const std::string source = std::getenv("ZUL_SOURCE_DIR");
  std::filesystem::copy(source + "/content/pool", dir_.Path() + "sample", std::filesystem::copy_options::recursive);
  // Q1's type "Q" is not a medley type. Q2 is of type A and has a page taking an answer but no
  // option set. These are two of the faults expected below.
  dir_.Write("sample/Q1.xml", "<Medley id=\"Q1\" type=\"Q\">\n<Page refid=\"P1\" displayName=\"Q\"><Stem/></Page></Medley>");
  dir_.Write("sample/Q2.xml", "<Medley id=\"Q2\" type=\"A\">\n<Page refid=\"P1\" displayName=\"Q\"><Stem/>\n"
                              "<Choice type=\"list\"><Choice label=\"A\">a</Choice></Choice></Page></Medley>");
  const std::string pool = dir_.Path() + "pool.res";
  auto r = Zulpool({"build", "--settings", settings_, dir_.Path() + "sample", pool});
  ASSERT_EQ(r.exitCode, 0) << r.err;

  const std::string sampleExam = source + "/content/exams/SampleExam.xml";
  // The unchanged sample exam builds: exit 0, the success line alone on stdout and nothing on
  // stderr.
  r = Zulpool({"check-exam", "--settings", settings_, sampleExam, pool});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, sampleExam + ": every medley builds from " + pool + "\n");
  EXPECT_EQ(r.err, "");

  std::string exam = ReadFile(sampleExam);
  // Points two references at Q1 and Q2 and one at an item absent from the pool, and adds an unread
  // <On> and <Scorng>. Each from must occur in the sample, or find returns npos and replace throws
  // std::out_of_range.
  for (const auto& [from, to] : {std::pair<std::string, std::string>{"<Medley id=\"M1003\"/>", "<Medley id=\"Q1\"/>"},
                                 {"<Display id=\"D2002\"/>", "<Display id=\"Q2\"/>"},
                                 {"<Medley id=\"M1005\"/>", "<Medley id=\"M9999\"/>"},
                                 {"<Scoring value=\"true\"/>", "<Scoring value=\"true\"><On/></Scoring><Scorng/>"}})
    exam.replace(exam.find(from), from.size(), to);
  const std::string broken = dir_.Write("Broken.xml", exam);
  r = Zulpool({"check-exam", "--settings", settings_, broken, pool});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  // The warnings precede the faults, as CheckExam prints unread elements before the medley check.
  // Each fault names its day, block and medley or display id.
  EXPECT_EQ(r.err,
            "zulpool: warning: the exam definition: <Scorng> (line 5) in <Settings> is not read by the driver; it is "
            "ignored\n"
            "zulpool: warning: the exam definition: <On> (line 5) in <Scoring> is not read by the driver; it is "
            "ignored\n"
            "zulpool: The exam cannot run: 3 faults in its medleys:\n"
            "  day 1, block D1B1: Medley Q1: Q1.xml: its options document's type is \"Q\", not a medley type "
            "(A, G, AP, F, B, K, R, RP, E)\n"
            "  day 1, block D1B2: Display Q2: Q2.xml: page block \"P1\" (page 1) takes an answer but the medley has "
            "no option set\n"
            "  day 2, block D2B1: Medley M9999: M9999.xml is missing or empty in the content pool " + pool + "\n");
}

TEST_F(ZulpoolTest, HashCodeMakesAVerifiableLine) {
  // The code is read from stdin, and the printed line is the settings key with its hash.
  auto r = Zulpool({"hash-code"}, "QWERT\n");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  ASSERT_EQ(r.out.rfind("ProctorCodeHash=pbkdf2-sha256$", 0), 0u) << r.out;
  // Drops the 16 characters of "ProctorCodeHash=" and the final newline, which is why the length
  // is size minus 17.
  std::string hash = r.out.substr(16, r.out.size() - 17);
  // The lower-case form verifies against the hash made from "QWERT", while the longer code does
  // not.
  EXPECT_TRUE(zul::VerifyProctorCode("qwert", hash));
  EXPECT_FALSE(zul::VerifyProctorCode("QWERTY", hash));
  EXPECT_EQ(r.out.find("QWERT"), std::string::npos);

  // No code on stdin gives exit 1.
  r = Zulpool({"hash-code"}, "");
  EXPECT_EQ(r.exitCode, 1);
}

}  // namespace
