// Keys typed into a page that is alive but held still reach it before the click that follows
// them, however long it is held: the real ZUL in the real window, the page's processes (the
// browser's web processes of that driver) stopped before the first key and let go some seconds
// after the click on Review that comes right after the last key. Every character typed is in the
// answer stored when the page is left.
#include <signal.h>
#include <sys/types.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "CandidateWindow.h"

namespace zul::test {
namespace {

// The processes below pid (its children, theirs, ...), from /proc.
std::vector<pid_t> Descendants(pid_t pid) {
  std::vector<std::pair<pid_t, pid_t>> parents;  // (process, parent)
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // "pid (comm) state ppid ...": the command may hold blanks and brackets, the last ")" ends it.
    const std::string stat = ReadFile(entry.path().string() + "/stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 4 > stat.size()) continue;
    parents.emplace_back(std::atoi(name.c_str()), std::atoi(stat.c_str() + close + 4));
  }
  std::vector<pid_t> found{pid};
  for (size_t i = 0; i < found.size(); ++i)
    for (const auto& [p, parent] : parents)
      if (parent == found[i]) found.push_back(p);
  found.erase(found.begin());
  return found;
}

// The browser's web processes of the driver: those that run its pages.
std::vector<pid_t> WebProcessesOf(pid_t driver) {
  std::vector<pid_t> web;
  for (pid_t p : Descendants(driver))
    if (ReadFile("/proc/" + std::to_string(p) + "/comm").rfind("WebKitWebProces", 0) == 0) web.push_back(p);
  return web;
}

// Stops the processes now and lets them go after the stall, on a thread of its own; let go at
// the latest when it goes.
class Stall {
 public:
  Stall(std::vector<pid_t> pids, std::chrono::milliseconds stall) : pids_(std::move(pids)) {
    for (pid_t p : pids_) ::kill(p, SIGSTOP);
    // The one fixed wait: the stall is what is simulated.
    thread_ = std::thread([this, stall] {
      std::this_thread::sleep_for(stall);
      for (pid_t p : pids_) ::kill(p, SIGCONT);
    });
  }
  ~Stall() { thread_.join(); }

 private:
  std::vector<pid_t> pids_;
  std::thread thread_;
};

int Rounds() {
  const char* v = std::getenv("ZUL_STALL_ROUNDS");
  const int n = v ? std::atoi(v) : 0;
  return n > 0 ? n : 8;
}

TEST_F(CandidateWork, KeysTypedIntoAPageHeldStillAllReachItBeforeTheClick) {
  ASSERT_NO_FATAL_FAILURE(Start(Definition(false, 1, 1800, 36000, 900)));
  Await(ItemShown(1, 0), 0, "the first item never showed");
  ASSERT_NO_FATAL_FAILURE(Turn("alt+n", 2, 0));
  const int rounds = Rounds();
  int lost = 0, total = 0;
  for (const auto stall : {std::chrono::milliseconds(3000), std::chrono::milliseconds(10000)}) {
    for (int round = 1; round <= rounds; ++round) {
      SCOPED_TRACE("held still " + std::to_string(stall.count()) + " ms, round " + std::to_string(round));
      const std::string text = "r" + std::to_string(round) + " <&> \"q\" 'x'";
      const size_t from = Records();
      ASSERT_NO_FATAL_FAILURE(IntoTheAnswer());
      const std::vector<std::string> click = Click("btnReview");
      const std::vector<pid_t> web = WebProcessesOf(zul_->Pid());
      ASSERT_FALSE(web.empty()) << "the driver has no web process";
      {
        Stall still(web, stall);
        ASSERT_NO_FATAL_FAILURE(TypeThen(text, click));
      }
      const size_t left = WaitRecord(Record("ItemReview"), from);
      ASSERT_NE(left, std::string::npos) << "the page was never left\n" << zul_->Stderr();
      const std::optional<std::string> stored = AnswerBefore(left);
      ++total;
      if (stored != text) {
        ++lost;
        ADD_FAILURE() << "typed \"" << text << "\", stored \"" << stored.value_or("(nothing)") << "\"";
      }
      const Spot back = At("t_Return_to_the_item", left);
      const size_t shown = Records();
      Xdo(ClickAt(back));
      Await(ItemShown(2, 0), shown, "the review never led back to the item");
    }
  }
  std::printf("typing into a page held still: %d of %d rounds lost characters\n", lost, total);
  EXPECT_EQ(lost, 0);
  EXPECT_EQ(zul_->Stderr().find("never reached the page"), std::string::npos) << zul_->Stderr();
}

}  // namespace
}  // namespace zul::test
