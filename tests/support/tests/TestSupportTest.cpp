#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "TestSupport.h"

namespace {

using namespace zul::test;
using std::chrono::milliseconds;

TEST(ChildProcess, CapturesOutputInputAndExitCode) {
  auto r = RunProgram({"/bin/sh", "-c", "cat; echo out; echo err >&2; exit 3"}, CurrentEnvironment(), milliseconds(5000),
               "typed\n");
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_EQ(r.out, "typed\nout\n");
  EXPECT_EQ(r.err, "err\n");
}

TEST(ChildProcess, PassesTheGivenEnvironmentOnly) {
  auto r = RunProgram({"/bin/sh", "-c", "echo \"$ZUL_X|$HOME\""}, Environment{{"ZUL_X", "a b"}}, milliseconds(5000));
  EXPECT_EQ(r.out, "a b|\n");
}

TEST(ChildProcess, TimesOutAndKillsTheWholeGroup) {
  ChildProcess p({"/bin/sh", "-c", "sleep 30 & echo started; wait"}, CurrentEnvironment());
  ASSERT_TRUE(p.WaitForOutput("started", milliseconds(5000)));
  EXPECT_FALSE(p.Wait(milliseconds(50)).has_value());
  auto begin = std::chrono::steady_clock::now();
  p.Kill();
  EXPECT_EQ(p.Wait(milliseconds(0)), 128 + 9);
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(5)) << "the sleeping grandchild held the pipe";
}

TEST(ChildProcess, ReportsAProgramThatCannotStart) {
  ChildProcess p({"/no/such/program"}, CurrentEnvironment());
  EXPECT_FALSE(p.Started());
  EXPECT_NE(p.StartError().find("/no/such/program"), std::string::npos);
}

TEST(HttpGet, ReadsStatusHeadersAndBodyFromLoopback) {
  int port = FreeLoopbackPort();
  ASSERT_GT(port, 0);
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(fd, 1), 0);
  std::thread server([fd] {
    int c = ::accept(fd, nullptr, nullptr);
    char buf[2048];
    (void)::read(c, buf, sizeof buf);
    const char reply[] = "HTTP/1.1 404 Not Found\r\nContent-Type: text/html\r\nContent-Length: 5\r\n\r\nnope!";
    (void)::write(c, reply, sizeof reply - 1);
    ::close(c);
  });
  auto r = HttpGet("http://127.0.0.1:" + std::to_string(port) + "/x");
  server.join();
  ::close(fd);
  EXPECT_EQ(r.status, 404) << r.error;
  EXPECT_EQ(r.Header("content-type"), "text/html");
  EXPECT_EQ(r.body, "nope!");
}

TEST(HttpGet, RefusesAnythingButLoopback) {
  auto r = HttpGet("http://example.invalid/");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.error.find("only loopback"), std::string::npos);
}

TEST(TempDir, WritesFilesAndRemovesEverything) {
  std::string path;
  {
    TempDir dir;
    path = dir.Path();
    ASSERT_FALSE(path.empty());
    std::string file = dir.Write("a/b/c.txt", "hello", 0600);
    EXPECT_EQ(ReadFile(file), "hello");
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  }
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
