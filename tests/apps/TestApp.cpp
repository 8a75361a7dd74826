// A stand-in for the programs the driver starts, built for the tests only. The first argument
// "--mode=<mode>" (a fixed parameter of the application record) picks what it does:
//   exit<N>   ends with exit code N
//   hang      ignores SIGTERM and never ends by itself
//   tool      runs until it is asked to end
//   case      the case program: writes the result file named by "-d" and ends with 0. The
//             transaction type comes from $ZUL_TESTAPP_RESULT: "32", "20", another number, or
//             "malformed" for a file that is not XML; "none" writes no file; "fifo" puts a FIFO
//             there; "symlink" a symbolic link to $ZUL_TESTAPP_TARGET. With $ZUL_TESTAPP_HOLD set
//             it first waits until the file it names exists.
//   hosted    a hosted application: serves HTTP on 127.0.0.1, announces its URL to the driver
//             whose base URL follows "-u", starts the APP timer, and on "/go" reports app_complete
//             ("--go=stay": answers it and stays); "/shutdown" answers "<OK/>". It ends once it has
//             reported or been asked to stop.
// The last "--mode=" argument counts, so launch arguments can pick another mode than the record's.
// Each "--leave=<how>[,<how>...]" argument first starts, for each how, a process that ignores SIGTERM
// and runs until it is killed, left behind as:
//   group     a child in the program's process group
//   setsid    a child in a session of its own
//   orphan    a grandchild whose parent has already ended
//   daemon    a classic daemon: a grandchild in a session of its own (its parent, the session's
//             leader, has ended), so neither a group's nor a session's leader, with a child of
//             its own
//   pgid      a grandchild in a process group of its own whose parent has ended
// They are forks, so their command line is the program's. Once they are all in place, the
// program appends a line with its mode to $ZUL_TESTAPP_LEFT.
// Every run appends its arguments to $ZUL_TESTAPP_LOG: one line, arguments separated by "|".
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string Arg(const std::vector<std::string>& args, const std::string& prefix) {
  for (const std::string& a : args)
    if (a.rfind(prefix, 0) == 0) return a.substr(prefix.size());
  return {};
}

std::string LastArg(const std::vector<std::string>& args, const std::string& prefix) {
  for (auto a = args.rbegin(); a != args.rend(); ++a)
    if (a->rfind(prefix, 0) == 0) return a->substr(prefix.size());
  return {};
}

void Record(const std::vector<std::string>& args) {
  const char* log = std::getenv("ZUL_TESTAPP_LOG");
  if (!log) return;
  std::string line;
  for (size_t i = 0; i < args.size(); ++i) line += (i ? "|" : "") + args[i];
  std::ofstream(log, std::ios::app) << line << "\n";
}

// A GET on a loopback URL "http://host:port/path"; the answer's body, empty on failure.
std::string Get(const std::string& url) {
  const std::string rest = url.substr(std::strlen("http://"));
  const size_t slash = rest.find('/');
  const std::string hostPort = rest.substr(0, slash);
  const std::string path = slash == std::string::npos ? "/" : rest.substr(slash);
  const size_t colon = hostPort.find(':');
  const int port = colon == std::string::npos ? 80 : std::atoi(hostPort.c_str() + colon + 1);
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string body;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    const std::string req = "GET " + path + " HTTP/1.0\r\nHost: localhost\r\n\r\n";
    (void)!::write(fd, req.data(), req.size());
    char buf[4096];
    std::string all;
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) all.append(buf, static_cast<size_t>(n));
    const size_t at = all.find("\r\n\r\n");
    if (at != std::string::npos) body = all.substr(at + 4);
  }
  ::close(fd);
  return body;
}

int Hosted(const std::vector<std::string>& args) {
  std::string driver = Arg(args, "-u");
  const bool stay = LastArg(args, "--go=") == "stay";
  int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(server, 8) != 0) return 3;
  ::getsockname(server, reinterpret_cast<sockaddr*>(&a), &len);
  const std::string self = "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port));
  Get(driver + "status?command=init_app&URL=" + self);
  Get(driver + "status?command=start_app_timer&apptime=600000&warningtime=60000");
  // Each connection on a thread of its own: the browser may open a connection it sends nothing on
  // yet (a preconnect) beside the one that carries the request.
  for (;;) {
    int c = ::accept4(server, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) return 4;
    std::thread([c, driver, stay] {
      std::string req;
      char buf[2048];
      while (req.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::read(c, buf, sizeof buf);
        if (n <= 0) break;
        req.append(buf, static_cast<size_t>(n));
      }
      const bool go = req.rfind("GET /go", 0) == 0 && !stay;
      const bool shutdown = req.rfind("GET /shutdown", 0) == 0;
      const std::string body = shutdown ? "<ok/>" : "<html><body>hosted</body></html>";
      const std::string answer = "HTTP/1.0 200 OK\r\nContent-Type: " +
                                 std::string(shutdown ? "text/xml" : "text/html") +
                                 "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
      (void)!::write(c, answer.data(), answer.size());
      ::close(c);
      if (go) Get(driver + "status?command=app_complete");
      if (go || shutdown) ::_exit(0);
    }).detach();
  }
}

[[noreturn]] void StayUntilKilled() {
  ::signal(SIGTERM, SIG_IGN);
  for (;;) ::pause();
}

void Leave(const std::string& how) {
  const bool grandchild = how == "orphan" || how == "daemon" || how == "pgid";
  int set[2];
  if (::pipe(set) != 0) return;
  const pid_t child = ::fork();
  if (child != 0) {
    // Returns once the child is in place (for a grandchild, once the grandchild's parent is gone).
    ::close(set[1]);
    char byte;
    (void)!::read(set[0], &byte, 1);
    ::close(set[0]);
    if (grandchild && child > 0) ::waitpid(child, nullptr, 0);
    return;
  }
  ::close(set[0]);
  if (how == "setsid" || how == "daemon") ::setsid();
  ::close(set[1]);
  if (grandchild) {
    int ready[2];
    if (::pipe(ready) != 0) ::_exit(1);
    const pid_t g = ::fork();
    if (g != 0) {
      // Ends once the grandchild is set up (and, for the daemon, has started its own child).
      ::close(ready[1]);
      char byte;
      (void)!::read(ready[0], &byte, 1);
      ::_exit(0);
    }
    ::close(ready[0]);
    if (how == "pgid") ::setpgid(0, 0);
    const pid_t own = how == "daemon" ? ::fork() : 1;
    ::close(ready[1]);
    if (own == 0) StayUntilKilled();
  }
  StayUntilKilled();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  Record(args);
  for (const std::string& a : args)
    if (a.rfind("--leave=", 0) == 0)
      for (size_t at = std::strlen("--leave="); at <= a.size();) {
        const size_t comma = std::min(a.find(',', at), a.size());
        Leave(a.substr(at, comma - at));
        at = comma + 1;
      }
  if (const char* left = std::getenv("ZUL_TESTAPP_LEFT")) std::ofstream(left, std::ios::app) << LastArg(args, "--mode=") << "\n";
  const std::string mode = LastArg(args, "--mode=");
  if (mode.rfind("exit", 0) == 0) return std::atoi(mode.c_str() + 4);
  if (mode == "hang") {
    ::signal(SIGTERM, SIG_IGN);
    for (;;) ::pause();
  }
  if (mode == "tool") {
    for (;;) ::pause();
  }
  if (mode == "case") {
    const char* kind = std::getenv("ZUL_TESTAPP_RESULT");
    const std::string result = kind ? kind : "32";
    if (const char* hold = std::getenv("ZUL_TESTAPP_HOLD")) {
      struct stat st{};
      while (::stat(hold, &st) != 0) ::usleep(10000);
    }
    const std::string file = Arg(args, "-d");
    if (result == "none") return 0;
    if (result == "fifo") return ::mkfifo(file.c_str(), 0600) == 0 ? 0 : 5;
    if (result == "symlink") {
      const char* target = std::getenv("ZUL_TESTAPP_TARGET");
      return target && ::symlink(target, file.c_str()) == 0 ? 0 : 5;
    }
    std::ofstream out(file, std::ios::binary);
    if (result == "malformed")
      out << "<CaseResult><TRANSACTION_TYPE>32</CaseResult";
    else
      out << "<?xml version=\"1.0\"?>\n<CaseResult case=\"" << Arg(args, "-c") << "\"><TRANSACTION_TYPE>" << result
          << "</TRANSACTION_TYPE><Score>7</Score></CaseResult>\n";
    return 0;
  }
  if (mode == "hosted") return Hosted(args);
  return 2;
}
