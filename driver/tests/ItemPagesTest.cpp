/*
 * Checks the exam's generated pages (item header, feature attributes, item content, whole pages,
 * review and start pages, block reload) against the sample exam. Each test calls Open, which
 * writes a copy of the sample definition (optionally edited) into a temporary directory. It builds
 * that copy through a factory whose XML and resource readers go to a fresh Host's content manager,
 * then places the exam at a given day, block and item. Host loads settings from ZUL_BUILD_DIR and
 * collects every reported failure, and PagesFlowHost serves pages through the same manager.
 * Results are checked by substring searches and by golden files, and each build writes its own
 * numbered log that Log() reads back.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "ExamError.h"
#include "ExamFact.h"
#include "Settings.h"
#include "SwmLibrary.h"
#include "support/SamplePool.h"

namespace zul {
namespace {

namespace fs = std::filesystem;

// Reads the whole file as bytes; a file that cannot be opened gives an empty string instead of an
// error.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Compares text with the golden file of that name; ZUL_UPDATE_GOLDEN=1 writes the files instead.
void ExpectGolden(const std::string& name, const std::string& text) {
  // Golden files live in the source tree rather than the build directory, so update mode rewrites
  // the checked-in copies.
  const fs::path path = fs::path(test::SourceDir()) / "driver/tests/golden" / name;
  // Any value of the variable turns on update mode, not only 1, because only its presence is
  // tested.
  if (std::getenv("ZUL_UPDATE_GOLDEN")) {
    fs::create_directories(path.parent_path());
    // In update mode nothing is compared, so the expectation always passes.
    std::ofstream(path, std::ios::binary) << text;
    return;
  }
  // A missing golden file reads as empty text, so the comparison fails and prints the path.
  EXPECT_EQ(text, ReadFile(path)) << "golden file " << path;
}

// One object serves as both build host and content host. Build, log and content errors all go into
// the same failures list in the order they arrive, and Open throws the first of them when a build
// fails.
struct Host : IBuildHost, IContentHost {
  std::unique_ptr<TContentManager> content;
  std::vector<std::string> failures;
  Host() {
    std::string error;
    const char* build = std::getenv("ZUL_BUILD_DIR");
    // The settings file is read from ZUL_BUILD_DIR, or from the working directory when the
    // variable is unset; a load failure throws with the loader's error text.
    auto settings = Settings::LoadFile(std::string(build ? build : ".") + "/content/zul.conf", &error);
    if (!settings) throw std::runtime_error(error);
    // The manager owns a new TSwmLibrary and uses the pool access key taken from the loaded
    // settings.
    content = std::make_unique<TContentManager>(std::make_unique<TSwmLibrary>(), settings->PoolAccessKey(), "/nonexistent/");
    content->SetHost(this);
    content->SelectDirectory(std::string(build ? build : ".") + "/content");
    content->SelectPoolFile("pool", "res");
  }
  TContentManager& Content() override { return *content; }
  void SetScreenWidth(int32_t) override {}
  void SetScreenHeight(int32_t) override {}
  void SetColorCount(int32_t) override {}
  void SetSchedulingId(const std::string&) override {}
  void ReportBuildFailure(const std::string& m) override { failures.push_back(m); }
  void ReportLogFailure(const std::string& m) override { failures.push_back(m); }
  // The remaining overrides return fixed values. BaseURL matches the exam URL that Open sets,
  // which the page tests look for in their output.
  std::string LogDirectory() const override { return "/var/log/zul"; }
  bool EncodeLog() const override { return false; }
  std::string DriverVersion() const override { return "1.0.0.1"; }
  void Terminate() override {}
  std::string BaseURL() const override { return "http://localhost:5080/"; }
  // Pool files are read from the source tree, unlike the settings, which come from the build
  // directory.
  std::string PoolDirectory() const override { return test::SourceDir() + "/content/pool"; }
  void ReportContentError(const std::string& t) override { failures.push_back(t); }
  // An error page throws instead of halting, so the test fails with the reason as its message.
  [[noreturn]] void HaltOnErrorPage(const std::string& r) override { throw std::runtime_error(r); }
  void AddTiming(const std::string&, double) override {}
};

// Forward declaration, because PagesFlowHost holds a pointer to the fixture and ReadPage, defined
// after the fixture, reaches into its host_.
class ItemPagesTest;
// The exam's pages read through the test's content manager, as the data module reads them.
struct PagesFlowHost final : IExamFlowHost {
  explicit PagesFlowHost(ItemPagesTest* t) : test(t) {}
  std::optional<std::string> ReadPage(const std::string& name) override;
  // The other flow calls do nothing: no program files, no items loaded through the flow host, and
  // every block scores 0.
  std::optional<std::string> ReadProgramFile(const std::string&) override { return std::nullopt; }
  void LoadBlockItems(int, int, TExamBlock&) override {}
  double ScoreBlock(TExamBlock&) override { return 0; }
  std::string SchedulingId() override { return {}; }
  std::string WorkstationInformation() override { return {}; }
  ItemPagesTest* test;
};

// Holds one built exam at a time. Each Open releases the previous exam, host and log before
// building a new one, so a reference returned by an earlier Open is no longer valid afterwards.
class ItemPagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the XXXXXX and creates a directory unique to this run; ASSERT stops the
    // test if that fails.
    char tmpl[] = "/tmp/zul-pages-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // This first factory uses only the timers; Open replaces it with one that reads through the
    // current host.
    factory_ = std::make_unique<TExamFactory>(timers_);
    // Clears the global content manager, so no manager left set by an earlier test is used.
    SetContentManager(nullptr);
  }
  void TearDown() override {
    // The built exam is released before the directory is removed, since its log file lives there.
    built_.reset();
    fs::remove_all(dir_);
  }
  // Builds the sample exam (definition changed by edit) with the factory reading through the
  // global content manager, and opens block `block` of day `day` at item `item`.
  TBuiltExam& Open(int day, int block, int item, const std::function<std::string(std::string)>& edit = nullptr,
                   RunMode mode = RunMode::Normal) {
    built_.reset();  // gives the previous log free
    // A new Host for each build: host_ is the raw pointer used by the readers and the flow host,
    // and hostOwner_ owns it. Replacing hostOwner_ destroys the previous Host.
    auto host = std::make_unique<Host>();
    host_ = host.get();
    hostOwner_ = std::move(host);
    std::string def = ReadFile(test::SourceDir() + "/content/exams/SampleExam.xml");
    // edit receives the whole definition text and returns the text to build.
    if (edit) def = edit(def);
    std::ofstream(dir_ / "map.xml") << def;
    // ++runs_ names the logs exam1.log, exam2.log and so on, so after a second Open, Log() reads
    // only the second build's log.
    log_ = dir_ / ("exam" + std::to_string(++runs_) + ".log");
    ExamBuildRequest r{(dir_ / "map.xml").string(), log_.string(), mode, 0, ""};
    // The readers look up host_ when they are called, not when they are made, so they always use
    // the latest Host. A name the manager cannot supply gives nullopt.
    factory_ = std::make_unique<TExamFactory>(timers_, FactoryContent{
        [this](const std::string& n) -> std::optional<std::string> {
          auto s = host_->content->GetXml(n);
          if (!s) return std::nullopt;
          return *s;
        },
        [this](const std::string& n) -> std::optional<std::string> {
          auto s = host_->content->GetResource(n);
          if (!s) return std::nullopt;
          return *s;
        }});
    built_ = factory_->BuildExam(*host_, r);
    // A failed build throws the first reported failure; if none was reported, at(0) throws
    // out_of_range instead.
    if (!built_) throw std::runtime_error(host_->failures.at(0));
    TExam& exam = built_->Exam();
    // flow_ is a fixture member, so it outlives every exam that points at it.
    exam.SetFlowHost(&flow_);
    exam.SetExamURL("http://localhost:5080/");
    // Order of steps: re-enter the day, choose the block, load its items, open it, and only then
    // choose the item among the loaded items.
    exam.ReenterDay(day);
    TExamDay& d = exam.Days().Items(day);
    d.SetCurrentBlock(block);
    TExamBlock& b = *d.Block(block);
    built_->LoadBlockItems(b);
    b.SetOpen(true);
    b.SetCurrentItem(item);
    return *built_;
  }
  // Dereferences without a check; valid only while the current block has a current item.
  TBasicItem& Current() { return *built_->Exam().CurrentItem(); }
  std::string Log() { return ReadFile(log_); }

  fs::path dir_;
  fs::path log_;
  int runs_ = 0;
  Host* host_ = nullptr;
  std::unique_ptr<Host> hostOwner_;
  PagesFlowHost flow_{this};
  TTimerManager timers_;
  std::unique_ptr<TExamFactory> factory_;
  std::unique_ptr<TBuiltExam> built_;
  friend struct PagesFlowHost;
};

// Pages are resources of the current Host's content manager; a missing page gives nullopt.
std::optional<std::string> PagesFlowHost::ReadPage(const std::string& name) {
  auto page = test->host_->content->GetResource(name);
  if (!page) return std::nullopt;
  return *page;
}

// Item index 1 in the first block shows as item_num 2 of item_count 5 in section 1 of 2. marked
// comes from SetPageMark and margins from the reconfigured settings. Each attribute except the
// final allow group ends with " \r\n".
TEST_F(ItemPagesTest, ItemHeaderIsWrittenLineByLine) {
  TBuiltExam& b = Open(0, 0, 1);
  ASSERT_TRUE(Current().Answer({{"id", "P1"}, {"P1", "B"}}));
  Current().SetPageMark(true);
  b.Exam().ReconfigureForTest([&](TExamSettings& s) { s.margins = "10,20"; });
  EXPECT_EQ(b.Pages().GetItemHeader(),
            "<Item section_num=\"1\" \r\n"
            "section_count=\"2\" \r\n"
            "item_num=\"2\" \r\n"
            "item_count=\"5\" \r\n"
            "page_index=\"1\" \r\n"
            "marked=\"true\" \r\n"
            "annotationMode=\"false\" \r\n"
            "locked=\"false\" \r\n"
            "itemClear=\"false\" \r\n"
            "ExamURL=\"http://localhost:5080/\" \r\n"
            "allowHighlight=\"true\" allowStrikeout=\"true\" allowLabValues=\"true\" allowAnnotate=\"true\" "
            "allowMark=\"true\" allowCalculator=\"true\" allowHelp=\"true\" allowLargeFont=\"true\" "
            "allowTools=\"false\" margins=\"10,20\" allowBreaks=\"true\"\r\n"
            " >\r\n"
            "<Tools></Tools>\r\n");
}

// Show-answer needs the kShowAnswer bit. With the bit set it is offered in Orientation mode
// whatever the center, and in Normal mode only for center "Desktop". The bit alone is not enough
// in Normal mode with center C1, nor in QualityControl mode.
TEST_F(ItemPagesTest, ShowAnswerIsOfferedOnlyWhereItMayBeUsed) {
  struct Case { bool bit; RunMode mode; const char* center; bool offered; };
  const Case cases[] = {
      {true, RunMode::Orientation, "?", true},   {true, RunMode::Normal, "Desktop", true},
      {true, RunMode::Normal, "C1", false},      {false, RunMode::Orientation, "Desktop", false},
      {true, RunMode::QualityControl, "?", false},
  };
  for (const Case& c : cases) {
    TBuiltExam& b = Open(0, 0, 0, nullptr, c.mode);
    b.Exam().ExamInfo().CenterID = c.center;
    if (c.bit) b.Exam().SetFeatureBits(b.Exam().FeatureBits() | kShowAnswer);
    EXPECT_EQ(b.Pages().GetFeatureAttributes().find("allowShowAnswer=\"true\"") != std::string::npos, c.offered)
        << static_cast<int>(c.mode) << " " << c.center;
    // Releases the exam before the next case; the next Open would release it too.
    built_.reset();
  }
}

// Markup "P1_A,P1_D" strikes options A and D: A's row and the Admission and Oral spans get class
// st, Chest does not, and the answer B is checked.
TEST_F(ItemPagesTest, ItemContentWithStruckOptionsAndAnswer) {
  TBuiltExam& b = Open(0, 0, 1);
  Current().Answer({{"id", "P1"}, {"P1", "B"}});
  Current().SetMarkup("P1_A,P1_D");
  const std::string html = b.Pages().GetItemContent();
  ExpectGolden("M1001_content.html", html);
  EXPECT_NE(html.find("<tr class=\"st\"  id=\"P1_A\">"), std::string::npos);
  EXPECT_NE(html.find("<span class=\"st\" >Admission"), std::string::npos);
  EXPECT_NE(html.find("<span class=\"st\" >Oral"), std::string::npos);
  EXPECT_EQ(html.find("<span class=\"st\" >Chest"), std::string::npos);
  EXPECT_NE(html.find("name=\"P1\" checked"), std::string::npos);

  // Without the strike-out feature the markup is left out.
  b.Exam().SetFeatureBits(b.Exam().FeatureBits() & ~kAllowStrikeout);
  // Once kAllowStrikeout is cleared, no class st appears anywhere, even though the markup is still
  // stored.
  EXPECT_EQ(b.Pages().GetItemContent().find("class=\"st\""), std::string::npos);
}

TEST_F(ItemPagesTest, CharacterCodesAndPictureUrls) {
  TBuiltExam& b = Open(0, 0, 2);  // M1002 writes a bullet as a character code
  const std::string bullet = b.Pages().GetItemContent();
  // The character code is written as a numeric entity and no var element is left in the output.
  EXPECT_NE(bullet.find("&#8226; Choose two."), std::string::npos);
  EXPECT_EQ(bullet.find("<var>"), std::string::npos);
  ExpectGolden("M1002_content.html", bullet);

  // This Open releases the exam that b refers to, so the rest of the test uses built_.
  Open(0, 1, 0);  // D2002 shows the sample picture
  const std::string picture = built_->Pages().GetItemContent();
  // Picture URLs are built on the exam URL set in Open, with the resource/images path appended,
  // never on a bare localhost.
  EXPECT_NE(picture.find("src=\"http://localhost:5080/resource/images/SampleImage.gif\""), std::string::npos);
  EXPECT_EQ(picture.find("http://localhost/"), std::string::npos);
  ExpectGolden("D2002_content.html", picture);
}

TEST_F(ItemPagesTest, TableFreeTextAndGenericMedleys) {
  TBuiltExam& b = Open(0, 0, 3);
  ExpectGolden("M1003_content.html", b.Pages().GetItemContent());
  // Moves from the table item (index 3) to the free-text item (index 4) in the same block.
  b.Exam().CurrentBlock()->SetCurrentItem(4);
  Current().Answer({{"id", "P1"}, {"P1", "Stop <now> & \"then\""}});
  const std::string text = b.Pages().GetItemContent();
  // In the textarea, <, > and & are escaped but double quotes are kept.
  EXPECT_NE(text.find("Stop &lt;now&gt; &amp; \"then\"</textarea>"), std::string::npos);
  ExpectGolden("M1004_content.html", text);
  // A browser drops one line end that opens a textarea's text: an answer that begins with line
  // ends is shown with all of them.
  Current().Answer({{"id", "P1"}, {"P1", "\n\nafter two line ends"}});
  // Two leading line ends come out as three, so that two remain after the browser drops one.
  EXPECT_NE(b.Pages().GetItemContent().find("spellcheck=\"false\">\n\n\nafter two line ends</textarea>"),
            std::string::npos);
  // After this Open, b is no longer valid; built_ holds the generic medley.
  Open(0, 1, 1);
  ExpectGolden("G3001_content.html", built_->Pages().GetItemContent());
}

TEST_F(ItemPagesTest, ItemPageAndBlockEnd) {
  TBuiltExam& b = Open(0, 0, 1);
  const std::string page = b.Pages().GetPage();
  ExpectGolden("M1001_page.html", page);
  EXPECT_NE(page.find("<!DOCTYPE html"), std::string::npos);
  // Asking for a page writes a page_request status command to the log with the text "item".
  EXPECT_NE(Log().find("<StatusCommand name=\"page_request\""), std::string::npos);
  EXPECT_NE(Log().find(">item</StatusCommand>"), std::string::npos);

  TExamBlock& block = *b.Exam().CurrentBlock();
  // A current item equal to ItemCount, one past the last item, gives the block-end page, which
  // warns about unanswered questions.
  block.SetCurrentItem(block.ItemCount());
  EXPECT_NE(b.Pages().GetPage().find("Some questions of the block have no answer yet"), std::string::npos);
  // Index -1 gives an empty page, while the item XML and item content calls throw ExamError with a
  // fixed message.
  block.SetCurrentItem(-1);
  EXPECT_EQ(b.Pages().GetPage(), "");
  EXPECT_THROW(b.Pages().GetItemXml(), ExamError);
  try {
    b.Pages().GetItemContent();
    FAIL();
  } catch (const ExamError& e) {
    EXPECT_STREQ(e.what(), "ERROR: The block does not have defined item.");
  }
}

TEST_F(ItemPagesTest, ItemReviewPage) {
  TBuiltExam& b = Open(0, 0, 1);
  // Sets the block timer's remaining value before the page is built.
  b.Exam().Timers().SetBlockRemaining(1800000);
  Current().Answer({{"id", "P1"}, {"P1", "B"}});
  Current().SetPageMark(true);
  const std::string page = b.Pages().GetItemReviewPage();
  ExpectGolden("itemreview_page.html", page);
  EXPECT_NE(page.find("<td>Answered</td>"), std::string::npos);
  EXPECT_NE(page.find("<span class=\"flag\">Marked</span>"), std::string::npos);
  // The item at index 1 is reached through gotoItem(1, true).
  EXPECT_NE(page.find("gotoItem(1, true)"), std::string::npos);
}

TEST_F(ItemPagesTest, StartedPage) {
  TBuiltExam& b = Open(0, 0, 0);
  const std::string auth = b.Pages().GetStartedPage();
  // The unedited sample has an authcode of 4321, so the first page asks for the code and includes
  // the cinerror element.
  EXPECT_NE(auth.find("<body class=\"first-time\">"), std::string::npos);
  EXPECT_NE(auth.find("cinerror"), std::string::npos);

  auto noCin = [](std::string d) {
    const std::string from = "authcode=\"4321\"";
    // find must match: if the text is missing, npos goes to replace, which throws out_of_range.
    return d.replace(d.find(from), from.size(), "authcode=\"\"");
  };
  TBuiltExam& open = Open(0, 0, 0, noCin);
  open.Exam().RequireAuthentication();
  // Before the start page the idle timer has time left but is disabled; building the page unlocks
  // the exam and enables it.
  ASSERT_GT(open.Exam().Timers().IdleTimeRemaining(), 0u);
  ASSERT_FALSE(open.Exam().Timers().IsIdleEnabled());
  EXPECT_NE(open.Pages().GetStartedPage().find("Item 1 of 5"), std::string::npos);
  EXPECT_FALSE(open.Exam().Locked());
  EXPECT_TRUE(open.Exam().Timers().IsIdleEnabled()) << "the idle timer runs once the exam is open";
  // Turns the idle timer off again after the test.
  open.Exam().Timers().EnableIdleTimer(false);
}

TEST_F(ItemPagesTest, CaseItemPageRecordsItsState) {
  // Day 1, block 1, item 0 of the sample is the case item.
  TBuiltExam& b = Open(1, 1, 0);
  b.Exam().SetCaseCount(1);
  b.Exam().Timers().SetBlockRemaining(1800000);
  b.Exam().Timers().SetDayRemaining(3600000);
  const std::string html = b.Pages().GetItemContent();
  ExpectGolden("Q1001_content.html", html);
  EXPECT_NE(html.find("Case 1 of 1"), std::string::npos);
  EXPECT_NE(html.find("Start the case"), std::string::npos);
  const std::string log = Log();
  // On failure, shows the last 400 characters of the log.
  ASSERT_NE(log.find("<QVSItemState  dayIndex=\"1\""), std::string::npos) << log.substr(log.size() - 400);
  EXPECT_NE(log.find("<OrbitaCase id=\"1\" total=\"1\" caseTime=\"15\" caseWarning=\"5\" />"), std::string::npos);
  // The record is one line of the log: the state's line ends are character references in it.
  const size_t begin = log.find("<QVSItemState ");
  // Takes the record from its start up to the next \r\n, so every line end inside it must have
  // been written as a character reference.
  const std::string line = log.substr(begin, log.find("\r\n", begin) - begin);
  // 15 is the length of "</QVSItemState>", so the record closes on that same line.
  EXPECT_EQ(line.substr(line.size() - 15), "</QVSItemState>") << line;
  EXPECT_NE(line.find("<QVSItem>&#13;&#10;<PageBlocks>&#13;&#10;"), std::string::npos) << line;

}

// ReloadBlock refuses unless the content manager is in local-files mode.
TEST_F(ItemPagesTest, ReloadBlockOnlyInLocalFilesMode) {
  TBuiltExam& b = Open(0, 0, 3);
  EXPECT_FALSE(b.Pages().ReloadBlock());
  host_->content->SetLocalFiles(true);
  TExamBlock& block = *b.Exam().CurrentBlock();
  Current().Answer({{"id", "P1"}, {"P1", "B"}});
  EXPECT_TRUE(b.Pages().ReloadBlock());
  // After the reload the block stays on item 3 with 5 items, but the item answered before the
  // reload reads as incomplete because it has been replaced.
  EXPECT_EQ(block.currentItem(), 3);
  EXPECT_EQ(block.ItemCount(), 5);
  EXPECT_FALSE(Current().complete());  // the items are new
}

}  // namespace
}  // namespace zul
