// How long a whole request of the server's own user waits while slow clients hold every
// connection slot (each sends a header line now and then, never a whole head, and opens a new
// connection for each one closed): the server's own slots and head limit, a handler that answers
// at once. The promise itself (a slot freed at the head limit, the waiting connections taken on in
// their order) is tested in common/tests/HttpDaemonTest.cpp; this is its figure.
//   build/bench/server/slot_wait_bench [requests]
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "HttpDaemon.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

MHD_Result Answer(void*, MHD_Connection* connection, const char*, const char*, const char*, const char*, size_t*,
                  void** request) {
  if (*request == nullptr) {
    *request = connection;
    return MHD_YES;
  }
  static const char kBody[] = "<OK/>";
  MHD_Response* r = MHD_create_response_from_buffer(sizeof kBody - 1, const_cast<char*>(kBody), MHD_RESPMEM_PERSISTENT);
  const MHD_Result q = MHD_queue_response(connection, MHD_HTTP_OK, r);
  MHD_destroy_response(r);
  return q;
}

sockaddr_in Address(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// Milliseconds until the answer of one whole request has come; -1 when none came.
double OwnRequest(int port) {
  const auto t0 = Clock::now();
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in a = Address(port);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) return -1;
  const char kGet[] = "GET /status HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
  (void)!::send(fd, kGet, sizeof kGet - 1, MSG_NOSIGNAL);
  char buf[512];
  bool got = false;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 120000) <= 0) break;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got = true;
  }
  ::close(fd);
  return got ? std::chrono::duration<double, std::milli>(Clock::now() - t0).count() : -1;
}

}  // namespace

int main(int argc, char** argv) {
  const int requests = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  const size_t slow = zul::kHttpConnectionLimit + 200;
  rlimit lim{};
  ::getrlimit(RLIMIT_NOFILE, &lim);
  lim.rlim_cur = std::min<rlim_t>(lim.rlim_max, 2 * slow + 1024);
  ::setrlimit(RLIMIT_NOFILE, &lim);

  zul::LoopbackServerOptions options;
  options.program = "slot_wait_bench";
  std::string error;
  std::unique_ptr<zul::LoopbackServer> server;
  int port = 0;
  for (int attempt = 0; attempt < 20 && !server; ++attempt) {
    port = 20000 + static_cast<int>((::getpid() * 7 + attempt * 131) % 20000);
    server = zul::LoopbackServer::Start(port, &Answer, nullptr, options, &error);
  }
  if (!server) {
    std::fprintf(stderr, "slot_wait_bench: %s\n", error.c_str());
    return 1;
  }

  std::atomic<bool> stop{false};
  std::thread slowClients([&] {
    const sockaddr_in a = Address(port);
    std::vector<std::pair<int, bool>> open;
    while (!stop) {
      while (open.size() < slow) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
        open.emplace_back(fd, false);
      }
      for (size_t i = 0; i < open.size();) {
        auto& [fd, started] = open[i];
        const char* line = started ? "X-Slow: 1\r\n" : "GET /status HTTP/1.1\r\n";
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
      for (int t = 0; t < 10 && !stop; ++t) std::this_thread::sleep_for(100ms);
    }
    for (auto& [fd, started] : open) ::close(fd);
  });

  std::this_thread::sleep_for(2s);  // the slow clients take every slot
  std::vector<double> waits;
  int unanswered = 0;
  for (int i = 0; i < requests; ++i) {
    const double ms = OwnRequest(port);
    if (ms < 0)
      ++unanswered;
    else
      waits.push_back(ms);
    std::this_thread::sleep_for(200ms);
  }
  stop = true;
  slowClients.join();
  std::sort(waits.begin(), waits.end());
  const double headLimit = std::chrono::duration<double, std::milli>(zul::kHttpHeadLimit).count();
  std::printf("own request while %zu slow clients hold the %u slots (head limit %.0f ms): ", slow,
              zul::kHttpConnectionLimit, headLimit);
  if (waits.empty()) {
    std::printf("no answer\n");
    return 1;
  }
  std::printf("p50 %.0f ms, max %.0f ms, %d unanswered of %d\n", waits[waits.size() / 2], waits.back(), unanswered,
              requests);
  return unanswered == 0 ? 0 : 1;
}
