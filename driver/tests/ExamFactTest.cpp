/*
 * Tests how TExamFactory builds exams from definition files and from the log of an earlier start.
 * Host serves as both build host and content host over the sample pool, recording every screen
 * value, scheduling id and failure the build reports. Each test gets a fresh temporary directory:
 * Build writes a definition to a new map file there, and BuildNamed asks the factory for an exam
 * whose log lives in that directory. Built exams stay in built_ until EndRun or TearDown clears
 * them, which frees the log. A second build under the same log name then restarts from the first
 * log's ExamMap record.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "ExamError.h"
#include "ExamFact.h"
#include "RestartInfo.h"
#include "Settings.h"
#include "SwmLibrary.h"
#include "support/SamplePool.h"

namespace zul {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened yields an empty string, which SetUp's check on the sample catches.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The temporary stream truncates any existing file, so each call replaces the whole content.
void WriteFile(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// Falls back to the current directory when ZUL_BUILD_DIR is unset.
std::string BuildDir() {
  const char* d = std::getenv("ZUL_BUILD_DIR");
  return d ? d : ".";
}

// The data module as the build sees it, over the real sample pool.
struct Host : IBuildHost, IContentHost {
  std::unique_ptr<TContentManager> content;
  // Collects build, log and content failures in the order they arrive; tests read the first entry
  // or check the size.
  std::vector<std::string> failures;
  std::string schedulingId;
  // Zero means the build never set the value or set it empty; the sample leaves height empty and
  // the test expects 0.
  int32_t width = 0, height = 0, colors = 0;
  bool encode = false;
  std::string logDirectory;

  // Loads the settings first; the pool access key comes from them.
  Host() {
    std::string error;
    auto settings = Settings::LoadFile(BuildDir() + "/content/zul.conf", &error);
    // A settings load failure surfaces as an exception, so the fixture's SetUp fails before any
    // test body runs.
    if (!settings) throw std::runtime_error(error);
    // The program directory holds the pool's sources, for the file mode of DebugScript.
    content = std::make_unique<TContentManager>(std::make_unique<TSwmLibrary>(), settings->PoolAccessKey(),
                                                test::SourceDir() + "/content/pool/");
    // The manager is given this host before its directory and pool file ("pool", "res") are
    // selected.
    content->SetHost(this);
    content->SelectDirectory(BuildDir() + "/content");
    content->SelectPoolFile("pool", "res");
  }
  // IBuildHost
  TContentManager& Content() override { return *content; }
  void SetScreenWidth(int32_t n) override { width = n; }
  void SetScreenHeight(int32_t n) override { height = n; }
  void SetColorCount(int32_t n) override { colors = n; }
  void SetSchedulingId(const std::string& id) override { schedulingId = id; }
  // Build and log failures share one list with content errors, so a test sees every kind in a
  // single place.
  void ReportBuildFailure(const std::string& message) override { failures.push_back(message); }
  void ReportLogFailure(const std::string& message) override { failures.push_back(message); }
  std::string LogDirectory() const override { return logDirectory; }
  bool EncodeLog() const override { return encode; }
  // This fixed string is what the first test expects in the log's driverVersion attribute.
  std::string DriverVersion() const override { return "1.2.3.4"; }
  void Terminate() override {}
  // IContentHost
  std::string BaseURL() const override { return "http://localhost:5080/"; }
  // Matches the directory the constructor selects for the content manager.
  std::string PoolDirectory() const override { return BuildDir() + "/content"; }
  void ReportContentError(const std::string& text) override { failures.push_back(text); }
  // Throwing keeps the noreturn contract without ending the test process; the test sees the
  // exception instead.
  [[noreturn]] void HaltOnErrorPage(const std::string& reason) override { throw std::runtime_error(reason); }
  // Timings are dropped; no test checks them.
  void AddTiming(const std::string&, double) override {}
};

class ExamFactTest : public ::testing::Test {
 protected:
  // mkdtemp rewrites the XXXXXX in place, so tmpl holds the real directory name afterwards; it
  // returns null on failure.
  void SetUp() override {
    char tmpl[] = "/tmp/zul-factory-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    sample_ = ReadFile(test::SourceDir() + "/content/exams/SampleExam.xml");
    ASSERT_FALSE(sample_.empty());
    host_ = std::make_unique<Host>();
    host_->logDirectory = dir_.string();
    // The factory reads through Read: the first function fetches XML, the second plain resources,
    // both from the host's content manager.
    factory_ = std::make_unique<TExamFactory>(
        timers_, FactoryContent{[this](const std::string& n) { return Read(n, true); },
                       [this](const std::string& n) { return Read(n, false); }});
  }
  // Built exams are released before the directory is removed, so nothing still holds the log
  // files.
  void TearDown() override {
    built_.clear();
    fs::remove_all(dir_);
  }
  // An empty or failed content stream becomes nullopt.
  std::optional<std::string> Read(const std::string& name, bool xml) {
    ContentStream s = xml ? host_->content->GetXml(name) : host_->content->GetResource(name);
    if (!s) return std::nullopt;
    return *s;
  }
  // Builds with the definition text written to a file of its own; the log is kept in dir_.
  TBuiltExam* Build(const std::string& definition, RunMode mode = RunMode::Normal, int32_t day = 0,
                    const std::string& logName = "exam.log") {
    // maps_ gives each Build its own file (map0.xml, map1.xml, ...), so a later build never
    // overwrites an earlier definition.
    const fs::path map = dir_ / ("map" + std::to_string(maps_++) + ".xml");
    WriteFile(map, definition);
    return BuildNamed(map.string(), mode, day, logName);
  }
  TBuiltExam* BuildNamed(const std::string& map, RunMode mode = RunMode::Normal, int32_t day = 0,
                         const std::string& logName = "exam.log") {
    // An empty logName gives an empty log path; the request carries its own scheduling id
    // "sched-s", separate from the one the definition sends to the host.
    ExamBuildRequest r{map, logName.empty() ? "" : (dir_ / logName).string(), mode, day, "sched-s"};
    // A failed build returns null, and the null is kept in built_ too; callers compare the
    // returned pointer with nullptr.
    auto built = factory_->BuildExam(*host_, r);
    built_.push_back(std::move(built));
    return built_.back().get();
  }
  std::string Log(const std::string& name = "exam.log") { return ReadFile(dir_ / name); }
  // Gives the log free for the next start of the same exam.
  void EndRun() { built_.clear(); }

  fs::path dir_;
  std::string sample_;
  int maps_ = 0;
  std::unique_ptr<Host> host_;
  // Declared before factory_, which is built with it, so the timers are destroyed only after the
  // factory.
  TTimerManager timers_;
  std::unique_ptr<TExamFactory> factory_;
  std::vector<std::unique_ptr<TBuiltExam>> built_;
};

// Replaces only the first match and returns the text unchanged if there is none, so tests that
// depend on a change assert that the result differs.
std::string Replace(std::string s, const std::string& from, const std::string& to) {
  size_t at = s.find(from);
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

TEST_F(ExamFactTest, BuildsTheSampleExamInItsOrder) {
  TBuiltExam* built = Build(sample_);
  ASSERT_NE(built, nullptr) << (host_->failures.empty() ? "" : host_->failures[0]);
  TExam& exam = built->Exam();
  EXPECT_EQ(exam.ExamId(), "SAMPLE-EXAM-2D");
  EXPECT_EQ(exam.ExamInfo().CIN, "4321");
  EXPECT_EQ(exam.ExamInfo().SchedulingId, "sched-s");
  EXPECT_EQ(host_->schedulingId, "SAMPLE-0001");
  EXPECT_EQ(host_->width, 1024);
  EXPECT_EQ(host_->height, 0);  // empty: no requirement
  EXPECT_EQ(host_->colors, 16);
  EXPECT_TRUE(exam.Scoring());
  EXPECT_EQ(exam.ExitSeconds(), 10);
  // The exit timer is made when the exam starts: it counts the definition's seconds.
  EXPECT_EQ(exam.ExitTimer().ResetValue(), 10000u);
  EXPECT_EQ(exam.ExitTimer().Remaining(), 10000u);
  EXPECT_EQ(exam.Timers().IdleTimeout(), 900u);
  EXPECT_EQ(exam.Timers().DayWarning(), 600);
  // 1+2+4+8+16+32+64+256 = 383: every bit up to 64, plus 256, with bit 128 left clear.
  EXPECT_EQ(exam.FeatureBits(), 1 + 2 + 4 + 8 + 16 + 32 + 64 + 256);
  EXPECT_EQ(exam.DayIndex(), -1);
  ASSERT_EQ(exam.Days().Count(), 2);
  const TExamDay& day = exam.Days().Items(0);
  EXPECT_EQ(day.totalTime(), 9000);
  EXPECT_EQ(day.blocksTime(), 2700);
  ASSERT_EQ(day.BlockCount(), 2);
  EXPECT_EQ(day.Block(1)->caption(), "Block 2: Pictures &amp; practice");
  EXPECT_FALSE(day.Block(1)->timed());
  EXPECT_FALSE(day.Block(0)->itemsBuilt());  // items wait until the block is needed
  EXPECT_EQ(exam.Days().Items(1).Block(1)->numCases(), 2);
  EXPECT_EQ(exam.CaseCount(), 0);  // day 1 has no case
  EXPECT_TRUE(host_->failures.empty());
  EXPECT_EQ(host_->content->PoolMode(), 1);

  const std::string log = Log();
  // rfind with position 0 returns 0 only if the log begins with the ExamMap record.
  EXPECT_EQ(log.rfind("<ExamMap id=\"SAMPLE-EXAM-2D\"", 0), 0u);
  const size_t launched = log.find("<ExamLaunched date=");
  const size_t startup = log.find("<ExamStartup date=");
  ASSERT_NE(launched, std::string::npos);
  ASSERT_NE(startup, std::string::npos);
  EXPECT_LT(launched, startup);
  EXPECT_NE(log.find("driverVersion=\"1.2.3.4\""), std::string::npos);
  EXPECT_NE(log.find("poolVersion=\"1.0.0.1\""), std::string::npos);
}

TEST_F(ExamFactTest, ARestartBuildsFromTheLogNotFromTheMapFile) {
  // The caption gains multi-byte UTF-8 characters and escaped markup, so the log must carry them
  // without raw non-ASCII bytes.
  const std::string original = Replace(sample_, "Block 1: Medicine", "Bl\xC3\xB6" "ck \xE2\x82\xAC &amp; &lt;1&gt;");
  ASSERT_NE(original, sample_);
  ASSERT_NE(Build(original), nullptr);
  EndRun();
  const std::string firstLog = Log();
  for (unsigned char c : firstLog) ASSERT_LT(c, 0x80) << "the log is pure ASCII";
  // A damaged later record does not keep the exam from being built.
  WriteFile(dir_ / "exam.log", firstLog + "<NavigateCommand name=\"next\" <<broken\r\n");

  // The new definition has a different id; the restart must ignore it and take the one from the
  // log.
  TBuiltExam* again = Build(Replace(sample_, "SAMPLE-EXAM-2D", "ANOTHER-EXAM"));
  ASSERT_NE(again, nullptr) << host_->failures.at(0);
  EXPECT_EQ(again->Exam().ExamId(), "SAMPLE-EXAM-2D");
  EXPECT_EQ(again->Exam().Days().Items(0).Block(0)->caption(), "Bl\xC3\xB6" "ck \xE2\x82\xAC &amp; &lt;1&gt;");
  EndRun();
  const std::string log = Log();
  size_t maps = 0;
  // Counts ExamMap records: a restart appends no second copy of the definition.
  for (size_t at = log.find("<ExamMap"); at != std::string::npos; at = log.find("<ExamMap", at + 1)) ++maps;
  EXPECT_EQ(maps, 1u);
  EXPECT_EQ(log.find("ANOTHER-EXAM"), std::string::npos);
}

TEST_F(ExamFactTest, ARestartReadsADefinitionThatDeclaresItsOwnEntities) {
  std::string original = Replace(sample_, "Block 1: Medicine", "Block 1: &subject;");
  // The entity is declared in an internal DOCTYPE subset, so the restart has to read a log whose
  // map record no longer has that declaration.
  original = Replace(original, "<ExamMap ", "<!DOCTYPE ExamMap [<!ENTITY subject \"Medicine &amp; Surgery\">]>\n<ExamMap ");
  TBuiltExam* first = Build(original);
  ASSERT_NE(first, nullptr) << host_->failures.at(0);
  const std::string caption = first->Exam().Days().Items(0).Block(0)->caption();
  EXPECT_EQ(caption, "Block 1: Medicine &amp; Surgery");
  EndRun();
  // The log holds several top-level records, so it is wrapped in one root before it is parsed as
  // XML.
  EXPECT_NO_THROW(ParseXml(Log().insert(0, "<log>") + "</log>", "the outcome log"));

  TBuiltExam* again = Build(sample_);
  ASSERT_NE(again, nullptr) << host_->failures.at(0);
  EXPECT_EQ(again->Exam().Days().Items(0).Block(0)->caption(), caption);
}

TEST_F(ExamFactTest, AStartThatFailsAppendsNothing) {
  InstallRestartSeams(factory_->Seams(), nullptr);
  ASSERT_NE(Build(sample_), nullptr);
  EndRun();
  // A record the restart cannot read: the start fails, and the log stays as it was.
  const std::string log = Log() + "<DayStart dayIndex=\"x\"  timeStamp=\"1\" blockCount=\"2\" date=\"01/02/03\"/>\r\n";
  WriteFile(dir_ / "exam.log", log);
  // Two starts in a row show that a failed start leaves the log byte-identical, so the next start
  // meets the same record and fails the same way.
  for (int start = 0; start < 2; ++start) {
    host_->failures.clear();
    EXPECT_EQ(Build(sample_), nullptr);
    ASSERT_FALSE(host_->failures.empty());
    EXPECT_NE(host_->failures[0].find("'x' is not a valid integer value"), std::string::npos) << host_->failures[0];
    EndRun();
    EXPECT_EQ(Log(), log);
  }
}

TEST_F(ExamFactTest, ADefinitionWithAnEndTagInAComment) {
  // Both readers of the ExamMap record step over the comment: the logger does not take the log for
  // a damaged one, and the factory reads the whole definition.
  const std::string definition = Replace(sample_, "<Settings>", "<!-- </ExamMap> ends nothing --><Settings>");
  ASSERT_NE(Build(definition), nullptr) << host_->failures.at(0);
  EndRun();
  TBuiltExam* again = Build(sample_);
  ASSERT_NE(again, nullptr) << host_->failures.at(0);
  EXPECT_EQ(again->Exam().Days().Count(), 2);
  // No aside file beside the log means the logger did not treat it as damaged.
  EXPECT_FALSE(fs::exists(dir_ / ("exam.log" + std::string(TFileLogger::kAsideSuffix))));
}

TEST_F(ExamFactTest, AnEncodedLogIsReadBackToo) {
  host_->encode = true;
  ASSERT_NE(Build(sample_), nullptr);
  EndRun();
  // Encoded records carry no readable tag names, yet the restart below still recovers the id.
  EXPECT_EQ(Log().find("<ExamMap"), std::string::npos);  // every record is Base64
  TBuiltExam* again = Build(Replace(sample_, "SAMPLE-EXAM-2D", "ANOTHER-EXAM"));
  ASSERT_NE(again, nullptr) << host_->failures.at(0);
  EXPECT_EQ(again->Exam().ExamId(), "SAMPLE-EXAM-2D");
}

TEST_F(ExamFactTest, FailuresGoToTheErrorPage) {
  struct Case { std::string definition; const char* message; };
  const Case cases[] = {
      {Replace(Replace(sample_, "<Days>", "<Weeks>"), "</Days>", "</Weeks>"), "Unable to find day tags in exam xml."},
      {Replace(sample_, " authcode=\"4321\"", ""), "lacks the required attribute \"authcode\""},
      {Replace(sample_, "<IdleTimer value=\"900\"/>", ""), "<IdleTimer>"},
      {"<ExamMap", "does not parse"},
      // Names a new log could not give back: refused before the log exists.
      {Replace(sample_, "<Settings>", "<Settings><Anmerkung_\xC3\xA4 note=\"x\"/>"),
       "the element name \"Anmerkung_\xC3\xA4\" (in <Anmerkung_\xC3\xA4> (line 4)) is not ASCII"},
      {Replace(sample_, "<Settings>", "<Settings x\xC3\xA9=\"1\">"), "the attribute name \"x\xC3\xA9\""},
      // Entities that would expand a small file into a huge one.
      {Replace(Replace(sample_, "<ExamMap ", "<!DOCTYPE ExamMap [<!ENTITY e \"" + std::string(20000, 'x') +
                                                 "\">]>\n<ExamMap "),
               "<Settings>", "<Settings><Note>" + [] {
                 std::string refs;
                 for (int i = 0; i < 10000; ++i) refs += "&e;";
                 return refs;
               }() + "</Note>"),
       "its entity references expand too far"},
  };
  // Every case must give exactly one failure containing its message and must leave no log behind.
  for (const Case& c : cases) {
    host_->failures.clear();
    EXPECT_EQ(Build(c.definition, RunMode::Normal, 0, "failed.log"), nullptr);
    ASSERT_EQ(host_->failures.size(), 1u);
    EXPECT_NE(host_->failures[0].find(c.message), std::string::npos) << host_->failures[0];
    EXPECT_FALSE(fs::exists(dir_ / "failed.log")) << "a definition that cannot be read leaves no log";
  }
  host_->failures.clear();
  // A map path that does not exist reports exactly one fixed message.
  EXPECT_EQ(BuildNamed((dir_ / "Orient1.xml").string()), nullptr);
  EXPECT_EQ(host_->failures, std::vector<std::string>{"Exam map not found"});
}

TEST_F(ExamFactTest, OrientationReadsThePoolAndWritesNoLog) {
  // The log is created empty beforehand, so the final check shows the orientation run wrote
  // nothing to it.
  WriteFile(dir_ / "orient.log", "");
  // The bare name Orient2.xml is not in the temporary directory; the exam is found in the pool.
  TBuiltExam* built = BuildNamed("Orient2.xml", RunMode::Orientation, 0, "orient.log");
  ASSERT_NE(built, nullptr) << host_->failures.at(0);
  EXPECT_EQ(built->Exam().ExamId(), "ORIENT-TIMED");
  EXPECT_EQ(built->Exam().LogPath(), "");
  EXPECT_EQ(Log("orient.log"), "");
}

TEST_F(ExamFactTest, CaseCountFollowsTheDay) {
  // In playback, day 2 is requested directly, and that day has one case.
  TBuiltExam* built = Build(sample_, RunMode::Playback, 2, "playback.log");
  ASSERT_NE(built, nullptr);
  EXPECT_EQ(built->Exam().CaseCount(), 1);
  // The seam makes the build behave as a restart on day 5, past the two days the sample defines.
  factory_->Seams().restartDay = [](TBuiltExam&) { return std::optional<int>(5); };
  built = Build(sample_, RunMode::Normal, 0, "beyond.log");
  ASSERT_NE(built, nullptr);
  EXPECT_EQ(built->Exam().CaseCount(), 0);  // a restart day past the days counts nothing
}

TEST_F(ExamFactTest, DebugScriptReadsFilesAndPreloadsNothing) {
  TBuiltExam* built = Build(Replace(sample_, "<Settings>", "<Settings><DebugScript value=\"true\"/>"));
  ASSERT_NE(built, nullptr) << host_->failures.at(0);
  // With DebugScript on, the content cache is off, and at most one page is cached.
  EXPECT_FALSE(host_->content->CacheOn());
  EXPECT_LE(host_->content->CachedCount(), 1u);  // at most the lab values page
}

TEST_F(ExamFactTest, BlockItemsAreBuiltOnceAndWhole) {
  TBuiltExam* built = Build(sample_);
  ASSERT_NE(built, nullptr);
  TExamBlock& block = *built->Exam().Days().Items(0).Block(0);
  std::vector<std::thread> threads;
  // Four threads load the same block at once; the counts below show the items were built once, not
  // four times.
  for (int t = 0; t < 4; ++t) threads.emplace_back([&] { built->LoadBlockItems(block); });
  for (auto& t : threads) t.join();
  EXPECT_TRUE(block.itemsBuilt());
  EXPECT_EQ(block.ItemCount(), 5);
  EXPECT_EQ(block.totalPages(), 5);
  EXPECT_EQ(block.minAnswered(), block.numQuestions());
  // A second load and an explicit rebuild both leave the item count at 5 instead of adding to it.
  built->LoadBlockItems(block);
  EXPECT_EQ(block.ItemCount(), 5);
  factory_->RebuildBlockItems(block, *built);
  EXPECT_EQ(block.ItemCount(), 5);
  // The fifth item's displayBase is 5.
  EXPECT_EQ(block.ItemList().Items(4).displayBase(), 5);

  TExamBlock& cases = *built->Exam().Days().Items(1).Block(0);
  built->LoadBlockItems(cases);
  // The case block's minAnswered is 3, unlike the first block's, which equals its question count.
  EXPECT_EQ(cases.minAnswered(), 3);
}

// Medleys are built at start-up; a case item (no medley) is built only when its block opens.
TEST_F(ExamFactTest, AFailedItemBuildLeavesTheBlockAsItWas) {
  // The added item has empty alias and warning values; the exam still builds, and the fault shows
  // only when the block is loaded.
  TBuiltExam* built = Build(Replace(sample_, "<Medley id=\"M1003\"/>",
                                    "<Medley id=\"M1003\"/><QVSItem id=\"Q9\" poetAlias=\"\" caseTime=\"1\" warningTime=\"\"/>"));
  ASSERT_NE(built, nullptr);
  TExamBlock& block = *built->Exam().Days().Items(0).Block(0);
  for (int attempt = 0; attempt < 2; ++attempt) {
    // Each attempt throws XmlError and leaves the block empty and marked unbuilt, so a retry
    // starts from the same state.
    EXPECT_THROW(built->LoadBlockItems(block), XmlError);
    EXPECT_EQ(block.ItemCount(), 0);
    EXPECT_FALSE(block.itemsBuilt());
  }
}

// A medley that does not build stops the build before the log is written, whatever block holds it.
TEST_F(ExamFactTest, AMedleyThatDoesNotBuildStopsTheBuildBeforeTheLog) {
  try {
    // A medley fault is thrown as StartupError out of the build rather than reported through the
    // host's failure list.
    Build(Replace(sample_, "<Medley id=\"M1006\"/>", "<Medley id=\"NOSUCH\"/>"));
    ADD_FAILURE() << "built";
  } catch (const StartupError& e) {
    EXPECT_EQ(std::string(e.what()),
              "The exam cannot run: 1 fault in its medleys:\n  day 2, block D2B1: Medley NOSUCH: NOSUCH.xml is missing "
              "or empty in the content pool");
  }
  // The log may exist but must be empty.
  EXPECT_FALSE(fs::exists(dir_ / "exam.log") && fs::file_size(dir_ / "exam.log") > 0);
  EXPECT_TRUE(host_->failures.empty()) << ::testing::PrintToString(host_->failures);
}

TEST_F(ExamFactTest, OnlyTheExamMapRecordIsRead) {
  struct Case { std::string log; const char* id; const char* error; };
  const Case cases[] = {
      {"<log>\r\n<ExamMap id=\"A\"><!-- </ExamMap> --><X a=\"/>\"/></ExamMap>\r\n<Broken\r\n</log>\r\n", "A", nullptr},
      {"<log>\r\n<ExamMapX/><ExamMap id=\"B\"/>\r\n</log>\r\n", "B", nullptr},
      {"<log>\r\n<ExamMap id=\"C\"><Days>\r\n</log>\r\n", nullptr, "not complete"},
      {"<log>\r\n<DayStart/>\r\n</log>\r\n", nullptr, "holds no ExamMap record"},
  };
  // Cases with an id must parse; cases with an error text must throw XmlError whose message
  // contains that text.
  for (const Case& c : cases) {
    try {
      XmlDoc doc = ReadExamMapRecord(c.log);
      ASSERT_TRUE(c.id) << c.log;
      EXPECT_EQ(Attr(xmlDocGetRootElement(doc.get()), "id").value_or(""), c.id);
    } catch (const XmlError& e) {
      ASSERT_TRUE(c.error) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace zul
