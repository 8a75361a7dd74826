// What the loopback server promises while every connection slot is taken, told by events (slots
// freed, requests answered), never by a time: a slot held by a request that does not arrive whole
// is freed at the head limit, and only a freed slot takes on a waiting connection; the connections
// waiting are taken on in their order.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "HttpDaemon.h"

namespace zul {
namespace {

using namespace std::chrono_literals;

// Answers every request with its path, and records the paths in their order; "/hold" requests
// wait until they are let go.
struct Recorder {
  std::mutex mu;
  std::condition_variable changed;
  std::vector<std::string> paths;
  int holding = 0;
  bool letGo = false;

  static MHD_Result Handle(void* cls, MHD_Connection* connection, const char* url, const char*, const char*,
                           const char*, size_t*, void** request) {
    auto* self = static_cast<Recorder*>(cls);
    if (*request == nullptr) {  // the head: the body, if any, comes in later calls
      *request = self;
      return MHD_YES;
    }
    const std::string path = url;
    {
      std::unique_lock<std::mutex> g(self->mu);
      self->paths.push_back(path);
      self->changed.notify_all();
      if (path == "/hold") {
        ++self->holding;
        self->changed.notify_all();
        self->changed.wait(g, [self] { return self->letGo; });
      }
    }
    MHD_Response* response = MHD_create_response_from_buffer(path.size(), const_cast<char*>(path.data()),
                                                              MHD_RESPMEM_MUST_COPY);
    const MHD_Result r = MHD_queue_response(connection, MHD_HTTP_OK, response);
    MHD_destroy_response(response);
    return r;
  }
  template <typename Pred>
  bool WaitFor(Pred pred) {
    std::unique_lock<std::mutex> g(mu);
    return changed.wait_for(g, 60s, pred);  // against a hang only
  }
};

int Port(int fd) {
  sockaddr_in a{};
  socklen_t n = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  return ntohs(a.sin_port);
}

// A free port of 127.0.0.1.
int FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  const int port = Port(fd);
  ::close(fd);
  return port;
}

// A connection to port that has sent text.
int Open(int port, const std::string& text) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  EXPECT_EQ(::send(fd, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
  return fd;
}

std::string Request(const std::string& path) {
  return "GET " + path + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
}

// The whole answer on fd, read until the server closes it; "" when nothing comes (a hang guard).
std::string Answer(int fd) {
  std::string text;
  char buf[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 60000) <= 0) return text;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return text;
    text.append(buf, static_cast<size_t>(n));
  }
}

// Whether the server has closed fd (its end read at once, without waiting).
bool ClosedByServer(int fd) {
  char byte;
  return ::recv(fd, &byte, 1, MSG_DONTWAIT) == 0;
}

std::unique_ptr<LoopbackServer> StartServer(Recorder& recorder, unsigned slots, std::chrono::milliseconds headLimit,
                                            int& port) {
  LoopbackServerOptions options;
  options.program = "test";
  options.slots = slots;
  options.headLimit = headLimit;
  std::string error;
  for (int attempt = 0; attempt < 20; ++attempt) {
    port = FreePort();
    auto server = LoopbackServer::Start(port, &Recorder::Handle, &recorder, options, &error);
    if (server) return server;
  }
  ADD_FAILURE() << error;
  return nullptr;
}

// Every slot is held by a client that never sends its request whole. A client that sends its
// request whole waits until one of those slots has been freed: when its answer comes, a slow
// client's connection has been closed. In the end every slow client's is.
TEST(LoopbackServerSlots, ASlowClientsSlotIsFreedAtTheHeadLimitAndOnlyAFreedSlotTakesTheNextOn) {
  constexpr unsigned kSlots = 3;
  Recorder recorder;
  int port = 0;
  auto server = StartServer(recorder, kSlots, 300ms, port);
  ASSERT_TRUE(server);
  std::vector<int> slow;
  for (unsigned i = 0; i < kSlots; ++i) slow.push_back(Open(port, "GET /slow HTTP/1.1\r\nX-Slow: 1\r\n"));
  const int own = Open(port, Request("/own"));
  const std::string answer = Answer(own);
  ASSERT_NE(answer.find("/own"), std::string::npos) << answer;
  size_t freed = 0;
  for (int fd : slow) freed += ClosedByServer(fd);
  EXPECT_GE(freed, 1u) << "answered while every slot was held";
  for (int fd : slow) EXPECT_EQ(Answer(fd), "") << "closed unanswered";
  EXPECT_EQ(recorder.paths, std::vector<std::string>{"/own"});
  for (int fd : slow) ::close(fd);
  ::close(own);
}

// Every slot is held by a request under way. The connections that come meanwhile are taken on in
// the order they came, one by one as slots come free.
TEST(LoopbackServerSlots, ConnectionsWaitingForASlotAreTakenOnInTheirOrder) {
  constexpr unsigned kSlots = 1;
  Recorder recorder;
  int port = 0;
  auto server = StartServer(recorder, kSlots, 60000ms, port);
  ASSERT_TRUE(server);
  std::vector<int> held;
  for (unsigned i = 0; i < kSlots; ++i) held.push_back(Open(port, Request("/hold")));
  ASSERT_TRUE(recorder.WaitFor([&] { return recorder.holding == static_cast<int>(kSlots); }));
  std::vector<int> waiting;
  const std::vector<std::string> order = {"/1", "/2", "/3", "/4"};
  for (const std::string& path : order) waiting.push_back(Open(port, Request(path)));
  {
    std::lock_guard<std::mutex> g(recorder.mu);
    EXPECT_EQ(recorder.paths.size(), kSlots) << "none taken on while the slots are held";
    recorder.letGo = true;
    recorder.changed.notify_all();
  }
  for (int fd : held) EXPECT_NE(Answer(fd).find("/hold"), std::string::npos);
  for (size_t i = 0; i < waiting.size(); ++i) EXPECT_NE(Answer(waiting[i]).find(order[i]), std::string::npos);
  std::vector<std::string> expected(kSlots, "/hold");
  expected.insert(expected.end(), order.begin(), order.end());
  std::lock_guard<std::mutex> g(recorder.mu);
  EXPECT_EQ(recorder.paths, expected);
  for (int fd : held) ::close(fd);
  for (int fd : waiting) ::close(fd);
}

}  // namespace
}  // namespace zul
