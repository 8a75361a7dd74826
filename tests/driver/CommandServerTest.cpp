// Every route of the command server, with the real program on loopback.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <regex>
#include <thread>

#include "HttpDaemon.h"
#include "ZulFixture.h"

namespace zul::test {
namespace {

::testing::Environment* const kDisplay = ::testing::AddGlobalTestEnvironment(new KeepDisplayOpen);
const std::string kFakeExam = ZUL_FAKE_EXAM_PROGRAM;
const std::string kOtherUserGet = ZUL_OTHER_USER_GET;
constexpr uid_t kNobody = 65534;

std::string HeaderOf(const RawAnswer& a, const std::string& name) {
  std::string lower = a.head;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string key = "\r\n" + name + ": ";
  for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  auto at = lower.find(key);
  if (at == std::string::npos) return {};
  auto from = at + key.size();
  return a.head.substr(from, a.head.find("\r\n", from) - from);
}

class CommandServer : public ::testing::Test {
 protected:
  // One driver for the whole suite: no exam (its definition "Exam.xml" does not exist), a program
  // folder with local files, and a secret beside it that no request may reach.
  static void SetUpTestSuite() {
    setup_ = new ZulSetup();
    setup_->Dir().Write("app/page.html", "<p>local page</p>");
    setup_->Dir().Write("app/sub/style.css", "p { }");
    setup_->Dir().Write("secret.txt", "SECRET");
    std::filesystem::create_symlink(setup_->Top() + "secret.txt", setup_->App() + "link.txt");
    zul_ = new Zul(*setup_, StandardArgs(*setup_, port_, {"-NODWL"}));
    ASSERT_TRUE(zul_->WaitFor("ZUL: The exam cannot be built")) << zul_->Stderr();
  }
  static void TearDownTestSuite() {
    delete zul_;
    delete setup_;
  }
  static RawAnswer Get(const std::string& target) { return RawGet(port_, target); }

  static ZulSetup* setup_;
  static Zul* zul_;
  static int port_;
};

ZulSetup* CommandServer::setup_ = nullptr;
Zul* CommandServer::zul_ = nullptr;
int CommandServer::port_ = 0;

TEST_F(CommandServer, Routes) {
  const std::string sodium = "<span class=\"searchresult\">Sodium</span>";
  const std::string base = "http://localhost:" + std::to_string(port_) + "/";
  struct Case {
    std::string target;
    int status;
    std::string type;
    std::vector<std::string> holds;
    std::vector<std::string> lacks = {};
    std::vector<std::pair<std::string, std::string>> headers = {};
  };
  const Case cases[] = {
      {"/error", 200, "text/html",
       {"<p class=\"message\">Exam map not found</p>"}},
      {"/error?text=%3Cscript%3Ealert('x')%3C%2Fscript%3E", 200, "text/html",
       {"<p class=\"message\">&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;</p>"}, {"<script>"}},
      {"//error", 200, "text/html", {"&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;"}, {"<script>"}},
      {"/error?text=Next+failed", 200, "text/html", {"<p class=\"message\">Next failed</p>"}},
      {"/search?string=sodium&startChar=0", 200, "text/xml",
       {"<td class=\"sodium\">" + sodium + "</td>", "(<span class=\"searchresult\">sodium</span> free)"}, {},
       {{"Content-Encoding", "UTF-8"}}},
      {"/search?string=sodium&startChar=60", 200, "text/xml",
       {"<td class=\"sodium\">Sodium</td>", "(<span class=\"searchresult\">sodium</span> free)"}},
      {"/search?string=sodium", 200, "text/xml", {sodium}},
      {"/search?string=%22%3C%3E&startChar=0", 200, "text/xml", {"<td class=\"sodium\">Sodium</td>"}, {"span"}},
      {"/search?string=sodium&startChar=x1", 500, "text/html", {}},
      {"/image?type=candidate", 200, "image/gif", {"GIF89a"}},
      {"/image?type=photo", 500, "text/html", {}},
      {"/play", 200, "text/html", {"<p class=\"message\">Invalid request</p>"}},
      {"/navigate?command=next&junk=1", 500, "text/html", {}},
      {"/status?command=timing", 500, "text/html", {}},
      {"/resource/Medley1.xml", 200, "text/html", {"encoding=\"UTF-8\"", "<medley id=\"1\"/>"}, {"utf-16"}},
      {"/resource/pictures/photo.jpg", 200, "image/jpeg", {"jpeg bytes"}},
      {"/resource/Exam1.gdx", 200, "application/octet-stream", {"gdx bytes"}, {}, {{"Cache-Control", "private"}}},
      {"/driver_resource/js/KELM.js", 200, "text/javascript", {"var KELM"}},
      {"/driver_resource/style/ZUL.css", 200, "text/css", {"margin"}},
      {"/driver_resource/images/Logo.png", 200, "image/png", {"PNG-logo"}},
      {"/driver_resource/images/SampleImage.gif", 200, "image/gif", {"GIF89a"}},
      {"/driver_resource/xslt/KelmMedley.xslt", 200, "text/html",
       {"src=\"" + base + "driver_resource/js/KELM.js\"", "alt=\"" + base + "a\""}},
      {"/driver_resource/js/none.js", 200, "text/html",
       {"<html><body><h2>Unable to locate resource file: /driver_resource/js/none.js</h2></body></html>"}},
      {"/driver_resource/%3Cb%3E'x'.js", 200, "text/html",
       {"Unable to locate resource file: /driver_resource/&lt;b&gt;&#39;x&#39;.js"}, {"<b>"}},
      {"/page.html", 200, "text/html", {"<p>local page</p>"}},
      {"/sub/style.css", 200, "text/html", {"p { }"}},
      {"/missing.html", 500, "text/html", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    RawAnswer a = Get(c.target);
    EXPECT_EQ(a.status, c.status) << a.body;
    EXPECT_EQ(HeaderOf(a, "Content-Type"), c.type);
    for (const auto& h : c.holds) EXPECT_NE(a.body.find(h), std::string::npos) << a.body;
    for (const auto& l : c.lacks) EXPECT_EQ(a.body.find(l), std::string::npos) << a.body;
    for (const auto& [name, value] : c.headers) EXPECT_EQ(HeaderOf(a, name), value);
  }
}

// No name climbs out of its folder; every refused one gets the missing-resource page.
TEST_F(CommandServer, NamesStayBelowTheirFolder) {
  const char* targets[] = {
      "/../secret.txt",
      "/%2e%2e/secret.txt",
      "/%2E%2E/secret.txt",
      "/...//secret.txt",
      "/..%5csecret.txt",
      "/%5c..%5csecret.txt",
      "//etc/passwd",
      "/sub/../../secret.txt",
      "/page.html%00.gif",
      "/link.txt",
      "/resource/../secret.txt",
      "/resource/%2e%2e/secret.txt",
      "/resource//etc/passwd",
      "/resource/..%5c..%5csecret.txt",
      "/driver_resource/../../secret.txt",
      "/driver_resource/%2e%2e%2fsecret.txt",
      "/driver_resource/...//secret.txt",
      "/driver_resource//etc/passwd",
      "/driver_resource/js%00/KELM.js",
      "/driver_resource/%5c..%5csecret.txt",
  };
  for (const char* t : targets) {
    SCOPED_TRACE(t);
    RawAnswer a = Get(t);
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body.rfind("<html><body><h2>Unable to locate resource file: /", 0), 0u) << a.body;
    EXPECT_EQ(a.body.find("SECRET"), std::string::npos);
    EXPECT_EQ(a.body.find("root:"), std::string::npos);
  }
}

// Request text on stderr starts no line of its own and sends the terminal no escape sequence (ESC,
// which XML cannot hold, is U+FFFD from the moment the request enters).
TEST_F(CommandServer, RequestTextOnStderrHasItsControlCharactersEscaped) {
  const std::string forged = "%1B%5B2J%0D%0AZUL:%20forged%C2%9B";
  EXPECT_EQ(Get("/error?text=A" + forged).status, 200);
  ASSERT_TRUE(zul_->WaitFor("ZUL: error page: A\xEF\xBF\xBD[2J\\x0d\\x0aZUL: forged\\xc2\\x9b")) << zul_->Stderr();
  const std::string err = zul_->Stderr();
  EXPECT_EQ(err.find('\x1b'), std::string::npos);
  EXPECT_EQ(err.find("\nZUL: forged"), std::string::npos) << err;
}

TEST_F(CommandServer, ListensOnLoopbackAddressOneOnly) {
  EXPECT_EQ(RawGet(port_, "/error", "127.0.0.1").status, 200);
  EXPECT_EQ(RawGet(port_, "/error", "127.0.0.2").status, 0);
}

// The browser tries "localhost" at ::1 first: the driver holds that port of ::1, so that no other
// user's process can answer the exam window there, and a connection to it is refused at once.
TEST_F(CommandServer, HoldsItsPortOfIpv6LoopbackFromOtherUsers) {
  std::optional<Ipv6LoopbackSeen> seen = SeeIpv6Loopback(port_, kNobody);
  if (!seen) GTEST_SKIP() << "no IPv6 loopback here";
  EXPECT_EQ(seen->bindError, EADDRINUSE) << std::strerror(seen->bindError);
  EXPECT_EQ(seen->connectError, ECONNREFUSED) << std::strerror(seen->connectError);
  EXPECT_EQ(RawGet(port_, "/error").status, 200);
}

// Only the processes of the user that runs the driver reach it: another user's request is cut off
// before it is read, with one line on stderr; the same request from the driver's user is answered.
TEST_F(CommandServer, AnswersOnlyTheProcessesOfItsOwnUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "taking another user's id needs root";
  const std::string port = std::to_string(port_);
  RunResult other = RunProgram({kOtherUserGet, std::to_string(kNobody), port, "/error?text=Taken+over"},
                               CurrentEnvironment(), milliseconds(15000));
  EXPECT_EQ(other.out, "no answer\n") << other.err;
  ASSERT_TRUE(zul_->WaitFor("refused: its socket belongs to user 65534, not to user 0\n")) << zul_->Stderr();
  EXPECT_EQ(zul_->Stderr().find("Taken over"), std::string::npos) << "nothing of it was read";
  RunResult same = RunProgram({kOtherUserGet, std::to_string(::geteuid()), port, "/error"}, CurrentEnvironment(),
                              milliseconds(15000));
  EXPECT_EQ(same.out, "status 200\n") << same.err;
}

// Opens count connections to port on loopback, one after the other, each closed at once, as
// user uid (a child process that takes that id).
void ConnectAs(uid_t uid, int port, int count) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0) ::_exit(2);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int i = 0; i < count; ++i) {
      int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) ::_exit(3);
      ::close(fd);
    }
    ::_exit(0);
  }
  int status = -1;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

// Another user's flood of connections does not flood the driver's stderr: a refusal is told at
// most once a second, and those not told are counted when that second ends (not only with a later
// refusal), so that every one is accounted for without another.
TEST(CommandServerRefusals, AreToldAtMostOnceASecondAndCountedWhenTheSecondEnds) {
  if (::geteuid() != 0) GTEST_SKIP() << "taking another user's id needs root";
  ZulSetup setup;
  int port;
  Zul zul(setup, StandardArgs(setup, port, {"-NODWL"}));
  ASSERT_TRUE(zul.WaitFor("ZUL: The exam cannot be built")) << zul.Stderr();
  // Refusals told (lines of their own) and counted (in the lines that count them).
  const std::regex line(
      "ZUL: (connection from 127\\.0\\.0\\.1:[0-9]+ refused: [^\n(]*(\\(([0-9]+) more[^\n]*)?|([0-9]+) more "
      "connections? refused since the last line)\n");
  auto tally = [&](int& told, int& counted) {
    const std::string err = zul.Stderr();
    told = counted = 0;
    for (auto it = std::sregex_iterator(err.begin(), err.end(), line); it != std::sregex_iterator(); ++it) {
      if ((*it)[4].matched) {
        counted += std::stoi((*it)[4].str());
        continue;
      }
      ++told;
      if ((*it)[3].matched) counted += std::stoi((*it)[3].str());
    }
  };
  constexpr int kFlood = 500;
  ConnectAs(kNobody, port, kFlood);
  const auto flooded = std::chrono::steady_clock::now();
  int told = 0, counted = 0;
  // Nothing more is sent: the count comes by itself.
  for (auto end = flooded + milliseconds(30000);
       (tally(told, counted), told + counted < kFlood) && std::chrono::steady_clock::now() < end;)
    std::this_thread::sleep_for(milliseconds(20));
  EXPECT_EQ(told + counted, kFlood) << zul.Stderr();
  EXPECT_LE(told, 30) << zul.Stderr();
  EXPECT_EQ(RawGet(port, "/error").status, 200) << "its own user is answered";
}

// Slow clients on more connections than the server has slots, each sending a header line every
// second and never a whole head, and opening a new connection for each one closed, hold no slot
// for longer than the head limit: throughout the run every status request of the exam's own is
// answered, each once a slow client's slot has been freed for it (how long that takes under load
// is the benchmark's figure, not a bound here; the promise itself is told by events in
// HttpDaemonTest.cpp).
TEST(CommandServerSlowClients, HoldNoSlotLongerThanTheHeadLimit) {
  constexpr size_t kSlow = kHttpConnectionLimit + 200;
  rlimit lim{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &lim), 0);
  lim.rlim_cur = std::max<rlim_t>(lim.rlim_cur, std::min<rlim_t>(lim.rlim_max, kSlow + 512));
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lim), 0);
  ASSERT_GE(lim.rlim_cur, kSlow + 512) << "too few descriptors for this test";

  ZulSetup setup;
  std::filesystem::copy_file(BuildDir() + "/content/pool.res", setup.PoolDir() + "pool.res",
                             std::filesystem::copy_options::overwrite_existing);
  std::filesystem::copy_file(BuildDir() + "/content/zul.conf", setup.SettingsFile(),
                             std::filesystem::copy_options::overwrite_existing);
  int port;
  std::vector<std::string> args = StandardArgs(setup, port, {"-NODWL"});
  args[1] = BuildDir() + "/content/SampleExam.xml";
  Zul zul(setup, args);
  ASSERT_TRUE(zul.WaitFor("ZUL: start page")) << zul.Stderr();
  ASSERT_EQ(RawGet(port, "/status?command=timing").status, 200);

  std::atomic<bool> stop{false};
  std::thread slow([&] {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::vector<std::pair<int, bool>> open;  // descriptor, request line sent
    while (!stop) {
      while (open.size() < kSlow) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        open.emplace_back(fd, false);
      }
      for (size_t i = 0; i < open.size();) {
        auto& [fd, started] = open[i];
        const char* line = started ? "X-Slow: 1\r\n" : "GET /status?command=timing HTTP/1.1\r\n";
        char byte;
        const bool closed = ::recv(fd, &byte, 1, MSG_DONTWAIT) == 0 ||
                            (::send(fd, line, std::strlen(line), MSG_NOSIGNAL | MSG_DONTWAIT) < 0 &&
                             errno != EAGAIN && errno != ENOTCONN);
        if (closed) {
          ::close(fd);
          open[i] = open.back();
          open.pop_back();
          continue;
        }
        started = true;
        ++i;
      }
      for (int t = 0; t < 10 && !stop; ++t) std::this_thread::sleep_for(milliseconds(100));
    }
    for (auto& [fd, started] : open) ::close(fd);
  });

  // Every slot is taken: the driver holds a descriptor for each.
  const std::string fds = "/proc/" + std::to_string(zul.Process().Pid()) + "/fd";
  auto held = [&] {
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(fds),
                                             std::filesystem::directory_iterator()));
  };
  size_t most = 0;
  int asked = 0;
  milliseconds longest{0};
  for (auto end = std::chrono::steady_clock::now() + milliseconds(25000); std::chrono::steady_clock::now() < end;) {
    most = std::max(most, held());
    const auto t0 = std::chrono::steady_clock::now();
    // The time-out guards against a hang only.
    const int status =
        RawGet(port, "/status?command=timing&junk=" + std::to_string(asked++), "127.0.0.1", milliseconds(120000))
            .status;
    const auto took = std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - t0);
    longest = std::max(longest, took);
    EXPECT_EQ(status, 200) << "request " << asked;
    std::this_thread::sleep_for(milliseconds(200));
  }
  stop = true;
  slow.join();
  EXPECT_GE(most, kHttpConnectionLimit) << "the slow clients held every slot at some time";
  EXPECT_GT(longest.count(), 1000) << "a request had to wait for a slot";
}

// In the local-files mode a LabValues.html in the content folder is the lab-values page that the
// search reads, not the pool's own.
TEST(CommandServerLabValues, TheContentFoldersPageStandsInForThePoolsInTheLocalFilesMode) {
  ZulSetup setup;
  setup.Dir().Write("pool/LabValues.html", "<p>Sodium of the folder</p>");
  // A definition that reads, so that the build gets as far as the content it preloads.
  int port;
  Zul zul(setup, StandardArgs(setup, port, {"-UNTILVIEW", "-NODWL", "-m", BuildDir() + "/content/SampleExam.xml"}));
  ASSERT_TRUE(zul.WaitFor("ZUL: The exam cannot ")) << zul.Stderr();
  RawAnswer a = RawGet(port, "/search?string=sodium&startChar=0");
  EXPECT_EQ(a.status, 200);
  EXPECT_NE(a.body.find("<p><span class=\"searchresult\">Sodium</span> of the folder</p>"), std::string::npos) << a.body;
  EXPECT_EQ(a.body.find("136-145"), std::string::npos) << "not the pool's page: " << a.body;
}

// An installed layout: the program and its settings file in one folder, found there (no
// ZUL_SETTINGS). No spelling of the settings file's name, no link to it and no file that others
// may not read or that is hidden is ever served; an ordinary page beside them is.
TEST(CommandServerLocalFiles, KeepTheSettingsFilePrivateFilesAndHiddenFilesBack) {
  const std::string secret = "PoolAccessKey=" + kAccessKey + "\nProctorCodeHash=pbkdf2-sha256$1000$00$11\n";
  struct Layout {
    const char* what;
    std::string settings;  // zul.conf beside the program
    int mode;
    std::string poolKey;
  };
  const Layout layouts[] = {
      {"settings holding secrets, 0600", secret, 0600, kAccessKey},
      {"settings without secrets, 0644", "WebServiceHost=service.example\n", 0644, ""},
  };
  const char* kept[] = {
      "/zul.conf",      "/./zul.conf",     "/.//zul.conf",      "/%2e/zul.conf",    "/zul%2econf",
      "/zul%2Econf",    "/%7Aul.conf",     "/ZUL.CONF",         "/Zul.Conf",        "//zul.conf",
      "/sub/../zul.conf", "/zul.conf/",    "/zul.conf%00",      "/zul.conf?x=1",    "/link.html",
      "/hard.html",     "/sub/up.html",    "/private.html",     "/.hidden.html",    "/.dir/page.html",
      "/sub/.hidden.html", "/hidden-link.html",
  };
  for (const Layout& l : layouts) {
    SCOPED_TRACE(l.what);
    ZulSetup setup;
    ZulSetup::WritePool(setup.PoolDir() + "pool.res", StandardItems(), l.poolKey);
    const TempDir& dir = setup.Dir();
    const std::string app = setup.App();
    dir.Write("app/zul.conf", l.settings, l.mode);
    dir.Write("app/page.html", "<p>local page</p>");
    dir.Write("app/private.html", "PRIVATE", 0640);
    dir.Write("app/.hidden.html", "HIDDEN");
    dir.Write("app/.dir/page.html", "HIDDEN");
    dir.Write("app/sub/.hidden.html", "HIDDEN");
    std::filesystem::create_symlink("zul.conf", app + "link.html");
    std::filesystem::create_symlink("../zul.conf", app + "sub/up.html");
    std::filesystem::create_symlink(".hidden.html", app + "hidden-link.html");
    std::filesystem::create_hard_link(app + "zul.conf", app + "hard.html");
    int port;
    Zul zul(setup, StandardArgs(setup, port, {"-NODWL"}), {{"ZUL_SETTINGS", ""}});
    ASSERT_TRUE(zul.WaitFor("ZUL: The exam cannot be built")) << zul.Stderr();
    EXPECT_EQ(zul.Stderr().find("settings file cannot be used"), std::string::npos) << zul.Stderr();

    RawAnswer page = RawGet(port, "/page.html");
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.body, "<p>local page</p>");
    for (const char* t : kept) {
      SCOPED_TRACE(t);
      RawAnswer a = RawGet(port, t);
      // Refused as a missing file (500) or, for a name that climbs, with the missing-resource page.
      if (a.status == 200) EXPECT_EQ(a.body.rfind("<html><body><h2>Unable to locate resource file: /", 0), 0u);
      else EXPECT_EQ(a.status, 500);
      for (const char* leak : {"PoolAccessKey", "ProctorCodeHash", "WebServiceHost", "PRIVATE", "HIDDEN"})
        EXPECT_EQ(a.body.find(leak), std::string::npos) << a.body;
    }
  }
}

// The viewer's file mode reads the pool folder's files for "/resource"; with the program's own
// folder as that folder, its settings file stays back by every name.
TEST(CommandServerLocalFiles, KeepTheSettingsFileBackInTheViewersFileMode) {
  ZulSetup setup;
  const std::string app = setup.App();
  ZulSetup::WritePool(app + "pool.res", StandardItems(), kAccessKey);
  setup.Dir().Write("app/zul.conf", "PoolAccessKey=" + kAccessKey + "\n", 0600);
  setup.Dir().Write("app/page.xml", "<p>viewer page</p>");
  std::filesystem::create_hard_link(app + "zul.conf", app + "hard.xml");
  std::filesystem::create_symlink("zul.conf", app + "link.xml");
  int port = FreeLoopbackPort();
  Zul zul(setup, {"-m", "Exam.xml", "-e", app, "-i" + std::to_string(port - 80), "-NODWL", "-UNTILVIEW"},
          {{"ZUL_SETTINGS", ""}});
  ASSERT_TRUE(zul.WaitFor("ZUL: The exam cannot be built")) << zul.Stderr();
  EXPECT_NE(RawGet(port, "/resource/page.xml").body.find("viewer page"), std::string::npos);
  for (const char* t : {"/resource/zul.conf", "/resource/./zul.conf", "/resource/%7Aul.conf", "/resource//zul.conf",
                        "/resource/hard.xml", "/resource/link.xml", "/resource/sub/../zul.conf"}) {
    SCOPED_TRACE(t);
    EXPECT_EQ(RawGet(port, t).body.find("PoolAccessKey"), std::string::npos);
  }
}

// The driver started in another folder than its own, as a user starts it from a shell.
std::unique_ptr<ChildProcess> StartZulIn(const std::string& folder, const ZulSetup& setup,
                                         std::vector<std::string> args, const Environment& extra) {
  Environment env = CurrentEnvironment();
  env["WEBKIT_DISABLE_COMPOSITING_MODE"] = "1";
  for (const auto& [k, v] : extra) env[k] = v;
  args.insert(args.begin(), {"/usr/bin/env", "-C", folder, setup.App() + "ZUL"});
  return std::make_unique<ChildProcess>(args, env);
}

// The sample exam's definition with the debug-script setting on: the build reads the pages from
// the program's folder, and gets as far as the first one that is not there.
std::string DebugScriptDefinition() {
  std::string text = ReadFile(BuildDir() + "/content/SampleExam.xml");
  const auto at = text.find("<Settings>");
  if (at != std::string::npos) text.insert(at + 10, "<DebugScript value=\"true\"/>");
  return text;
}

// Waits until target answers with a body that holds text; false on time-out.
bool WaitForBody(int port, const std::string& target, const std::string& text) {
  for (auto until = std::chrono::steady_clock::now() + milliseconds(20000); std::chrono::steady_clock::now() < until;
       std::this_thread::sleep_for(milliseconds(50)))
    if (RawGet(port, target).body.find(text) != std::string::npos) return true;
  return false;
}

// Started from another folder with a relative ZUL_SETTINGS, the driver keeps that settings file
// back in every mode that serves files, by every name that reaches it. The file here is one that
// every user may read (it holds no secret), so that only knowing the file itself keeps it back.
TEST(CommandServerSettings, ARelativeSettingsNameIsKeptBackInEveryModeThatServesFiles) {
  ZulSetup setup;
  const std::string work = setup.Top() + "work/";
  setup.Dir().Write("work/zul.conf", "WebServiceHost=service.example\n", 0644);
  ZulSetup::WritePool(work + "pool.res", StandardItems(), "");
  setup.Dir().Write("work/page.xml", "<p>viewer page</p>");
  setup.Dir().Write("work/debug.xml", DebugScriptDefinition());
  setup.Dir().Write("app/html/ErrorPage.html", "<p>$ERROR$</p>");
  setup.Dir().Write("app/page.html", "<p>local page</p>");
  std::filesystem::create_hard_link(work + "zul.conf", setup.App() + "hard.html");
  std::filesystem::create_hard_link(work + "zul.conf", setup.App() + "hard.css");
  struct Mode {
    const char* what;
    std::vector<std::string> args;
    std::string page, pageText;  // an ordinary file that the mode serves
    std::vector<std::string> kept;
  };
  const Mode modes[] = {
      {"local files", {"-mExam.xml"}, "/page.html", "local page", {"/hard.html", "/./hard.html"}},
      {"viewer's file mode", {"-mExam.xml", "-UNTILVIEW"}, "/resource/page.xml", "viewer page",
       {"/resource/zul.conf", "/resource/./zul.conf", "/resource/%7Aul.conf", "/resource//zul.conf", "/hard.html"}},
      {"debug-script mode", {"-m" + work + "debug.xml"}, "/driver_resource/page.html", "local page",
       {"/driver_resource/hard.css", "/driver_resource/./hard.css", "/driver_resource/hard.html", "/hard.html"}},
  };
  for (const Mode& m : modes) {
    SCOPED_TRACE(m.what);
    const int port = FreeLoopbackPort();
    std::vector<std::string> args = {"-e" + work, "-i" + std::to_string(port - 80), "-NODWL"};
    args.insert(args.end(), m.args.begin(), m.args.end());
    auto zul = StartZulIn(work, setup, args, {{"ZUL_SETTINGS", "zul.conf"}});
    ASSERT_TRUE(zul->WaitForOutput("ZUL: command server on", milliseconds(15000), true)) << zul->Stderr();
    ASSERT_TRUE(WaitForBody(port, m.page, m.pageText)) << zul->Stderr();
    EXPECT_EQ(zul->Stderr().find("settings file cannot be used"), std::string::npos) << zul->Stderr();
    for (const std::string& t : m.kept) {
      SCOPED_TRACE(t);
      RawAnswer a = RawGet(port, t);
      EXPECT_NE(a.status, 0);
      EXPECT_EQ(a.body.find("WebServiceHost"), std::string::npos) << a.body;
    }
  }
}

// The authoring modes read files for requests as the local-file route does: only files that every
// user may read, nothing hidden, never the outcome log (here one that others may read) nor the
// settings file. The ordinary files beside them are served.
TEST(CommandServerLocalFiles, AuthoringModesServeOnlyPublicFiles) {
  // The sample exam, whose pages the debug-script mode reads from the program's folder.
  ZulSetup setup;
  const TempDir& dir = setup.Dir();
  const std::string app = setup.App(), pool = setup.PoolDir();
  namespace fs = std::filesystem;
  fs::copy(std::string(std::getenv("ZUL_SOURCE_DIR")) + "/content/pool", app, fs::copy_options::recursive);
  fs::copy_file(BuildDir() + "/content/pool.res", pool + "pool.res", fs::copy_options::overwrite_existing);
  fs::copy_file(BuildDir() + "/content/zul.conf", setup.SettingsFile(), fs::copy_options::overwrite_existing);
  dir.Write("app/debug.xml", DebugScriptDefinition());
  dir.Write("app/exam.log", "", 0644);
  dir.Write("app/page.css", "p { public }");
  dir.Write("app/private.css", "PRIVATE", 0600);
  dir.Write("app/.hidden.css", "HIDDEN");
  dir.Write("app/.dir/page.css", "HIDDEN");
  dir.Write("pool/page.xml", "<p>viewer page</p>");
  dir.Write("pool/private.xml", "PRIVATE", 0600);
  dir.Write("pool/.hidden.xml", "HIDDEN");
  dir.Write("pool/.dir/page.xml", "HIDDEN");
  std::filesystem::create_hard_link(setup.SettingsFile(), pool + "settings.xml");
  std::filesystem::create_hard_link(setup.SettingsFile(), app + "settings.css");
  struct Mode {
    const char* what;
    std::vector<std::string> args;
    std::string page, pageText;
    bool builds;  // the exam is built, and its log written
    std::vector<std::string> kept;
  };
  const Mode modes[] = {
      {"debug-script mode", {"-m", app + "debug.xml", "-l", app + "exam.log"}, "/driver_resource/page.css", "public",
       true, {"/driver_resource/exam.log", "/driver_resource/private.css", "/driver_resource/.hidden.css",
        "/driver_resource/.dir/page.css", "/driver_resource/settings.css"}},
      {"viewer's file mode", {"-m", "Exam.xml", "-UNTILVIEW"}, "/resource/page.xml", "viewer page", false,
       {"/resource/private.xml", "/resource/.hidden.xml", "/resource/.dir/page.xml", "/resource/settings.xml"}},
  };
  for (const Mode& m : modes) {
    SCOPED_TRACE(m.what);
    int port;
    std::vector<std::string> args = StandardArgs(setup, port, {"-NODWL"});
    args.erase(args.begin(), args.begin() + 2);  // "-m" "Exam.xml": each mode gives its own
    args.insert(args.end(), m.args.begin(), m.args.end());
    Zul zul(setup, args);
    ASSERT_TRUE(zul.WaitForServer()) << zul.Stderr();
    ASSERT_TRUE(WaitForBody(port, m.page, m.pageText)) << zul.Stderr();
    if (m.builds) {
      ASSERT_TRUE(zul.WaitFor("ZUL: start page")) << zul.Stderr();
    }
    for (const std::string& t : m.kept) {
      SCOPED_TRACE(t);
      RawAnswer a = RawGet(port, t);
      EXPECT_NE(a.status, 0);
      for (const char* leak : {"PRIVATE", "HIDDEN", "PoolAccessKey", "ExamMap", "authcode"})
        EXPECT_EQ(a.body.find(leak), std::string::npos) << a.body;
    }
  }
}

bool WellFormed(const std::string& record) {
  xmlDocPtr doc = xmlReadMemory(record.data(), static_cast<int>(record.size()), "record.xml", nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (doc) xmlFreeDoc(doc);
  return doc != nullptr;
}

// With an exam, the error page and the search write their records, well-formed whatever the
// request holds.
TEST(CommandServerRecords, StayWellFormed) {
  ZulSetup setup(kFakeExam);
  const std::string examLog = setup.Top() + "exam.txt";
  int port;
  Zul zul(setup, StandardArgs(setup, port, {"-NODWL"}), {{"ZUL_TEST_EXAM_LOG", examLog}});
  ASSERT_TRUE(zul.WaitFor("ZUL: start page")) << zul.Stderr();
  const std::string pos = " dayIndex=\"0\"  timeStamp=\"12:00:00.000\" ";
  struct Case { std::string target; int status; std::string record; };
  const Case cases[] = {
      {"/error?text=Next+failed", 200, "<ERROR" + pos + "><![CDATA[Next failed]]></ERROR>"},
      {"/error?text=a%5D%5D%3Eb%3Cc%3E%26%01%C3%A9", 200,  // U+0001 arrives as U+FFFD
       "<ERROR" + pos + "><![CDATA[a]]]]><![CDATA[>b<c>&&#65533;&#233;]]></ERROR>"},
      {"/search?string=Sodium&startChar=3", 200,
       "<LabValsSearchRequest searchString=\"Sodium\" startChar=\"3\" " + pos + "/>"},
      {"/search?string=%22Na%22+%26+%3CK%3E&startChar=%22%3E", 500,
       "<LabValsSearchRequest searchString=\"Na &amp; K\" startChar=\"&quot;&gt;\" " + pos + "/>"},
      {"/play", 200, "<ERROR" + pos + "><![CDATA[Invalid request]]></ERROR>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    std::vector<std::string> before = ReadLines(examLog);
    EXPECT_EQ(RawGet(port, c.target).status, c.status);
    std::vector<std::string> after = ReadLines(examLog);
    ASSERT_EQ(after.size(), before.size() + 1);
    EXPECT_EQ(after.back(), "record " + c.record);
    EXPECT_TRUE(WellFormed(c.record));
  }
  // The dispatchers are reached now that the exam exists; they handle nothing yet.
  EXPECT_EQ(RawGet(port, "/navigate?command=next").status, 500);
}

// After a failed build no request touches an exam: the error page shows the failure, the
// dispatchers answer 500, nothing is recorded.
TEST(CommandServerRecords, FailedBuildLeavesNoExam) {
  ZulSetup setup(kFakeExam);
  const std::string examLog = setup.Top() + "exam.txt";
  int port;
  Zul zul(setup, StandardArgs(setup, port, {"-PLAYBACK"}),
          {{"ZUL_TEST_EXAM_LOG", examLog}, {"ZUL_TEST_EXAM_FAIL", "Exam map not found"}});
  ASSERT_TRUE(zul.WaitForServer()) << zul.Stderr();
  const auto until = std::chrono::steady_clock::now() + milliseconds(20000);
  while (ReadLines(examLog).empty() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(milliseconds(20));
  ASSERT_EQ(ReadLines(examLog).size(), 1u) << zul.Stderr();
  RawAnswer page = RawGet(port, "/error");
  EXPECT_NE(page.body.find("<p class=\"message\">Exam map not found</p>"), std::string::npos) << page.body;
  for (const char* t : {"/navigate?command=startexam&day=1", "/status?command=timing", "/play?xml=%3CX%2F%3E"})
    EXPECT_EQ(RawGet(port, t).status, 500) << t;
  EXPECT_EQ(RawGet(port, "/search?string=Na").status, 200);
  EXPECT_EQ(ReadLines(examLog).size(), 1u);  // the build request alone
  EXPECT_EQ(zul.Stderr().find("ZUL: start page"), std::string::npos);
}

}  // namespace
}  // namespace zul::test
