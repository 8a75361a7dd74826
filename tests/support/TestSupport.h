#pragma once
// Small helpers for tests that drive the real programs: child processes, loopback ports, HTTP
// GET on loopback, self-removing temporary folders, a time zone for one test. Link target:
// zultestsupport.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace zul::test {

using std::chrono::milliseconds;

// Polls until done() or the limit; the limit only ends a run that is stuck.
template <typename Done>
bool WaitUntil(Done done, milliseconds limit, milliseconds step = milliseconds(20)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(step);
  }
  return true;
}

// The text without the line ends and blanks at its end (a command's output).
inline std::string Trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// An environment for a child: name -> value.
using Environment = std::map<std::string, std::string>;
// This process's environment, to start from and change.
Environment CurrentEnvironment();

// A started program: its own process group, stdout and stderr captured by reader threads, its
// standard input empty (or the given text). The destructor kills what is still running.
//
//   ChildProcess p({build + "/tools/zulpool", "list", pool}, CurrentEnvironment());
//   auto code = p.Wait(milliseconds(5000));   // nullopt on time-out
//   EXPECT_EQ(code, 0) << p.Stderr();
class ChildProcess {
 public:
  ChildProcess(const std::vector<std::string>& argv, const Environment& env, std::string_view input = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // False when the program could not be started (StartError says why).
  bool Started() const { return pid_ > 0; }
  const std::string& StartError() const { return startError_; }
  pid_t Pid() const { return pid_; }

  // Waits for the exit. The exit code, 128 + signal for a killed child, nullopt on time-out.
  // Whatever the child left running in its process group is killed once it has exited, and the
  // output read so far (all of it, unless a grandchild left the group holding the pipes) is kept.
  std::optional<int> Wait(milliseconds timeout);
  // True once stdout (or stderr) holds text, waiting at most timeout.
  bool WaitForOutput(std::string_view text, milliseconds timeout, bool inStderr = false);
  // SIGTERM, or SIGKILL, to the child's whole process group, then reaps it.
  void Terminate();
  void Kill();

  std::string Stdout() const;
  std::string Stderr() const;

 private:
  void Signal(int sig);
  void JoinReaders(milliseconds grace);
  pid_t pid_ = -1;
  std::optional<int> exit_;
  std::string startError_;
  mutable std::mutex mu_;
  std::string out_, err_;
  std::atomic<bool> stopReaders_{false};
  std::atomic<int> readersDone_{0};
  std::thread outReader_, errReader_, inWriter_;
};

struct RunResult {
  std::optional<int> exitCode;  // nullopt: timed out (and killed)
  std::string out, err;
};
// Runs a program to its end (killed after timeout).
RunResult RunProgram(const std::vector<std::string>& argv, const Environment& env, milliseconds timeout,
              std::string_view input = {});

// A TCP port on 127.0.0.1 that was free a moment ago.
int FreeLoopbackPort();

struct HttpResponse {
  long status = 0;                               // 0 when no answer arrived
  std::vector<std::pair<std::string, std::string>> headers;  // names as sent
  std::string body;
  std::string error;                             // the transport error, when status is 0
  // First header of that name, compared without regard to case; empty when absent.
  std::string Header(std::string_view name) const;
};
// GET on a loopback URL (http://127.0.0.1:..., http://localhost:...); any other host is refused.
HttpResponse HttpGet(const std::string& url, milliseconds timeout = milliseconds(5000));

// A fresh folder under $TMPDIR (or /tmp), removed with everything in it by the destructor.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  // With a trailing "/".
  const std::string& Path() const { return path_; }
  // Writes a file below the folder (creating its folders); returns its full path.
  std::string Write(const std::string& relative, std::string_view content, int mode = 0644) const;

 private:
  std::string path_;
};

// Whole file as bytes; empty when it cannot be read.
std::string ReadFile(const std::string& path);

// The time zone (a TZ value) while it lives; the one before is put back by the destructor.
class ZoneFor {
 public:
  explicit ZoneFor(const char* zone);
  ~ZoneFor();
  ZoneFor(const ZoneFor&) = delete;
  ZoneFor& operator=(const ZoneFor&) = delete;

 private:
  std::optional<std::string> saved_;
};

}  // namespace zul::test
