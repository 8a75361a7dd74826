#pragma once
// Runs the real driver program on loopback: a fresh program folder holding a copy of the program
// (so that local files and the program directory are the test's own), a content pool and a
// settings file. The program's stderr carries its start-up lines.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "ContentPool.h"
#include "TestSupport.h"

namespace zul::test {

inline const std::string kXdotool = "/usr/bin/xdotool";
inline const std::string kAccessKey = "test access key 0123456789";

// An X server resets when its last client leaves and refuses connections meanwhile; the programs
// under test come and go, so this connection stays for the whole run.
class KeepDisplayOpen : public ::testing::Environment {
 public:
  void SetUp() override { conn_ = xcb_connect(nullptr, nullptr); }
  void TearDown() override {
    if (conn_) xcb_disconnect(conn_);
  }

 private:
  xcb_connection_t* conn_ = nullptr;
};

inline std::string BuildDir() {
  const char* b = std::getenv("ZUL_BUILD_DIR");
  return b ? b : ".";
}

// The items every test pool holds, by name.
inline std::map<std::string, std::string> StandardItems() {
  return {
      {"html/ErrorPage.html", "<html><body><p class=\"message\">$ERROR$</p></body></html>"},
      {"html/LabValues.html", "<html><body><table><tr><td class=\"sodium\">Sodium</td><td>136-145</td></tr>"
                              "<tr><td>Potassium</td><td>3.5-5.0 (sodium free)</td></tr></table></body></html>"},
      {"LabValues.html", "<html><body><p>Sodium</p></body></html>"},
      {"images/SampleImage.gif", std::string("GIF89a\x01\x00\x01\x00\x00\x00\x00;", 13)},
      {"images/Logo.png", "\x89PNG-logo"},
      {"js/KELM.js", "var KELM = {};"},
      {"style/ZUL.css", "body { margin: 0; }"},
      {"xslt/KelmMedley.xslt",
       "<x src=\"http://localhost/driver_resource/js/KELM.js\" alt=\"http://127.0.0.1/a\"/>"},
      {"Medley1.xml", "<?xml version=\"1.0\" encoding=\"utf-16\"?><medley id=\"1\"/>"},
      {"pictures/photo.jpg", "jpeg bytes"},
      {"Exam1.gdx", "gdx bytes"},
      {"DCVERSION", "1.0"},
  };
}

// A program folder with the driver (or another build of it), its pool and its settings.
class ZulSetup {
 public:
  explicit ZulSetup(const std::string& program = BuildDir() + "/driver/ZUL",
                    std::map<std::string, std::string> items = StandardItems()) {
    app_ = dir_.Path() + "app/";
    std::filesystem::create_directories(app_);
    std::filesystem::copy_file(program, app_ + "ZUL");
    std::filesystem::permissions(app_ + "ZUL", std::filesystem::perms(0755));
    pool_ = dir_.Path() + "pool/";
    WritePool(pool_ + "pool.res", items, kAccessKey);
    WriteSettings("PoolAccessKey=" + kAccessKey + "\n");
  }

  static void WritePool(const std::string& path, const std::map<std::string, std::string>& items,
                        const std::string& key) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::string error;
    auto writer = PoolWriter::Create(path, key, &error);
    ASSERT_TRUE(writer) << error;
    for (const auto& [name, bytes] : items) ASSERT_TRUE(writer->Add(name, bytes, 0, &error)) << error;
    ASSERT_TRUE(writer->Finish(&error)) << error;
  }
  void WriteSettings(const std::string& text) { settings_ = dir_.Write("zul.conf", text, 0600); }

  const std::string& App() const { return app_; }
  const std::string& PoolDir() const { return pool_; }
  const std::string& Top() const { return dir_.Path(); }
  const std::string& SettingsFile() const { return settings_; }
  const TempDir& Dir() const { return dir_; }

 private:
  TempDir dir_;
  std::string app_, pool_, settings_;
};

// A started driver.
class Zul {
 public:
  Zul(const ZulSetup& setup, std::vector<std::string> args, Environment extraEnv = {}) {
    Environment env = CurrentEnvironment();
    env["ZUL_SETTINGS"] = setup.SettingsFile();
    env["WEBKIT_DISABLE_COMPOSITING_MODE"] = "1";
    for (auto& [k, v] : extraEnv) env[k] = v;
    args.insert(args.begin(), setup.App() + "ZUL");
    process_ = std::make_unique<ChildProcess>(args, env);
  }
  ChildProcess& Process() { return *process_; }

  // Waits for a line of stderr; false on time-out.
  bool WaitFor(const std::string& text, milliseconds timeout = milliseconds(15000)) {
    return process_->WaitForOutput(text, timeout, true);
  }
  bool WaitForServer() { return WaitFor("ZUL: command server on"); }
  std::string Stderr() const { return process_->Stderr(); }
  // The start page the driver navigated to.
  std::string StartPage() {
    if (!WaitFor("ZUL: start page ")) return {};
    std::smatch m;
    std::string err = Stderr();
    return std::regex_search(err, m, std::regex("ZUL: start page (\\S+)")) ? m[1].str() : std::string();
  }

 private:
  std::unique_ptr<ChildProcess> process_;
};

// The driver's arguments for the setup's pool on a free port; port receives the port.
inline std::vector<std::string> StandardArgs(const ZulSetup& setup, int& port, std::vector<std::string> more = {}) {
  port = FreeLoopbackPort();
  std::vector<std::string> args = {"-m", "Exam.xml", "-e", setup.PoolDir(), "-i" + std::to_string(port - 80)};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// What another process finds at [::1]:port, where the browser and the HTTP client try "localhost"
// first: the errno of its bind there (0: it could serve there), taken as user uid in a child when
// the test runs as root, and of its connect there. Nullopt on a host without IPv6 loopback.
struct Ipv6LoopbackSeen {
  int bindError = 0, connectError = 0;
};
inline std::optional<Ipv6LoopbackSeen> SeeIpv6Loopback(int port, uid_t uid) {
  int probe = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in6 any{};
  any.sin6_family = AF_INET6;
  any.sin6_addr = in6addr_loopback;
  const bool ipv6 = probe >= 0 && ::bind(probe, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0;
  if (probe >= 0) ::close(probe);
  if (!ipv6) return std::nullopt;
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return std::nullopt;
  const pid_t child = ::fork();
  if (child == 0) {
    if (::geteuid() == 0 && uid != 0 && (::setgid(uid) != 0 || ::setuid(uid) != 0)) ::_exit(2);
    Ipv6LoopbackSeen seen;
    sockaddr_in6 six = any;
    six.sin6_port = htons(static_cast<uint16_t>(port));
    int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&six), sizeof six) != 0) seen.bindError = errno;
    ::close(fd);
    fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&six), sizeof six) != 0) seen.connectError = errno;
    ::close(fd);
    (void)!::write(pipeFds[1], &seen, sizeof seen);
    ::_exit(0);
  }
  ::close(pipeFds[1]);
  Ipv6LoopbackSeen seen;
  const bool read = ::read(pipeFds[0], &seen, sizeof seen) == static_cast<ssize_t>(sizeof seen);
  ::close(pipeFds[0]);
  ::waitpid(child, nullptr, 0);
  if (!read) return std::nullopt;
  return seen;
}

// Holds a listening socket on port of 127.0.0.1, as another program would; fd -1 when the port
// cannot be had. Bound as the servers under test bind theirs (SO_REUSEADDR), so that a port whose
// earlier connection is in TIME_WAIT counts as free here too.
struct HeldPort {
  int fd = -1;
  explicit HeldPort(int port) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd, 1) != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  ~HeldPort() {
    if (fd >= 0) ::close(fd);
  }
  HeldPort(const HeldPort&) = delete;
  HeldPort& operator=(const HeldPort&) = delete;
};

// Holds a listening socket on port of ::1 only; fd -1 when the port or the address cannot be had.
struct HeldIpv6Port {
  int fd = -1;
  explicit HeldIpv6Port(int port) {
    fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    sockaddr_in6 six{};
    six.sin6_family = AF_INET6;
    six.sin6_port = htons(static_cast<uint16_t>(port));
    six.sin6_addr = in6addr_loopback;
    if (fd >= 0 && (::bind(fd, reinterpret_cast<sockaddr*>(&six), sizeof six) != 0 || ::listen(fd, 1) != 0)) {
      ::close(fd);
      fd = -1;
    }
  }
  ~HeldIpv6Port() {
    if (fd >= 0) ::close(fd);
  }
  HeldIpv6Port(const HeldIpv6Port&) = delete;
  HeldIpv6Port& operator=(const HeldIpv6Port&) = delete;
};

// A request sent exactly as written (no normalising of the path), answered whole; timeout: the
// longest wait for each part of the answer.
struct RawAnswer {
  int status = 0;
  std::string head, body;
};
inline RawAnswer RawGet(int port, const std::string& target, const std::string& address = "127.0.0.1",
                        milliseconds timeout = milliseconds(5000)) {
  RawAnswer a;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
  timeval tv{static_cast<time_t>(timeout.count() / 1000), 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    ::close(fd);
    return a;
  }
  std::string rq = "GET " + target + " HTTP/1.0\r\nHost: localhost\r\n\r\n";
  if (::send(fd, rq.data(), rq.size(), MSG_NOSIGNAL) < 0) {
    ::close(fd);
    return a;
  }
  std::string all;
  char buf[8192];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) all.append(buf, static_cast<size_t>(n));
  ::close(fd);
  auto split = all.find("\r\n\r\n");
  if (split == std::string::npos) return a;
  a.head = all.substr(0, split);
  a.body = all.substr(split + 4);
  if (a.head.size() > 12) a.status = std::atoi(a.head.c_str() + 9);
  return a;
}

// Presses a key in the first visible window whose name matches pattern, waiting for it to appear.
inline bool PressInWindow(const std::string& pattern, const std::string& key,
                          milliseconds timeout = milliseconds(10000)) {
  auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until) {
    RunResult r = RunProgram({kXdotool, "search", "--onlyvisible", "--name", pattern}, CurrentEnvironment(),
                             milliseconds(3000));
    std::string id = r.out.substr(0, r.out.find('\n'));
    if (r.exitCode == 0 && !id.empty()) {
      RunResult k = RunProgram({kXdotool, "windowfocus", "--sync", id, "key", key}, CurrentEnvironment(),
                               milliseconds(5000));
      return k.exitCode == 0;
    }
    std::this_thread::sleep_for(milliseconds(100));
  }
  return false;
}

inline std::vector<std::string> ReadLines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

}  // namespace zul::test
