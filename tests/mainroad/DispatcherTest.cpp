// The navigate and status command tables over real HTTP on the sample exam.
#include <algorithm>
#include <atomic>
#include <thread>

#include "Harness.h"

namespace zul::test {
namespace {

// Reads the sample exam definition from the source folder named by the ZUL_SOURCE_DIR environment
// variable. Each harness is built from a fresh read of this text.
std::string Sample() { return FileText(EnvDir("ZUL_SOURCE_DIR") + "/content/exams/SampleExam.xml"); }

// A plain substring test. An empty part is always found.
bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The sample exam started and unlocked on its first block.
class Dispatch : public ::testing::Test {
 protected:
  // Members are destroyed in reverse order, so h_ goes before launcher_ and the stub still listens
  // while the harness shuts down.
  void SetUp() override { h_ = std::make_unique<Harness>(Sample(), launcher_.BaseUrl()); }
  // A failed ASSERT here returns only from this helper; the calling test keeps running after it.
  void StartAndUnlock() {
    ASSERT_EQ(h_->Nav("command=startexam&day=").status, 200);
    // 4321 is the sample's authcode, so this unlock passes and answers a full page.
    ASSERT_TRUE(Has(h_->Nav("command=authenticate&CIN=4321").body, "<html"));
    ASSERT_FALSE(h_->Exam().Locked());
  }
  StubLauncher launcher_;
  std::unique_ptr<Harness> h_;
};

// All cases run in order against one session, so each case sees the state the earlier ones left
// behind.
TEST_F(Dispatch, NavigateTable) {
  struct Case {
    const char* query;
    int status;
    std::string type;                 // content type ("" : not checked)
    std::vector<std::string> holds;   // parts of the answer body
    std::string record;               // the last record's element name ("" : not checked)
  };
  // The first start writes StartExam, DayStart and then ExamBlock, so ExamBlock is its last
  // record. The second start writes only StartExam, which the counts checked after the table
  // confirm.
  const Case cases[] = {
      // A candidate with a CIN starts on the identity check.
      {"command=startexam&day=", 200, "text/html", {"<body class=\"first-time\">"}, "ExamBlock"},
      {"command=startexam&day=1", 200, "text/html", {"<body class=\"first-time\">"}, "StartExam"},
      // While locked, anything but the break and block commands gets the unauthorised check.
      {"command=next", 200, "text/html", {"<body class=\"unauthorized\">"}, "StartExam"},  // nothing written
      {"command=checkCIN&CIN=1234", 200, "text/xml", {"<ERROR/>"}, "ERROR"},
      {"command=checkCIN&CIN=4321", 200, "text/xml", {"<OK/>"}, ""},
      {"command=authenticate&CIN=99", 200, "text/html",
       {"<div class=\"cinerror\" style=\"visibility: visible"}, "ERROR"},
      {"command=authenticate&CIN=4321", 200, "text/html", {"KELM.exam.Navigator.init()"}, "StatusCommand"},
      {"command=next&type=", 200, "text/xml", {"<OK/>"}, "NavigateCommand"},
      {"command=prev", 200, "text/xml", {"<OK/>"}, "NavigateCommand"},
      {"command=gotoitem&num=3", 200, "text/xml", {"<OK/>"}, "NavigateCommand"},
      {"command=goto_item&num=x", 500, "", {}, "ERROR"},
      {"command=lock_page&medley=M1002&id=", 200, "text/xml", {"<OK/>"}, "LockItem"},
      {"command=launch_tool&name=NONE", 200, "text/xml", {"<OK/>"}, "NavigateCommand"},
      {"command=frobnicate", 200, "", {}, "NavigateCommand"},
      {"command=refresh", 200, "text/xml", {"<OK/>"}, ""},
      {"command=openblock", 200, "text/html", {"KELM.exam.Navigator.init()"}, "StatusCommand"},
      {"command=dayexpired", 200, "text/html", {"Please wait"}, "StatusCommand"},
  };
  for (const auto& c : cases) {
    HttpResponse r = h_->Nav(c.query);
    EXPECT_EQ(r.status, c.status) << c.query << "\n" << r.body;
    if (!c.type.empty()) {
      // Only the prefix is compared, so a header such as "text/xml; charset=..." still matches. If
      // the header is shorter than the prefix, substr keeps the whole header and the comparison
      // fails.
      EXPECT_EQ(r.Header("Content-Type").substr(0, c.type.size()), c.type) << c.query;
    }
    for (const auto& part : c.holds) EXPECT_TRUE(Has(r.body, part)) << c.query << " lacks " << part << "\n" << r.body;
    LogView log = h_->Log();
    // The log must parse after every single request, not just at the end. The first request that
    // breaks it stops the test.
    ASSERT_TRUE(log.Parses()) << c.query;
    if (!c.record.empty()) {
      // The startexam case has already written records, so size() - 1 names the newest one.
      EXPECT_EQ(log.Name(log.records.size() - 1), c.record) << c.query;
    }
  }
  // By the end of the table, after the dayexpired case, the harness's day-over timer flag must be
  // set.
  EXPECT_TRUE(h_->dayOverTimer);

  LogView log = h_->Log();
  EXPECT_EQ(log.Find("StartExam").size(), 2u);  // both recorded,
  EXPECT_EQ(log.Find("DayStart").size(), 1u);   // one day started
  // Refused codes are recorded without the code; the failed request names its command.
  std::vector<std::string> errors;
  // Collects the error texts in the order they were written.
  for (size_t i : log.Find("ERROR")) errors.push_back(log.Text(i));
  // The first "Invalid CIN" comes from checkCIN with 1234 and the second from authenticate with
  // 99. The third comes from goto_item with num=x, the case that answered 500.
  EXPECT_EQ(errors, (std::vector<std::string>{"Invalid CIN", "Invalid CIN",
                                               "NavHandler Exception:'x' is not a valid integer value"}));
  // Parameters: two or more as comma text in CDATA, fewer none at all.
  auto next = log.Find("NavigateCommand", "next");
  // The locked "command=next" wrote nothing, so only "command=next&type=" is recorded here.
  ASSERT_EQ(next.size(), 1u);
  // The empty type still counts as a pair. The expected text also ends with junk=12345, a pair the
  // query itself does not carry.
  EXPECT_EQ(log.Text(next[0]), "command=next,type=,junk=12345");
  // The first block of the day has position 0.
  EXPECT_EQ(log.Attr(next[0], "blockIndex"), "0");
  // An unknown command is still recorded under its own name.
  EXPECT_EQ(h_->Log().Find("NavigateCommand", "frobnicate").size(), 1u);
  // The identity code never reaches the log.
  auto unlock = log.Find("NavigateCommand", "authenticate");
  // The two matches are the refused CIN=99 and the accepted CIN=4321; the check looks at the
  // second.
  ASSERT_EQ(unlock.size(), 2u);
  EXPECT_EQ(log.Text(unlock[1]), "command=authenticate,CIN=***,junk=12345");
  // The raw bytes of the log, searched below for the code as a standalone number.
  const std::string text = h_->LogText();
  // The code as a number of its own: the workstation figures (memory, disk space, times) may
  // hold the same digits inside longer numbers.
  auto digit = [&](size_t i) { return i < text.size() && text[i] >= '0' && text[i] <= '9'; };
  // Counts only the matches that are not part of a longer run of digits.
  size_t seen = 0;
  // Each search starts one past the last match, so no occurrence is skipped.
  for (size_t at = text.find("4321"); at != std::string::npos; at = text.find("4321", at + 1))
    if (!(at > 0 && digit(at - 1)) && !digit(at + 4)) ++seen;
  // Exactly one standalone 4321 may remain in the log.
  EXPECT_EQ(seen, 1u) << "only the definition's authcode holds it";
  // The launcher heard of the identity check.
  EXPECT_EQ(launcher_.Paths(), (std::vector<std::string>{"/candidate_info", "/offbreak"}));
}

// Numeric fields hold 32-bit numbers whose position (n - 1) is one too: any other text fails the
// request; a number that names no page moves nowhere.
TEST_F(Dispatch, NumericFieldsAreCheckedNumbers) {
  // On day, -2147483648 fails even before the start, because its position n - 1 would not fit in
  // 32 bits.
  EXPECT_EQ(h_->Nav("command=startexam&day=-2147483648").status, 500);
  StartAndUnlock();
  struct Case {
    const char* query;
    int status;
  };
  // Traced through n - 1: 2 gives 1, a page. 0 gives -1 and 2147483647 gives 2147483646; both are
  // numbers that name no page, so the answer is 200 with no move. -2147483647 gives -2147483648,
  // which still fits. -2147483648, 2147483648, 20 digits, a leading blank and an empty value all
  // fail.
  const Case cases[] = {
      {"command=gotoitem&num=2", 200},           {"command=gotoitem&num=0", 200},
      {"command=gotoitem&num=2147483647", 200},  {"command=gotoitem&num=-2147483647", 200},
      {"command=gotoitem&num=-2147483648", 500}, {"command=gotoitem&num=2147483648", 500},
      {"command=gotoitem&num=99999999999999999999", 500}, {"command=gotoitem&num=%202", 500},
      {"command=gotoitem&num=", 500},
  };
  for (const Case& c : cases) EXPECT_EQ(h_->Nav(c.query).status, c.status) << c.query;
  // currentItem counts from zero, so 1 is the page that num=2 moved to.
  EXPECT_EQ(h_->Exam().CurrentBlock()->currentItem(), 1) << "num=2 moved; nothing after it did";
  LogView log = h_->Log();
  std::vector<std::string> errors;
  for (size_t i : log.Find("ERROR")) errors.push_back(log.Text(i));
  // The same message is written twice, once for the refused day and once for the refused gotoitem.
  EXPECT_EQ(std::count(errors.begin(), errors.end(), "NavHandler Exception:'-2147483648' is not a valid integer value"), 2);
}

// Walks through both blocks of day 1 of the sample exam and on to the end of the session.
TEST_F(Dispatch, BlocksBreaksAndTheEndOfTheDay) {
  StartAndUnlock();
  HttpResponse r = h_->Nav("command=end_block");
  EXPECT_TRUE(Has(r.body, "The block has ended")) << r.body;
  // Ending a block offers a break: both break timers turn on.
  EXPECT_TRUE(h_->Exam().Timers().IsStartBreakEnabled());
  EXPECT_TRUE(h_->Exam().Timers().IsBreakEnabled());
  // The harness's pageReady counter is still 0 here; the check after the end of the session
  // expects 1.
  EXPECT_EQ(h_->pageReady, 0);

  r = h_->Nav("command=start_break");
  EXPECT_TRUE(Has(r.body, "You are on a break")) << r.body;
  // Taking a break locks the exam, so the next block needs the identity check again.
  EXPECT_TRUE(h_->Exam().Locked());
  EXPECT_FALSE(h_->Exam().Timers().IsStartBreakEnabled());

  r = h_->Nav("command=openblock");  // locked: the next block opens behind the identity check
  EXPECT_TRUE(Has(r.body, "cinerror")) << r.body;
  EXPECT_EQ(h_->Exam().CurrentBlock()->id(), "D1B2");
  r = h_->Nav("command=openblock");  // already open: the check again, no third block
  // The day's current block stays at index 1 when the second open request comes in.
  EXPECT_EQ(h_->Exam().Days().Items(0).currentBlock(), 1);
  r = h_->Nav("command=authenticate&CIN=4321");
  EXPECT_TRUE(Has(r.body, "Block 2 of 2")) << r.body;

  r = h_->Nav("command=end_block");  // the last block of the day
  EXPECT_TRUE(Has(r.body, "Please wait")) << r.body;
  EXPECT_TRUE(h_->dayOverTimer);

  r = h_->Nav("command=startsurvey");  // no survey: the session ends
  EXPECT_TRUE(Has(r.body, "The session has ended")) << r.body;
  EXPECT_TRUE(Has(r.body, "SAMPLE-0001")) << r.body;
  EXPECT_TRUE(Has(r.body, "<span id=\"eodDayNotice\">")) << "day 1 of 2 keeps its notice";
  // The end page turns on the exit timer and the harness's print timer flag, and raises pageReady
  // to 1.
  EXPECT_TRUE(h_->Exam().ExitTimer().Enabled());
  EXPECT_TRUE(h_->printTimer);
  EXPECT_EQ(h_->pageReady, 1);

  LogView log = h_->Log();
  std::vector<std::string> names;
  // Command records are dropped so only the records of the exam's own steps remain.
  for (size_t i = 0; i < log.records.size(); ++i)
    if (log.Name(i) != "StatusCommand" && log.Name(i) != "NavigateCommand") names.push_back(log.Name(i));
  // ExamMap, ExamLaunched and ExamStartup come before StartExam, so they are written before the
  // first request's own record. Each unlock adds an ExamUnlocked after its block's ExamBlock.
  EXPECT_EQ(names, (std::vector<std::string>{"ExamMap", "ExamLaunched", "ExamStartup", "StartExam", "DayStart",
                                             "ExamBlock", "ExamUnlocked", "ExamBlock", "StartBreak", "ExamBlock",
                                             "ExamUnlocked", "ExamBlock", "DayEnd", "EndOfSessionDisplay"}));
  // /onbreak follows start_break, and the second /offbreak follows the second unlock.
  // /sessionComplete is the last notice of the walk.
  EXPECT_EQ(launcher_.Paths(), (std::vector<std::string>{"/candidate_info", "/offbreak", "/onbreak", "/offbreak",
                                                         "/sessionComplete"}));
  // The written bytes: one blank after the name, then the position attributes with their own.
  const std::string text = h_->LogText();
  // A record without attributes is written as an empty element. Records with attributes start each
  // attribute with two blanks.
  EXPECT_TRUE(Has(text, "\r\n<StartExam/>\r\n")) << text;
  EXPECT_TRUE(Has(text, "\r\n<StartBreak  dayIndex=\"0\"  timeStamp=\"")) << text;
  EXPECT_TRUE(Has(text, "\r\n<EndOfSessionDisplay  dayIndex=\"0\"  timeStamp=\"")) << text;
}

// Six ends, then six opens, each sent from its own thread, must act as one end and one open.
TEST_F(Dispatch, ConcurrentEndAndOpenRequestsActOnce) {
  StartAndUnlock();
  std::vector<std::thread> threads;
  for (int i = 0; i < 6; ++i) threads.emplace_back([this] { h_->Nav("command=end_block"); });
  for (auto& t : threads) t.join();
  threads.clear();
  for (int i = 0; i < 6; ++i) threads.emplace_back([this] { h_->Nav("command=openblock"); });
  for (auto& t : threads) t.join();
  LogView log = h_->Log();
  int ends = 0, opens = 0;
  // The conditional picks which counter to increment, by reference.
  for (size_t i : log.Find("ExamBlock")) (log.Attr(i, "cmd") == "end" ? ends : opens)++;
  EXPECT_EQ(ends, 1);
  EXPECT_EQ(opens, 2);  // the first block and the second, no block skipped
  EXPECT_EQ(h_->Exam().CurrentBlock()->id(), "D1B2");
}

TEST_F(Dispatch, StatusTable) {
  // Before a block is open an answer is acknowledged and not recorded.
  ASSERT_EQ(h_->Status("command=answer_item&medley=M1001&id=x&x=A").body, "<Ok/>");
  // The answer sent before any block was open left no record behind.
  EXPECT_TRUE(h_->Log().Find("StatusCommand").empty());
  StartAndUnlock();
  h_->Nav("command=gotoitem&num=2");  // M1001, a question

  struct Case {
    const char* query;
    int status;
    std::string type;
    std::vector<std::string> holds;
    // Defaults to empty, so most cases leave it out.
    std::vector<std::string> lacks = {};
  };
  // The highlight data is URL-decoded on the way in and comes back XML-escaped in an attribute.
  // The mode value "maybe" is not a boolean, so that case answers 500. The timeout report with
  // max_attempts_tried=true must not answer <Done/>.
  const Case cases[] = {
      {"command=timing", 200, "text/xml", {"<TimerStatus>", "<DayTimer expired=\"false\">"}},
      {"command=get_overview", 200, "text/xml", {"<ExamOverview allowBreaks=\"true\">", "<Days>"}},
      {"command=get_block_map", 200, "text/xml", {"<BlockMap"}},
      {"command=block_status", 200, "text/xml", {"<BlockStatus complete=\"false\""}},
      {"command=tool_info", 200, "text/xml", {"<Tools>"}},
      {"command=get_score_rpt", 200, "text/xml", {"<ScoreReport/>"}},
      {"command=mark", 200, "text/xml", {"marked=\"true\""}},
      {"command=highlight&data=say%20%22hi%22%3C%2Fx%3E", 200, "text/xml", {"<Item "}},
      {"command=get_highlight", 200, "text/xml", {"<HighlightData value=\"say &quot;hi&quot;&lt;/x&gt;\"/>"}},
      {"command=strikeout&data=I2_A", 200, "text/xml", {"<Item "}},
      {"command=annotate&mode=true&annotation=note&medleyId=&compId=", 200, "text/xml", {"annotationMode=\"true\""}},
      {"command=annotate&mode=maybe&annotation=x", 500, "", {}},
      {"command=item_content", 200, "text/html", {"id=\"itemBody\""}},
      {"command=item_review_xml", 200, "text/xml", {"<ItemReview"}},
      {"command=itemreview", 200, "text/html", {"Review this block"}},
      {"command=show_answer", 200, "text/xml", {"<Ok/>"}},
      {"command=get_answer", 200, "text/xml", {"<Error/>"}},
      {"command=page_loaded", 200, "text/xml", {"<Done/>"}},
      {"command=resetidle", 200, "text/xml", {"<Done/>"}},
      {"command=content_request_timeout", 200, "text/xml", {"<Done/>"}},
      {"command=content_request_timeout&max_attempts_tried=true", 200, "", {}, {"<Done/>"}},
      {"command=app_complete", 200, "text/xml", {"<OK/>"}},
      {"command=start_app_timer&apptime=1000", 200, "text/xml", {"<Started/>"}},
      {"command=print", 200, "text/xml", {"<Done/>"}},
      {"command=lab_category", 200, "text/xml", {"<Done/>"}},
  };
  for (const auto& c : cases) {
    HttpResponse r = h_->Status(c.query);
    EXPECT_EQ(r.status, c.status) << c.query << "\n" << r.body;
    if (!c.type.empty()) {
      EXPECT_EQ(r.Header("Content-Type").substr(0, c.type.size()), c.type) << c.query;
    }
    for (const auto& part : c.holds) EXPECT_TRUE(Has(r.body, part)) << c.query << " lacks " << part << "\n" << r.body;
    for (const auto& part : c.lacks) EXPECT_FALSE(Has(r.body, part)) << c.query << " holds " << part;
  }
  // The item page answer also carries a Content-Encoding header of "UTF-8".
  EXPECT_EQ(h_->Status("command=item_content").Header("Content-Encoding"), "UTF-8");
  // start_app_timer has turned on the harness's app-over timer flag.
  EXPECT_TRUE(h_->appOverTimer);
  EXPECT_FALSE(h_->printed) << "no end page yet";
  // The scripts the page is asked to run, in order.
  EXPECT_EQ(h_->Scripts(), (std::vector<std::string>{"KELM.exam.Navigator.getItemContent()",
                                                     "KELM.exam.Navigator.getItemContent()"}));
  // The time-out report goes to the error page with the timers stopped.
  EXPECT_EQ(h_->Errors().back(), "request timeout");
  // The timeout report stops the timers exactly once.
  EXPECT_EQ(h_->stopTimerCalls, 1);
  // The error page's text is quoted and percent-encoded in the navigation address.
  EXPECT_TRUE(Has(h_->Navigations().back(), "error?text=%22request%20timeout%22"));

  LogView log = h_->Log();
  ASSERT_TRUE(log.Parses());
  EXPECT_EQ(log.Find("ItemReview").size(), 1u);
  EXPECT_EQ(log.Find("StatusCommand", "page_request").size(), 2u);  // the item page and the review
  std::vector<std::string> errors;
  for (size_t i : log.Find("ERROR")) errors.push_back(log.Text(i));
  // Both errors appear, in the order of their cases: the annotate failure first and the timeout
  // report second.
  EXPECT_EQ(errors, (std::vector<std::string>{"status request failed: annotate: 'maybe' is not a valid boolean value",
                                              "request timeout"}));
}

// The shutdown answers only after the print timer flag clears, which a second thread does after
// 400 ms.
TEST_F(Dispatch, ShutdownWaitsForThePrintBeforeItEndsTheProgram) {
  StartAndUnlock();
  h_->printTimer = true;
  std::thread print([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    h_->printTimer = false;  // the print timer has fired on the main thread
  });
  auto start = std::chrono::steady_clock::now();
  HttpResponse r = h_->Nav("command=shutdown");
  auto took = std::chrono::steady_clock::now() - start;
  print.join();
  EXPECT_EQ(r.body, "<html><body>Closing...</body></html>");
  // The 390 ms lower bound leaves 10 ms of slack under the 400 ms sleep.
  EXPECT_GE(took, std::chrono::milliseconds(390));
  TCountDownTimer& exit = h_->Exam().ExitTimer();
  EXPECT_TRUE(exit.Enabled());
  // The exit timer is armed with one tick of 100 left.
  EXPECT_EQ(exit.Remaining(), 1u);
  EXPECT_EQ(exit.Interval(), 100u);
  // The shutdown command itself is not recorded.
  EXPECT_TRUE(h_->Log().Find("NavigateCommand", "shutdown").empty());
}

// A launcher that takes the break notice and never answers holds only the request that sent
// it: another request is answered meanwhile.
TEST(DispatchBreakNotice, AHangingLauncherHoldsNoOtherRequest) {
  // path is the launcher notice to hold, before lists the requests that lead up to it, and request
  // is the one that sends the notice.
  struct Case { const char* path; std::vector<const char*> before; const char* request; };
  const Case cases[] = {
      {"/onbreak", {"command=end_block"}, "command=start_break"},
      {"/offbreak", {"command=end_block", "command=start_break", "command=openblock"}, "command=authenticate&CIN=4321"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // Each case gets its own launcher and harness, so nothing held from one case carries into the
    // next.
    StubLauncher launcher;
    Harness h(Sample(), launcher.BaseUrl());
    ASSERT_EQ(h.Nav("command=startexam&day=").status, 200);
    ASSERT_TRUE(Has(h.Nav("command=authenticate&CIN=4321").body, "<html"));
    for (const char* q : c.before) ASSERT_EQ(h.Nav(q).status, 200) << q;
    // Sets the launcher's answer for this path so that the request hitting it does not come back
    // until Stop.
    launcher.Answer(c.path, {200, "", "text/xml", "", true});
    auto count = [&] {
      const std::vector<std::string> paths = launcher.Paths();
      return std::count(paths.begin(), paths.end(), c.path);
    };
    // The path may already have been called: the first unlock already sent one /offbreak, so for
    // that case before is 1 and "sent" means reaching 2.
    const auto before = count();
    // Atomic because the held thread writes it while this thread reads it.
    std::atomic<bool> done{false};
    std::thread held([&] {
      h.Nav(c.request);
      done = true;
    });
    auto sent = [&] { return count() > before; };
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!sent() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(sent()) << "the notice was not sent";
    HttpResponse timing = h.Status("command=timing");
    // The held request is still waiting while the timing request has already been answered.
    EXPECT_FALSE(done) << "the notice was expected to hang";
    EXPECT_EQ(timing.status, 200) << timing.error;
    EXPECT_TRUE(Has(timing.body, "<TimerStatus")) << timing.body;
    launcher.Stop();  // lets the notice go
    // Joins only after Stop, since the held request cannot return before then.
    held.join();
  }
}

// A print that never ends does not hold the shutdown: it goes on after 10 s.
TEST_F(Dispatch, ShutdownWaitsForAPrintAtMostTenSeconds) {
  StartAndUnlock();
  h_->printTimer = true;  // never goes off
  auto start = std::chrono::steady_clock::now();
  HttpResponse r = h_->Nav("command=shutdown");
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.body, "<html><body>Closing...</body></html>") << r.error;
  // The wait must reach about the 10 s limit, with 100 ms of slack.
  EXPECT_GE(took, std::chrono::milliseconds(9900));
  EXPECT_LT(took, std::chrono::milliseconds(15000)) << "the wait has a limit of 10 s";
  EXPECT_TRUE(h_->Exam().ExitTimer().Enabled());
}

TEST_F(Dispatch, WithoutACodeOtherCommandsAnswerTheItemPage) {
  // The old harness is destroyed before the new one is built. The new one is given no launcher
  // address.
  h_.reset();
  // Replaces the sample's authcode with an empty one.
  h_ = std::make_unique<Harness>(Tweak(Sample(), "authcode=\"4321\"", "authcode=\"\""));
  HttpResponse r = h_->Nav("command=startexam&day=0");
  EXPECT_TRUE(Has(r.body, "KELM.exam.Navigator.init()")) << r.body;
  // With no code there is no lock, so the start goes straight to the item page.
  EXPECT_FALSE(h_->Exam().Locked());
  r = h_->Nav("command=whatever");
  EXPECT_TRUE(Has(r.body, "KELM.exam.Navigator.init()")) << r.body;
  EXPECT_TRUE(h_->Exam().Timers().IsIdleEnabled());
  // Unlike frobnicate in the navigate table, this unknown command is answered with the item page
  // and is not recorded.
  EXPECT_TRUE(h_->Log().Find("NavigateCommand", "whatever").empty());
}

}  // namespace
}  // namespace zul::test
