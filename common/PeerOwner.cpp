#include "PeerOwner.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace zul {
namespace {

// A netlink descriptor closed on every way out.
struct NetlinkSocket {
  int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  ~NetlinkSocket() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

PeerLookup PeerOwnerBySocketDiagnostics(const sockaddr_in& client, const sockaddr_in& server, uid_t* owner) {
  NetlinkSocket nl;
  if (nl.fd < 0) return PeerLookup::kUnavailable;
  timeval wait{1, 0};
  ::setsockopt(nl.fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);

  // One exact look-up: the socket whose own end is (src, sport) and whose other end is
  // (dst, dport), that is the client's socket, not the server's accepted one.
  struct {
    nlmsghdr head;
    inet_diag_req_v2 req;
  } ask{};
  ask.head.nlmsg_len = sizeof ask;
  ask.head.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  ask.head.nlmsg_flags = NLM_F_REQUEST;
  ask.head.nlmsg_seq = 1;
  ask.req.sdiag_family = AF_INET;
  ask.req.sdiag_protocol = IPPROTO_TCP;
  ask.req.idiag_states = ~0U;
  ask.req.id.idiag_sport = client.sin_port;
  ask.req.id.idiag_dport = server.sin_port;
  ask.req.id.idiag_src[0] = client.sin_addr.s_addr;
  ask.req.id.idiag_dst[0] = server.sin_addr.s_addr;
  ask.req.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  ask.req.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(nl.fd, &ask, sizeof ask, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) != sizeof ask)
    return PeerLookup::kUnavailable;

  alignas(nlmsghdr) char buf[8192];
  ssize_t n;
  do n = ::recv(nl.fd, buf, sizeof buf, 0);
  while (n < 0 && errno == EINTR);
  if (n <= 0) return PeerLookup::kUnavailable;
  for (auto* h = reinterpret_cast<nlmsghdr*>(buf); NLMSG_OK(h, static_cast<unsigned>(n)); h = NLMSG_NEXT(h, n)) {
    if (h->nlmsg_type == NLMSG_ERROR) {
      const auto* e = static_cast<const nlmsgerr*>(NLMSG_DATA(h));
      // No such socket is an answer; anything else means the table cannot be read this way.
      return e->error == -ENOENT ? PeerLookup::kNone : PeerLookup::kUnavailable;
    }
    if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY) continue;
    const auto* m = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
    // A socket in TIME_WAIT, or one that no process holds any more (no inode), is reported as
    // root's: it has no owner.
    if (m->idiag_inode == 0) return PeerLookup::kNone;
    *owner = m->idiag_uid;
    return PeerLookup::kFound;
  }
  return PeerLookup::kUnavailable;
}

PeerLookup PeerOwnerByProcNetTcp(const sockaddr_in& client, const sockaddr_in& server, uid_t* owner) {
  std::FILE* f = std::fopen("/proc/net/tcp", "re");
  if (!f) return PeerLookup::kUnavailable;
  char line[512];
  PeerLookup result = PeerLookup::kNone;
  // "sl local rem st tx:rx tr:when retrnsmt uid timeout inode ...": addresses as the hexadecimal
  // of their 32-bit value in memory, ports in host order.
  if (std::fgets(line, sizeof line, f)) {
    while (std::fgets(line, sizeof line, f)) {
      unsigned localAddr, localPort, remoteAddr, remotePort, state, uid;
      unsigned long inode;
      if (std::sscanf(line, " %*u: %8X:%4X %8X:%4X %2X %*X:%*X %*X:%*X %*X %u %*d %lu", &localAddr, &localPort,
                      &remoteAddr, &remotePort, &state, &uid, &inode) != 7)
        continue;
      if (localAddr != client.sin_addr.s_addr || localPort != ntohs(client.sin_port) ||
          remoteAddr != server.sin_addr.s_addr || remotePort != ntohs(server.sin_port))
        continue;
      if (inode != 0) {
        *owner = uid;
        result = PeerLookup::kFound;
      }
      break;
    }
  }
  std::fclose(f);
  return result;
}

bool SocketDiagnosticsWork(const sockaddr_in& listening) {
  sockaddr_in any{};
  any.sin_family = AF_INET;
  uid_t owner = 0;
  return PeerOwnerBySocketDiagnostics(listening, any, &owner) == PeerLookup::kFound;
}

std::optional<uid_t> LoopbackPeerOwner(const sockaddr_in& client, const sockaddr_in& server, bool diagnostics) {
  uid_t owner = 0;
  PeerLookup found = diagnostics ? PeerOwnerBySocketDiagnostics(client, server, &owner) : PeerLookup::kUnavailable;
  if (found == PeerLookup::kUnavailable) found = PeerOwnerByProcNetTcp(client, server, &owner);
  if (found == PeerLookup::kFound) return owner;
  return std::nullopt;
}

}  // namespace zul
