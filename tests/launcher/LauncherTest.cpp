// The real VexaV2Orient under a display, in a program folder of its own: the exam list from the
// pool, the callback server over HTTP, the driver's command line (recorded by a stand-in driver),
// the window's return after the driver's end, runs of the real driver (one untimed), and the start-up
// errors.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "ZulFixture.h"

namespace zul::test {
namespace {

namespace fs = std::filesystem;

const std::string kMainWindow = "^VEXA V2 Orientation$";
const std::string kMessageBox = "^VexaV2Orient$";
const milliseconds kWait(15000);

::testing::Environment* const kDisplay = ::testing::AddGlobalTestEnvironment(new KeepDisplayOpen);

// An exam name and map names that plain text handling would break.
const std::string kExamName = "Practice \"A\" <1> & B";
const std::string kLongName = "Orientation-Exam-25chars.";  // 25 characters

std::string IndexText() {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<OrientIndex exam=\"Practice &quot;A&quot; &lt;1&gt; &amp; B\">\n"
         "  <Map name=\"First.xml\" description=\"First exam\"/>\n"
         "  <map name=\"Lower.xml\" description=\"not a Map\"/>\n"
         "  <!-- a comment -->\n"
         "  <Note name=\"Note.xml\" description=\"not a Map either\"/>\n"
         "  <Map name=\"" + kLongName + "\" description=\"Second exam\"/>\n"
         "  <x:Map xmlns:x=\"urn:x\" name=\"Prefixed.xml\" description=\"named x:Map, not Map\"/>\n"
         "  <Map name=\"Third.xml\" description=\"Third exam\"/>\n"
         "</OrientIndex>\n";
}

// A launcher's program folder: the launcher, a driver (the stand-in unless told), pool.res,
// ZULDC.dll and zul.conf, as an installation has them.
class LauncherFolder {
 public:
  explicit LauncherFolder(const std::string& index = IndexText(), const std::string& driver = ZUL_STANDIN_DRIVER) {
    app_ = dir_.Path() + "app/";
    fs::create_directories(app_);
    Copy(BuildDir() + "/launcher/VexaV2Orient", "VexaV2Orient");
    if (!driver.empty()) Copy(driver, "ZUL");
    ZulSetup::WritePool(app_ + "pool.res", {{"OrientIndex.xml", index}, {"DCVERSION", "7.8.9 content"}}, kAccessKey);
    dir_.Write("app/ZULDC.dll", "");
    dir_.Write("app/zul.conf", "PoolAccessKey=" + kAccessKey + "\n", 0600);
  }
  void Copy(const std::string& from, const std::string& name) const {
    fs::copy_file(from, app_ + name, fs::copy_options::overwrite_existing);
    fs::permissions(app_ + name, fs::perms(0755));
  }
  const std::string& App() const { return app_; }
  std::string Record() const { return dir_.Path() + "record.txt"; }
  std::string Hold() const { return dir_.Path() + "hold"; }
  const TempDir& Dir() const { return dir_; }

 private:
  TempDir dir_;
  std::string app_;
};

// Launchers pick their ports from 10000 up by trying them, as one launcher on a machine does;
// the tests of all worktrees on this machine run theirs one at a time, holding a shared lock.
class PortsTurn {
 public:
  PortsTurn() {
    fd_ = ::open("/tmp/zul-test-launcher-ports", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd_ >= 0) ::flock(fd_, LOCK_EX);
  }
  ~PortsTurn() {
    if (fd_ >= 0) ::close(fd_);
  }
  PortsTurn(const PortsTurn&) = delete;
  PortsTurn& operator=(const PortsTurn&) = delete;

 private:
  int fd_ = -1;
};

// A started launcher. The settings come from zul.conf beside it, as in an installation. A test
// that looks at ports before the start takes its turn first and hands it over.
class Launcher {
 public:
  // extra is added to its environment; workFolder, when given, is the folder it starts in.
  explicit Launcher(const LauncherFolder& folder, std::unique_ptr<PortsTurn> turn = std::make_unique<PortsTurn>(),
                    const Environment& extra = {}, const std::string& workFolder = "")
      : turn_(std::move(turn)) {
    Environment env = CurrentEnvironment();
    env.erase("ZUL_SETTINGS");
    env["ZUL_STANDIN_RECORD"] = folder.Record();
    env["ZUL_STANDIN_HOLD"] = folder.Hold();
    env["WEBKIT_DISABLE_COMPOSITING_MODE"] = "1";
    for (const auto& [k, v] : extra) env[k] = v;
    std::vector<std::string> argv = {folder.App() + "VexaV2Orient"};
    if (!workFolder.empty()) argv.insert(argv.begin(), {"/usr/bin/env", "-C", workFolder});
    process_ = std::make_unique<ChildProcess>(argv, env);
  }
  ~Launcher() {
    process_.reset();
    turn_.reset();
  }
  Launcher(const Launcher&) = delete;
  Launcher& operator=(const Launcher&) = delete;
  ChildProcess& Process() { return *process_; }
  bool WaitFor(const std::string& text, milliseconds timeout = kWait) {
    return process_->WaitForOutput(text, timeout, true);
  }
  std::string Stderr() const { return process_->Stderr(); }
  // A number that follows text on stderr; 0 when there is none.
  int NumberAfter(const std::string& text) const {
    std::string err = Stderr();
    auto at = err.find(text);
    return at == std::string::npos ? 0 : std::atoi(err.c_str() + at + text.size());
  }
  int CallbackPort() const { return NumberAfter("callback server on 127.0.0.1:"); }
  int DriverPort() const { return NumberAfter("driver port "); }
  // Waits for the list, then presses keys in the main window.
  bool Keys(const std::string& keys) {
    if (!WaitFor("exams listed")) return false;
    return PressInWindow(kMainWindow, keys);
  }

 private:
  std::unique_ptr<PortsTurn> turn_;
  std::unique_ptr<ChildProcess> process_;
};

// The ids of the visible windows whose name matches pattern.
std::string VisibleWindows(const std::string& pattern) {
  return RunProgram({kXdotool, "search", "--onlyvisible", "--name", pattern}, CurrentEnvironment(),
                    milliseconds(3000)).out;
}

// The middle of "Run Exam" in the main window.
constexpr int kRunExamX = 409, kRunExamY = 350;

// Clicks at x, y in the first visible window whose name matches pattern, waiting for it to appear.
bool ClickInWindow(const std::string& pattern, int x, int y) {
  for (auto until = std::chrono::steady_clock::now() + kWait; std::chrono::steady_clock::now() < until;) {
    const std::string shown = VisibleWindows(pattern);
    if (!shown.empty())
      return RunProgram({kXdotool, "mousemove", "--window", shown.substr(0, shown.find('\n')), std::to_string(x),
                         std::to_string(y), "click", "1"},
                        CurrentEnvironment(), milliseconds(5000))
                 .exitCode == 0;
    std::this_thread::sleep_for(milliseconds(20));
  }
  return false;
}

bool WaitForFile(const std::string& path, milliseconds timeout = kWait) {
  auto until = std::chrono::steady_clock::now() + timeout;
  while (!fs::exists(path)) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(milliseconds(20));
  }
  return true;
}

std::vector<std::string> RecordLines(const std::string& path, const std::string& prefix) {
  std::vector<std::string> out;
  for (const std::string& l : ReadLines(path))
    if (l.rfind(prefix, 0) == 0) out.push_back(l.substr(prefix.size()));
  return out;
}

// The attributes of a document's root element; "!" holds the root's name, or the parse error.
std::map<std::string, std::string> RootAttributes(const std::string& xml) {
  std::map<std::string, std::string> attrs;
  xmlDocPtr doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "answer", nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (!doc) return {{"!", "not well-formed"}};
  xmlNode* root = xmlDocGetRootElement(doc);
  attrs["!"] = reinterpret_cast<const char*>(root->name);
  for (xmlAttr* a = root->properties; a; a = a->next) {
    xmlChar* v = xmlNodeListGetString(doc, a->children, 1);
    attrs[reinterpret_cast<const char*>(a->name)] = v ? reinterpret_cast<const char*>(v) : "";
    xmlFree(v);
  }
  xmlFreeDoc(doc);
  return attrs;
}

const std::map<std::string, std::string> kCandidateInfo = {
    {"!", "CandidateInfo"},     {"name", "TEST"}, {"centerID", "Orientation"}, {"exam", kExamName},
    {"appointmentId", "000"}, {"imagefile", ""}, {"functionCode", ""}};

TEST(Launcher, RunsTheChosenExamWithTheOptionsAndComesBackAfterEachRun) {
  LauncherFolder folder;
  Launcher launcher(folder);
  ASSERT_TRUE(launcher.WaitFor("3 exams listed for \"" + kExamName + "\"")) << launcher.Stderr();
  const int p1 = launcher.CallbackPort();
  const int p2 = launcher.DriverPort();
  ASSERT_GE(p1, 10000);
  ASSERT_GT(p2, 10000);
  ASSERT_NE(p1, p2);

  // One launcher, four runs: the options and the chosen row stay as the previous run left them.
  struct Case {
    int row;  // 0-based row of the list
    bool showAnswer, timed;
    std::string map;
  };
  const Case cases[] = {
      {0, false, true, "First.xml"},  // as the window starts: timed, no show-answer
      {1, true, true, kLongName},     // the whole name, not its first 20 characters
      {2, true, false, "Third.xml"},
      {0, false, false, "First.xml"},
  };
  bool showAnswer = false, timed = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.map + (c.showAnswer ? " show-answer" : "") + (c.timed ? " timed" : " untimed"));
    fs::remove(folder.Record());
    folder.Dir().Write("hold", "");
    std::string keys = "Home";
    for (int i = 0; i < c.row; ++i) keys += " Down";
    if (c.showAnswer != showAnswer) keys += " alt+s";
    if (c.timed != timed) keys += " alt+t";
    showAnswer = c.showAnswer;
    timed = c.timed;
    // Keys go one xdotool call per key so that each lands before the next.
    std::istringstream split(keys + " alt+r");
    for (std::string key; split >> key;) ASSERT_TRUE(launcher.Keys(key)) << key;

    ASSERT_TRUE(WaitForFile(folder.Record())) << launcher.Stderr();
    std::vector<std::string> expected = {"-m" + c.map, "-e" + folder.App(), "-sschedulingId",
                                         "-uhttp://localhost:" + std::to_string(p1), "-ORIENTATION"};
    if (!c.timed) expected.push_back("-NOTIMERS");
    if (c.showAnswer) expected.push_back("-ALLOWANS");
    expected.push_back("-i" + std::to_string(p2 - 80));
    EXPECT_EQ(RecordLines(folder.Record(), "arg "), expected);

    // While the driver runs the window is hidden and the callback server answers.
    EXPECT_EQ(VisibleWindows(kMainWindow), "");
    auto info = RecordLines(folder.Record(), "/candidate_info 200 ");
    ASSERT_EQ(info.size(), 1u);
    EXPECT_EQ(RootAttributes(info[0]), kCandidateInfo) << info[0];
    EXPECT_EQ(RecordLines(folder.Record(), "/onbreak 200 "), std::vector<std::string>{"<OK/>"});
    // The driver gets the launcher's settings file, no descriptor of the launcher and a process
    // group of its own.
    EXPECT_EQ(RecordLines(folder.Record(), "settings "), std::vector<std::string>{folder.App() + "zul.conf"});
    EXPECT_EQ(RecordLines(folder.Record(), "fd "), std::vector<std::string>{});
    EXPECT_EQ(RecordLines(folder.Record(), "own-group "), std::vector<std::string>{"1"});

    const std::string before = launcher.Stderr();
    fs::remove(folder.Hold());
    auto until = std::chrono::steady_clock::now() + kWait;
    while (launcher.Stderr().size() == before.size() ||
           launcher.Stderr().find("window shown", before.size()) == std::string::npos) {
      ASSERT_LT(std::chrono::steady_clock::now(), until) << launcher.Stderr();
      std::this_thread::sleep_for(milliseconds(20));
    }
    EXPECT_NE(launcher.Stderr().find("driver ended (exit code 0)", before.size()), std::string::npos);
    EXPECT_NE(VisibleWindows(kMainWindow), "");
  }
  ASSERT_TRUE(launcher.Keys("alt+c"));
  EXPECT_EQ(launcher.Process().Wait(kWait), 0) << launcher.Stderr();
}

TEST(Launcher, CallbackServerAnswersEveryPathOnLoopbackOnly) {
  LauncherFolder folder;
  Launcher launcher(folder);
  ASSERT_TRUE(launcher.WaitFor("exams listed")) << launcher.Stderr();
  const std::string base = "http://127.0.0.1:" + std::to_string(launcher.CallbackPort());
  struct Case {
    std::string path;
    bool candidateInfo;
  };
  const Case cases[] = {
      {"/candidate_info", true},   {"/candidate_info?junk=123", true}, {"/CANDIDATE_INFO", false},
      {"/candidate_info/x", false}, {"/onbreak", false},               {"/offbreak", false},
      {"/sessionComplete", false}, {"/launchSurvey", false},           {"/inProgress", false},
      {"/", false},                {"/no/such/path", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    HttpResponse r = HttpGet(base + c.path);
    EXPECT_EQ(r.status, 200) << r.error;
    EXPECT_EQ(r.Header("Content-Type"), "text/xml");
    if (c.candidateInfo)
      EXPECT_EQ(RootAttributes(r.body), kCandidateInfo) << r.body;
    else
      EXPECT_EQ(r.body, "<OK/>");
  }
  // Bound to 127.0.0.1 alone: another loopback address finds nobody.
  EXPECT_EQ(RawGet(launcher.CallbackPort(), "/onbreak", "127.0.0.2").status, 0);
  EXPECT_EQ(RawGet(launcher.CallbackPort(), "/onbreak").status, 200);
}

// Only the processes of the user that runs the launcher reach its callback server: another
// user's request is cut off before it is read, with one line on stderr; the same request from the
// launcher's user is answered.
TEST(Launcher, CallbackServerAnswersOnlyTheProcessesOfItsOwnUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "taking another user's id needs root";
  LauncherFolder folder;
  Launcher launcher(folder);
  ASSERT_TRUE(launcher.WaitFor("exams listed")) << launcher.Stderr();
  const std::string port = std::to_string(launcher.CallbackPort());
  RunResult other = RunProgram({ZUL_OTHER_USER_GET, "65534", port, "/sessionComplete"}, CurrentEnvironment(),
                               milliseconds(15000));
  EXPECT_EQ(other.out, "no answer\n") << other.err;
  ASSERT_TRUE(launcher.WaitFor("VexaV2Orient: connection from 127.0.0.1:")) << launcher.Stderr();
  EXPECT_NE(launcher.Stderr().find("refused: its socket belongs to user 65534, not to user 0\n"), std::string::npos)
      << launcher.Stderr();
  EXPECT_EQ(launcher.Stderr().find("callback /sessionComplete"), std::string::npos) << "nothing of it was read";
  RunResult same = RunProgram({ZUL_OTHER_USER_GET, std::to_string(::geteuid()), port, "/sessionComplete"},
                              CurrentEnvironment(), milliseconds(15000));
  EXPECT_EQ(same.out, "status 200\n") << same.err;
  // The driver's callbacks try "localhost" at ::1 first: no other user can serve them there.
  if (std::optional<Ipv6LoopbackSeen> seen = SeeIpv6Loopback(launcher.CallbackPort(), 65534)) {
    EXPECT_EQ(seen->bindError, EADDRINUSE) << std::strerror(seen->bindError);
    EXPECT_EQ(seen->connectError, ECONNREFUSED) << std::strerror(seen->connectError);
  }
}

// Started from another folder with a relative ZUL_SETTINGS, the launcher runs the real driver,
// which keeps that settings file back by every name its local-file route reaches. The file holds
// no secret and every user may read it, so only knowing the file itself keeps it back.
TEST(Launcher, TheDriverItRunsKeepsARelativeSettingsFileBack) {
  LauncherFolder folder(IndexText(), BuildDir() + "/driver/ZUL");
  const std::string app = folder.App(), work = folder.Dir().Path() + "work/";
  ZulSetup::WritePool(app + "pool.res", {{"OrientIndex.xml", IndexText()}, {"DCVERSION", "1"}}, "");
  fs::remove(app + "zul.conf");
  folder.Dir().Write("work/zul.conf", "WebServiceHost=service.example\n", 0644);
  folder.Dir().Write("app/page.html", "<p>local page</p>");
  fs::create_hard_link(work + "zul.conf", app + "hard.html");
  Launcher launcher(folder, std::make_unique<PortsTurn>(), {{"ZUL_SETTINGS", "zul.conf"}}, work);
  ASSERT_TRUE(launcher.Keys("alt+r")) << launcher.Stderr();
  ASSERT_TRUE(launcher.WaitFor("ZUL: command server on")) << launcher.Stderr();
  EXPECT_EQ(launcher.Stderr().find("settings file cannot be used"), std::string::npos) << launcher.Stderr();
  const int port = launcher.DriverPort();
  EXPECT_EQ(RawGet(port, "/page.html").body, "<p>local page</p>");
  for (const char* t : {"/hard.html", "/./hard.html", "//hard.html"}) {
    RawAnswer a = RawGet(port, t);
    EXPECT_NE(a.status, 0) << t;
    EXPECT_EQ(a.body.find("WebServiceHost"), std::string::npos) << t << ": " << a.body;
  }
  const int pid = launcher.NumberAfter("driver started (pid ");
  ASSERT_GT(pid, 0);
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  ASSERT_TRUE(launcher.WaitFor("window shown")) << launcher.Stderr();
  ASSERT_TRUE(launcher.Keys("alt+c"));
  EXPECT_EQ(launcher.Process().Wait(kWait), 0) << launcher.Stderr();
}

// Idle connections that a local program holds open do not keep the driver's request from its
// answer, and no request puts a control character on the launcher's stderr.
TEST(Launcher, CallbackServerAnswersBesideIdleConnectionsAndLogsRequestsEscaped) {
  constexpr size_t kIdle = 2000;
  rlimit lim{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &lim), 0);
  lim.rlim_cur = std::max<rlim_t>(lim.rlim_cur, std::min<rlim_t>(lim.rlim_max, kIdle + 256));
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lim), 0);
  ASSERT_GE(lim.rlim_cur, kIdle + 256) << "too few descriptors for this test";

  LauncherFolder folder;
  Launcher launcher(folder);
  ASSERT_TRUE(launcher.WaitFor("exams listed")) << launcher.Stderr();
  const int port = launcher.CallbackPort();
  std::vector<int> idle;
  for (size_t i = 0; i < kIdle; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0) << i;
    idle.push_back(fd);
  }
  // The launcher has taken them all on: one descriptor each.
  const std::string fds = "/proc/" + std::to_string(launcher.Process().Pid()) + "/fd";
  auto held = [&] {
    return static_cast<size_t>(std::distance(fs::directory_iterator(fds), fs::directory_iterator()));
  };
  for (auto until = std::chrono::steady_clock::now() + kWait; held() < kIdle;) {
    ASSERT_LT(std::chrono::steady_clock::now(), until) << held() << " descriptors";
    std::this_thread::sleep_for(milliseconds(50));
  }
  HttpResponse r = HttpGet("http://127.0.0.1:" + std::to_string(port) + "/candidate_info", milliseconds(10000));
  EXPECT_EQ(r.status, 200) << r.error;
  EXPECT_EQ(RootAttributes(r.body), kCandidateInfo) << r.body;
  for (int fd : idle) ::close(fd);

  // An escape sequence, a line of its own and a C1 control, percent-encoded in the path.
  const std::string forged = "/x%1B%5B2J%0D%0AVexaV2Orient:%20driver%20ended%20(exit%20code%200)%C2%9B%7F";
  EXPECT_EQ(RawGet(port, forged).status, 200);
  ASSERT_TRUE(launcher.WaitFor("VexaV2Orient: callback /x\\x1b[2J\\x0d\\x0aVexaV2Orient: driver ended "
                               "(exit code 0)\\xc2\\x9b\\x7f\n"))
      << launcher.Stderr();
  const std::string err = launcher.Stderr();
  for (unsigned char c : err) EXPECT_TRUE(c == '\n' || (c >= 0x20 && c != 0x7F && c != 0xC2)) << int(c);
  EXPECT_EQ(err.find("\nVexaV2Orient: driver ended"), std::string::npos);
}

TEST(Launcher, PortsAreTheFirstFreeOnesFrom10000) {
  // Take the first port the launcher would have taken; it must go on to the next free ones. The
  // turn comes first: another launcher's ports are free only once it has ended.
  auto turn = std::make_unique<PortsTurn>();
  std::unique_ptr<HeldPort> held;
  int taken = 10000;
  for (; taken < 10100; ++taken) {
    held = std::make_unique<HeldPort>(taken);
    if (held->fd >= 0) break;
  }
  ASSERT_GE(held->fd, 0);
  LauncherFolder folder;
  Launcher launcher(folder, std::move(turn));
  ASSERT_TRUE(launcher.WaitFor("driver port ")) << launcher.Stderr();
  // The first free ones: every port skipped is taken (by this test, or by programs that run
  // beside it and hold theirs while they run).
  const int callback = launcher.CallbackPort(), driver = launcher.DriverPort();
  EXPECT_GT(callback, taken);
  EXPECT_GT(driver, 10000);
  EXPECT_NE(driver, taken);
  EXPECT_NE(driver, callback);
  for (int p = 10000; p < callback; ++p)
    EXPECT_LT(HeldPort(p).fd, 0) << "port " << p << " was free, yet the callback server went past it";
  // The driver's port is probed by a plain bind, which a port in TIME_WAIT fails too.
  auto boundPlainly = [](int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    ::close(fd);
    return ok;
  };
  for (int p = 10001; p < driver; ++p)
    EXPECT_FALSE(boundPlainly(p)) << "port " << p << " was free, yet the driver's port went past it";
  EXPECT_EQ(HttpGet("http://127.0.0.1:" + std::to_string(launcher.CallbackPort()) + "/onbreak").body, "<OK/>");
}

// The browser and the driver try "localhost" at ::1 first: a port that another program holds on
// ::1 is no port for the callback server nor for the driver, however free it is on 127.0.0.1.
TEST(Launcher, PortsHeldOnIpv6LoopbackAreSkipped) {
  auto turn = std::make_unique<PortsTurn>();
  // The first two ports free on both addresses, held on ::1 only.
  std::vector<std::unique_ptr<HeldIpv6Port>> held;
  std::vector<int> ports;
  for (int p = 10000; p < 10100 && ports.size() < 2; ++p) {
    if (HeldPort(p).fd < 0) continue;
    auto six = std::make_unique<HeldIpv6Port>(p);
    if (six->fd < 0) continue;
    held.push_back(std::move(six));
    ports.push_back(p);
  }
  if (ports.size() < 2) GTEST_SKIP() << "no IPv6 loopback here";
  LauncherFolder folder;
  Launcher launcher(folder, std::move(turn));
  ASSERT_TRUE(launcher.WaitFor("driver port ")) << launcher.Stderr();
  for (int p : ports) {
    EXPECT_NE(launcher.CallbackPort(), p);
    EXPECT_NE(launcher.DriverPort(), p);
  }
}

TEST(Launcher, AboutBoxShowsTheDriverVersionAndTheContentVersion) {
  LauncherFolder folder;
  Launcher launcher(folder);
  ASSERT_TRUE(launcher.Keys("alt+h"));
  ASSERT_TRUE(launcher.Keys("a"));
  ASSERT_TRUE(launcher.WaitFor(std::string("about: driver \"") + ZUL_EXPECTED_VERSION + "\", content \"7.8.9 content\""))
      << launcher.Stderr();
  ASSERT_TRUE(PressInWindow("^About$", "Return"));
  EXPECT_EQ(launcher.Stderr().find("logo picture cannot be decoded"), std::string::npos);
}

// Failures after start-up: the window stays (or comes back) and the program goes on.
TEST(Launcher, RunFailuresLeaveTheWindowUp) {
  struct Case {
    std::string name;
    std::string index;
    bool removePool, removeDriver;
    std::string message;  // on stderr and in a message box; empty: none
  };
  const Case cases[] = {
      {"pool deleted after start", IndexText(), true, false, "Pool not found."},
      {"driver missing", IndexText(), false, true, "The exam driver cannot be started: "},
      {"empty list", "<OrientIndex exam=\"x\"/>", false, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LauncherFolder folder(c.index);
    if (c.removeDriver) fs::remove(folder.App() + "ZUL");
    Launcher launcher(folder);
    ASSERT_TRUE(launcher.WaitFor("exams listed")) << launcher.Stderr();
    if (c.removePool) fs::remove(folder.App() + "pool.res");
    // "Run Exam" is clicked, not pressed with its key: a button pressed with a key acts only some
    // time later, and a key pressed meanwhile cancels it; a click acts as it is let go. The window
    // takes the close key after the click, so once the launcher has ended the click has had all its
    // effect, also where it shows nothing.
    ASSERT_TRUE(ClickInWindow(kMainWindow, kRunExamX, kRunExamY));
    if (!c.message.empty()) {
      ASSERT_TRUE(launcher.WaitFor(c.message)) << launcher.Stderr();
      ASSERT_TRUE(PressInWindow(kMessageBox, "Return"));
    }
    EXPECT_NE(VisibleWindows(kMainWindow), "") << launcher.Stderr();
    ASSERT_TRUE(launcher.Keys("alt+c"));
    EXPECT_EQ(launcher.Process().Wait(kWait), 0) << launcher.Stderr();
    EXPECT_FALSE(fs::exists(folder.Record()));
    EXPECT_EQ(launcher.Stderr().find("driver started"), std::string::npos);
  }
}

// Failures of the list load: "I/O error - shutting down" with the reason, and exit code 1.
TEST(Launcher, ListLoadFailuresEndTheProgramWithTheReason) {
  struct Case {
    std::string name;
    std::string index;
    std::string removeFile;
    std::string key;
    std::string reason;
  };
  const Case cases[] = {
      {"pool missing", IndexText(), "pool.res", "", "the content pool pool.res is not in "},
      {"content library missing", IndexText(), "ZULDC.dll", "", "the content library ZULDC.dll is not in "},
      {"index malformed", "<OrientIndex exam=\"x\"><Map name=\"a\"", "", "", "OrientIndex.xml cannot be read: "},
      {"index empty", "", "", "", "OrientIndex.xml cannot be read: "},
      {"no exam", "<OrientIndex><Map name=\"a\" description=\"b\"/></OrientIndex>", "", "",
       "OrientIndex.xml: the root element has no attribute \"exam\""},
      {"no name", "<OrientIndex exam=\"x\"><Map description=\"b\"/></OrientIndex>", "", "",
       "OrientIndex.xml: a Map has no attribute \"name\""},
      {"no description", "<OrientIndex exam=\"x\"><Map name=\"a\"/></OrientIndex>", "", "",
       "OrientIndex.xml: a Map has no attribute \"description\""},
      {"wrong access key", IndexText(), "", "another key 0123456789", "OrientIndex.xml cannot be read: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LauncherFolder folder(c.index);
    if (!c.removeFile.empty()) fs::remove(folder.App() + c.removeFile);
    if (!c.key.empty()) folder.Dir().Write("app/zul.conf", "PoolAccessKey=" + c.key + "\n", 0600);
    Launcher launcher(folder);
    ASSERT_TRUE(launcher.WaitFor("VexaV2Orient: I/O error - shutting down: " + c.reason)) << launcher.Stderr();
    EXPECT_EQ(VisibleWindows(kMainWindow), "");
    ASSERT_TRUE(PressInWindow(kMessageBox, "Return"));
    EXPECT_EQ(launcher.Process().Wait(kWait), 1) << launcher.Stderr();
  }
}

// The real driver on the sample pool in orientation mode: it asks for the candidate data, shows
// the exam's first page, and once it has ended the launcher comes back.
TEST(Launcher, RunsTheRealDriverOnTheSamplePool) {
  LauncherFolder folder(IndexText(), BuildDir() + "/driver/ZUL");
  fs::copy_file(BuildDir() + "/content/pool.res", folder.App() + "pool.res", fs::copy_options::overwrite_existing);
  // The sample settings: the sample pool's key and the folder of the desktop-lock library.
  fs::copy_file(BuildDir() + "/content/zul.conf", folder.App() + "zul.conf", fs::copy_options::overwrite_existing);
  Launcher launcher(folder);
  ASSERT_TRUE(launcher.WaitFor("3 exams listed for \"ZUL practice exams\"")) << launcher.Stderr();
  ASSERT_TRUE(launcher.Keys("alt+r"));
  ASSERT_TRUE(launcher.WaitFor("VexaV2Orient: callback /candidate_info")) << launcher.Stderr();
  ASSERT_TRUE(launcher.WaitFor("ZUL: start page ")) << launcher.Stderr();
  const std::string err = launcher.Stderr();
  std::smatch m;
  ASSERT_TRUE(std::regex_search(err, m, std::regex("ZUL: start page (\\S+)")));
  EXPECT_NE(m[1].str().find(":" + std::to_string(launcher.DriverPort()) + "/navigate?command=startexam&day="),
            std::string::npos)
      << err;
  EXPECT_EQ(VisibleWindows(kMainWindow), "");

  // End the driver; the launcher's window comes back.
  const int pid = launcher.NumberAfter("driver started (pid ");
  ASSERT_GT(pid, 0);
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  ASSERT_TRUE(launcher.WaitFor("window shown")) << launcher.Stderr();
  EXPECT_NE(VisibleWindows(kMainWindow), "");
  ASSERT_TRUE(launcher.Keys("alt+c"));
  EXPECT_EQ(launcher.Process().Wait(kWait), 0) << launcher.Stderr();
}

// An untimed run (the timed option off) of the real driver on the sample's timed practice exam:
// the driver reports every timer untimed and nothing runs, also once the page has reported its
// load, which starts the day and block timers of a timed run.
TEST(Launcher, AnUntimedRunOfTheRealDriverRunsNoTimer) {
  LauncherFolder folder(IndexText(), BuildDir() + "/driver/ZUL");
  fs::copy_file(BuildDir() + "/content/pool.res", folder.App() + "pool.res", fs::copy_options::overwrite_existing);
  fs::copy_file(BuildDir() + "/content/zul.conf", folder.App() + "zul.conf", fs::copy_options::overwrite_existing);
  Launcher launcher(folder);
  ASSERT_TRUE(launcher.WaitFor("3 exams listed for \"ZUL practice exams\"")) << launcher.Stderr();
  for (const char* key : {"Home", "Down", "alt+t", "alt+r"}) ASSERT_TRUE(launcher.Keys(key)) << key;
  ASSERT_TRUE(launcher.WaitFor("ZUL: start page ")) << launcher.Stderr();
  const std::string driver = "http://127.0.0.1:" + std::to_string(launcher.DriverPort());
  // The browser's start page opens the block; then the page's report of its load.
  auto until = std::chrono::steady_clock::now() + kWait;
  while (HttpGet(driver + "/status?command=block_status&junk=1").body.find("<ERROR/>") != std::string::npos) {
    ASSERT_LT(std::chrono::steady_clock::now(), until) << launcher.Stderr();
    std::this_thread::sleep_for(milliseconds(50));
  }
  ASSERT_EQ(HttpGet(driver + "/status?command=page_loaded&junk=1", milliseconds(10000)).body, "<Done/>")
      << launcher.Stderr();
  // The report without its clock, and the driver's clock in milliseconds of the day.
  auto timing = [&](int64_t& clockMs) {
    std::string xml = HttpGet(driver + "/status?command=timing&junk=1", milliseconds(10000)).body;
    std::smatch m;
    clockMs = std::regex_search(xml, m, std::regex("<CurrentTime>[^<]*?(\\d+):(\\d+):(\\d+)\\.(\\d{3})"))
                  ? ((std::stoll(m[1]) * 60 + std::stoll(m[2])) * 60 + std::stoll(m[3])) * 1000 + std::stoll(m[4])
                  : -1;
    return std::regex_replace(xml, std::regex("<CurrentTime>[^<]*</CurrentTime>"), "<CurrentTime/>");
  };
  int64_t first = -1, now = -1;
  const std::string report = timing(first);
  EXPECT_NE(report.find("<DayTimeRemaining>untimed</DayTimeRemaining>"), std::string::npos) << report;
  EXPECT_NE(report.find("<BlockTimeRemaining>untimed</BlockTimeRemaining>"), std::string::npos);
  EXPECT_NE(report.find("<BreakTimer active=\"false\">"), std::string::npos);
  EXPECT_EQ(report.find("AppRunningTimer"), std::string::npos);
  // Two seconds of the driver's clock later the report is the same.
  std::string later;
  until = std::chrono::steady_clock::now() + kWait;
  do {
    std::this_thread::sleep_for(milliseconds(100));
    later = timing(now);
  } while (first >= 0 && now >= 0 && (now - first + 86400000) % 86400000 < 2000 &&
           std::chrono::steady_clock::now() < until);
  ASSERT_GE(now, 0) << later;
  EXPECT_EQ(later, report);

  const int pid = launcher.NumberAfter("driver started (pid ");
  ASSERT_GT(pid, 0);
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  ASSERT_TRUE(launcher.WaitFor("window shown")) << launcher.Stderr();
  ASSERT_TRUE(launcher.Keys("alt+c"));
  EXPECT_EQ(launcher.Process().Wait(kWait), 0) << launcher.Stderr();
}

}  // namespace
}  // namespace zul::test
