// Whatever the driver acknowledged is on the disk, and the same command line continues from it:
// every command of both dispatch tables is sent at every place a candidate can be, the real
// driver is killed (SIGKILL) after each, and started again on its log. The restart must reach its
// start page, and where the candidate stays in the same block the exam must show the same work.
//
// One driver per place, run side by side; each restart is the driver the next command goes to.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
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
  bool Start() {
    const size_t starts = Count(ReadFile(log_), "<StartExam/>");
    // The same command line each time; only a port that another program took meanwhile (the
    // lanes and other tests share the machine) is exchanged for a free one.
    for (int attempt = 0; attempt < 3; ++attempt) {
      if (port_ == 0 || attempt > 0) port_ = FreeLoopbackPort();
      Environment env = CurrentEnvironment();
      env["ZUL_SETTINGS"] = BuildDir() + "/content/zul.conf";
      zul_ = std::make_unique<ChildProcess>(
          std::vector<std::string>{BuildDir() + "/driver/ZUL", "-m", map_, "-e", BuildDir() + "/content", "-l", log_,
                                   "-i", std::to_string(port_ - 80), "-NODWL"},
          env);
      auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (Count(ReadFile(log_), "<StartExam/>") <= starts) {
        if (zul_->Stderr().find("Address already in use") != std::string::npos) break;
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
  std::string Log() const { return ReadFile(log_); }

 private:
  std::string dir_, map_, log_;
  int logs_ = 0;
  int port_ = 0;
  std::unique_ptr<ChildProcess> zul_;
};

// The candidate's work and place, as the read-only reports show them (times left out).
std::string Work(Driver& d) {
  std::string out;
  for (const char* q : {"item_review_xml", "block_status", "get_highlight"}) {
    HttpResponse r = d.Get("status", q);
    std::string body = r.body;
    size_t at = body.find("<ItemInfo>");
    if (at != std::string::npos) body = body.substr(at);
    out += std::string(q) + " " + std::to_string(r.status) + " " + body + "\n";
  }
  return out;
}

struct Place {
  const char* what;
  std::function<std::string(const std::string& sample)> definition;
  std::function<void(Driver&)> reach;    // from a new log's start page
  std::function<void(Driver&)> goBack;   // after a restart: what the candidate does to be there again
  bool sameWork;                         // a restart keeps the candidate in the same block
};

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
};

TEST(KillEveryCommand, EveryLogTheDriverWroteRestarts) {
  const std::string sample = ReadFile(SourceDir() + "/content/exams/SampleExam.xml");
  ASSERT_FALSE(sample.empty());
  std::mutex mu;
  std::vector<std::string> failures;
  auto fail = [&](const std::string& text) {
    std::lock_guard<std::mutex> g(mu);
    failures.push_back(text);
  };
  TempDir dir;
  std::vector<std::thread> lanes;
  for (size_t p = 0; p < std::size(kPlaces); ++p) {
    lanes.emplace_back([&, p] {
      const Place& place = kPlaces[p];
      Driver d(place.definition(sample), dir.Write("place" + std::to_string(p) + "/x", ""));
      bool fresh = true;
      for (const Command& c : kCommands) {
        const std::string what = std::string(place.what) + ", " + c.path + " " + c.query + ": ";
        if (fresh) {
          d.Fresh();
          if (!d.Start()) return fail(what + "a new log did not start\n" + d.Stderr());
          place.reach(d);
          fresh = false;
        }
        d.Get(c.path, c.query);
        const std::string before = Work(d);
        d.Kill();
        if (!d.Start()) {
          fail(what + "the restart never reached its start page\n" + d.Stderr());
          fresh = true;  // the rest of the table goes on from a new log
          continue;
        }
        if (c.leaves) {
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
    });
  }
  for (auto& lane : lanes) lane.join();
  for (const std::string& f : failures) ADD_FAILURE() << f;
}

}  // namespace
}  // namespace zul::test
