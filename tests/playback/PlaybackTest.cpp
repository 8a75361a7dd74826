// Log playback over real HTTP: a log recorded by the real exam replayed through "/play", the
// page events it issues, the page-ready wait and its limit.
#include <sys/stat.h>

#include <fstream>
#include <future>
#include <regex>

#include "../mainroad/Harness.h"
#include "LogRecords.h"
#include "Logging.h"
#include "PlaybackHandler.h"
#include "QVSItem.h"
#include "ReplayLog.h"
#include "VEXAHyperStr.h"
#include "XmlText.h"
#include "XmlDom.h"

namespace zul::test {
namespace {

using namespace std::chrono_literals;

std::string Sample() { return FileText(EnvDir("ZUL_SOURCE_DIR") + "/content/exams/SampleExam.xml"); }

// The script of an event: the text given follows the opening parenthesis.
std::string Event(const std::string& call) { return "KELM.playback.Manager.sendEvent(" + call; }

// The playback side: a built sample exam (the recorder of browser work), the "/play" handler and
// a command server that routes "/play" to it.
class Player {
 public:
  explicit Player(std::chrono::milliseconds waitLimit, const std::string& launcher)
      : exam(Sample(), launcher), handler(exam, waitLimit),
        server([this](const HttpRequest& r, HttpAnswer& a) {
          if (r.path != "/play" || !handler.HandlePlay(r, a)) throw std::runtime_error("not handled");
        }) {
    handler.SetExam(&exam.Built());
    port = FreeLoopbackPort();
    std::string error;
    if (!server.Start(port, error)) throw std::runtime_error(error);
  }
  ~Player() {
    handler.Close();
    server.Stop();
  }
  HttpResponse Play(const std::string& record) {
    return HttpGet("http://127.0.0.1:" + std::to_string(port) + "/play?xml=" + PercentEncode(record), 20000ms);
  }
  HttpResponse Report(const std::string& command) {
    return HttpGet("http://127.0.0.1:" + std::to_string(port) + "/play?command=" + command);
  }

  Harness exam;
  TPlaybackCommandHandler handler;
  TCommandServer server;
  int port = 0;
};

// A page that acts on each event as the playback page does (an item move goes to the driver) and
// then reports its page loaded.
class StandInPage {
 public:
  explicit StandInPage(Player& p) : p_(p), thread_([this] { Run(); }) {}
  ~StandInPage() {
    stop_ = true;
    thread_.join();
  }
  // The events the page has acted on.
  size_t Handled() const { return handled_; }

 private:
  void Run() {
    size_t seen = 0;
    while (!stop_) {
      std::vector<std::string> scripts = p_.exam.Scripts();
      for (; seen < scripts.size(); ++seen) {
        std::smatch m;
        if (std::regex_search(scripts[seen], m, std::regex(R"(\("goto_item",\{itemIndex: (\d+)\}\))")))
          p_.exam.Nav("command=gotoitem&num=" + std::to_string(std::stoi(m[1]) + 1));
        else if (scripts[seen].find("(\"next\",") != std::string::npos)
          p_.exam.Nav("command=next");
        else if (scripts[seen].find("(\"authenticate\",") != std::string::npos)
          p_.exam.Nav("command=authenticate&CIN=4321");
        else if (std::regex_search(scripts[seen], m, std::regex(R"re(\("answer_item",\{id: "(\w+)",medley: "(\w+)",answer: "(\w*)",mode: "(\w*)")re")))
          p_.exam.Status("command=answer_item&id=" + m[1].str() + "&medley=" + m[2].str() + "&" + m[1].str() + "=" +
                         m[3].str() + "&mode=" + m[4].str());
        handled_ = seen + 1;
      }
      if (!p_.handler.PageReady()) {
        std::this_thread::sleep_for(30ms);
        p_.Report("page_loaded");
      }
      std::this_thread::sleep_for(10ms);
    }
  }
  Player& p_;
  std::atomic<bool> stop_{false};
  std::atomic<size_t> handled_{0};
  std::thread thread_;
};

TEST(Playback, ARecordedExamReplaysInOrderWithEscapedEvents) {
  // The recording: the real exam driven over HTTP.
  StubLauncher launcher;
  std::string log;
  {
    Harness r(Sample(), launcher.BaseUrl());
    r.Nav("command=startexam&day=");
    r.Nav("command=authenticate&CIN=4321");
    r.Nav("command=gotoitem&num=2");
    r.Status("command=answer_item&medley=M1001&id=P1&P1=A&mode=click");
    r.Status("command=mark");
    r.Status("command=highlight&data=say%20%22hi%22%3C%2Fx%3E");
    r.Status("command=strikeout&data=I2_A");
    r.Status("command=show_exhibit&name=ex%22')%3Balert(1)%2F%2F");
    r.Nav("command=next");
    r.Nav("command=end_block");
    log = r.LogText();
  }
  LogView view(log);
  ASSERT_TRUE(view.Parses());

  // The replay: the driver's start page has started the exam; the page acts on each event.
  Player p(10000ms, launcher.BaseUrl());
  p.exam.Nav("command=startexam&day=");
  StandInPage page(p);
  std::vector<std::string> replies;
  for (xmlNode* record : view.records) {
    HttpResponse r = p.Play(NodeXml(record));
    ASSERT_EQ(r.status, 200) << NodeName(record) << "\n" << r.body;
    EXPECT_EQ(r.Header("Content-Type").substr(0, 8), "text/xml");
    replies.push_back(NodeName(record) + " " + r.body);
  }

  const std::vector<std::string> expectedReplies = {
      "ExamMap <ExamMap/>",
      "ExamLaunched <Unhandled/>",
      "ExamStartup <Unhandled/>",
      "StartExam <Unhandled/>",
      "DayStart <Unhandled/>",
      "ExamBlock <OK/>",
      "NavigateCommand <OK/>",  // authenticate
      "ExamUnlocked <Ok/>",  // the identity check is played by its outcome
      "StatusCommand <NotHandled/>",  // page_request
      "NavigateCommand <OK/>",        // gotoitem
      "StatusCommand <OK/>",          // answer_item
      "ItemAnswer <Unhandled/>",
      "StatusCommand <OK/>",  // mark
      "StatusCommand <NotHandled/>",
      "HighlightItem <OK/>",
      "StatusCommand <NotHandled/>",
      "StrikeoutItem <OK/>",
      "StatusCommand <OK/>",      // show_exhibit
      "NavigateCommand <OK/>",    // next
      "ExamBlock <OK/>",          // end
      "StatusCommand <NotHandled/>",
  };
  std::vector<std::string> got = replies;
  // Records this run adds past the ones listed (block scores, timing) answer as unhandled.
  ASSERT_GE(got.size(), expectedReplies.size());
  got.resize(expectedReplies.size());
  EXPECT_EQ(got, expectedReplies);

  const std::vector<std::string> expectedScripts = {
      Event(R"("authenticate",{CIN: "***"}))"),
      Event(R"("goto_item",{itemIndex: 1}))"),
      Event(R"("answer_item",{id: "P1",medley: "M1001",answer: "A",mode: "click"});)"),
      Event(R"("mark",{command: "mark",junk: "12345"}))"),
      Event(R"("highlight",{data: "say \"hi\"\u003c/x>"}))"),
      Event(R"("strikeout",{data: "I2_A"}))"),
      Event(R"("show_exhibit",{name: "ex\"');alert(1)//"});)"),
      Event(R"("next",{}))"),
      Event(R"("end_block",{}))"),
  };
  EXPECT_EQ(p.exam.Scripts(), expectedScripts);
  // The page followed the events: the exam stands where the candidate's stood at the end.
  EXPECT_EQ(p.exam.Exam().CurrentBlock()->currentItem(), 2);
}

// A page the candidate locked refuses what is answered on it afterwards, the shown item's and
// another's: the replayed exam refuses it too and ends with the answers the candidate's ended with.
TEST(Playback, ALockedPageRefusesTheReplayedAnswerAsTheCandidatesDid) {
  StubLauncher launcher;
  auto answers = [](Harness& h) {
    std::vector<std::string> out;
    for (const char* medley : {"M1001", "M1003"}) {
      ExamGuard hold(h.Exam().Lock());
      TBasicItem* item = h.Exam().FindItem(medley, h.Exam().CurrentBlock());
      out.push_back(item ? item->AnswersXml() : std::string("no item ") + medley);
    }
    return out;
  };
  std::string log;
  std::vector<std::string> candidates;
  {
    Harness r(Sample(), launcher.BaseUrl());
    r.Nav("command=startexam&day=");
    r.Nav("command=authenticate&CIN=4321");
    r.Nav("command=gotoitem&num=2");  // M1001, shown
    r.Status("command=answer_item&medley=M1001&id=P1&P1=A&mode=click");
    r.Status("command=answer_item&medley=M1003&id=P1&P1=A&mode=click");
    r.Nav("command=lock_page&medley=M1001&id=P1");
    r.Nav("command=lock_page&medley=M1003&id=P1");
    for (const char* medley : {"M1001", "M1003"})
      EXPECT_NE(r.Status(std::string("command=answer_item&medley=") + medley + "&id=P1&P1=C&mode=click").body.find(
                    "answered=\"false\""),
                std::string::npos)
          << medley << " refuses the answer once locked";
    candidates = answers(r);
    log = r.LogText();
  }
  LogView view(log);
  ASSERT_TRUE(view.Parses());
  ASSERT_EQ(view.Find("LockItem").size(), 2u);

  Player p(10000ms, launcher.BaseUrl());
  p.exam.Nav("command=startexam&day=");
  {
    StandInPage page(p);
    // Each record once the page has done what the one before asked of it, as the reader plays.
    for (xmlNode* record : view.records) {
      ASSERT_EQ(p.Play(NodeXml(record)).status, 200) << NodeXml(record);
      ASSERT_TRUE(p.exam.RunUntil([&] { return page.Handled() == p.exam.Scripts().size(); })) << NodeXml(record);
    }
  }
  EXPECT_EQ(answers(p.exam), candidates);
  EXPECT_NE(candidates[0].find("A"), std::string::npos) << candidates[0];
}

// Every page change the log records is shown: the block the candidate's page opened (the end of a
// break) with the page the exam gave then, and the block's review.
TEST(Playback, ThePagesTheCandidateWasShownAreShown) {
  StubLauncher launcher;
  Player p(150ms, launcher.BaseUrl());
  TExam& exam = p.exam.Exam();
  p.exam.Nav("command=startexam&day=");
  p.exam.Nav("command=authenticate&CIN=4321");
  const std::string open = "<ExamBlock cmd=\"open\" id=\"B2\" dayIndex=\"0\" itemCount=\"4\"></ExamBlock>";
  struct Step {
    std::function<void()> before;
    std::string record;
    std::vector<std::string> navigations;
    bool clears = true;
  };
  const std::string back = "<NavigateCommand name=\"gotoitem\" displayIndex=\"1\"><Parameters>num=1</Parameters></NavigateCommand>";
  const Step steps[] = {
      // The block the driver's own start opened: nothing to show.
      {[] {}, open, {}, false},
      {[] {}, "<ItemReview timeStamp=\"09:01:02.003\"/>", {p.exam.ServerUrl() + "status?command=itemreview&junk=1"}},
      // From the review back to the page it names: the item page is waited for.
      {[] {}, back, {}},
      {[] {}, back, {}, false},
      {[&] {
         p.exam.Nav("command=end_block");
         p.exam.Nav("command=start_break");
       },
       open, {p.exam.ServerUrl() + "navigate?command=openblock&junk=1"}},
  };
  for (const Step& c : steps) {
    c.before();
    p.handler.SetPageReady(true);
    const size_t navsBefore = p.exam.Navigations().size();
    EXPECT_EQ(p.Play(c.record).body, "<OK/>") << c.record;
    const std::vector<std::string> navs = p.exam.Navigations();
    EXPECT_EQ(std::vector<std::string>(navs.begin() + navsBefore, navs.end()), c.navigations) << c.record;
    EXPECT_EQ(p.handler.PageReady(), !c.clears) << "a page change is waited for: " << c.record;
  }
  // Where the replay went: the break ended, the next block open behind the identity page.
  HttpResponse page = p.exam.Nav("command=openblock");
  EXPECT_TRUE(exam.IsBlockOpen());
  EXPECT_NE(page.body.find("cinForm"), std::string::npos) << page.body;
}

// The identity check is played by its recorded outcome, as the log keeps no code: a refused
// check shows the identity page again with its message, never the error page; a passed one the
// exam. An ERROR record takes the replay to the error page only where the candidate saw it.
TEST(Playback, AnIdentityCheckIsPlayedByItsRecordedOutcome) {
  StubLauncher launcher;
  Player p(150ms, launcher.BaseUrl());
  TExam& exam = p.exam.Exam();
  exam.ReconfigureForTest([](TExamSettings& s) { s.runMode = kRunPlayback; });
  p.exam.Nav("command=startexam&day=");
  ASSERT_TRUE(exam.Locked());
  const std::string check =
      "<NavigateCommand name=\"authenticate\"><Parameters><![CDATA[CIN=***]]></Parameters></NavigateCommand>";
  const std::string authenticate = Event(R"("authenticate",{CIN: "***"}))");
  struct Step {
    std::string record, reply;
    std::vector<std::string> scripts;
    bool clears = false;
    std::vector<std::string> navigations = {};
    std::string page = {};  // what the page's own check is then answered (as the page sends it)
  };
  const Step steps[] = {
      {check, "<OK/>", {}},  // waits for its outcome: nothing changes yet
      {"<ERROR><![CDATA[Invalid CIN]]></ERROR>", "</OK>", {authenticate}, true, {}, "visibility: visible"},
      {check, "<OK/>", {}},
      {"<ExamUnlocked/>", "<Ok/>", {authenticate}, true, {}, "itemContent"},
      {"<ExamUnlocked/>", "<Unhandled/>", {}},  // no check before it
      // A check followed by neither outcome passed: it is played before the next record.
      {check, "<OK/>", {}},
      {"<StatusCommand name=\"hide_clock\"/>", "<OK/>", {authenticate, Event(R"("hide_clock",{}))")}, true},
      // A status request's failure answer is no page the candidate saw.
      {"<ERROR><![CDATA[status request failed: mark: no item]]></ERROR>", "</OK>", {}},
      {"<ERROR><![CDATA[Next failed]]></ERROR>", "</OK>", {}, false, {p.exam.ServerUrl() + "error"}},
  };
  for (const Step& c : steps) {
    p.handler.SetPageReady(true);
    const size_t scriptsBefore = p.exam.Scripts().size(), navsBefore = p.exam.Navigations().size();
    HttpResponse r = p.Play(c.record);
    EXPECT_EQ(r.status, 200) << c.record;
    EXPECT_EQ(r.body, c.reply) << c.record;
    std::vector<std::string> scripts = p.exam.Scripts(), navs = p.exam.Navigations();
    EXPECT_EQ(std::vector<std::string>(scripts.begin() + scriptsBefore, scripts.end()), c.scripts) << c.record;
    EXPECT_EQ(std::vector<std::string>(navs.begin() + navsBefore, navs.end()), c.navigations) << c.record;
    EXPECT_EQ(p.handler.PageReady(), !c.clears) << c.record;
    if (!c.page.empty()) {
      const bool refused = c.page != "itemContent";
      HttpResponse page = p.exam.Nav("command=authenticate&CIN=***");
      EXPECT_NE(page.body.find(c.page), std::string::npos) << c.record << "\n" << page.body;
      EXPECT_EQ(exam.Locked(), refused) << c.record;
      EXPECT_EQ(p.exam.Log().Find("ERROR").size(), 1u) << "the replay logs its refusal once";
    }
  }
}

// A note replays as the candidate wrote it: its AnnotateItem record keeps printable ASCII only,
// the annotate request recorded before it the whole text.
TEST(Playback, ANoteInAnyLanguageIsReplayedAsWritten) {
  StubLauncher launcher;
  const std::string note = "Dosis pr\xC3\xBC" "fen: Gr\xC3\xB6\xC3\x9F" "e \xE2\x80\x94 ok\n\xCE\xB4\xCF\x8C\xCF\x83\xCE\xB7 \"x\"";
  std::string log;
  {
    Harness r(Sample(), launcher.BaseUrl());
    r.Nav("command=startexam&day=");
    r.Nav("command=authenticate&CIN=4321");
    r.Status("command=annotate&mode=true&annotation=" + PercentEncode(note) + "&medleyId=&compId=");
    r.Status("command=annotate&mode=true&annotation=plain&medleyId=&compId=");
    log = r.LogText();
  }
  LogView view(log);
  std::vector<std::string> records;
  for (xmlNode* record : view.records)
    if (NodeName(record) == "AnnotateItem" || (NodeName(record) == "StatusCommand" && NodeXml(record).find("annotat") != std::string::npos))
      records.push_back(NodeXml(record));
  ASSERT_EQ(records.size(), 4u) << log;
  ASSERT_EQ(records[1].find("\xC3"), std::string::npos) << "the record keeps its format";

  Player p(150ms, launcher.BaseUrl());
  p.exam.Nav("command=startexam&day=");
  p.handler.SetPageReady(true);
  const std::vector<std::string> played = {records[0], records[1], records[2], records[3],
                                           // a note whose request is not before it: as recorded
                                           "<AnnotateItem><![CDATA[Gr  e]]></AnnotateItem>",
                                           records[0], "<AnnotateItem><![CDATA[other]]></AnnotateItem>"};
  for (const std::string& record : played) EXPECT_EQ(p.Play(record).status, 200) << record;
  EXPECT_EQ(p.exam.Scripts(), (std::vector<std::string>{Event("\"annotate\",{text: " + JsString(note) + "})"),
                                                       Event(R"("annotate",{text: "plain"}))"),
                                                       Event(R"("annotate",{text: "Gr  e"}))"),
                                                       Event(R"("annotate",{text: "other"}))")}));
}

// One record at a time, the page reporting nothing: what each answers and sends, and whether it
// leaves the page-ready flag cleared.
TEST(Playback, RecordTable) {
  StubLauncher launcher;
  Player p(150ms, launcher.BaseUrl());
  p.handler.Manager().SetPauseForTests(10ms);
  p.exam.Nav("command=startexam&day=");
  p.exam.Nav("command=authenticate&CIN=4321");
  // An answer to an item other than the one shown is applied by the exam itself.
  p.handler.SetPageReady(true);
  EXPECT_EQ(p.Play("<StatusCommand name=\"answer_item\">medley=M1002,id=P1,P1=B</StatusCommand>").body, "<OK/>");
  EXPECT_EQ(p.exam.Log().Find("ItemAnswer").size(), 1u);
  EXPECT_TRUE(p.exam.Scripts().empty());
  const std::string pos = R"( dayIndex="0" blockIndex="0" itemIndex="0" subitemIndex="0" displayIndex="5")";
  struct Case {
    std::string record;
    std::string reply;
    std::vector<std::string> scripts;
    bool clears = false;
    std::vector<std::string> navigations = {};
  };
  const std::string days = std::to_string(p.exam.Exam().Days().Count());
  const Case cases[] = {
      {"<NavigateCommand name=\"goto_item\"" + pos + "><Parameters><![CDATA[num=5]]></Parameters></NavigateCommand>",
       "<OK/>", {Event(R"("goto_item",{itemIndex: 4}))")}},
      {"<NavigateCommand name=\"goto_item\" displayIndex=\"3\"><Parameters>num=5</Parameters></NavigateCommand>",
       "<OK/>", {Event(R"("goto_item",{itemIndex: 4}))")}, true},
      {"<NavigateCommand name=\"goto_item\" displayIndex=\"0\"><Parameters>num=0</Parameters></NavigateCommand>",
       "<OK/>", {Event(R"("goto_item",{itemIndex: 0}))")}},
      {"<NavigateCommand name=\"goto_item\"><Parameters>num=1);alert(1</Parameters></NavigateCommand>", "<Error/>", {}},
      {"<NavigateCommand name=\"next\"" + pos + "/>", "<OK/>", {Event(R"("next",{}))")}, true},
      {"<NavigateCommand name=\"prev\" itemIndex=\"3\" subitemIndex=\"0\"/>", "<OK/>", {}},
      {"<NavigateCommand name=\"frobnicate\"/>", "<NotHandled/>", {}},
      {"<StatusCommand name=\"auto_break_started\"/>", "<OK/>", {Event(R"("start_break",{}))")}},
      // The break the candidate took from the block's end page: the break page follows.
      {"<StartBreak dayIndex=\"0\" blockIndex=\"0\"/>", "<OK/>", {Event(R"("start_break",{}))")}, true},
      {"<StatusCommand name=\"lab_category\">\"catg=a\"\"b\"</StatusCommand>", "<OK/>",
       {Event(R"("lab_category",{catg: "a\"b"});)")}},
      {"<StatusCommand name=\"mark\">\"x-y=1\",medleyId=M1</StatusCommand>", "<OK/>",
       {Event(R"("mark",{"x-y": "1",medleyId: "M1"}))")}},
      {"<StatusCommand name=\"show_proceed\">pageName=a,nextPageName=b</StatusCommand>", "<OK/>",
       {Event(R"("show_proceed",{pageName: "a",nextPageName: "b"});)")}},
      {"<StatusCommand name=\"end_unauthorized_break\"/>", "<OK/>", {Event(R"("end_unauthorized_break",{}))")}, true},
      {"<StatusCommand name=\"timing\"/>", "<NotHandled/>", {}},
      {"<AnnotateItem>a \"note\"\n</AnnotateItem>", "<Unhandled/>", {Event(R"("annotate",{text: "a \"note\"\n"}))")}},
      {"<LabValsSearchRequest searchString=\"Na&quot;+\" startChar=\"1);x(\"/>", "<OK/>",
       {Event(R"("lab_search",{searchString: "Na\"+",startChar: 0});)")}},
      {"<LabValsSearchRequest searchString=\"K\" startChar=\"12\"/>", "<OK/>",
       {Event(R"("lab_search",{searchString: "K",startChar: 12});)")}},
      {"<UnauthorizedBreak/>", "<OK/>", {Event(R"("lock",{}))")}, true},
      {"<ExamBlock cmd=\"start\"/>", "<OK/>", {}},
      {"<ERROR><![CDATA[disk <full>]]></ERROR>", "</OK>", {}, false, {p.exam.ServerUrl() + "error"}},
      {"<Shutdown/>", "<Ok/>", {}, false, {p.exam.ServerUrl() + "navigate?command=shutdown&junk=1"}},
      {"<ExamGoto dayIndex=\"" + days + "\"/>", "<Error/>", {}},
      {"<ExamGoto dayIndex=\"-1\"/>", "<Error/>", {}},
      {"<ExamGoto dayIndex=\"0\" blockIndex=\"9\"/>", "<Error/>", {}},
      {"<ExamGoto dayIndex=\"0\" blockIndex=\"1\" itemIndex=\"1\"/>", "<OK/>", {}, true,
       {p.exam.ServerUrl() + "navigate?command=do_refresh&junk=1"}},
      // Outside the block's items or the item's pages: refused, and the exam stays where it is.
      {"<ExamGoto dayIndex=\"0\" blockIndex=\"0\" itemIndex=\"99\"/>", "<Error/>", {}},
      {"<ExamGoto dayIndex=\"0\" blockIndex=\"0\" itemIndex=\"-1\"/>", "<Error/>", {}},
      {"<ExamGoto dayIndex=\"0\" blockIndex=\"0\" itemIndex=\"0\" subitemIndex=\"99\"/>", "<Error/>", {}},
      {"<Whatever/>", "<Unhandled/>", {}},
  };
  for (const Case& c : cases) {
    p.handler.SetPageReady(true);
    const size_t scriptsBefore = p.exam.Scripts().size(), navsBefore = p.exam.Navigations().size();
    HttpResponse r = p.Play(c.record);
    EXPECT_EQ(r.status, 200) << c.record;
    EXPECT_EQ(r.body, c.reply) << c.record;
    std::vector<std::string> scripts = p.exam.Scripts(), navs = p.exam.Navigations();
    EXPECT_EQ(std::vector<std::string>(scripts.begin() + scriptsBefore, scripts.end()), c.scripts) << c.record;
    EXPECT_EQ(std::vector<std::string>(navs.begin() + navsBefore, navs.end()), c.navigations) << c.record;
    EXPECT_EQ(p.handler.PageReady(), !c.clears) << c.record;
  }
  // The ExamGoto moved the exam: day 0, its second block open, on its second item.
  EXPECT_EQ(p.exam.Exam().Days().Items(0).currentBlock(), 1);
  EXPECT_TRUE(p.exam.Exam().IsBlockOpen());
  EXPECT_EQ(p.exam.Exam().CurrentBlock()->currentItem(), 1);
  EXPECT_EQ(p.exam.Exam().Timers().BlockTimeRemaining(),
            static_cast<uint32_t>(p.exam.Exam().CurrentBlock()->definedTime()) * 1000u);

  // The exam definition record is never replayed; a broken record fails the request.
  p.handler.SetPageReady(false);
  EXPECT_EQ(p.Play("<ExamMap><Days/></ExamMap>").body, "<ExamMap/>");
  EXPECT_EQ(p.Play("<NavigateCommand name=").status, 500);
}

// An answer to the item shown: every answer field of the record goes to the page, the choices of
// a choose-two item (one field each, the id and "_" before the choice) as much as a single answer.
TEST(Playback, EveryAnswerFieldOfTheShownItemIsReplayed) {
  StubLauncher launcher;
  Player p(150ms, launcher.BaseUrl());
  p.exam.Nav("command=startexam&day=");
  p.exam.Nav("command=authenticate&CIN=4321");
  p.exam.Nav("command=gotoitem&num=3");  // M1002, choose two
  p.handler.SetPageReady(true);
  struct Case {
    std::string fields;
    std::string event;
  };
  const Case cases[] = {
      {"command=answer_item,medley=M1002,id=P1,P1_B=B,P1_D=D,mode=click,junk=1",
       R"({id: "P1",medley: "M1002",answer: "",mode: "click",P1_B: "B",P1_D: "D"});)"},
      {"command=answer_item,medley=M1002,id=P1,P1=C,P1X_A=A,P2_A=A", R"({id: "P1",medley: "M1002",answer: "C",mode: ""});)"},
  };
  for (const Case& c : cases) {
    const size_t before = p.exam.Scripts().size();
    EXPECT_EQ(p.Play("<StatusCommand name=\"answer_item\"><![CDATA[" + c.fields + "]]></StatusCommand>").body, "<OK/>");
    const std::vector<std::string> scripts = p.exam.Scripts();
    ASSERT_EQ(scripts.size(), before + 1) << c.fields;
    EXPECT_EQ(scripts[before], Event("\"answer_item\"," + c.event)) << c.fields;
  }
}

// The records that change the exam itself: a block restart (under the exam lock), the case
// item's launch count and its flags, and the time warnings' fields.
TEST(Playback, RecordsThatChangeTheExam) {
  StubLauncher launcher;
  Player p(150ms, launcher.BaseUrl());
  p.handler.Manager().SetPauseForTests(10ms);
  TExam& exam = p.exam.Exam();
  p.exam.Nav("command=startexam&day=");
  p.exam.Nav("command=authenticate&CIN=4321");
  p.exam.Nav("command=end_block");
  ASSERT_FALSE(exam.IsBlockOpen());
  ASSERT_FALSE(exam.Locked());
  const int ended = exam.Days().Items(0).currentBlock();
  p.handler.SetPageReady(true);

  // A block restart waits for a holder of the exam lock before it locks the exam and opens the
  // next block.
  std::thread restart;
  {
    ExamGuard hold(exam.Lock());
    restart = std::thread([&] { EXPECT_EQ(p.Play("<ExamRestart type=\"block\"/>").body, "<Ok/>"); });
    ASSERT_TRUE(p.exam.RunUntil([&] { return !p.exam.Navigations().empty(); }));
    EXPECT_EQ(p.exam.Navigations().back(), p.exam.ServerUrl() + "navigate?command=startexam&junk=1");
    std::this_thread::sleep_for(300ms);  // what must not happen meanwhile
    EXPECT_FALSE(exam.Locked()) << "the restart went on while another held the exam lock";
  }
  restart.join();
  EXPECT_FALSE(p.handler.PageReady()) << "the start page it shows is waited for";
  EXPECT_TRUE(exam.Locked());
  EXPECT_TRUE(exam.IsBlockOpen());
  EXPECT_EQ(exam.Days().Items(0).currentBlock(), ended + 1);
  // An open block is kept.
  EXPECT_EQ(p.Play("<ExamRestart type=\"block\"/>").body, "<Ok/>");
  EXPECT_EQ(exam.Days().Items(0).currentBlock(), ended + 1);

  // The warnings carry the thresholds in minutes: the sample's block warning is 5, its day's 10.
  const size_t before = p.exam.Scripts().size();
  EXPECT_EQ(p.Play("<StatusCommand name=\"show_block_time_warning\"/>").body, "<OK/>");
  EXPECT_EQ(p.Play("<StatusCommand name=\"show_exam_time_warning\"/>").body, "<OK/>");
  const std::vector<std::string> scripts = p.exam.Scripts();
  EXPECT_EQ(std::vector<std::string>(scripts.begin() + before, scripts.end()),
            (std::vector<std::string>{Event(R"("show_block_time_warning",{blockRemaining: "5",dayRemaining: "10"});)"),
                                      Event(R"("show_exam_time_warning",{blockRemaining: "5",dayRemaining: "10"});)")}));

  // The case item (its flags cleared before each record): each launch attempt counts; a record
  // of a finished case (transaction 32 or 20) marks it complete, its application too; only the
  // records after a launch run the page's script.
  ASSERT_EQ(p.Play("<ExamGoto dayIndex=\"1\" blockIndex=\"1\"/>").body, "<OK/>");
  TBasicItem* item = exam.CurrentItem();
  auto* qvs = dynamic_cast<TQVSItem*>(item);
  ASSERT_NE(qvs, nullptr);
  auto log = [](const std::string& name, int type) {
    return "<" + name + "><ItemLog><TRANSACTION_TYPE>" + std::to_string(type) + "</TRANSACTION_TYPE></ItemLog></" +
           name + ">";
  };
  const std::string afterLaunch = "KELM.exam.Navigator.getItemContentAfterLaunch()";
  struct Case {
    std::string record;
    int launches;
    bool complete;
    std::vector<std::string> scripts;
  };
  const Case cases[] = {
      {log("AppLaunchAttempt", 1), 1, false, {}},
      {log("AppLaunchSuccess", 5), 1, false, {afterLaunch}},
      {log("AppCrashRecovery", 32), 1, true, {afterLaunch}},
      {log("AppLaunchAttempt", 20), 2, true, {}},
      {log("AppLaunchFailure", 20), 2, true, {afterLaunch}},
      {log("AppLaunchSuccess", 7), 2, false, {afterLaunch}},
  };
  for (const Case& c : cases) {
    {
      ExamGuard hold(exam.Lock());
      qvs->SetComplete(false);
      qvs->SetAppComplete(false);
    }
    p.handler.SetPageReady(true);
    const size_t scriptsBefore = p.exam.Scripts().size();
    EXPECT_EQ(p.Play(c.record).body, "<Ok/>") << c.record;
    const std::vector<std::string> now = p.exam.Scripts();
    EXPECT_EQ(std::vector<std::string>(now.begin() + scriptsBefore, now.end()), c.scripts) << c.record;
    ExamGuard hold(exam.Lock());
    EXPECT_EQ(item->launchCount(), c.launches) << c.record;
    EXPECT_EQ(qvs->complete(), c.complete) << c.record;
    EXPECT_EQ(qvs->appComplete(), c.complete) << c.record;
  }
}

// A strike-out as the driver writes it, its markup holding "]]>", a line end and a non-ASCII
// character, so that the content spans CDATA sections and character references: the replay hands
// on the whole markup, not only its first section.
TEST(Playback, AStrikeoutSplitAcrossSectionsIsPlayedWhole) {
  StubLauncher launcher;
  Player p(150ms, launcher.BaseUrl());
  p.exam.Nav("command=startexam&day=");
  p.exam.Nav("command=authenticate&CIN=4321");
  p.handler.SetPageReady(true);
  const size_t before = p.exam.Scripts().size();
  EXPECT_EQ(p.Play(StrikeoutItemRecord("M1001", "", "I2_A]]>x\r\nI3_\xC3\xA9")).body, "<OK/>");
  const std::vector<std::string> scripts = p.exam.Scripts();
  ASSERT_EQ(scripts.size(), before + 1);
  EXPECT_EQ(scripts[before], Event(R"("strikeout",{data: "I2_A]]>x\r\nI3_)" "\xC3\xA9" R"("}))"));
}

// A strike-out holding U+E000 is played as it was written by this driver; a driver before
// 1.0.0.2 wrote a control character as U+E000 and a letter, which is played as U+FFFD. The version
// is the one of the last ExamStartup played.
TEST(Playback, AValueIsPlayedAsItsDriverWroteIt) {
  StubLauncher launcher;
  Player p(150ms, launcher.BaseUrl());
  p.exam.Nav("command=startexam&day=");
  p.exam.Nav("command=authenticate&CIN=4321");
  p.handler.SetPageReady(true);
  const std::string value = "a\xEE\x80\x80" "Ab \xEE\x80\x80\xEE\x80\x80";
  struct Case {
    const char* version;
    std::string played;
  };
  const Case cases[] = {
      {"1.0.0.2", value},
      {"1.0.0.1", "a\xEF\xBF\xBD" "b \xEE\x80\x80"},
      {"1.3", value},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    ASSERT_EQ(p.Play(std::string("<ExamStartup driverVersion=\"") + c.version + "\"/>").status, 200);
    const size_t before = p.exam.Scripts().size();
    EXPECT_EQ(p.Play(StrikeoutItemRecord("M1001", "", value)).status, 200);
    const std::vector<std::string> scripts = p.exam.Scripts();
    ASSERT_EQ(scripts.size(), before + 1);
    EXPECT_EQ(scripts[before], Event("\"strikeout\",{data: \"" + c.played + "\"})"));
  }
}

TEST(Playback, TheAnswerWaitsForTheLoadedPageWithinItsLimit) {
  StubLauncher launcher;
  Player p(1500ms, launcher.BaseUrl());
  const std::string changes = "<NavigateCommand name=\"goto_item\" displayIndex=\"3\"><Parameters>num=5</Parameters></NavigateCommand>";
  auto timed = [&](const std::function<void()>& meanwhile) {
    auto start = std::chrono::steady_clock::now();
    std::thread t(meanwhile);
    HttpResponse r = p.Play(changes);
    t.join();
    EXPECT_EQ(r.body, "<OK/>");
    return std::chrono::steady_clock::now() - start;
  };
  // Reported after 300 ms: answered then (looking every 100 ms), not at once and not at the limit.
  auto took = timed([&] {
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(p.Report("item_loaded").status, 200);
  });
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 1000ms);
  // Never reported: answered at the limit, the flag left cleared.
  took = timed([] {});
  EXPECT_GE(took, 1500ms);
  EXPECT_LT(took, 3000ms);
  EXPECT_FALSE(p.handler.PageReady());
  // end_unauthorized_break clears the flag; html_loaded sets it; then a record that changes
  // nothing is answered at once.
  p.handler.SetPageReady(true);
  p.Report("end_unauthorized_break");
  EXPECT_FALSE(p.handler.PageReady());
  p.Report("html_loaded");
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(p.Play("<IdleTimerExpired/>").body, "<Ok/>");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 300ms);
}

TEST(Playback, NothingIsPlayedOnceTheLogHasFailed) {
  StubLauncher launcher;
  Player p(150ms, launcher.BaseUrl());
  p.exam.Nav("command=startexam&day=");
  p.exam.Nav("command=authenticate&CIN=4321");
  p.handler.SetPageReady(true);
  BreakLogWrites(p.exam.Exam().Logger().FileName());
  ASSERT_FALSE(p.exam.Exam().LogRecord("<Probe/>"));
  EXPECT_EQ(p.Play("<StatusCommand name=\"answer_item\">medley=M1002,id=P1,P1=B</StatusCommand>").status, 500);
  ExamGuard hold(p.exam.Exam().Lock());
  TBasicItem* item = p.exam.Exam().FindItem("M1002", p.exam.Exam().CurrentBlock());
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->AnswersXml().find("checked=\"true\""), std::string::npos) << item->AnswersXml();
}

// The log a reviewer replays: read whole, read only, plain or with Base64-encoded lines, each
// record as "/play" takes it; the exam definition record keeps its line breaks.
TEST(Playback, TheReplayLogIsReadRecordByRecordAndLeftAsItWas) {
  // A case page's record as drivers before wrote it, over several lines, is read whole too.
  const std::vector<std::string> lines = {"<ExamMap id=\"X\">\r\n<Days/>\r\n</ExamMap>",
                                          "<StartExam timeStamp=\"09:00:00.000\"/>",
                                          "<QVSItemState dayIndex=\"1\"><QVSItem>\r\n<PageBlocks/>\r\n</QVSItem></QVSItemState>",
                                          "<StatusCommand name=\"answer_item\"><![CDATA[id=P1,P1_B=B]]></StatusCommand>"};
  const std::vector<std::string> expected = {"<ExamMap id=\"X\">\n<Days/>\n</ExamMap>",
                                             "<StartExam timeStamp=\"09:00:00.000\"/>",
                                             "<QVSItemState dayIndex=\"1\"><QVSItem>\n<PageBlocks/>\n</QVSItem></QVSItemState>",
                                             "<StatusCommand name=\"answer_item\"><![CDATA[id=P1,P1_B=B]]></StatusCommand>"};
  std::string plain, encoded;
  for (const std::string& l : lines) {
    plain += l + "\r\n";
    encoded += Base64Encode(l) + "\r\n";
  }
  TempDir dir;
  for (const std::string& text : {plain, encoded}) {
    const std::string path = dir.Write("day.log", text, 0400);
    TReplayLog log = TReplayLog::Load(path);
    ASSERT_EQ(log.Count(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(log.Record(i), expected[i]) << i;
    EXPECT_EQ(FileText(path), text);
    ::unlink(path.c_str());
  }
  // A run that crashed tore its last record: the records before it are replayed, and the notes
  // say how much was left out.
  struct Torn {
    std::string text;
    std::vector<std::string> notes;
  };
  for (const Torn& t : {Torn{plain + "<StatusCommand name=\"answ", {"its last 25 bytes are a torn record: left out"}},
                        Torn{encoded + Base64Encode("<StatusCommand name=\"answer\"").substr(0, 12),
                             {"its last 12 bytes are a torn record: left out"}}}) {
    TReplayLog log = TReplayLog::Load(dir.Write("torn.log", t.text, 0400));
    ASSERT_EQ(log.Count(), expected.size());
    EXPECT_EQ(log.Record(expected.size() - 1), expected.back());
    EXPECT_EQ(log.Notes(), t.notes);
    ::unlink((dir.Path() + "torn.log").c_str());
  }
  // A byte that XML cannot hold (a control character, a byte of another code page) is a blank, as
  // the restart reads it: the record is played, not skipped as not well-formed.
  for (const std::string& odd : {std::string("\x01"), std::string("\x1b"), std::string("\xe9"), std::string("\x7f\xff")}) {
    SCOPED_TRACE(::testing::PrintToString(odd));
    const std::string blanks(odd.size(), ' ');
    TReplayLog log = TReplayLog::Load(dir.Write("odd.log", "<StartExam/>\r\n<StatusCommand name=\"a" + odd +
                                                               "\">x=1" + odd + "</StatusCommand>\r\n"));
    ASSERT_EQ(log.Count(), 2u);
    std::string why;
    EXPECT_EQ(log.Read(1, why).value_or(why), "<StatusCommand name=\"a" + blanks + "\">x=1" + blanks + "</StatusCommand>");
    ::unlink((dir.Path() + "odd.log").c_str());
  }
  struct Bad {
    std::string text;
    const char* reason;
  };
  for (const Bad& b : {Bad{"", "no outcome log"}, Bad{"<StartExam", "no outcome log"}, Bad{"\r\n", "holds no record"}}) {
    const std::string path = dir.Write("bad.log", b.text);
    try {
      TReplayLog::Load(path);
      ADD_FAILURE() << "read: " << b.text;
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(b.reason), std::string::npos) << e.what();
    }
  }
  EXPECT_THROW(TReplayLog::Load(dir.Path() + "missing.log"), std::runtime_error);
  // What is no file is refused at once: a FIFO without a writer, a device without end, a folder.
  const std::string fifo = dir.Path() + "fifo.log";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {fifo, dir.Path(), std::string("/dev/zero")}) {
    auto load = std::async(std::launch::async, [path] {
      try {
        TReplayLog::Load(path);
        return std::string("read");
      } catch (const std::runtime_error& e) {
        return std::string(e.what());
      }
    });
    if (load.wait_for(5s) != std::future_status::ready) {
      ADD_FAILURE() << path << " holds the reading";
      std::_Exit(1);  // the reading cannot be ended from here
    }
    EXPECT_NE(load.get().find("is no file"), std::string::npos) << path;
  }
}

// Logs no driver writes: read a piece at a time within bounds on the log, its records and one
// record; what is past a bound is named with the bound, a record past it is skipped and the
// records after it are read.
TEST(Playback, AHostileLogIsReadWithinBoundsAndSaysWhy) {
  TempDir dir;
  const std::string one = "<StatusCommand name=\"timing\">a=1</StatusCommand>\r\n";
  const std::string big = dir.Path() + "big.log";
  {
    std::ofstream out(big, std::ios::binary);
    out << one << "<StatusCommand name=\"x\"><![CDATA[";
    const std::string piece(1 << 20, 'A');
    for (int i = 0; i < 5; ++i) out << piece;
    out << "]]></StatusCommand>\r\n" << one;
  }
  TReplayLog log = TReplayLog::Load(big);
  ASSERT_EQ(log.Count(), 3u);
  EXPECT_EQ(log.Record(2), "<StatusCommand name=\"timing\">a=1</StatusCommand>");
  std::string why;
  EXPECT_FALSE(log.Read(1, why).has_value());
  EXPECT_EQ(why, "record 2 of 3 is 5.0 MB long, past the bound of 4 MB for one record: skipped");
  ASSERT_EQ(log.Notes().size(), 1u);
  EXPECT_EQ(log.Notes()[0], "record 2 is 5.0 MB long, past the bound of 4 MB for one record: it is skipped");
  // The same record Base64-encoded, as -ENC writes it: one line past the bound.
  const std::string enc = dir.Path() + "enc.log";
  {
    std::ofstream out(enc, std::ios::binary);
    out << Base64Encode("<A/>") << "\r\n" << std::string(6 << 20, 'Q') << "\r\n" << Base64Encode("<B/>") << "\r\n";
  }
  TReplayLog encoded = TReplayLog::Load(enc);
  ASSERT_EQ(encoded.Count(), 3u);
  EXPECT_EQ(encoded.Record(2), "<B/>");
  EXPECT_FALSE(encoded.Read(1, why).has_value());
  // A record that is not well-formed is skipped with the reason; those around it are read.
  TReplayLog broken = TReplayLog::Load(dir.Write("broken.log", "<A/>\r\n<B x=\"1\" x=\"2\"/>\r\n<C/>\r\n"));
  ASSERT_EQ(broken.Count(), 3u);
  EXPECT_FALSE(broken.Read(1, why).has_value());
  EXPECT_EQ(why.rfind("record 2 of 3 is not well-formed XML: skipped", 0), 0u) << why;
  EXPECT_EQ(broken.Record(2), "<C/>");
  // A damaged record (a stray quote, its end cut off, a comment or a tag left open) is skipped
  // with the reason, and the scan takes up again at the next record's line: every record after
  // it is read, none taken as torn.
  struct Damaged {
    std::string record;
    const char* flaw;
  };
  for (const Damaged& d :
       {Damaged{"<StatusCommand x=\" name=\"mark\" timeStamp=\"1\">a=1</StatusCommand>",
                "a quoted attribute value in it is not closed where the next record begins"},
        Damaged{"<StatusCommand name=\"mark\">a=1", "it does not end where the next record begins"},
        Damaged{"<StatusCommand name=\"mark\"><!-- a=1</StatusCommand>",
                "a comment or CDATA section in it is not closed where the next record begins"},
        Damaged{"<StatusCommand name=\"mark\"", "a tag in it is not closed where the next record begins"}}) {
    SCOPED_TRACE(d.record);
    const std::vector<std::string> records = {"<StartExam timeStamp=\"1\"/>", d.record, "<StartExam timeStamp=\"2\"/>",
                                              "<DayStart dayIndex=\"0\" timeStamp=\"3\"/>"};
    std::string text, encodedText;
    for (const std::string& r : records) {
      text += r + "\r\n";
      encodedText += Base64Encode(r) + "\r\n";
    }
    for (const std::string& t : {text, encodedText}) {
      TReplayLog damaged = TReplayLog::Load(dir.Write("damaged.log", t));
      ASSERT_EQ(damaged.Count(), records.size());
      EXPECT_FALSE(damaged.Read(1, why).has_value());
      EXPECT_EQ(why, "record 2 of 4 is damaged (" + std::string(d.flaw) + "): skipped");
      EXPECT_EQ(damaged.Record(0), records[0]);
      EXPECT_EQ(damaged.Record(2), records[2]);
      EXPECT_EQ(damaged.Record(3), records[3]);
      EXPECT_EQ(damaged.Notes(), std::vector<std::string>{"record 2 is damaged (" + std::string(d.flaw) + "): it is skipped"});
    }
  }
  // A log damaged on every line names the first records skipped and counts the others.
  std::string everyLine;
  for (int i = 0; i < 30; ++i) everyLine += "<StartExam x=\"/>\r\n";
  everyLine += "<StartExam/>\r\n";
  TReplayLog worst = TReplayLog::Load(dir.Write("worst.log", everyLine));
  ASSERT_EQ(worst.Count(), 31u);
  EXPECT_EQ(worst.Record(30), "<StartExam/>");
  ASSERT_EQ(worst.Notes().size(), TReplayLog::kNoteLimit + 1);
  EXPECT_EQ(worst.Notes().back(), "10 more records are skipped, damaged or past the bound for one record");
  // Past the bounds of a log: refused at once, whatever it holds.
  const std::string gig = dir.Write("gig.log", one);
  ASSERT_EQ(::truncate(gig.c_str(), off_t(1) << 30), 0);
  std::string many;
  for (size_t i = 0; i <= TReplayLog::kCountLimit; ++i) many += "<A/>";
  struct Bad {
    std::string path;
    const char* reason;
  };
  for (const Bad& b : {Bad{gig, "is 1024 MB long, past the bound of 256 MB for a log to replay"},
                       Bad{dir.Write("many.log", many), "holds more than 1000000 records, past the bound"}}) {
    try {
      TReplayLog::Load(b.path);
      ADD_FAILURE() << b.path;
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(b.reason), std::string::npos) << e.what();
    }
  }
}

// "/playlog": the log's size, the page-ready flag, the records answered so far and one record.
TEST(Playback, ThePlaybackPageReadsTheLogThroughPlaylog) {
  StubLauncher launcher;
  Player p(150ms, launcher.BaseUrl());
  TempDir dir;
  p.handler.SetReplayLog(TReplayLog::Load(dir.Write("day.log", "<A/>\r\n<B x=\"&quot;\"/>\r\n")));
  auto ask = [&](const std::string& query) {
    HttpRequest request;
    request.path = "/playlog";
    for (const auto& [n, v] : FieldsFromCommaText(query)) request.params.push_back({n, v});
    HttpAnswer answer;
    p.handler.HandlePlayLog(request, answer);
    EXPECT_EQ(answer.contentType, "application/json");
    return answer.body;
  };
  EXPECT_EQ(ask(""), R"({"count":2,"ready":false,"played":0})");
  EXPECT_EQ(ask("record=1"), R"({"count":2,"ready":false,"played":0,"index":1,"record":"\u003cB x=\"&quot;\"/>"})");
  p.handler.SetPageReady(true);
  EXPECT_EQ(p.Play("<Whatever/>").body, "<Unhandled/>");
  EXPECT_EQ(p.Play("<ExamMap/>").body, "<ExamMap/>");
  for (const char* out : {"record=2", "record=-1", "record=x"}) EXPECT_EQ(ask(out), R"({"count":2,"ready":true,"played":2})") << out;
  // A record named that is not in the log is told on stderr with the request's text escaped: no
  // line of its own, no terminal escape.
  testing::internal::CaptureStderr();
  const std::string base = "http://127.0.0.1:" + std::to_string(p.port) + "/play?record=";
  EXPECT_EQ(HttpGet(base + "%1b%5b31mRED%0aZUL:%20forged%20line").body, "<Skipped/>");
  EXPECT_EQ(HttpGet(base + "7").body, "<Skipped/>");
  // (The command server hands on the escape character as U+FFFD.)
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ZUL: playback: record \xEF\xBF\xBD[31mRED\\x0aZUL: forged line is not in the log\n"
            "ZUL: playback: record 7 is not in the log\n");
}

// The records whose content is XML with line ends of its own (a case page's state, a case
// program's result) are written on one line, the line ends as character references; the restart's
// reading of the log and the replay's each give the content back with its line ends as they were.
TEST(Playback, RecordsWithLineEndsInTheirContentAreOneLineAndReadBackWhole) {
  const std::string pos = " dayIndex=\"1\"  timeStamp=\"10:00:00.000\" ";
  // A case result's line ends between its elements and inside a CDATA section of its text.
  const std::string itemLog =
      "<Item id=\"Q1\"><Answer><R>\r\n  <TRANSACTION_TYPE>32</TRANSACTION_TYPE>\n<N><![CDATA[a\r\nb]]></N></R></Answer></Item>";
  const std::string state = "<QVSItem>\r\n<PageBlocks>\r\n  <PageBlock seq=\"0\"/>\r\n</PageBlocks>\r\n</QVSItem>";
  struct Case {
    std::string record, content;
  };
  const Case cases[] = {
      {QVSItemStateRecord(pos, state), "\r\n\r\n  \r\n\r\n"},
      {AppLaunchResultRecord(true, "ORBITA", pos, 0, itemLog), "\r\n  32\na\r\nb"},
      {AppLaunchResultRecord(false, "ORBITA", pos, 3, itemLog), "\r\n  32\na\r\nb"},
      {AppCrashRecoveryRecord("ORBITA", 0, 0, "10:00:00.000", itemLog), "\r\n  32\na\r\nb"},
  };
  std::string file;
  for (const Case& c : cases) {
    EXPECT_EQ(c.record.find_first_of("\r\n"), std::string::npos) << c.record;
    file += c.record + "\r\n";
  }
  auto content = [](const xmlNode* node) {
    xmlChar* text = xmlNodeGetContent(node);
    std::string out = text ? reinterpret_cast<const char*>(text) : "";
    xmlFree(text);
    return out;
  };
  // The restart's reading: the whole log wrapped and parsed.
  XmlDoc previous = ParseXml(BuildPreviousLog(file, false), "the previous log");
  size_t i = 0;
  for (const xmlNode* r = xmlDocGetRootElement(previous.get())->children; r; r = r->next) {
    if (r->type != XML_ELEMENT_NODE) continue;
    ASSERT_LT(i, std::size(cases));
    EXPECT_EQ(content(r), cases[i].content) << i;
    ++i;
  }
  EXPECT_EQ(i, std::size(cases));
  // The replay's reading: record by record.
  TempDir dir;
  TReplayLog log = TReplayLog::Load(dir.Write("case.log", file));
  ASSERT_EQ(log.Count(), std::size(cases));
  for (size_t k = 0; k < log.Count(); ++k) {
    XmlDoc record = ParseXml(log.Record(k), "the record");
    EXPECT_EQ(content(xmlDocGetRootElement(record.get())), cases[k].content) << k;
  }
}

// A log recorded with another exam than the one the replay runs is told on stderr and to the
// reader, whichever of the two is known first; a log of the same exam, or without its definition,
// plays without a word.
TEST(Playback, ALogOfAnotherExamIsToldToTheReviewer) {
  StubLauncher launcher;
  TempDir dir;
  const std::string other = "the log is of the exam \"OTHER-EXAM\", not of the exam the replay runs "
                            "(\"SAMPLE-EXAM-2D\", from -m): the replay may show what the candidate never saw";
  struct Case {
    const char* what;
    std::string log;
    bool told;
  };
  const Case cases[] = {
      {"another exam", "<ExamMap id=\"OTHER-EXAM\">\r\n<Days/>\r\n</ExamMap>\r\n<StartExam/>\r\n", true},
      {"the same exam", "<ExamMap id=\"SAMPLE-EXAM-2D\">\r\n<Days/>\r\n</ExamMap>\r\n<StartExam/>\r\n", false},
      {"no definition", "<StartExam/>\r\n", false},
  };
  for (const Case& c : cases) {
    for (const bool logFirst : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (logFirst ? ", the log known first" : ", the exam known first"));
      Player p(150ms, launcher.BaseUrl());
      testing::internal::CaptureStderr();
      if (logFirst) p.handler.SetExam(nullptr);
      p.handler.SetReplayLog(TReplayLog::Load(dir.Write("day.log", c.log)));
      if (logFirst) p.handler.SetExam(&p.exam.Built());
      const std::string said = testing::internal::GetCapturedStderr();
      HttpRequest request;
      request.path = "/playlog";
      HttpAnswer answer;
      p.handler.HandlePlayLog(request, answer);
      EXPECT_EQ(said, c.told ? "ZUL: playback: " + other + "\n" : "");
      EXPECT_EQ(answer.body.find(R"("notes":[)" + JsString(other) + "]") != std::string::npos, c.told) << answer.body;
    }
  }
}

// A recorded day with one damaged record, in its middle or at its start: the replay skips that
// one, saying why, and plays every other as it plays them from the sound log.
TEST(Playback, ADamagedRecordIsSkippedAndEveryOtherIsPlayed) {
  StubLauncher launcher;
  std::string recorded;
  {
    Harness r(Sample(), launcher.BaseUrl());
    r.Nav("command=startexam&day=");
    r.Nav("command=authenticate&CIN=4321");
    r.Nav("command=gotoitem&num=2");
    r.Status("command=answer_item&medley=M1001&id=P1&P1=A&mode=click");
    r.Status("command=mark");
    r.Status("command=strikeout&data=I2_A");
    r.Nav("command=next");
    r.Nav("command=end_block");
    recorded = r.LogText();
  }
  TempDir dir;
  struct Replay {
    std::vector<std::string> replies, scripts;
    std::string playlog, stderrText;
    size_t count = 0;
  };
  auto replay = [&](const std::string& text) {
    Replay out;
    Player p(10000ms, launcher.BaseUrl());
    p.handler.SetReplayLog(TReplayLog::Load(dir.Write("replayed.log", text)));
    p.exam.Nav("command=startexam&day=");
    StandInPage page(p);
    HttpRequest ask;
    ask.path = "/playlog";
    HttpAnswer answer;
    p.handler.HandlePlayLog(ask, answer);
    out.playlog = answer.body;
    std::smatch m;
    EXPECT_TRUE(std::regex_search(out.playlog, m, std::regex(R"("count":(\d+))"))) << out.playlog;
    out.count = m.empty() ? 0 : std::stoul(m[1]);
    testing::internal::CaptureStderr();
    for (size_t i = 0; i < out.count; ++i) {
      HttpResponse r = HttpGet("http://127.0.0.1:" + std::to_string(p.port) + "/play?record=" + std::to_string(i), 20000ms);
      EXPECT_EQ(r.status, 200) << i;
      out.replies.push_back(r.body);
    }
    out.stderrText = testing::internal::GetCapturedStderr();
    out.scripts = p.exam.Scripts();
    return out;
  };
  const Replay sound = replay(recorded);
  ASSERT_GT(sound.count, 15u);
  EXPECT_EQ(sound.playlog.find("notes"), std::string::npos) << sound.playlog;

  // The damage: a stray quote before the time stamp of the answer's record, or before the exam's
  // id in its definition.
  struct Case {
    const char* what;
    std::string within, before;
    size_t index;  // of the damaged record
  };
  const size_t answer = LogView(recorded).Find("ItemAnswer").at(0);
  for (const Case& c : {Case{"in the middle", "<ItemAnswer", " timeStamp=", answer}, Case{"first", "<ExamMap", " id=", 0}}) {
    SCOPED_TRACE(c.what);
    std::string text = recorded;
    const size_t at = text.find(c.before, text.find(c.within));
    ASSERT_NE(at, std::string::npos);
    text.insert(at, " x=\"");
    const Replay damaged = replay(text);
    ASSERT_EQ(damaged.count, sound.count);
    std::vector<std::string> expected = sound.replies;
    expected[c.index] = "<Skipped/>";
    EXPECT_EQ(damaged.replies, expected);
    EXPECT_EQ(damaged.scripts, sound.scripts);
    const std::string which = "record " + std::to_string(c.index + 1);
    const std::string flaw = "damaged (a quoted attribute value in it is not closed where the next record begins)";
    EXPECT_NE(damaged.playlog.find("\"notes\":[\"" + which + " is " + flaw + ": it is skipped\"]"), std::string::npos)
        << damaged.playlog;
    EXPECT_NE(damaged.stderrText.find(which + " of " + std::to_string(sound.count) + " is " + flaw + ": skipped"),
              std::string::npos)
        << damaged.stderrText;
  }
}

}  // namespace
}  // namespace zul::test
