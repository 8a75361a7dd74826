// What the outcome log promises of the dispatchers: nothing changes that the log cannot record
// (a failed log, a command that fails), and records stay in step with concurrent changes.
#include <sys/syscall.h>

#include <future>
#include <set>
#include <sstream>

#include "Harness.h"

namespace zul::test {
namespace {

std::string Sample() { return FileText(EnvDir("ZUL_SOURCE_DIR") + "/content/exams/SampleExam.xml"); }
bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Everything a command could change: position, lock, timers and every item's state.
std::string State(TExam& e) {
  ExamGuard hold(e.Lock());
  std::ostringstream out;
  TTimerManager& t = e.Timers();
  out << "day " << e.DayIndex() << (e.Locked() ? " locked" : "") << " timers " << t.IsDayEnabled()
      << t.IsBlockEnabled() << t.IsBreakEnabled() << t.IsStartBreakEnabled() << t.IsIdleEnabled() << "\n";
  TExamDay* day = e.CurrentDay();
  if (!day) return out.str();
  out << "block " << day->currentBlock() << (day->ended() ? " ended" : "") << "\n";
  TExamBlock* block = day->CurrentBlock();
  if (!block || !block->open()) return out.str() + "closed\n";
  out << "item " << block->currentItem() << "\n";
  for (int i = 0; i < block->ItemCount(); ++i) {
    TBasicItem& item = block->ItemList().Items(i);
    out << item.id() << " page " << item.pageIndex() << " [" << item.markup() << "] " << item.AnswersXml() << "\n";
    for (int p = 0; p < item.PageCount(); ++p) {
      const TPageBlock& pb = item.pageBlocks().Items(p);
      out << "  " << pb.refid() << (pb.marked() ? " marked" : "") << (pb.locked() ? " locked" : "") << " ["
          << pb.annotation() << "] [" << pb.highlightData() << "]\n";
    }
  }
  return out.str();
}

class LogAndLock : public ::testing::Test {
 protected:
  void SetUp() override { h_ = std::make_unique<Harness>(Sample(), launcher_.BaseUrl()); }
  void StartAndUnlock() {
    ASSERT_EQ(h_->Nav("command=startexam&day=").status, 200);
    ASSERT_EQ(h_->Nav("command=authenticate&CIN=4321").status, 200);
    ASSERT_EQ(h_->Status("command=page_loaded").status, 200);
  }
  StubLauncher launcher_;
  std::unique_ptr<Harness> h_;
};

TEST_F(LogAndLock, AfterTheLogHasFailedNoCommandChangesTheExam) {
  StartAndUnlock();
  ASSERT_EQ(h_->Nav("command=gotoitem&num=2").status, 200);
  BreakLogWrites(h_->Exam().Logger().FileName());
  ASSERT_FALSE(h_->Exam().LogRecord("<Probe/>"));  // the write that finds the disk full
  const std::vector<std::string> calls = launcher_.Paths();
  const std::string before = State(h_->Exam());
  const char* navigate[] = {"end_block", "start_break", "authenticate&CIN=4321", "openblock", "unathbreak",
                            "next", "gotoitem&num=3", "lock_page&medley=M1001&id=P1", "endexam", "startexam",
                            "dayexpired"};
  for (const char* q : navigate) {
    EXPECT_EQ(h_->Nav(std::string("command=") + q).status, 500) << q;
    EXPECT_EQ(State(h_->Exam()), before) << q;
  }
  const char* status[] = {"answer_item&medley=M1001&id=P1&P1=A", "mark", "annotate&annotation=x", "highlight&data=x",
                          "strikeout&data=A", "page_loaded", "reset_idle"};
  for (const char* q : status) {
    EXPECT_EQ(h_->Status(std::string("command=") + q).status, 500) << q;
    EXPECT_EQ(State(h_->Exam()), before) << q;
  }
  // The expiry handlers, as the timer manager calls them.
  {
    ExamGuard hold(h_->Exam().Lock());
    h_->Exam().BlockTimeExpired();
    h_->Exam().IdleTimerExpired();
  }
  EXPECT_FALSE(h_->Exam().Locked());
  EXPECT_FALSE(h_->Exam().Timers().IsBreakEnabled());
  EXPECT_EQ(launcher_.Paths(), calls);  // no "/onbreak", "/offbreak" or "/sessionComplete"
  // What changes nothing is still answered.
  EXPECT_EQ(h_->Status("command=timing").status, 200);
  EXPECT_EQ(h_->Status("command=item_review_xml").status, 200);
}

// The threads of this process that wait in the kernel for a lock.
std::set<std::string> LockWaiters() {
  std::set<std::string> out;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::string call = FileText(task.path().string() + "/syscall");
    if (call.rfind(std::to_string(SYS_futex) + " ", 0) == 0) out.insert(task.path().filename().string());
  }
  return out;
}

TEST_F(LogAndLock, ACommandWaitingForTheLockIsRefusedWhenTheLogFailsMeanwhile) {
  StartAndUnlock();
  ASSERT_EQ(h_->Nav("command=gotoitem&num=2").status, 200);
  const std::set<std::string> idle = LockWaiters();
  std::string before;
  std::future<HttpResponse> next, answer;
  {
    // Another command's hold, in which its record finds the disk full.
    ExamGuard hold(h_->Exam().Lock());
    next = std::async(std::launch::async, [this] { return h_->Nav("command=next"); });
    answer = std::async(std::launch::async,
                        [this] { return h_->Status("command=answer_item&medley=M1001&id=P1&P1=A"); });
    // Both requests have come in and wait for the lock.
    auto waiting = [&] {
      size_t n = 0;
      for (const std::string& t : LockWaiters()) n += idle.count(t) == 0;
      return n >= 2;
    };
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10); !waiting();)
      ASSERT_LT(std::chrono::steady_clock::now(), end) << "the requests never waited for the lock";
    BreakLogWrites(h_->Exam().Logger().FileName());
    ASSERT_FALSE(h_->Exam().LogRecord("<Probe/>"));
    before = State(h_->Exam());
  }
  EXPECT_EQ(next.get().status, 500);
  EXPECT_EQ(answer.get().status, 500);
  EXPECT_EQ(State(h_->Exam()), before);
}

// The write that finds the disk full is the command's own record: the command changes nothing.
TEST(LogAndLockOwnRecord, ACommandWhoseRecordFailsChangesNothing) {
  const std::pair<bool, const char*> commands[] = {
      {false, "answer_item&medley=M1001&id=P1&P1=A"}, {false, "mark"}, {false, "highlight&data=x"},
      {false, "strikeout&data=A"}, {true, "next"}, {true, "gotoitem&num=4"}, {true, "lock_page&medley=M1001&id=P1"},
      {true, "authenticate&CIN=4321"}};
  for (const auto& [navigate, query] : commands) {
    SCOPED_TRACE(query);
    StubLauncher launcher;
    Harness h(Sample(), launcher.BaseUrl());
    ASSERT_EQ(h.Nav("command=startexam&day=").status, 200);
    ASSERT_EQ(h.Nav("command=authenticate&CIN=4321").status, 200);
    ASSERT_EQ(h.Nav("command=gotoitem&num=2").status, 200);
    ASSERT_EQ(h.Nav("command=unathbreak").status, 200);
    if (std::string(query).rfind("authenticate", 0) != 0) {
      ASSERT_EQ(h.Nav("command=authenticate&CIN=4321").status, 200);
    }
    BreakLogWrites(h.Exam().Logger().FileName());
    const std::string before = State(h.Exam());
    const std::string q = std::string("command=") + query;
    HttpResponse r = navigate ? h.Nav(q) : h.Status(q);
    EXPECT_EQ(r.status, 500) << r.body;
    EXPECT_TRUE(h.Exam().Logger().Failed());
    EXPECT_EQ(State(h.Exam()), before);
  }
}

TEST_F(LogAndLock, PastTheLastItemMarkAndNoteChangeNothing) {
  StartAndUnlock();
  int pages = 0;
  {
    ExamGuard hold(h_->Exam().Lock());
    pages = h_->Exam().CurrentBlock()->totalPages();
  }
  ASSERT_EQ(h_->Nav("command=gotoitem&num=" + std::to_string(pages)).status, 200);
  ASSERT_EQ(h_->Nav("command=next").status, 200);
  {
    ExamGuard hold(h_->Exam().Lock());
    ASSERT_TRUE(h_->Exam().CurrentBlock()->PastEnd());
  }
  const std::string before = State(h_->Exam());
  const char* commands[] = {"mark&medleyId=M1002&compId=P1", "annotate&medleyId=M1002&compId=P1&annotation=note"};
  for (const char* q : commands) {
    EXPECT_EQ(h_->Status(std::string("command=") + q).status, 500) << q;
    EXPECT_EQ(State(h_->Exam()), before) << q;
  }
  EXPECT_TRUE(h_->Log().Find("AnnotateItem").empty());
}

TEST_F(LogAndLock, ConcurrentMovesRecordEveryPositionOnceAndInOrder) {
  // A longer first block: the sample's questions three times over.
  const std::string three = "<Medley id=\"M1001\"/>\n<Medley id=\"M1002\" contextId=\"2\"/>\n<Medley id=\"M1003\"/>\n";
  h_.reset();
  h_ = std::make_unique<Harness>(Tweak(Sample(), "<Medley id=\"M1001\"/>", three + three + "<Medley id=\"M1001\"/>"),
                                 launcher_.BaseUrl());
  StartAndUnlock();
  int pages = 0;
  {
    ExamGuard hold(h_->Exam().Lock());
    pages = h_->Exam().CurrentBlock()->totalPages();
  }
  const int moves = pages - 1;  // from the first page to the last
  ASSERT_GE(moves, 8);
  std::vector<std::thread> threads;
  for (int i = 0; i < moves; ++i) threads.emplace_back([this] { h_->Nav("command=next"); });
  for (auto& t : threads) t.join();
  LogView log = h_->Log();
  std::vector<std::string> positions;
  for (size_t i : log.Find("NavigateCommand", "next"))
    positions.push_back(log.Attr(i, "itemIndex") + "." + log.Attr(i, "subitemIndex"));
  ASSERT_EQ(positions.size(), size_t(moves));
  // Each request recorded where it found the candidate: every page but the last, once, in order.
  std::vector<std::string> expected;
  {
    ExamGuard hold(h_->Exam().Lock());
    TExamBlock& block = *h_->Exam().CurrentBlock();
    EXPECT_EQ(block.currentItem(), block.ItemCount() - 1);
    for (int i = 0; i < block.ItemCount(); ++i)
      for (int p = 0; p < std::max(block.ItemList().Items(i).PageCount(), 1); ++p)
        expected.push_back(std::to_string(i) + "." + std::to_string(p));
  }
  expected.pop_back();
  EXPECT_EQ(positions, expected);
}

TEST_F(LogAndLock, EndingTheSessionWithoutADayEndsNothing) {
  // The environment check refuses the day: no day is current.
  h_->Exam().ReconfigureForTest([&](TExamSettings& s) {
    s.envHres = 99999;
    s.envVres = 0;
    s.envColors = 0;
  });
  ASSERT_TRUE(Has(h_->Nav("command=startexam&day=").body, "does not meet"));
  HttpResponse r = h_->Nav("command=endexam");
  EXPECT_EQ(r.status, 500);
  EXPECT_FALSE(Has(h_->LogText(), "<EndOfSessionDisplay"));
  EXPECT_FALSE(Has(h_->LogText(), "<ExamComplete"));
  EXPECT_FALSE(h_->Exam().ExitTimer().Enabled());
  for (const std::string& path : launcher_.Paths()) EXPECT_NE(path, "/sessionComplete");
}

// The candidate's work and where it stands, without the timers (they run on).
std::string Work(TExam& e) {
  std::string state = State(e);
  return state.substr(state.find('\n') + 1) + (e.Items().AnnotationMode() ? "annotation mode\n" : "");
}

TEST(Replay, TheRestartAppliesWorkAsTheOperationsDidWhenItWasDone) {
  struct Case {
    const char* what;
    std::function<void(Harness&)> work;
  };
  const Case cases[] = {
      {"refused past the last item: a mark and a note for an item named by id",
       [](Harness& h) {
         int pages = 0;
         {
           ExamGuard hold(h.Exam().Lock());
           pages = h.Exam().CurrentBlock()->totalPages();
         }
         h.Nav("command=gotoitem&num=" + std::to_string(pages));
         h.Status("command=item_content");
         h.Nav("command=next");
         h.Status("command=mark&medleyId=M1002&compId=P1");
         h.Status("command=annotate&medleyId=M1002&compId=P1&annotation=note");
         h.Nav("command=prev");
         h.Status("command=item_content");
       }},
      {"a note that switched the annotation mode on",
       [](Harness& h) {
         h.Nav("command=gotoitem&num=2");
         h.Status("command=item_content");
         h.Status("command=annotate&annotation=note&mode=true");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string log, before;
    {
      StubLauncher launcher;
      Harness h(Sample(), launcher.BaseUrl());
      ASSERT_EQ(h.Nav("command=startexam&day=").status, 200);
      ASSERT_EQ(h.Nav("command=authenticate&CIN=4321").status, 200);
      c.work(h);
      before = Work(h.Exam());
      log = h.LogText();
    }
    StubLauncher launcher;
    Harness h(Sample(), launcher.BaseUrl(), log);
    ASSERT_EQ(h.Nav("command=startexam&day=").status, 200);
    EXPECT_EQ(Work(h.Exam()), before);
  }
}

}  // namespace
}  // namespace zul::test
