#include "HttpDaemon.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zul {
namespace {

// Each connection holds a descriptor: the usual soft limit of 1024 would refuse connections long
// before the connection limit is reached.
void RaiseDescriptorLimit() {
  constexpr rlim_t kWanted = kHttpConnectionLimit + 512;
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur >= kWanted) return;
  lim.rlim_cur = lim.rlim_max == RLIM_INFINITY || lim.rlim_max >= kWanted ? kWanted : lim.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &lim);
}

}  // namespace

MHD_Daemon* StartLoopbackDaemon(int port, MHD_AccessHandlerCallback handler, void* cls,
                                size_t (*unescape)(void*, MHD_Connection*, char*), std::string* error,
                                MHD_RequestCompletedCallback completed) {
  RaiseDescriptorLimit();
  const std::string where = "port " + std::to_string(port) + " of 127.0.0.1";
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    if (error) *error = "cannot open a socket: " + std::string(std::strerror(errno));
    return nullptr;
  }
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, SOMAXCONN) != 0) {
    if (error) *error = "cannot listen on " + where + ": " + std::strerror(errno);
    ::close(fd);
    return nullptr;
  }
  const unsigned flags = MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_POLL;
  MHD_OptionItem options[4];
  size_t n = 0;
  if (unescape)
    options[n++] = {MHD_OPTION_UNESCAPE_CALLBACK, reinterpret_cast<intptr_t>(unescape), nullptr};
  if (completed)
    options[n++] = {MHD_OPTION_NOTIFY_COMPLETED, reinterpret_cast<intptr_t>(completed), nullptr};
  options[n] = {MHD_OPTION_END, 0, nullptr};
  MHD_Daemon* daemon = MHD_start_daemon(flags, 0, nullptr, nullptr, handler, cls, MHD_OPTION_LISTEN_SOCKET, fd,
                                        MHD_OPTION_CONNECTION_LIMIT, kHttpConnectionLimit,
                                        MHD_OPTION_CONNECTION_TIMEOUT, kHttpConnectionTimeoutSeconds,
                                        MHD_OPTION_ARRAY, options, MHD_OPTION_END);
  if (!daemon) {
    if (error) *error = "cannot start on " + where;
    ::close(fd);
  }
  return daemon;
}

}  // namespace zul
