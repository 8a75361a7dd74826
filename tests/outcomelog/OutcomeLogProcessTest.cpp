#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Logging.h"
#include "VEXAHyperStr.h"

extern char** environ;

namespace zul {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The writer process with its stdin and stdout on pipes.
class Writer {
 public:
  explicit Writer(std::vector<std::string> args) {
    int out[2], in[2];
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    args.insert(args.begin(), ZUL_LOGWRITER);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    EXPECT_EQ(posix_spawn(&pid_, ZUL_LOGWRITER, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(in[0]);
    out_ = fdopen(out[0], "r");
    in_ = in[1];
  }
  ~Writer() {
    if (pid_ > 0) Kill();
    if (out_) fclose(out_);
    if (in_ >= 0) ::close(in_);
  }
  // One line of the writer's output, without its LF; false at end of output.
  bool ReadLine(std::string& line) {
    char buf[256];
    if (!fgets(buf, sizeof buf, out_)) return false;
    line = buf;
    if (!line.empty() && line.back() == '\n') line.pop_back();
    return true;
  }
  std::string ReadAll() {
    std::string all, line;
    while (ReadLine(line)) all += line + "\n";
    return all;
  }
  void CloseInput() {
    ::close(in_);
    in_ = -1;
  }
  void Kill() {
    kill(pid_, SIGKILL);
    Wait();
  }
  int Wait() {
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  FILE* out_ = nullptr;
  int in_ = -1;
};

class OutcomeLogProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("zul-logproc-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    path_ = (dir_ / "outcome.log").string();
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path dir_;
  std::string path_;
};

TEST_F(OutcomeLogProcess, EveryAcknowledgedRecordSurvivesSigkill) {
  struct Case {
    bool encoded;
    std::chrono::milliseconds killAfter;
  } cases[] = {{false, 0ms}, {false, 3ms}, {false, 40ms}, {true, 1ms}, {true, 25ms}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.encoded ? "enc " : "plain ") + std::to_string(c.killAfter.count()));
    fs::remove(path_);
    std::vector<int> acked;
    {
      Writer writer({"durable", path_, c.encoded ? "enc" : "plain"});
      std::string line;
      ASSERT_TRUE(writer.ReadLine(line));  // the first acknowledgement: the writer is running
      acked.push_back(std::stoi(line));
      std::this_thread::sleep_for(c.killAfter);
      kill(writer.pid(), SIGKILL);
      // Whatever the writer printed before it died was acknowledged after its write returned.
      while (writer.ReadLine(line)) acked.push_back(std::stoi(line));
      writer.Wait();
    }
    // The log as the next driver opens it: repaired, parsing, holding every acknowledged record.
    TFileLogger next;
    next.SetFileName(path_);
    next.SetEncoded(c.encoded);
    ASSERT_NO_THROW(next.Open());
    const std::string& log = next.GetPreviousLog();
    EXPECT_TRUE(XmlParses(log));
    for (int n : acked)
      ASSERT_NE(log.find("<Rec n=\"" + std::to_string(n) + "\""), std::string::npos) << n;
  }
}

TEST_F(OutcomeLogProcess, ASecondDriverOnTheSameLogIsRefused) {
  Writer holder({"hold", path_});
  std::string line;
  ASSERT_TRUE(holder.ReadLine(line));
  ASSERT_EQ(line.rfind("fd ", 0), 0u) << line;

  // The holder's descriptor is opened as the durable log must be.
  std::istringstream info(ReadFile("/proc/" + std::to_string(holder.pid()) + "/fdinfo/" + line.substr(3)));
  std::string key;
  long flags = -1;
  while (info >> key)
    if (key == "flags:") info >> std::oct >> flags;
  ASSERT_GE(flags, 0);
  EXPECT_EQ(flags & O_APPEND, O_APPEND);
  EXPECT_EQ(flags & O_DSYNC, O_DSYNC);
  EXPECT_EQ(flags & O_CLOEXEC, O_CLOEXEC);
  EXPECT_EQ(flags & O_ACCMODE, O_RDWR);
  struct stat st{};
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  TFileLogger second;
  second.SetFileName(path_);
  EXPECT_THROW(second.Open(), LogAccessError);
  Writer third({"hold", path_});
  EXPECT_EQ(third.ReadAll(), "refused Unable to access outcome file\n");

  holder.CloseInput();
  holder.Wait();
  TFileLogger after;
  after.SetFileName(path_);
  EXPECT_NO_THROW(after.Open());
}

TEST_F(OutcomeLogProcess, AFailedWriteUnderAFileSizeLimitFailsTheLoggerForTheRun) {
  Writer writer({"fsize", path_, "4096"});
  std::string report = writer.ReadAll();
  writer.Wait();
  int acked = -1, failures = -1, later = -1, failed = -1;
  char message[128] = {};
  ASSERT_EQ(std::sscanf(report.c_str(), "acked %d\nfailures %d\nmessage %127[^\n]\nlater %d\nfailed %d",
                        &acked, &failures, message, &later, &failed),
            5)
      << report;
  EXPECT_GT(acked, 5);
  EXPECT_EQ(failures, 1);
  EXPECT_STREQ(message, "Logging has failed");
  EXPECT_EQ(later, 0);  // no later record is acknowledged
  EXPECT_EQ(failed, 1);
  EXPECT_LE(fs::file_size(path_), 4096u);

  TFileLogger next;
  next.SetFileName(path_);
  ASSERT_NO_THROW(next.Open());
  EXPECT_TRUE(XmlParses(next.GetPreviousLog()));
  for (int n = 1; n <= acked; ++n)
    ASSERT_NE(next.GetPreviousLog().find("<Rec n=\"" + std::to_string(n) + "\""), std::string::npos);
  EXPECT_EQ(next.GetPreviousLog().find("<Rec n=\"" + std::to_string(acked + 1) + "\""),
            std::string::npos);
}

}  // namespace
}  // namespace zul
