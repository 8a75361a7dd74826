#include "HttpDaemon.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "PeerOwner.h"

namespace zul {
namespace {

using Clock = std::chrono::steady_clock;

std::atomic<bool> g_everyUser{false};

// Each connection holds a descriptor: the usual soft limit of 1024 would refuse connections long
// before the connection limit is reached.
void RaiseDescriptorLimit() {
  constexpr rlim_t kWanted = kHttpConnectionLimit + 512;
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur >= kWanted) return;
  lim.rlim_cur = lim.rlim_max == RLIM_INFINITY || lim.rlim_max >= kWanted ? kWanted : lim.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &lim);
}

// True when the request announces a body: the request is whole only once the body is in too.
bool AnnouncesBody(MHD_Connection* connection) {
  const char* length = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
  const char* coding = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_TRANSFER_ENCODING);
  return coding != nullptr || (length != nullptr && std::strspn(length, "0 \t") != std::strlen(length));
}

}  // namespace

// A connection: its socket, and while it waits for a request, when that request is due.
struct LoopbackServer::Waiting {
  int fd = -1;
  bool waiting = true;
  bool cut = false;
  unsigned calls = 0;  // handler calls for the request under way
  Clock::time_point due;
};

std::unique_ptr<LoopbackServer> LoopbackServer::Start(int port, MHD_AccessHandlerCallback handler, void* cls,
                                                      LoopbackServerOptions options, std::string* error) {
  RaiseDescriptorLimit();
  const std::string where = "port " + std::to_string(port) + " of 127.0.0.1";
  std::unique_ptr<LoopbackServer> s(new LoopbackServer);
  s->listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (s->listenFd_ < 0 || ::pipe2(s->stopPipe_, O_CLOEXEC) != 0) {
    if (error) *error = "cannot open a socket: " + std::string(std::strerror(errno));
    return nullptr;
  }
  int one = 1;
  ::setsockopt(s->listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  s->address_.sin_family = AF_INET;
  s->address_.sin_port = htons(static_cast<uint16_t>(port));
  s->address_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(s->listenFd_, reinterpret_cast<sockaddr*>(&s->address_), sizeof s->address_) != 0 ||
      ::listen(s->listenFd_, SOMAXCONN) != 0) {
    if (error) *error = "cannot listen on " + where + ": " + std::strerror(errno);
    return nullptr;
  }
  if (!s->HoldIpv6Loopback(port, error)) return nullptr;
  s->diagnostics_ = SocketDiagnosticsWork(s->address_);
  s->handler_ = handler;
  s->cls_ = cls;
  s->options_ = std::move(options);
  s->ownUserOnly_ = !g_everyUser;
  s->nextCheck_ = Clock::now();

  // The server takes the connections that the listener accepts; its own limit, above the
  // listener's, is never what refuses one.
  const unsigned flags = MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_POLL |
                         MHD_USE_ITC | MHD_USE_NO_LISTEN_SOCKET;
  MHD_OptionItem more[2];
  size_t n = 0;
  if (s->options_.unescape)
    more[n++] = {MHD_OPTION_UNESCAPE_CALLBACK, reinterpret_cast<intptr_t>(s->options_.unescape), nullptr};
  more[n] = {MHD_OPTION_END, 0, nullptr};
  s->daemon_ = MHD_start_daemon(flags, 0, nullptr, nullptr, &LoopbackServer::Access, s.get(),
                                MHD_OPTION_CONNECTION_LIMIT, s->options_.slots + 64,
                                MHD_OPTION_CONNECTION_TIMEOUT, kHttpConnectionTimeoutSeconds,
                                MHD_OPTION_NOTIFY_COMPLETED, &LoopbackServer::Completed, s.get(),
                                MHD_OPTION_NOTIFY_CONNECTION, &LoopbackServer::Connection, s.get(),
                                MHD_OPTION_ARRAY, more, MHD_OPTION_END);
  if (!s->daemon_) {
    if (error) *error = "cannot start on " + where;
    return nullptr;
  }
  s->cutter_ = std::thread([raw = s.get()] { raw->CutLateRequests(); });
  s->listener_ = std::thread([raw = s.get()] { raw->Listen(); });
  return s;
}

LoopbackServer::~LoopbackServer() {
  // No new connection, then none at all, then no cutter.
  {
    std::lock_guard<std::mutex> g(lock_);
    stopping_ = true;
  }
  room_.notify_one();
  if (stopPipe_[1] >= 0) {
    const char stop = 0;
    while (::write(stopPipe_[1], &stop, 1) < 0 && errno == EINTR) {
    }
  }
  if (listener_.joinable()) listener_.join();
  if (daemon_) MHD_stop_daemon(daemon_);
  wake_.notify_one();
  if (cutter_.joinable()) cutter_.join();
  for (int fd : {listenFd_, ipv6Fd_, stopPipe_[0], stopPipe_[1]})
    if (fd >= 0) ::close(fd);
  for (Waiting* w : connections_) delete w;
}

// The pages and the driver's callbacks address "localhost", which the browser and the HTTP
// client try at ::1 first. Another user's process that listened on [::1]:port would get those
// requests and could answer them in the program's place, so the program holds that address
// itself: bound, never listening, so that a connection there is refused at once and the client
// goes on to 127.0.0.1. A host without IPv6 loopback has no such address for anyone to take.
bool LoopbackServer::HoldIpv6Loopback(int port, std::string* error) {
  ipv6Fd_ = BindIpv6Loopback(port);
  if (ipv6Fd_ >= 0) return true;
  const int why = errno;
  if (why == EADDRNOTAVAIL || why == EAFNOSUPPORT) return true;
  if (error) *error = "cannot hold port " + std::to_string(port) + " of ::1: " + std::strerror(why);
  return false;
}

int BindIpv6Loopback(int port) {
  const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int one = 1;
  ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
  sockaddr_in6 six{};
  six.sin6_family = AF_INET6;
  six.sin6_port = htons(static_cast<uint16_t>(port));
  six.sin6_addr = in6addr_loopback;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&six), sizeof six) == 0) return fd;
  const int why = errno;
  ::close(fd);
  errno = why;
  return -1;
}

// Accepts a connection only while a slot is free, so that the others wait in the listening
// socket's queue, and hands those of the program's own user to the server.
void LoopbackServer::Listen() {
  for (;;) {
    {
      std::unique_lock<std::mutex> g(lock_);
      room_.wait(g, [this] { return stopping_ || admitted_ < options_.slots; });
      if (stopping_) return;
    }
    pollfd wait[2] = {{listenFd_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    if (::poll(wait, 2, -1) < 0) continue;
    if (wait[1].revents != 0) return;
    sockaddr_in client{};
    socklen_t length = sizeof client;
    const int fd = ::accept4(listenFd_, reinterpret_cast<sockaddr*>(&client), &length, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      // Out of descriptors: wait for some to be closed rather than spin.
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) ::poll(nullptr, 0, 100);
      continue;
    }
    if (!Admit(client)) {
      ::close(fd);
      continue;
    }
    // Counted until the server tells of its end; the server closes the socket itself when it
    // cannot take it on at once.
    {
      std::lock_guard<std::mutex> g(lock_);
      ++admitted_;
    }
    if (MHD_add_connection(daemon_, fd, reinterpret_cast<const sockaddr*>(&client), length) != MHD_YES) {
      std::lock_guard<std::mutex> g(lock_);
      --admitted_;
    }
  }
}

// Decided before anything of the connection has been read.
// A refusal is told on stderr at most once a second: the first at once, those that follow within
// the second counted, and the count told when the second ends (CutLateRequests). Another user's
// process may open thousands of connections a second, and a line for each would fill the disk that
// stderr is written to (and the outcome log's with it).
bool LoopbackServer::Admit(const sockaddr_in& client) {
  if (!ownUserOnly_) return true;
  const uid_t self = ::geteuid();
  const std::optional<uid_t> owner = LoopbackPeerOwner(client, address_, diagnostics_);
  if (owner && *owner == self) return true;
  const Clock::time_point now = Clock::now();
  size_t untold = 0;
  {
    std::lock_guard<std::mutex> g(lock_);
    if (refusalsTold_ && now - lastRefusalTold_ < std::chrono::seconds(1)) {
      if (refusalsUntold_++ == 0) wake_.notify_one();  // the cutter tells the count
      return false;
    }
    untold = refusalsUntold_;
    refusalsTold_ = true;
    lastRefusalTold_ = now;
    refusalsUntold_ = 0;
  }
  std::string more;
  if (untold > 0) more = " (" + std::to_string(untold) + " more refused since the last line)";
  char ip[INET_ADDRSTRLEN] = "?";
  ::inet_ntop(AF_INET, &client.sin_addr, ip, sizeof ip);
  if (owner)
    std::fprintf(stderr, "%s: connection from %s:%u refused: its socket belongs to user %u, not to user %u%s\n",
                 options_.program.c_str(), ip, ntohs(client.sin_port), static_cast<unsigned>(*owner),
                 static_cast<unsigned>(self), more.c_str());
  else
    std::fprintf(stderr, "%s: connection from %s:%u refused: no process holds its socket%s\n",
                 options_.program.c_str(), ip, ntohs(client.sin_port), more.c_str());
  return false;
}

MHD_Result LoopbackServer::Access(void* cls, MHD_Connection* connection, const char* url, const char* method,
                                  const char* version, const char* upload, size_t* uploadSize, void** request) {
  auto* self = static_cast<LoopbackServer*>(cls);
  const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
  if (auto* w = info ? static_cast<Waiting*>(info->socket_context) : nullptr) {
    // The first call comes with the whole head; the last (nothing uploaded) once any body is in.
    // From then on the handler may take as long as it needs.
    std::lock_guard<std::mutex> g(self->lock_);
    if (w->calls++ == 0 ? !AnnouncesBody(connection) : *uploadSize == 0) w->waiting = false;
  }
  return self->handler_(self->cls_, connection, url, method, version, upload, uploadSize, request);
}

void LoopbackServer::Completed(void* cls, MHD_Connection* connection, void** request, MHD_RequestTerminationCode code) {
  auto* self = static_cast<LoopbackServer*>(cls);
  if (self->options_.completed) self->options_.completed(nullptr, connection, request, code);
  const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
  if (auto* w = info ? static_cast<Waiting*>(info->socket_context) : nullptr) self->WaitAgain(w);
}

// The server tells of each connection's start and of its end, before it closes the socket: so
// the cutter, which works under lock_, never shuts down a descriptor that has been closed and
// perhaps reused for another file.
void LoopbackServer::Connection(void* cls, MHD_Connection* connection, void** context,
                                MHD_ConnectionNotificationCode code) {
  auto* self = static_cast<LoopbackServer*>(cls);
  if (code == MHD_CONNECTION_NOTIFY_STARTED) {
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    auto* w = new Waiting;
    w->fd = info ? info->connect_fd : -1;
    {
      std::lock_guard<std::mutex> g(self->lock_);
      self->connections_.insert(w);
    }
    *context = w;
    self->WaitAgain(w);
    return;
  }
  auto* w = static_cast<Waiting*>(*context);
  if (!w) return;
  {
    std::lock_guard<std::mutex> g(self->lock_);
    self->connections_.erase(w);
    if (self->admitted_ > 0) --self->admitted_;
  }
  self->room_.notify_one();
  delete w;
  *context = nullptr;
}

void LoopbackServer::WaitAgain(Waiting* w) {
  bool sooner;
  {
    std::lock_guard<std::mutex> g(lock_);
    w->waiting = true;
    w->calls = 0;
    w->due = Clock::now() + options_.headLimit;
    sooner = w->due < nextCheck_;
  }
  if (sooner) wake_.notify_one();
}

// Shuts down the socket of every connection whose request is late; the connection's own thread
// then reads its end and closes it.
void LoopbackServer::CutLateRequests() {
  std::unique_lock<std::mutex> g(lock_);
  while (!stopping_) {
    Clock::time_point now = Clock::now();
    if (refusalsUntold_ > 0 && now - lastRefusalTold_ >= std::chrono::seconds(1)) {
      // The second of the last line has ended: its refusals are told now, not with the next one.
      const size_t untold = refusalsUntold_;
      refusalsUntold_ = 0;
      lastRefusalTold_ = now;
      g.unlock();
      std::fprintf(stderr, "%s: %zu more connection%s refused since the last line\n", options_.program.c_str(),
                   untold, untold == 1 ? "" : "s");
      g.lock();
      now = Clock::now();
    }
    Clock::time_point next = now + std::chrono::seconds(1);
    if (refusalsUntold_ > 0) next = std::min(next, lastRefusalTold_ + std::chrono::seconds(1));
    for (Waiting* w : connections_) {
      if (!w->waiting || w->cut || w->fd < 0) continue;
      if (w->due <= now) {
        ::shutdown(w->fd, SHUT_RDWR);
        w->cut = true;
      } else if (w->due < next) {
        next = w->due;
      }
    }
    nextCheck_ = next;
    wake_.wait_until(g, next);
  }
}

void AnswerEveryLocalUserFromNowOn() { g_everyUser = true; }

}  // namespace zul
