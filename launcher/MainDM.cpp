#include "MainDM.h"

#include <arpa/inet.h>
#include <glib.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "AppPath.h"
#include "HttpDaemon.h"
#include "XmlText.h"

extern char** environ;

namespace zul {

namespace {

constexpr int kLastPort = 65535;

sockaddr_in Loopback(int port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return sa;
}

MHD_Result Serve(void* self, MHD_Connection* connection, const char* url, const char* /*method*/,
                 const char* /*version*/, const char* /*uploadData*/, size_t* uploadDataSize, void** request) {
  // The first call only announces the request; a body, if any, is read and dropped.
  if (*request == nullptr) {
    *request = self;
    return MHD_YES;
  }
  if (*uploadDataSize != 0) {
    *uploadDataSize = 0;
    return MHD_YES;
  }
  std::string body;
  try {
    std::string path = url ? url : "";
    std::fprintf(stderr, "VexaV2Orient: callback %s\n", LogText(path).c_str());
    body = static_cast<const TMainDataModule*>(self)->Answer(path);
  } catch (...) {
    // The driver gets the answer as far as it was made.
  }
  MHD_Response* response =
      MHD_create_response_from_buffer(body.size(), body.data(), MHD_RESPMEM_MUST_COPY);
  if (!response) return MHD_NO;
  MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, "text/xml");
  MHD_Result r = MHD_queue_response(connection, MHD_HTTP_OK, response);
  MHD_destroy_response(response);
  return r;
}

// The callback server on 127.0.0.1:port, set up as the driver's command server is; null when the
// port cannot be had.
std::unique_ptr<LoopbackServer> StartServer(int port, void* self) {
  LoopbackServerOptions options;
  options.program = "VexaV2Orient";
  return LoopbackServer::Start(port, &Serve, self, std::move(options), nullptr);
}

struct RunState {
  std::function<void(const DriverOutcome&)> ended;
};

void ChildEnded(GPid pid, gint status, gpointer data) {
  std::unique_ptr<RunState> state(static_cast<RunState*>(data));
  g_spawn_close_pid(pid);
  DriverOutcome outcome;
  outcome.started = true;
  outcome.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  state->ended(outcome);
}

}  // namespace

std::vector<std::string> DriverArguments(const DriverRun& run) {
  std::vector<std::string> args = {
      "-m" + run.mapName,
      "-e" + run.examDir,
      "-sschedulingId",
      "-uhttp://localhost:" + std::to_string(run.callbackPort),
      "-ORIENTATION",
  };
  if (!run.timed) args.push_back("-NOTIMERS");
  if (run.allowAnswers) args.push_back("-ALLOWANS");
  args.push_back("-i" + std::to_string(run.driverPort - 80));
  return args;
}

std::string CandidateInfoElement(const std::string& examName) {
  return "<CandidateInfo name=\"TEST\" centerID=\"Orientation\" exam=\"" + XmlAttr(examName) +
         "\" appointmentId=\"000\" imagefile=\"\" functionCode=\"\"/>";
}

// Free on 127.0.0.1, and on ::1 where the host has it: the driver's server holds both.
bool IsPortFree(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in sa = Loopback(port);
  bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
  ::close(fd);
  if (!free) return false;
  fd = BindIpv6Loopback(port);
  if (fd < 0) return errno == EADDRNOTAVAIL || errno == EAFNOSUPPORT;
  ::close(fd);
  return true;
}

TMainDataModule::TMainDataModule() {
  // P1: the first port the callback server can be started on. Starting the server is the test, so
  // no other program can take the port between a probe and the start.
  for (int port = kFirstPort; port <= kLastPort && !server_; ++port) {
    server_ = StartServer(port, this);
    if (server_) callbackPort_ = port;
  }
  if (!server_)
    throw std::runtime_error("no free port from " + std::to_string(kFirstPort) + " up for the callback server");
  // P2: the next free port above the first; the driver's command server binds it.
  for (int port = kFirstPort + 1; port <= kLastPort && !portCounter_; ++port)
    if (IsPortFree(port)) portCounter_ = port;
  if (!portCounter_) {
    server_.reset();
    throw std::runtime_error("no free port above " + std::to_string(kFirstPort) + " for the exam driver");
  }
  std::fprintf(stderr, "VexaV2Orient: callback server on 127.0.0.1:%d\n", callbackPort_);
  std::fprintf(stderr, "VexaV2Orient: driver port %d\n", portCounter_);
}

TMainDataModule::~TMainDataModule() = default;

void TMainDataModule::SetExamName(std::string name) {
  std::lock_guard<std::mutex> g(examNameLock_);
  examName_ = std::move(name);
}

std::string TMainDataModule::ExamName() const {
  std::lock_guard<std::mutex> g(examNameLock_);
  return examName_;
}

std::string TMainDataModule::Answer(const std::string& path) const {
  if (path == "/candidate_info") return CandidateInfoElement(ExamName());
  return "<OK/>";
}

DriverRun TMainDataModule::CurrentRun() const {
  DriverRun run;
  run.mapName = mapName_;
  run.examDir = examDir_;
  run.callbackPort = callbackPort_;
  run.driverPort = portCounter_;
  run.timed = timed_;
  run.allowAnswers = allowAnswers_;
  return run;
}

void TMainDataModule::StartExam(std::function<void(const DriverOutcome&)> ended) {
  if (running_) return;
  running_ = true;
  auto done = [this, ended = std::move(ended)](const DriverOutcome& outcome) {
    running_ = false;
    if (outcome.started)
      std::fprintf(stderr, "VexaV2Orient: driver ended (exit code %d)\n", outcome.exitStatus);
    else
      std::fprintf(stderr, "VexaV2Orient: the exam driver cannot be started: %s\n", outcome.error.c_str());
    ended(outcome);
  };
  try {
    RunAndWait(AppPath() + "ZUL", DriverArguments(CurrentRun()), done);
  } catch (const std::exception& e) {
    done(DriverOutcome{false, e.what(), 0});
  }
}

// Starts program with args: its own process group (away from the launcher's terminal signals), no
// descriptor but the standard three, default signal handling, the launcher's environment. The
// wait is a child watch on the main loop, so the window and the callback server stay alive.
bool TMainDataModule::RunAndWait(const std::string& program, const std::vector<std::string>& args,
                                 std::function<void(const DriverOutcome&)> ended) {
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);

  std::vector<std::string> env;
  bool namesSettings = false;
  for (char** e = environ; *e; ++e) {
    env.emplace_back(*e);
    if (env.back().rfind("ZUL_SETTINGS=", 0) == 0) namesSettings = true;
  }
  if (!namesSettings && !settingsFile_.empty()) env.push_back("ZUL_SETTINGS=" + settingsFile_);
  std::vector<char*> cenv;
  for (auto& e : env) cenv.push_back(e.data());
  cenv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGCHLD);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, cargv.data(), cenv.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    ended(DriverOutcome{false, program + ": " + std::strerror(rc), 0});
    return false;
  }
  std::fprintf(stderr, "VexaV2Orient: driver started (pid %d)\n", static_cast<int>(pid));
  g_child_watch_add(pid, &ChildEnded, new RunState{std::move(ended)});
  return true;
}

}  // namespace zul
