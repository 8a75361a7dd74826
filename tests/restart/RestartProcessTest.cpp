// The real driver under a display, killed with SIGKILL in the middle of a block and started again
// on the same outcome log: the candidate finds the answers, marks, highlight and position as they
// were.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/statvfs.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <thread>

#include "CommandServer.h"
#include "Settings.h"
#include "TestSupport.h"

namespace zul::test {
namespace {

std::string BuildDir() { return std::getenv("ZUL_BUILD_DIR"); }

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

bool WaitFor(const std::function<bool()>& done, int ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// The part of the item review that the candidate's work makes: the position and every item's
// state (the times go on running and are left out).
std::string Work(const std::string& review) {
  size_t at = review.find("<ItemInfo>");
  return at == std::string::npos ? review : review.substr(at);
}

class RestartProcess : public ::testing::Test {
 protected:
  // Starts the driver on the sample exam and the log, and waits until its browser has started the
  // exam's day (the page asks for it by itself).
  // silenceFirstRequest: the browser's first request to the command server is swallowed.
  std::unique_ptr<ChildProcess> Start(int dayStarts, bool silenceFirstRequest = false) {
    port_ = FreeLoopbackPort();
    Environment env = CurrentEnvironment();
    if (silenceFirstRequest) {
      env["LD_PRELOAD"] = BuildDir() + "/tests/restart/libzul_silent_first_request.so";
      env["ZUL_SILENT_PORT"] = std::to_string(port_);
    }
    env["ZUL_SETTINGS"] = settings_;
    env["XDG_CACHE_HOME"] = dir_.Path() + "xdg-cache";
    env["XDG_DATA_HOME"] = dir_.Path() + "xdg-data";
    auto p = std::make_unique<ChildProcess>(
        std::vector<std::string>{BuildDir() + "/driver/ZUL", "-m", BuildDir() + "/content/SampleExam.xml", "-e",
                                 BuildDir() + "/content", "-l", log_, "-i", std::to_string(port_ - 80), "-NODWL"},
        env);
    EXPECT_TRUE(p->Started()) << p->StartError();
    // Each step waits for its own event; the limits only end a run that is stuck. The browser's
    // first page load (the engine's start, its fonts) is the slow step on a busy machine.
    EXPECT_TRUE(p->WaitForOutput("ZUL: start page ", milliseconds(30000), true)) << p->Stderr();
    EXPECT_TRUE(WaitFor([&] { return Count(ReadFile(log_), "<StartExam/>") >= size_t(dayStarts); }, 90000))
        << p->Stderr() << ReadFile(log_);
    EXPECT_TRUE(WaitFor([&] { return Count(ReadFile(log_), "<ExamBlock cmd=\"open\"") >= size_t(dayStarts); }, 30000))
        << p->Stderr() << ReadFile(log_);
    // The block's page tells it has loaded; the records of the test's own requests follow it.
    EXPECT_TRUE(WaitFor(
        [&] {
          const std::string log = ReadFile(log_);
          const size_t open = log.rfind("<ExamBlock cmd=\"open\"");
          return open != std::string::npos && log.find("<StatusCommand name=\"html_loaded\"", open) != std::string::npos;
        },
        30000))
        << p->Stderr() << ReadFile(log_);
    return p;
  }
  HttpResponse Get(const std::string& pathAndQuery) {
    return HttpGet("http://127.0.0.1:" + std::to_string(port_) + pathAndQuery + "&junk=1", milliseconds(20000));
  }
  HttpResponse Nav(const std::string& q) { return Get("/navigate?" + q); }
  HttpResponse Status(const std::string& q) { return Get("/status?" + q); }

  TempDir dir_;
  std::string log_ = dir_.Path() + "exam.log";
  std::string settings_ = BuildDir() + "/content/zul.conf";
  int port_ = 0;
};

TEST_F(RestartProcess, AKilledDriverContinuesWhereItStopped) {
  const std::string hostile = "say \"hi\" <b>&amp; x]]>y\r\ncaf\xC3\xA9 \xE2\x82\xAC, it's";
  std::string review, highlight, page;
  {
    auto zul = Start(1);
    ASSERT_EQ(Nav("command=authenticate&CIN=4321").status, 200);
    Nav("command=gotoitem&num=3");
    Status("command=item_content");
    ASSERT_EQ(Status("command=answer_item&id=P1&P1_1=A&P1_2=D").status, 200);
    Nav("command=gotoitem&num=5");
    Status("command=item_content");
    ASSERT_EQ(Status("command=answer_item&medley=M1004&id=P1&P1=" + PercentEncode(hostile)).status, 200);
    Status("command=mark");
    Status("command=highlight&data=" + PercentEncode(hostile));
    Nav("command=gotoitem&num=4");
    Status("command=item_content");
    Status("command=answer_item&id=P1&P1=B");
    Nav("command=gotoitem&num=5");
    Status("command=item_content");
    page = Status("command=item_content").body;
    review = Status("command=item_review_xml").body;
    highlight = Status("command=get_highlight").body;
    zul->Kill();
  }
  ASSERT_NE(Work(review).find("<CurrentItem>5</CurrentItem>"), std::string::npos) << review;
  auto zul = Start(2);
  EXPECT_EQ(Count(ReadFile(log_), "<ExamRestart type=\"block\"/>"), 1u);
  ASSERT_EQ(Nav("command=authenticate&CIN=4321").status, 200);
  EXPECT_EQ(Work(Status("command=item_review_xml").body), Work(review));
  EXPECT_EQ(Status("command=get_highlight").body, highlight);
  EXPECT_NE(highlight.find("x]]&gt;y&#13;&#10;caf"), std::string::npos) << highlight;
  // The item's page: its free text answer character for character, its mark and highlight.
  EXPECT_EQ(Status("command=item_content").body, page);
  EXPECT_NE(page.find("caf\xC3\xA9 \xE2\x82\xAC, it"), std::string::npos) << page;
  zul->Terminate();
  // The browser keeps nothing on disk: no HTTP cache of the exam's pages, no site data.
  for (const char* kept : {"xdg-cache/ZUL", "xdg-data/ZUL"})
    EXPECT_FALSE(std::filesystem::exists(dir_.Path() + kept)) << kept;
}

// The browser connects for the start page and never sends the request (as the engine now and then
// does on a busy machine): the driver asks for the start page again, and the exam starts.
TEST_F(RestartProcess, AStartPageRequestThatIsNeverSentIsAskedForAgain) {
  auto zul = Start(1, true);
  EXPECT_NE(zul->Stderr().find("asking again"), std::string::npos) << zul->Stderr();
  EXPECT_EQ(Nav("command=authenticate&CIN=4321").status, 200);
  EXPECT_EQ(Count(ReadFile(log_), "<StartExam/>"), 1u);
  zul->Terminate();
}

// A power cut while the driver wrote an answer leaves a prefix of the last records' lines: the
// real driver started on such a log continues with the work before the answer, or with the answer
// once its answer record is whole (only then was it acknowledged).
TEST_F(RestartProcess, ALogCutInItsLastRecordsContinuesWithTheWholeOnes) {
  std::string before, after, log;
  {
    auto zul = Start(1);
    ASSERT_EQ(Nav("command=authenticate&CIN=4321").status, 200);
    Nav("command=gotoitem&num=5");
    Status("command=item_content");
    ASSERT_EQ(Status("command=answer_item&medley=M1004&id=P1&P1=first").status, 200);
    before = Work(Status("command=item_review_xml").body) + Status("command=item_content").body;
    ASSERT_EQ(Status("command=answer_item&medley=M1004&id=P1&P1=" + PercentEncode("second\t\x01\r\n]]>")).status,
              200);
    log = ReadFile(log_);
    after = Work(Status("command=item_review_xml").body) + Status("command=item_content").body;
    zul->Kill();
  }
  ASSERT_NE(before, after);
  // The answer's status record (which the restart replays) and its answer record end the log.
  const size_t last = log.rfind("<StatusCommand name=\"answer_item\"");
  ASSERT_NE(last, std::string::npos);
  const size_t status = log.find("\r\n", last) + 2 - last;
  ASSERT_EQ(log.compare(last + status, 11, "<ItemAnswer"), 0);
  ASSERT_EQ(log.find("\r\n", last + status) + 2, log.size()) << log.substr(last);
  const std::string head = log.substr(0, last), tail = log.substr(last);
  for (size_t cut : {size_t(1), status / 2, status - 1, status, status + 40, tail.size() - 1, tail.size()}) {
    SCOPED_TRACE("cut at " + std::to_string(cut) + " of " + std::to_string(tail.size()));
    log_ = dir_.Write("cut" + std::to_string(cut) + ".log", head + tail.substr(0, cut));
    auto zul = Start(2);
    ASSERT_EQ(Nav("command=authenticate&CIN=4321").status, 200);
    EXPECT_EQ(Work(Status("command=item_review_xml").body) + Status("command=item_content").body,
              cut == tail.size() ? after : before);
    EXPECT_EQ(Count(ReadFile(log_), "<ExamRestart type=\"block\"/>"), 1u);
    zul->Terminate();
  }
}

// Text as a page or a reply holds it, with its character and entity references read: the value.
std::string Unescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    const size_t semi = s[i] == '&' ? s.find(';', i) : std::string_view::npos;
    if (semi == std::string_view::npos || semi - i > 10) {
      out += s[i++];
      continue;
    }
    const std::string_view name = s.substr(i + 1, semi - i - 1);
    unsigned long cp = 0;
    if (name == "amp") cp = '&';
    else if (name == "lt") cp = '<';
    else if (name == "gt") cp = '>';
    else if (name == "quot") cp = '"';
    else if (name == "apos") cp = '\'';
    else if (name == "nbsp") cp = 0xA0;
    else if (name.size() > 1 && name[0] == '#')
      cp = name[1] == 'x' || name[1] == 'X' ? std::stoul(std::string(name.substr(2)), nullptr, 16)
                                            : std::stoul(std::string(name.substr(1)));
    else {
      out += s[i++];
      continue;
    }
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
    i = semi + 1;
  }
  return out;
}

// The text between `open` (its tag up to ">", or an attribute's opening quote) and `close`.
std::string Between(const std::string& page, const std::string& open, const std::string& close) {
  size_t at = page.find(open);
  if (at == std::string::npos) return "<" + open + " not found>";
  at += open.size();
  if (open.back() != '"') at = page.find('>', at) + 1;
  return Unescape(std::string_view(page).substr(at, page.find(close, at) - at));
}

// Every class of character, sent by the page as a free-text answer, a note and a highlight, comes
// back from the item's page and the highlight reply as it was stored, before and after a kill and a
// restart on the same log: unchanged, or, for what XML cannot hold, as U+FFFD.
TEST_F(RestartProcess, EveryClassOfCharacterComesBackAsStoredAfterARestart) {
  const std::string r = "\xEF\xBF\xBD";  // U+FFFD
  struct Class {
    const char* name;
    std::string sent, back;  // back: empty when the same
  };
  std::vector<Class> classes = {
      {"tab and line ends", "\t|\r\n|\n|\r", ""},
      {"markup and CDATA ends", "& &amp; <b> \"q\" 'a' ]]> %41 +", ""},
      {"DEL and C1 controls", "\x7F\xC2\x80\xC2\x85\xC2\x9F", ""},
      {"Latin and the rest of the BMP", "caf\xC3\xA9 \xC2\xA0 \xE2\x82\xAC \xE2\x9C\x93 \xE6\xBC\xA2", ""},
      {"beyond the BMP", "\xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF", ""},
      {"private use, as an earlier escape mark", "\xEE\x80\x80 \xEE\x80\x80" "A \xEE\x80\x80\xEE\x80\x80 \xEF\xA3\xBF", ""},
      {"U+FFFD and noncharacters XML holds", "\xEF\xBF\xBD \xEF\xB7\x90 \xF0\x9F\xBF\xBE", ""},
      {"U+FFFE and U+FFFF", "\xEF\xBF\xBE \xEF\xBF\xBF", r + " " + r},
      {"bytes that are no UTF-8", "\xE9 \xE2\x82 \xC0\xAF \xED\xA0\x80 \xFF", r + " " + r + r + " " + r + r + " " + r + r + r + " " + r},
  };
  Class controls{"other C0 controls", "", ""};
  for (int c = 0; c < 0x20; ++c) {
    if (c == '\t' || c == '\n' || c == '\r') continue;
    controls.sent += std::string(1, static_cast<char>(c)) + ".";
    controls.back += r + ".";
  }
  classes.push_back(controls);
  for (int c = 0x20; c < 0x7F; ++c) classes[1].sent += static_cast<char>(c);
  std::string sent, back;
  for (const Class& c : classes) {
    sent += std::string("[") + c.name + ": " + c.sent + "]";
    back += std::string("[") + c.name + ": " + (c.back.empty() ? c.sent : c.back) + "]";
  }
  struct Shown {
    std::string answer, note, highlight;
  };
  auto shown = [&] {
    const std::string page = Status("command=item_content").body;
    // The answer as a browser holds it: without the one line end that opens a textarea's text.
    std::string answer = Between(page, "<textarea id=\"ft_P1\" ", "</textarea>");
    if (!answer.empty() && answer[0] == '\n') answer.erase(0, 1);
    return Shown{answer, Between(page, "data-annotation=\"", "\""),
                 Between(Status("command=get_highlight").body, "value=\"", "\"")};
  };
  auto expectShown = [&](const Shown& s, const char* when) {
    for (const auto& [what, value] :
         {std::pair{"answer", s.answer}, std::pair{"note", s.note}, std::pair{"highlight", s.highlight}}) {
      // Class by class, so that a difference names its class.
      size_t at = 0;
      for (const Class& c : classes) {
        const std::string part = std::string("[") + c.name + ": " + (c.back.empty() ? c.sent : c.back) + "]";
        EXPECT_EQ(value.compare(at, part.size(), part), 0)
            << when << ", " << what << ", " << c.name << ": " << PercentEncode(value.substr(at, part.size()))
            << " instead of " << PercentEncode(part);
        at += part.size();
      }
      EXPECT_EQ(value, back) << when << ", " << what;
    }
  };
  {
    auto zul = Start(1);
    ASSERT_EQ(Nav("command=authenticate&CIN=4321").status, 200);
    Nav("command=gotoitem&num=5");
    Status("command=item_content");
    ASSERT_EQ(Status("command=answer_item&medley=M1004&id=P1&P1=" + PercentEncode(sent)).status, 200);
    ASSERT_EQ(Status("command=annotate&mode=true&medleyId=&compId=&annotation=" + PercentEncode(sent)).status, 200);
    ASSERT_EQ(Status("command=highlight&data=" + PercentEncode(sent)).status, 200);
    expectShown(shown(), "as stored");
    zul->Kill();
  }
  auto zul = Start(2);
  EXPECT_EQ(Count(ReadFile(log_), "<ExamRestart type=\"block\"/>"), 1u);
  ASSERT_EQ(Nav("command=authenticate&CIN=4321").status, 200);
  expectShown(shown(), "after the restart");
  zul->Terminate();
}

// A small file system of its own (tmpfs), unmounted at the end; absent without the right to mount.
class SmallDisk {
 public:
  SmallDisk(const std::string& path, const char* size) : path_(path) {
    std::filesystem::create_directories(path);
    mounted_ = ::mount("tmpfs", path.c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()) == 0;
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
  }
  bool Mounted() const { return mounted_; }
  // Fills the disk with a file of its own up to about `room` bytes left.
  void LeaveRoom(uint64_t room) {
    const uint64_t free = Free();
    ASSERT_GT(free, room);
    std::ofstream(path_ + "/filler", std::ios::binary) << std::string(free - room, 'f');
  }
  void MakeRoom() { std::filesystem::remove(path_ + "/filler"); }
  // How many bytes can still be appended to the file: its last page's rest and the free pages.
  uint64_t RoomAfter(const std::string& file) const {
    struct statvfs st {};
    ::statvfs(path_.c_str(), &st);
    const uint64_t size = std::filesystem::file_size(file);
    return Free() + (st.f_frsize - size % st.f_frsize) % st.f_frsize;
  }

 private:
  uint64_t Free() const {
    struct statvfs st {};
    ::statvfs(path_.c_str(), &st);
    return static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
  }
  std::string path_;
  bool mounted_ = false;
};

// The lengths of the log's last two lines, line ends included.
std::pair<size_t, size_t> LastTwoLines(const std::string& log) {
  const size_t last = log.rfind("\r\n", log.size() - 3) + 2;
  const size_t before = log.rfind("\r\n", last - 3) + 2;
  return {last - before, log.size() - last};
}

// The disk of the log fills up while the candidate highlights, strikes out, writes a note or
// answers: a command answers success only when all its records are whole on the disk, and a
// refused one changes nothing, so after a kill and a restart on the same log the item shows the
// last value that was acknowledged. The refused command's status record is stored (an answer's and
// a note's carries the value) and its own record is the torn one.
TEST_F(RestartProcess, OnAFullDiskOnlyStoredWorkIsAcknowledged) {
  struct Case {
    const char* command;
    const char* send;                                      // the request before the value
    int item;                                              // the item it is sent on
    const char* read;                                      // the command that shows the value
    std::function<std::string(const std::string&)> shows;  // what it shows of a value
  };
  const Case cases[] = {
      {"highlight", "highlight&data=", 2, "get_highlight", [](const std::string& v) { return v; }},
      {"strikeout", "strikeout&data=", 2, "item_content",
       [](const std::string& v) { return "<tr class=\"st\"  id=\"" + v.substr(0, 4); }},
      {"annotate", "annotate&mode=true&medleyId=&compId=&annotation=", 2, "item_content",
       [](const std::string& v) { return "data-annotation=\"" + v + "\""; }},
      {"answer_item", "answer_item&medley=M1004&id=P1&P1=", 5, "item_content",
       [](const std::string& v) { return ">\n" + v + "</textarea>"; }},
  };
  // A value that strikes option `option` (the ranges after it name no option) or highlights ranges.
  auto value = [](char option, size_t size) {
    std::string v = std::string("P1_") + option + ",";
    for (int r = 0; v.size() < size; ++r) v += std::to_string(r * 7) + "-" + std::to_string(r * 7 + 5) + ";";
    return v.substr(0, size);
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    SmallDisk disk(dir_.Path() + "disk-" + c.command, "256k");
    if (!disk.Mounted()) GTEST_SKIP() << "no tmpfs can be mounted here (needs root)";
    log_ = dir_.Path() + "disk-" + c.command + "/exam.log";
    std::string shown;
    const std::string acknowledged = value('B', 200);
    {
      auto zul = Start(1);
      ASSERT_EQ(Nav("command=authenticate&CIN=4321").status, 200);
      Nav("command=gotoitem&num=" + std::to_string(c.item));
      Status("command=item_content");
      auto send = [&](const std::string& v) {
        return Status(std::string("command=") + c.send + PercentEncode(v)).status;
      };
      // The status record and the item's own record of a value of 200 and of 400 characters.
      ASSERT_EQ(send(value('A', 200)), 200);
      const auto [status, own] = LastTwoLines(ReadFile(log_));
      ASSERT_EQ(send(value('D', 400)), 200);
      const auto [status400, own400] = LastTwoLines(ReadFile(log_));
      const double statusGrowth = (double(status400) - double(status)) / 200, ownGrowth = (double(own400) - double(own)) / 200;
      disk.LeaveRoom(8000);
      ASSERT_EQ(send(acknowledged), 200);
      // A value whose status record fits and whose own record ends half of itself past the room.
      const double room = double(disk.RoomAfter(log_));
      ASSERT_GT(room, double(status + own));
      const size_t size = 200 + static_cast<size_t>((room - double(status) - double(own) / 2) / (statusGrowth + ownGrowth / 2));
      EXPECT_EQ(send(value('C', size)), 500);
      const std::string log = ReadFile(log_);
      const size_t lastEnd = log.rfind("\r\n");
      ASSERT_NE(lastEnd + 2, log.size()) << "the last record is torn";
      const size_t lastLine = log.rfind("\r\n", lastEnd - 1) + 2;
      EXPECT_EQ(log.compare(lastLine, 14, "<StatusCommand"), 0) << "its status record is whole";
      shown = Status(std::string("command=") + c.read).body;
      zul->Kill();
    }
    EXPECT_NE(shown.find(c.shows(acknowledged)), std::string::npos) << shown;
    disk.MakeRoom();
    auto zul = Start(2);
    ASSERT_EQ(Nav("command=authenticate&CIN=4321").status, 200);
    EXPECT_EQ(Status(std::string("command=") + c.read).body, shown) << "the last acknowledged value";
    zul->Kill();
  }
}

// ---- a proctor's shutdown ---------------------------------------------------------------------

const std::string kXdotool = "/usr/bin/xdotool";
constexpr const char* kProctorCode = "QUILT";

std::string Xdo(std::vector<std::string> args) {
  args.insert(args.begin(), kXdotool);
  return RunProgram(args, CurrentEnvironment(), milliseconds(5000)).out;
}

// The last record of that name (and text after its name) in the log.
std::string LastRecord(const std::string& log, const std::string& start) {
  const size_t at = log.rfind(start);
  return at == std::string::npos ? "" : log.substr(at, log.find("\r\n", at) - at);
}

std::optional<long long> TimeAttr(const std::string& record, const std::string& name) {
  const size_t at = record.find(" " + name + "=\"");
  if (at == std::string::npos) return std::nullopt;
  return std::stoll(record.substr(at + name.size() + 3));
}

// The proctor ends the exam (Ctrl+Shift+/ and the code) a while after the page's last status
// record. Started again with the same command line, the block and the day go on with the time
// the ProctorShutdown record carries: what was used after that status record is not given back,
// and nothing is taken.
TEST_F(RestartProcess, AProctorShutdownAndARestartNeitherGiveNorTakeTime) {
  if (!std::filesystem::exists(kXdotool)) GTEST_SKIP() << "xdotool is not installed";
  const std::string conf = std::regex_replace(ReadFile(settings_), std::regex("ProctorCodeHash=[^\n]*\n?"), "");
  settings_ = dir_.Write("zul.conf", conf + "\nProctorCodeHash=" + MakeProctorCodeHash(kProctorCode, 1000) + "\n", 0600);
  std::string shutdown;
  {
    auto zul = Start(1);
    ASSERT_EQ(Nav("command=authenticate&CIN=4321").status, 200);
    Status("command=page_loaded");
    ASSERT_TRUE(WaitFor([&] { return ReadFile(log_).find("<EnableDayTimer") != std::string::npos; }, 30000));
    Status("command=resetidle");
    Xdo({"key", "--delay", "40", "ctrl+shift+slash"});
    ASSERT_TRUE(WaitFor([] { return !Xdo({"search", "--onlyvisible", "--name", "^Proctor Shutdown$"}).empty(); }, 30000))
        << "no proctor dialog\n" << zul->Stderr();
    // The proctor takes a while over the code; the page sends nothing meanwhile, and the clocks
    // run on: the time that a restart from the last status record gave back.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    Xdo({"type", "--delay", "40", kProctorCode});
    Xdo({"key", "Return"});
    ASSERT_TRUE(zul->Wait(milliseconds(30000)).has_value()) << "the driver did not end\n" << zul->Stderr();
    shutdown = LastRecord(ReadFile(log_), "<ProctorShutdown ");
  }
  const std::optional<long long> block = TimeAttr(shutdown, "blockTimeRemaining"), day = TimeAttr(shutdown, "dayTimeRemaining");
  ASSERT_TRUE(block && day) << shutdown;
  const std::string before = ReadFile(log_);
  const std::string status = LastRecord(before.substr(0, before.rfind("<ProctorShutdown ")), "<StatusCommand ");
  ASSERT_TRUE(TimeAttr(status, "blockTimeRemaining")) << status;
  ASSERT_GE(*TimeAttr(status, "blockTimeRemaining") - *block, 2000) << "the shutdown came " << status << "\n" << shutdown;

  auto zul = Start(2);
  ASSERT_EQ(Nav("command=authenticate&CIN=4321").status, 200);
  Status("command=page_loaded");
  ASSERT_TRUE(WaitFor([&] { return Count(ReadFile(log_), "<EnableDayTimer") >= 2; }, 30000));
  // The day's clock starts at the record's value, and the block's with it: both have run the same
  // time when the next status record is written.
  const std::string enabled = LastRecord(ReadFile(log_), "<EnableDayTimer ");
  Status("command=resetidle");
  const std::string timing = LastRecord(ReadFile(log_), "<StatusCommand name=\"resetidle\"");
  const long long dayAtStart = *TimeAttr(enabled, "dayTimeRemaining");
  const long long ranSince = dayAtStart - *TimeAttr(timing, "dayTimeRemaining");
  const long long blockAtStart = *TimeAttr(timing, "blockTimeRemaining") + ranSince;
  EXPECT_LT(std::llabs(dayAtStart - *day), 1000) << shutdown << "\n" << enabled;
  EXPECT_LT(std::llabs(blockAtStart - *block), 1000) << shutdown << "\n" << enabled << "\n" << timing;
  zul->Terminate();
}

}  // namespace
}  // namespace zul::test
