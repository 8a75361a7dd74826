// Whatever the driver acknowledged is on the disk, and the same command line continues from it:
// every command of both dispatch tables is sent at every place a candidate can be, the real
// driver is killed (SIGKILL) after each, and started again on its log. The restart must continue
// where the candidate was, as the log left at the kill says (the same block, item and page; the
// next block after a break; the next day after a day's end; the end of a day that had begun to
// end, and then the next day with -d 2), and where the candidate stays in the same block the exam
// must show the same work. A kill right after a day's time ran out (day 1, day 2, both) must end
// that day as the candidate would have met it and never give its time back; one right after a
// block's time ran out must end that block with its work, and score the exam as without the kill.
//
// Each place shares its commands out over a few drivers, each a test of its own that CTest runs
// beside the others; each restart is the driver the next command goes to.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "TestSupport.h"

namespace zul::test {
namespace {

std::string BuildDir() { return std::getenv("ZUL_BUILD_DIR"); }
std::string SourceDir() { return std::getenv("ZUL_SOURCE_DIR"); }

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

std::string Replace(std::string s, const std::string& from, const std::string& to) {
  size_t at = s.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

// Both dispatch tables. "leaves" marks a command after which the candidate is no longer where
// the place put them (another block or day, or the program ends): only the restart is checked,
// and the place is made again from a new log.
struct Command {
  const char* path;
  const char* query;
  bool leaves = false;
};
// One row per row of each table (a command's second name is the same row).
const Command kCommands[] = {
    // "/status"
    {"status", "timing"},
    {"status", "get_overview"},
    {"status", "get_block_map"},
    {"status", "get_score_rpt"},
    {"status", "block_status"},
    {"status", "tool_info"},
    {"status", "answer_item&medley=M1002&id=P1&P1=B,D"},
    {"status", "mark&medleyId=M1003&compId=P1"},
    {"status", "show_answer"},
    {"status", "get_answer"},
    {"status", "annotate&annotation=a%20note%09tab&mode=true"},
    {"status", "highlight&data=h%22i%3C%3E%0D%0Ax"},
    {"status", "get_highlight"},
    {"status", "strikeout&data=A,C"},
    {"status", "item_content"},
    {"status", "item_review_xml"},
    {"status", "item_review"},
    {"status", "resetidle"},
    {"status", "page_loaded"},
    {"status", "html_loaded"},
    {"status", "item_loaded"},
    {"status", "content_request_timeout&max_attempts_tried=true"},
    {"status", "init_app&URL=http://127.0.0.1:1/"},
    {"status", "app_complete"},
    {"status", "start_app_timer&time=1"},
    {"status", "start_app_warning&time=1"},
    {"status", "print"},
    {"status", "lab_category"},
    // "/navigate"
    {"navigate", "refresh"},
    {"navigate", "do_refresh"},
    {"navigate", "checkCIN&CIN=4321"},
    {"navigate", "authenticate&CIN=4321"},
    {"navigate", "startexam&day="},
    {"navigate", "lock_page&medley=M1002&id=P1"},
    {"navigate", "gotoitem&num=4"},
    {"navigate", "next"},
    {"navigate", "prev"},
    {"navigate", "launchapp"},
    {"navigate", "launch_tool&name=NONE"},
    {"navigate", "frobnicate"},
    {"navigate", "unathbreak"},
    {"navigate", "openblock"},
    {"navigate", "start_break", true},
    {"navigate", "end_block", true},
    {"navigate", "dayexpired", true},
    {"navigate", "startsurvey", true},
    {"navigate", "endexam", true},
    {"navigate", "quit", true},
    {"navigate", "shutdown", true},
};

// A driver on one log, started again with the same command line after each kill.
class Driver {
 public:
  Driver(const std::string& definition, const std::string& dir) : dir_(dir) {
    map_ = dir_ + "map.xml";
    FILE* f = std::fopen(map_.c_str(), "wb");
    std::fwrite(definition.data(), 1, definition.size(), f);
    std::fclose(f);
  }
  // A new log.
  void Fresh() {
    Kill();
    log_ = dir_ + "exam" + std::to_string(++logs_) + ".log";
  }
  // Starts the driver and waits until its start page has asked for the day. False on time-out.
  // day: the -d of the command line; none by default.
  bool Start(const std::string& day = "") {
    const size_t starts = Count(ReadFile(log_), "<StartExam/>");
    // The same command line each time; only a port that another program took meanwhile (the
    // lanes and other tests share the machine) is exchanged for a free one.
    for (int attempt = 0; attempt < 3; ++attempt) {
      if (port_ == 0 || attempt > 0) port_ = FreeLoopbackPort();
      Environment env = CurrentEnvironment();
      env["ZUL_SETTINGS"] = BuildDir() + "/content/zul.conf";
      std::vector<std::string> argv{BuildDir() + "/driver/ZUL", "-m", map_, "-e", BuildDir() + "/content", "-l", log_,
                                    "-i", std::to_string(port_ - 80), "-NODWL"};
      if (!day.empty()) argv.insert(argv.end(), {"-d", day});
      zul_ = std::make_unique<ChildProcess>(argv, env);
      // The start page asks once the browser's web process has come up, which can take a good
      // while when many drivers start together on a loaded machine: the wait ends at the request,
      // or at once when the driver ends; the bound is only for a driver that hangs.
      auto end = std::chrono::steady_clock::now() + std::chrono::seconds(180);
      while (Count(ReadFile(log_), "<StartExam/>") <= starts) {
        const bool ended = zul_->Wait(milliseconds(0)).has_value();
        if (zul_->Stderr().find("Address already in use") != std::string::npos) break;
        if (ended) return false;
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      if (Count(ReadFile(log_), "<StartExam/>") > starts) return true;
      zul_->Kill();
    }
    return false;
  }
  void Kill() {
    if (zul_) zul_->Kill();
    zul_.reset();
  }
  HttpResponse Get(const std::string& path, const std::string& query) {
    return HttpGet("http://127.0.0.1:" + std::to_string(port_) + "/" + path + "?command=" + query + "&junk=1",
                   milliseconds(20000));
  }
  std::string Stderr() const { return zul_ ? zul_->Stderr() : ""; }
  // Whether the driver still runs, and the end of what it said.
  std::string State() const {
    if (!zul_) return "no driver";
    const std::optional<int> ended = zul_->Wait(milliseconds(0));
    const std::string err = zul_->Stderr();
    return (ended ? "the driver ended (status " + std::to_string(*ended) + ")" : std::string("the driver runs")) +
           "; its last words:\n" + err.substr(err.size() > 1500 ? err.size() - 1500 : 0);
  }
  std::string Log() const { return ReadFile(log_); }
  // Kills the driver as soon as the log holds the record's nth start (from 1); the log is left as
  // a kill right after that record leaves it. False when it never comes.
  bool KillRightAfter(const std::string& record, size_t n, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (Count(Log(), record) < n) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    Kill();
    // What the driver wrote between the record and the kill is taken away.
    std::string text = Log();
    size_t at = 0;
    for (size_t k = 0; k < n; ++k) at = text.find(record, k == 0 ? 0 : at + 1);
    text.resize(text.find("\r\n", at) + 2);
    FILE* f = std::fopen(log_.c_str(), "wb");
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    return true;
  }

 private:
  std::string dir_, map_, log_;
  int logs_ = 0;
  int port_ = 0;
  std::unique_ptr<ChildProcess> zul_;
};

// ---- where the exam stands, read from its log -------------------------------------------------

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find("\r\n", at);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  return out;
}

std::string RecordName(const std::string& line) {
  if (line.empty() || line[0] != '<') return "";
  size_t end = line.find_first_of(" />", 1);
  return line.substr(1, end == std::string::npos ? std::string::npos : end - 1);
}

// An attribute of the record's start tag.
std::optional<std::string> Attr(const std::string& line, const std::string& name) {
  const std::string tag = line.substr(0, line.find('>'));
  size_t at = tag.find(" " + name + "=\"");
  if (at == std::string::npos) return std::nullopt;
  at += name.size() + 3;
  return tag.substr(at, tag.find('"', at) - at);
}

int Number(const std::optional<std::string>& text, int otherwise = 0) {
  return text && !text->empty() ? std::atoi(text->c_str()) : otherwise;
}

// The block ids of each day of a definition.
std::vector<std::vector<std::string>> BlockIds(const std::string& definition) {
  std::vector<std::vector<std::string>> days;
  for (size_t day = definition.find("<Day "); day != std::string::npos; day = definition.find("<Day ", day + 1)) {
    const size_t end = definition.find("</Day>", day);
    days.emplace_back();
    for (size_t b = definition.find("<Block id=\"", day); b < end; b = definition.find("<Block id=\"", b + 1)) {
      const size_t from = b + 11;
      days.back().push_back(definition.substr(from, definition.find('"', from) - from));
    }
  }
  return days;
}

std::string BlockPlace(int day, const std::string& block, int item, int page) {
  return "day " + std::to_string(day) + " block " + block + " item " + std::to_string(item) + " page " +
         std::to_string(page);
}

// Where a restart must continue, from the log the kill left: in the open block, at the item and
// page the log last recorded; after an ended block, at the next block's first item, or at the end
// of the day when it was the day's last or its time ran out; after an ended day, at the next day's
// first block.
std::string ExpectedPlace(const std::string& log, const std::vector<std::vector<std::string>>& ids) {
  const std::vector<std::string> lines = Lines(log);
  int dayStart = -1, dayEnd = -1, dayExpired = -1, blockEnd = -1, blockOpen = -1, place = -1;
  for (int i = 0; i < static_cast<int>(lines.size()); ++i) {
    const std::string name = RecordName(lines[i]);
    if (name == "ExamComplete") return "complete";
    if (name == "DayStart") dayStart = i;
    if (name == "DayEnd") dayEnd = i;
    if (name == "DayTimeExpired") dayExpired = i;
    if (name == "ExamBlock" && Attr(lines[i], "cmd") == std::optional<std::string>("end")) blockEnd = i;
    if (name == "ExamBlock" && Attr(lines[i], "cmd") == std::optional<std::string>("open")) blockOpen = i;
    // A block whose time ran out counts as ended: the restart ends it.
    if (name == "BlockTimeExpired" && blockOpen > blockEnd) blockEnd = i;
    if (Attr(lines[i], "dayIndex")) place = i;
  }
  if (dayStart >= 0 && dayExpired > dayStart && dayExpired > dayEnd)
    return "end of day " + std::to_string(Number(Attr(lines[dayExpired], "dayIndex")));
  if (dayEnd > dayStart) return BlockPlace(Number(Attr(lines[dayEnd], "dayIndex")) + 1,
                                           ids.at(Number(Attr(lines[dayEnd], "dayIndex")) + 1).at(0), 0, 0);
  if (dayStart < 0) return "refused";
  const int day = Number(Attr(lines[dayStart], "dayIndex"));
  if (Attr(lines[place], "blockIndex") && blockEnd < blockOpen)
    return BlockPlace(day, ids.at(day).at(Number(Attr(lines[place], "blockIndex"))),
                      Number(Attr(lines[place], "itemIndex")), Number(Attr(lines[place], "subitemIndex")));
  const int next = blockEnd > dayStart ? Number(Attr(lines[blockEnd], "blockIndex")) + 1 : 0;
  if (next >= static_cast<int>(ids.at(day).size())) return "end of day " + std::to_string(day);
  return BlockPlace(day, ids.at(day).at(next), 0, 0);
}

// Where the latest start of the driver continued, from the records it wrote: the block it opened
// (day, id, item and page), the end of a day it completed, the complete exam, or a refusal. Waits
// for the start to get that far.
std::string ContinuedPlace(Driver& d) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    const std::vector<std::string> lines = Lines(d.Log());
    size_t from = 0;
    for (size_t i = 0; i < lines.size(); ++i)
      if (RecordName(lines[i]) == "StartExam") from = i;
    for (size_t i = from; i < lines.size(); ++i) {
      const std::string& line = lines[i];
      const std::string name = RecordName(line);
      if (name == "ExamBlock" && Attr(line, "cmd") == std::optional<std::string>("open"))
        return BlockPlace(Number(Attr(line, "dayIndex")), Attr(line, "id").value_or("?"),
                          Number(Attr(line, "itemIndex")), Number(Attr(line, "subitemIndex")));
      if (name == "DayEnd") return "end of day " + Attr(line, "dayIndex").value_or("?");
      if (name == "ERROR")
        return line.find("The exam is already complete.") != std::string::npos ? "complete" : "refused";
    }
    if (std::chrono::steady_clock::now() > deadline) return "nowhere after 20 s";
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// The candidate's work and place, as the read-only reports show them (times left out).
std::string Work(Driver& d) {
  std::string out;
  for (const char* q : {"item_review_xml", "block_status", "get_highlight"}) {
    const auto sent = std::chrono::steady_clock::now();
    HttpResponse r = d.Get("status", q);
    std::string body = r.body;
    size_t at = body.find("<ItemInfo>");
    if (at != std::string::npos) body = body.substr(at);
    out += std::string(q) + " " + std::to_string(r.status) + " " + body + "\n";
    // No answer: which way it failed, after how long, and the driver's state then.
    if (r.status == 0)
      out += "  (no answer: " + r.error + ", after " +
             std::to_string(std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - sent).count()) +
             " ms; " + d.State() + ")\n";
  }
  return out;
}

struct Place {
  const char* what;
  std::function<std::string(const std::string& sample)> definition;
  std::function<void(Driver&)> reach;    // from a new log's start page
  std::function<void(Driver&)> goBack;   // after a restart: what the candidate does to be there again
  bool sameWork;                         // a restart keeps the candidate in the same block
  bool oneCommand = false;               // the place lasts for one command: made again for each
};

// Each place shares its commands out over this many drivers, each a test of its own.
constexpr size_t kLanes = 4;

void Unlock(Driver& d) { d.Get("navigate", "authenticate&CIN=4321"); }

void SomeWork(Driver& d) {
  Unlock(d);
  d.Get("navigate", "gotoitem&num=2");
  d.Get("status", "item_content");
  d.Get("status", "answer_item&id=P1&P1=C");
  d.Get("status", "mark");
  d.Get("status", "highlight&data=abc");
  d.Get("navigate", "gotoitem&num=3");
  d.Get("status", "item_content");
}

void PastTheEnd(Driver& d) {
  d.Get("navigate", "gotoitem&num=5");
  d.Get("navigate", "next");
}

const Place kPlaces[] = {
    {"before the day (the environment check refuses it)",
     [](const std::string& s) { return Replace(s, "envHres=\"1024\"", "envHres=\"99999\""); }, [](Driver&) {},
     [](Driver&) {}, true},
    {"on an item", [](const std::string& s) { return s; }, SomeWork, Unlock, true},
    {"on the block-end page", [](const std::string& s) { return s; },
     [](Driver& d) {
       SomeWork(d);
       PastTheEnd(d);
     },
     Unlock, true},
    // The restart from a break opens the next block behind the identity check; the candidate
    // ends it to be on a break again. Enough blocks for every command.
    {"on a break",
     [](const std::string& s) {
       size_t from = s.find("<Block id=\"D1B1\"");
       size_t to = s.find("</Block>", from) + 8;
       std::string blocks;
       for (int i = 0; i < 60; ++i)
         blocks += Replace(s.substr(from, to - from), "id=\"D1B1\"", "id=\"D1B1x" + std::to_string(i) + "\"") + "\n";
       size_t end = s.find("</Blocks>", to);
       return s.substr(0, from) + blocks + s.substr(end);
     },
     [](Driver& d) {
       SomeWork(d);
       d.Get("navigate", "end_block");
       d.Get("navigate", "start_break");
     },
     [](Driver& d) {
       Unlock(d);
       d.Get("navigate", "end_block");
       d.Get("navigate", "start_break");
     },
     false},
    {"after the day (the exam is complete)",
     [](const std::string& s) {
       size_t from = s.find("<Day ", s.find("</Day>"));
       size_t to = s.find("</Day>", from) + 6;
       return s.substr(0, from) + s.substr(to);
     },
     // Ended, and started again once: the end-of-session page's exit timer would end this run.
     [](Driver& d) {
       Unlock(d);
       d.Get("navigate", "endexam");
       d.Kill();
       d.Start();
     },
     [](Driver&) {}, true},
    // The last block of a day that is not the last ended: the "Please wait" page, killed before
    // its day-over timer leads on to the end of the session.
    {"at the end of a day that is not the last, before the survey timer", [](const std::string& s) { return s; },
     [](Driver& d) {
       Unlock(d);
       d.Get("navigate", "end_block");
       d.Get("navigate", "openblock");
       Unlock(d);
       d.Get("navigate", "end_block");
     },
     [](Driver&) {}, false, true},
};

// Each place's commands are shared out among lanes, a lane every kLanes-th command from its own
// log; each (place, lane) is a test of its own, so that CTest runs them side by side.
class KillEveryCommandAt : public ::testing::TestWithParam<std::tuple<size_t, size_t>> {};

TEST_P(KillEveryCommandAt, EveryLogTheDriverWroteRestarts) {
  const auto [p, lane] = GetParam();
  const std::string sample = ReadFile(SourceDir() + "/content/exams/SampleExam.xml");
  ASSERT_FALSE(sample.empty());
  auto fail = [](const std::string& text) { ADD_FAILURE() << text; };
  TempDir dir;
  const Place& place = kPlaces[p];
  const std::string definition = place.definition(sample);
  const std::vector<std::vector<std::string>> ids = BlockIds(definition);
  Driver d(definition, dir.Write("place" + std::to_string(p) + "-" + std::to_string(lane) + "/x", ""));
  bool fresh = true;
  for (size_t n = lane; n < std::size(kCommands); n += kLanes) {
    const Command& c = kCommands[n];
    const std::string what = std::string(place.what) + ", " + c.path + " " + c.query + ": ";
    if (fresh) {
      d.Fresh();
      if (!d.Start()) return fail(what + "a new log did not start\n" + d.Stderr());
      place.reach(d);
      fresh = false;
    }
    d.Get(c.path, c.query);
    // A place that lasts one command is left at once: its own timers would move it on.
    const std::string before = place.oneCommand ? "" : Work(d);
    d.Kill();
    const std::string expected = ExpectedPlace(d.Log(), ids);
    if (!d.Start()) {
      fail(what + "the restart never reached its start page\n" + d.Stderr());
      fresh = true;  // the rest of the table goes on from a new log
      continue;
    }
    const std::string continued = ContinuedPlace(d);
    if (continued != expected) {
      fail(what + "the restart continued at " + continued + ", not at " + expected);
      fresh = true;
      continue;
    }
    // A day's end completed by the restart lets the next day start.
    if (continued == "end of day 0" && ids.size() > 1) {
      d.Kill();
      const std::string next = d.Start("2") ? ContinuedPlace(d) : "nowhere";
      if (next != BlockPlace(1, ids[1][0], 0, 0)) fail(what + "-d 2 after the day's end continued at " + next);
      fresh = true;
      continue;
    }
    if (c.leaves || place.oneCommand) {
      fresh = true;
      continue;
    }
    place.goBack(d);
    if (!place.sameWork) continue;
    const std::string after = Work(d);
    if (after != before) {
      fail(what + "the work changed across the restart\nbefore:\n" + before + "after:\n" + after);
      fresh = true;
    }
  }
  d.Kill();
}

std::string PlaceName(const ::testing::TestParamInfo<std::tuple<size_t, size_t>>& info) {
  std::string name = kPlaces[std::get<0>(info.param)].what;
  name = name.substr(0, name.find(" ("));
  for (char& ch : name)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return name + "_" + std::to_string(std::get<1>(info.param));
}

INSTANTIATE_TEST_SUITE_P(Places, KillEveryCommandAt,
                         ::testing::Combine(::testing::Range<size_t>(0, std::size(kPlaces)),
                                            ::testing::Range<size_t>(0, kLanes)),
                         PlaceName);

// ---- a kill right after a day's time ran out ----------------------------------------------------

// The identity check, and the page's report that it has loaded, which starts the day's clock.
void UnlockAndLoad(Driver& d) {
  Unlock(d);
  d.Get("status", "page_loaded");
}

// The sample with each day's time in seconds (no break time): a day runs out once its first block
// page has loaded and that time has passed.
std::string ShortDays(const std::string& sample, const char* dayOne, const char* dayTwo) {
  std::string s = Replace(sample, "time=\"7200\" allocatedBreakTime=\"1800\"",
                          std::string("time=\"") + dayOne + "\" allocatedBreakTime=\"0\"");
  return Replace(s, "time=\"5400\" allocatedBreakTime=\"900\"", std::string("time=\"") + dayTwo + "\" allocatedBreakTime=\"0\"");
}

// The records of the latest start of the driver.
std::string LatestRun(const std::string& log) { return log.substr(log.rfind("<StartExam/>")); }

// Waits until the log holds the text. False when it never comes.
bool WaitForLog(Driver& d, const std::string& text, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (d.Log().find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// A new log whose day 1 ends through its two blocks, then the same command line with -d 2, on
// day 2's identity page. "" when it got there, else what went wrong.
std::string IntoDayTwo(Driver& d) {
  if (!d.Start()) return "a new log did not start\n" + d.Stderr();
  Unlock(d);
  d.Get("navigate", "end_block");
  d.Get("navigate", "openblock");
  Unlock(d);
  d.Get("navigate", "end_block");
  if (!WaitForLog(d, "<DayEnd ", std::chrono::seconds(30))) return "day 1 did not end\n" + d.Log();
  d.Kill();
  if (!d.Start("2")) return "day 2 did not start\n" + d.Stderr();
  return "";
}

// Each kill comes right after a day's DayTimeExpired, before the "Please wait" page's timer leads
// on to that day's end. The same command line then ends that day as the candidate would have met
// it (DayEnd, ExamComplete on the last day, a score report), opens no block of it again, and the
// next start with -d 2 begins day 2 afresh.
TEST(KillEveryCommand, AKillRightAfterADayRanOutEndsThatDay) {
  const std::string sample = ReadFile(SourceDir() + "/content/exams/SampleExam.xml");
  ASSERT_FALSE(sample.empty());
  // Each step says what went wrong, or nothing.
  using Step = std::function<std::string(Driver&)>;
  // Day 1 runs out; the restart ends it; day 2 starts with -d 2.
  const Step dayOneRanOut = [](Driver& d) -> std::string {
    if (!d.Start()) return "a new log did not start\n" + d.Stderr();
    UnlockAndLoad(d);
    if (!d.KillRightAfter("<DayTimeExpired ", 1, std::chrono::seconds(60))) return "day 1 never ran out\n" + d.Log();
    if (!d.Start()) return "the restart never reached its start page\n" + d.Stderr();
    const std::string continued = ContinuedPlace(d);
    if (continued != "end of day 0") return "the restart after day 1 ran out continued at " + continued;
    d.Kill();
    if (!d.Start("2")) return "day 2 did not start\n" + d.Stderr();
    UnlockAndLoad(d);
    return "";
  };
  struct Position {
    const char* what;
    std::string definition;
    Step reach;             // from a new log, up to the start of the day that runs out
    std::string dayRanOut;  // the -d of that day's command line
    int day;                // the day that ran out (from 0)
    size_t expiries;        // DayTimeExpired records in the log at the kill
  };
  const Position positions[] = {
      {"day 1", ShortDays(sample, "3", "5400"), [](Driver& d) -> std::string {
         if (!d.Start()) return "a new log did not start\n" + d.Stderr();
         UnlockAndLoad(d);
         return "";
       }, "", 0, 1},
      {"day 2, day 1 ended by its last block", ShortDays(sample, "7200", "3"), [](Driver& d) -> std::string {
         if (std::string failed = IntoDayTwo(d); !failed.empty()) return failed;
         UnlockAndLoad(d);
         return "";
       }, "2", 1, 1},
      {"both days", ShortDays(sample, "3", "3"), dayOneRanOut, "2", 1, 2},
  };
  std::mutex mu;
  std::vector<std::string> failures;
  TempDir dir;
  std::vector<std::thread> lanes;
  for (size_t p = 0; p < std::size(positions); ++p) {
    lanes.emplace_back([&, p] {
      const Position& pos = positions[p];
      const std::vector<std::vector<std::string>> ids = BlockIds(pos.definition);
      Driver d(pos.definition, dir.Write("ranout" + std::to_string(p) + "/x", ""));
      // The day's end comes by the same command line, and also by the other one a proctor may use.
      for (const std::string& day : {pos.dayRanOut, std::string(pos.dayRanOut.empty() ? "2" : "")}) {
        const std::string what = std::string(pos.what) + ", started again with -d \"" + day + "\": ";
        auto fail = [&](const std::string& text) {
          std::lock_guard<std::mutex> g(mu);
          failures.push_back(what + text);
        };
        d.Fresh();
        if (const std::string failure = pos.reach(d); !failure.empty()) {
          fail(failure);
          continue;
        }
        if (!d.KillRightAfter("<DayTimeExpired ", pos.expiries, std::chrono::seconds(60))) {
          fail("the day never ran out\n" + d.Log());
          continue;
        }
        const std::string expected = "end of day " + std::to_string(pos.day);
        if (ExpectedPlace(d.Log(), ids) != expected) fail("the log reads as " + ExpectedPlace(d.Log(), ids));
        if (!d.Start(day)) {
          fail("the restart never reached its start page\n" + d.Stderr());
          continue;
        }
        const std::string continued = ContinuedPlace(d);
        // The end of the session follows the DayEnd (and the ExamComplete of the last day).
        for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
             LatestRun(d.Log()).find("<EndOfSessionDisplay ") == std::string::npos &&
             std::chrono::steady_clock::now() < end;)
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const std::string run = LatestRun(d.Log());
        if (continued != expected) fail("the restart continued at " + continued + "\n" + run);
        if (Count(run, "<DayStart ") != 0 || Count(run, "<ExamBlock cmd=\"open\"") != 0)
          fail("the day was given back\n" + run);
        if (pos.day == 1) {
          if (Count(run, "<ExamComplete") != 1) fail("no ExamComplete\n" + run);
          const std::string report = d.Get("status", "get_score_rpt").body;
          if (report.find("<ScoreReport percentCorrect=") == std::string::npos) fail("the score report is " + report);
          continue;
        }
        d.Kill();
        const std::string next = d.Start("2") ? ContinuedPlace(d) : "nowhere";
        if (next != BlockPlace(1, ids[1][0], 0, 0)) fail("-d 2 after the day's end continued at " + next);
      }
      d.Kill();
    });
  }
  for (auto& lane : lanes) lane.join();
  for (const std::string& f : failures) ADD_FAILURE() << f;
}

// ---- a kill right after a block's time ran out -------------------------------------------------

// Waits for the end of the session of the latest start, and asks for the score report before the
// end page's exit timer ends the driver. Empty when the end never comes.
std::string ReportAtTheEnd(Driver& d) {
  for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       LatestRun(d.Log()).find("<EndOfSessionDisplay ") == std::string::npos;) {
    if (std::chrono::steady_clock::now() > end) return "";
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return d.Get("status", "get_score_rpt").body;
}

// The kill comes right after a block's BlockTimeExpired, before the candidate (or the page's timer
// report) ended the block. The same command line ends that block as the candidate would have,
// with its scores, and continues at the next block; the score report at the exam's end is the
// report of the same run without the kill, on the first day and on a later one.
TEST(KillEveryCommand, AKillRightAfterABlockRanOutKeepsItsScore) {
  const std::string sample = ReadFile(SourceDir() + "/content/exams/SampleExam.xml");
  ASSERT_FALSE(sample.empty());
  // Day 1's first block lasts 3 s; the exam has that one day (its end is the exam's end).
  std::string dayOne = Replace(sample, "time=\"1800\" istimed", "time=\"3\" istimed");
  const size_t dayTwo = dayOne.find("<Day number=\"2\"");
  dayOne.erase(dayTwo, dayOne.find("</Day>", dayTwo) + 6 - dayTwo);
  // Both days; day 2's first block lasts 3 s.
  const std::string dayTwoShort = Replace(sample, "time=\"2400\"", "time=\"3\"");
  using Step = std::function<std::string(Driver&)>;  // says what went wrong, or nothing
  struct Position {
    const char* what;
    std::string definition;
    Step reach;  // from a new log: the candidate's work in the short block, its page loaded
    std::string day;  // the -d of the command line that starts the short block's day
    int dayIndex;
    std::string next;  // the id of the block after the short one
  };
  const Position positions[] = {
      {"day 1", dayOne, [](Driver& d) -> std::string {
         if (!d.Start()) return "a new log did not start\n" + d.Stderr();
         Unlock(d);
         d.Get("navigate", "gotoitem&num=3");
         d.Get("status", "item_content");
         d.Get("status", "answer_item&id=P1&P1_1=A&P1_2=D");  // right
         d.Get("status", "page_loaded");
         return "";
       }, "", 0, "D1B2"},
      {"day 2", dayTwoShort, [](Driver& d) -> std::string {
         if (std::string failed = IntoDayTwo(d); !failed.empty()) return failed;
         Unlock(d);
         d.Get("status", "answer_item&medley=M1005&id=P1&P1=B");  // right
         d.Get("status", "page_loaded");
         return "";
       }, "2", 1, "D2B2"},
  };
  std::mutex mu;
  std::vector<std::string> failures;
  TempDir dir;
  std::vector<std::thread> lanes;
  // Per position: the report without the kill, and with it.
  std::vector<std::string> reports(2 * std::size(positions));
  for (size_t p = 0; p < std::size(positions); ++p) {
    for (const bool killed : {false, true}) {
      lanes.emplace_back([&, p, killed] {
        const Position& pos = positions[p];
        const std::string what = std::string(pos.what) + (killed ? ", killed: " : ", not killed: ");
        auto fail = [&](const std::string& text) {
          std::lock_guard<std::mutex> g(mu);
          failures.push_back(what + text);
        };
        Driver d(pos.definition, dir.Write("blockranout" + std::to_string(p) + (killed ? "k" : "") + "/x", ""));
        d.Fresh();
        if (const std::string failure = pos.reach(d); !failure.empty()) return fail(failure);
        if (killed) {
          if (!d.KillRightAfter("<BlockTimeExpired ", 1, std::chrono::seconds(60)))
            return fail("the block's time never ran out\n" + d.Log());
          const std::vector<std::vector<std::string>> ids = BlockIds(pos.definition);
          const std::string expected = BlockPlace(pos.dayIndex, pos.next, 0, 0);
          if (ExpectedPlace(d.Log(), ids) != expected) fail("the log reads as " + ExpectedPlace(d.Log(), ids));
          if (!d.Start(pos.day)) return fail("the restart never reached its start page\n" + d.Stderr());
          const std::string continued = ContinuedPlace(d);
          if (continued != expected) return fail("the restart continued at " + continued + "\n" + LatestRun(d.Log()));
          const std::string run = LatestRun(d.Log());
          if (Count(run, "<ExamBlock cmd=\"end\"") != 1) fail("the block whose time ran out was not ended once\n" + run);
        } else {
          if (!WaitForLog(d, "<BlockTimeExpired ", std::chrono::seconds(60)))
            return fail("the block's time never ran out\n" + d.Log());
          // The candidate ends the block (the page's timer report may have done so already).
          d.Get("navigate", "end_block");
          d.Get("navigate", "openblock");
        }
        Unlock(d);
        d.Get("navigate", "end_block");  // the day's last block
        const std::string report = ReportAtTheEnd(d);
        if (report.find("<ScoreReport percentCorrect=") == std::string::npos)
          fail("no score report at the end: " + report + "\n" + LatestRun(d.Log()));
        reports[2 * p + (killed ? 1 : 0)] = report;
        d.Kill();
      });
    }
  }
  for (auto& lane : lanes) lane.join();
  for (const std::string& f : failures) ADD_FAILURE() << f;
  for (size_t p = 0; p < std::size(positions); ++p) {
    EXPECT_NE(reports[2 * p].find("numRight=\"1\""), std::string::npos) << positions[p].what << ": " << reports[2 * p];
    EXPECT_EQ(reports[2 * p + 1], reports[2 * p]) << positions[p].what << ": the report after the kill";
  }
}

}  // namespace
}  // namespace zul::test
