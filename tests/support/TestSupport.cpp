/*
 * Test helpers: child processes, free loopback ports, a loopback-only HTTP GET through libcurl,
 * temporary directories, raw file reads and a scoped TZ switch. ChildProcess spawns a program as
 * the leader of a new process group. One thread feeds its stdin from a copy of the input, and two
 * reader threads append its stdout and stderr to buffers guarded by mu_. Wait polls for exit,
 * kills whatever is left in the group, reaps the child and joins the threads; Kill and Terminate
 * signal the group and then rely on Wait. RunProgram wraps the whole cycle with a timeout.
 */
#include "TestSupport.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>

extern char** environ;

namespace zul::test {
namespace {

// Reads until end of file, or until *stop is set (a grandchild that left the process group may
// hold the pipe open for ever).
void ReadAll(int fd, std::mutex* mu, std::string* into, const std::atomic<bool>* stop, std::atomic<int>* done) {
  char buf[8192];
  while (!stop->load()) {
    pollfd p{fd, POLLIN, 0};
    // The 50 ms poll timeout means the stop flag is checked at least that often, even when no data
    // arrives.
    int r = ::poll(&p, 1, 50);
    if (r < 0 && errno != EINTR) break;
    if (r <= 0) continue;
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // A return of 0 is end of file, once every write end is closed; a read error also ends the
    // reader.
    if (n <= 0) break;
    std::lock_guard<std::mutex> g(*mu);
    into->append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  // JoinReaders waits until this count reaches 2, one for each reader.
  ++*done;
}

int ExitCodeOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // Death by a signal maps to 128 plus the signal number, so SIGKILL (9) gives 137; any other
  // status gives -1.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

Environment CurrentEnvironment() {
  Environment env;
  for (char** e = environ; e && *e; ++e) {
    const char* eq = std::strchr(*e, '=');
    // Entries without '=' are skipped; the value starts after the first '=', so "A=b=c" gives key
    // A and value "b=c".
    if (eq) env.emplace(std::string(*e, static_cast<size_t>(eq - *e)), std::string(eq + 1));
  }
  return env;
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const Environment& env, std::string_view input) {
  if (argv.empty()) {
    startError_ = "no program given";
    return;
  }
  int outPipe[2], errPipe[2], inPipe[2];
  // O_CLOEXEC keeps the pipe ends out of the child; dup2 onto 0, 1 and 2 clears that flag only on
  // those copies.
  if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0 || ::pipe2(inPipe, O_CLOEXEC) != 0) {
    startError_ = std::string("pipe: ") + std::strerror(errno);
    return;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, inPipe[0], 0);
  posix_spawn_file_actions_adddup2(&fa, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&fa, errPipe[1], 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A process group id of 0 makes the child lead a new group whose id is its pid, which Signal and
  // Wait reach as -pid_. The empty mask stops the child inheriting signals blocked in the test
  // thread.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);

  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> envText;
  for (const auto& [k, v] : env) envText.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  // posix_spawn does no PATH search, so argv[0] must be a path to the program.
  int rc = posix_spawn(&pid, argv[0].c_str(), &fa, &attr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  ::close(inPipe[0]);
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  // posix_spawn returns the error number instead of setting errno.
  if (rc != 0) {
    startError_ = "cannot start " + argv[0] + ": " + std::strerror(rc);
    ::close(inPipe[1]);
    ::close(outPipe[0]);
    ::close(errPipe[0]);
    return;
  }
  pid_ = pid;
  outReader_ = std::thread(ReadAll, outPipe[0], &mu_, &out_, &stopReaders_, &readersDone_);
  errReader_ = std::thread(ReadAll, errPipe[0], &mu_, &err_, &stopReaders_, &readersDone_);
  // The writer owns a copy of the input, so the caller's view may go away; closing fd gives the
  // child end of file on stdin.
  inWriter_ = std::thread([fd = inPipe[1], text = std::string(input)] {
    // A child that exits without reading must not kill the test with SIGPIPE.
    sigset_t pipeSet;
    sigemptyset(&pipeSet);
    sigaddset(&pipeSet, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSet, nullptr);
    size_t done = 0;
    while (done < text.size()) {
      ssize_t n = ::write(fd, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      // A failed write, for instance EPIPE from a child that closed stdin, drops the rest of the
      // input.
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    ::close(fd);
  });
}

ChildProcess::~ChildProcess() {
  // A child that was never reaped is killed together with its group, so nothing outlives the
  // object.
  if (pid_ > 0 && !exit_) Kill();
  JoinReaders(milliseconds(0));
}

// Waits up to grace for both readers to reach end of file, then sets the stop flag. A reader whose
// pipe is held open from outside the group then quits within one poll.
void ChildProcess::JoinReaders(milliseconds grace) {
  auto end = std::chrono::steady_clock::now() + grace;
  while (std::chrono::steady_clock::now() < end && readersDone_.load() < 2) std::this_thread::sleep_for(milliseconds(5));
  stopReaders_ = true;
  if (outReader_.joinable()) outReader_.join();
  if (errReader_.joinable()) errReader_.join();
  if (inWriter_.joinable()) inWriter_.join();
}

std::optional<int> ChildProcess::Wait(milliseconds timeout) {
  // A recorded exit code is returned again without touching the process.
  if (exit_ || pid_ <= 0) return exit_;
  auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    siginfo_t info{};
    // WNOWAIT leaves the child unreaped, so its pid and group id stay reserved while the group is
    // killed; WNOHANG turns the loop into a 5 ms poll.
    int r = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
    if (r == 0 && info.si_pid == pid_) {
      // The child is a zombie: its pid, and so its process group id, is still ours. Whatever it
      // left running in its group goes now, before the pid is reaped and may be reused.
      ::kill(-pid_, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
      exit_ = ExitCodeOf(status);
      // Allows up to one second for the rest of the output to drain.
      JoinReaders(milliseconds(1000));
      return exit_;
    }
    if (r < 0 && errno != EINTR) {
      // Any other waitid error, such as ECHILD, is recorded as -1, so later calls return at once.
      exit_ = -1;
      return exit_;
    }
    // On timeout the child keeps running and the result is nullopt.
    if (std::chrono::steady_clock::now() >= end) return std::nullopt;
    std::this_thread::sleep_for(milliseconds(5));
  }
}

bool ChildProcess::WaitForOutput(std::string_view text, milliseconds timeout, bool inStderr) {
  auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    {
      std::lock_guard<std::mutex> g(mu_);
      // Text split across two reads is found once both parts have been appended.
      if ((inStderr ? err_ : out_).find(text) != std::string::npos) return true;
    }
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(milliseconds(5));
  }
}

void ChildProcess::Signal(int sig) {
  // The pid is still ours until it is reaped, so the group cannot belong to another program.
  if (pid_ > 0 && !exit_) ::kill(-pid_, sig);
}

void ChildProcess::Terminate() {
  Signal(SIGTERM);
  // Falls back to SIGKILL when the group has not exited within 5 s of SIGTERM.
  if (!Wait(milliseconds(5000))) Kill();
}

void ChildProcess::Kill() {
  Signal(SIGKILL);
  // Reaping happens inside Wait, which also joins the readers.
  Wait(milliseconds(10000));
}

std::string ChildProcess::Stdout() const {
  std::lock_guard<std::mutex> g(mu_);
  return out_;
}

std::string ChildProcess::Stderr() const {
  std::lock_guard<std::mutex> g(mu_);
  return err_;
}

RunResult RunProgram(const std::vector<std::string>& argv, const Environment& env, milliseconds timeout,
              std::string_view input) {
  ChildProcess p(argv, env, input);
  RunResult r;
  if (!p.Started()) {
    r.err = p.StartError();
    // 127 is the exit code a shell gives when it cannot find a command.
    r.exitCode = 127;
    return r;
  }
  r.exitCode = p.Wait(timeout);
  // After a timeout the child is killed, but exitCode stays nullopt, so a caller can tell a
  // timeout from an exit.
  if (!r.exitCode) p.Kill();
  r.out = p.Stdout();
  r.err = p.Stderr();
  return r;
}

// Ports are taken below the kernel's ephemeral range, so that no outgoing connection of a parallel
// test can be given the port between this check and the server's bind, and each port is claimed by
// an flock on a file that this process holds until it exits, so that two tests running side by side
// never pick the same one.
int FreeLoopbackPort() {
  // Candidate ports run from 20000 to 31999.
  constexpr int kFirst = 20000, kCount = 12000;
  static std::mutex mu;
  std::lock_guard<std::mutex> g(mu);
  // The seed mixes the pid with the time, so parallel test processes draw different sequences; mu
  // guards it because rand_r updates it.
  static unsigned seed = static_cast<unsigned>(::getpid()) * 2654435761u ^ static_cast<unsigned>(::time(nullptr));
  for (int attempt = 0; attempt < 2000; ++attempt) {
    const int port = kFirst + static_cast<int>(::rand_r(&seed) % kCount);
    const std::string claim = "/tmp/zul-test-port-" + std::to_string(port);
    int lock = ::open(claim.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (lock < 0) continue;
    // flock locks on separate open files conflict even within one process, so a port already
    // claimed here is skipped too.
    if (::flock(lock, LOCK_EX | LOCK_NB) != 0) {
      ::close(lock);
      continue;
    }
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      ::close(lock);
      // Without a socket no attempt can succeed, so 0 is returned at once.
      return 0;
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    if (free) return port;  // the claim stays held (lock is never closed) until the process ends
    ::close(lock);
  }
  // 0 means no free port was found in 2000 attempts.
  return 0;
}

std::string HttpResponse::Header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (k.size() == name.size() && ::strncasecmp(k.c_str(), name.data(), name.size()) == 0) return v;
  return "";
}

namespace {

size_t OnBody(char* p, size_t size, size_t n, void* user) {
  static_cast<std::string*>(user)->append(p, size * n);
  // Returning any count other than size * n makes curl abort the transfer.
  return size * n;
}

size_t OnHeader(char* p, size_t size, size_t n, void* user) {
  auto* r = static_cast<HttpResponse*>(user);
  std::string line(p, size * n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  // Each status line clears the list, so only the headers of the last response remain.
  if (line.compare(0, 5, "HTTP/") == 0) {
    r->headers.clear();  // a new response (after a redirect or 100 Continue)
  } else if (auto colon = line.find(':'); colon != std::string::npos) {
    // Spaces after the colon are skipped, and "Name:" gives an empty value; the blank closing line
    // has no colon and is ignored.
    size_t v = line.find_first_not_of(' ', colon + 1);
    r->headers.emplace_back(line.substr(0, colon), v == std::string::npos ? "" : line.substr(v));
  }
  return size * n;
}

bool IsLoopbackUrl(const std::string& url) {
  for (const char* prefix : {"http://127.", "http://localhost:", "http://localhost/"})
    if (url.compare(0, std::strlen(prefix), prefix) == 0) return true;
  return false;
}

}  // namespace

HttpResponse HttpGet(const std::string& url, milliseconds timeout) {
  // A function-local static runs curl_global_init once, thread-safely; a failure is not retried.
  static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  HttpResponse r;
  if (!initialised) {
    r.error = "curl_global_init failed";
    return r;
  }
  if (!IsLoopbackUrl(url)) {
    r.error = "only loopback URLs: " + url;
    return r;
  }
  CURL* c = curl_easy_init();
  if (!c) {
    r.error = "curl_easy_init failed";
    return r;
  }
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  // Only plain http is allowed; redirects are not followed, since CURLOPT_FOLLOWLOCATION is not
  // set.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http");
  // "*" bypasses any proxy named in the environment, even for loopback.
  curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  // NOSIGNAL keeps curl's timeouts from using signals, which matters with the test's other
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &r.body);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &r);
  CURLcode rc = curl_easy_perform(c);
  if (rc == CURLE_OK) {
    // An HTTP error status still yields CURLE_OK, so the status is read here; with a failure it is
    // not set.
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
  } else {
    r.error = curl_easy_strerror(rc);
  }
  curl_easy_cleanup(c);
  return r;
}

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset.
  std::string templ = std::string(base && *base ? base : "/tmp") + "/zultest.XXXXXX";
  // If mkdtemp fails, path_ stays empty and the destructor does nothing; on success the path ends
  // with '/'.
  if (::mkdtemp(templ.data())) path_ = templ + "/";
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::Write(const std::string& relative, std::string_view content, int mode) const {
  std::filesystem::path p = std::filesystem::path(path_) / relative;
  std::error_code ec;
  // Parent directories of relative are created first; errors are ignored.
  std::filesystem::create_directories(p.parent_path(), ec);
  {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(content.data(), static_cast<std::streamsize>(content.size()));
  }
  ::chmod(p.c_str(), static_cast<mode_t>(mode));
  return p.string();
}

// Plain reads: a /proc file of a process that ends meanwhile fails its read (ESRCH), which a file
// stream would throw out of its iterator; what was read until then is the answer.
std::string ReadFile(const std::string& path) {
  std::string out;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // A file that cannot be opened gives an empty string, the same as an empty file.
  if (fd < 0) return out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

ZoneFor::ZoneFor(const char* zone) {
  // An unset TZ leaves saved_ empty, so the destructor unsets TZ again instead of restoring a
  // value.
  if (const char* tz = std::getenv("TZ")) saved_ = tz;
  setenv("TZ", zone, 1);
  // tzset makes the local time functions see the new zone immediately.
  tzset();
}

ZoneFor::~ZoneFor() {
  if (saved_) setenv("TZ", saved_->c_str(), 1);
  else unsetenv("TZ");
  tzset();
}

}  // namespace zul::test
