// Preloaded into the driver and its browser's processes: the first connection to the port in
// ZUL_SILENT_PORT that writes anything has every write swallowed (reported as sent, never sent).
// The browser then waits on an open connection that carries no request, as the engine now and
// then does by itself on a busy machine.
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

namespace {

std::mutex mu;
constexpr int kFds = 65536;
bool toPort[kFds];  // open descriptors connected (or connecting) to the port (no destructor at exit)
int silenced = -1;
bool used = false;

int SilentPort() {
  const char* text = std::getenv("ZUL_SILENT_PORT");
  return text ? std::atoi(text) : 0;
}

template <typename F>
F Next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// True when the write on fd is to be swallowed.
bool Swallow(int fd) {
  std::lock_guard<std::mutex> g(mu);
  if (fd == silenced) return true;
  if (used || fd < 0 || fd >= kFds || !toPort[fd]) return false;
  used = true;
  silenced = fd;
  return true;
}

}  // namespace

extern "C" {

int connect(int fd, const sockaddr* addr, socklen_t len) {
  static auto real = Next<int (*)(int, const sockaddr*, socklen_t)>("connect");
  const int port = SilentPort();
  if (port > 0 && addr &&
      ((addr->sa_family == AF_INET && ntohs(reinterpret_cast<const sockaddr_in*>(addr)->sin_port) == port) ||
       (addr->sa_family == AF_INET6 && ntohs(reinterpret_cast<const sockaddr_in6*>(addr)->sin6_port) == port))) {
    std::lock_guard<std::mutex> g(mu);
    if (fd >= 0 && fd < kFds) toPort[fd] = true;
  }
  return real(fd, addr, len);
}

int close(int fd) {
  static auto real = Next<int (*)(int)>("close");
  {
    std::lock_guard<std::mutex> g(mu);
    if (fd >= 0 && fd < kFds) toPort[fd] = false;
    if (fd == silenced) silenced = -1;
  }
  return real(fd);
}

ssize_t send(int fd, const void* buf, size_t n, int flags) {
  static auto real = Next<ssize_t (*)(int, const void*, size_t, int)>("send");
  return Swallow(fd) ? static_cast<ssize_t>(n) : real(fd, buf, n, flags);
}

ssize_t write(int fd, const void* buf, size_t n) {
  static auto real = Next<ssize_t (*)(int, const void*, size_t)>("write");
  return Swallow(fd) ? static_cast<ssize_t>(n) : real(fd, buf, n);
}

ssize_t sendmsg(int fd, const msghdr* msg, int flags) {
  static auto real = Next<ssize_t (*)(int, const msghdr*, int)>("sendmsg");
  if (!Swallow(fd)) return real(fd, msg, flags);
  ssize_t n = 0;
  for (size_t i = 0; i < msg->msg_iovlen; ++i) n += static_cast<ssize_t>(msg->msg_iov[i].iov_len);
  return n;
}

ssize_t writev(int fd, const iovec* iov, int count) {
  static auto real = Next<ssize_t (*)(int, const iovec*, int)>("writev");
  if (!Swallow(fd)) return real(fd, iov, count);
  ssize_t n = 0;
  for (int i = 0; i < count; ++i) n += static_cast<ssize_t>(iov[i].iov_len);
  return n;
}

}  // extern "C"
