#include "PeerOwner.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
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

namespace {

// The states in which a client's socket is still connected to the server's: a client that has
// shut down its sending side after its request (FIN_WAIT) still holds the connection. Not LISTEN:
// asked for a connection that is gone, the kernel answers with a listening socket on the client's
// address and port, when there is one.
bool ConnectedState(unsigned state) {
  switch (state) {
    case TCP_ESTABLISHED:
    case TCP_FIN_WAIT1:
    case TCP_FIN_WAIT2:
    case TCP_CLOSE_WAIT:
    case TCP_CLOSING:
    case TCP_LAST_ACK:
      return true;
    default:
      return false;
  }
}

// Whether an address of the kernel's table, as four 32-bit words of an IPv6 socket or the first of
// an IPv4 one, is the IPv4 address ip: an IPv6 socket connected to an IPv4 address holds it
// mapped (::ffff:a.b.c.d).
bool SameAddress(uint8_t family, const uint32_t words[4], in_addr_t ip) {
  if (family == AF_INET) return words[0] == ip;
  return family == AF_INET6 && words[0] == 0 && words[1] == 0 && words[2] == htonl(0xFFFF) && words[3] == ip;
}

// One exact look-up of the socket whose own end is self and whose other end is other; with
// listening, the listening socket at self (other all zeros).
PeerLookup SocketDiagnostics(const sockaddr_in& self, const sockaddr_in& other, bool listening, uid_t* owner) {
  NetlinkSocket nl;
  if (nl.fd < 0) return PeerLookup::kUnavailable;
  timeval wait{1, 0};
  ::setsockopt(nl.fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);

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
  ask.req.id.idiag_sport = self.sin_port;
  ask.req.id.idiag_dport = other.sin_port;
  ask.req.id.idiag_src[0] = self.sin_addr.s_addr;
  ask.req.id.idiag_dst[0] = other.sin_addr.s_addr;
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
    if (h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) return PeerLookup::kUnavailable;
    const auto* m = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
    // The kernel answers with the nearest socket it has, which need not be the one asked for:
    // only that very connection (or that very listening socket) tells an owner.
    const bool same = m->id.idiag_sport == self.sin_port && m->id.idiag_dport == other.sin_port &&
                      SameAddress(m->idiag_family, m->id.idiag_src, self.sin_addr.s_addr) &&
                      SameAddress(m->idiag_family, m->id.idiag_dst, other.sin_addr.s_addr);
    const bool state = listening ? m->idiag_state == TCP_LISTEN : ConnectedState(m->idiag_state);
    // A socket that no process holds any more (no inode) is reported as root's: it has no owner.
    if (!same || !state || m->idiag_inode == 0) return PeerLookup::kNone;
    *owner = m->idiag_uid;
    return PeerLookup::kFound;
  }
  return PeerLookup::kUnavailable;
}

// Looks for the connection in one of /proc/net/tcp and /proc/net/tcp6. "sl local rem st ...":
// each address as the hexadecimal of its 32-bit words in memory (one for tcp, four for tcp6),
// ports in host order.
PeerLookup ProcNetTable(const char* path, uint8_t family, const sockaddr_in& client, const sockaddr_in& server,
                        uid_t* owner) {
  std::FILE* f = std::fopen(path, "re");
  if (!f) return PeerLookup::kUnavailable;
  const int words = family == AF_INET6 ? 4 : 1;
  char line[512];
  PeerLookup result = PeerLookup::kNone;
  if (std::fgets(line, sizeof line, f)) {
    while (std::fgets(line, sizeof line, f)) {
      uint32_t local[4] = {}, remote[4] = {};
      unsigned localPort, remotePort, state, uid;
      unsigned long inode;
      const char* p = std::strchr(line, ':');
      if (!p) continue;
      int used = 0;
      auto address = [&](uint32_t* out) {
        ++p;
        for (int i = 0; i < words; ++i) {
          if (std::sscanf(p, "%8X%n", &out[i], &used) != 1 || used != 8) return false;
          p += 8;
        }
        return true;
      };
      p = std::strchr(p, ' ');
      if (!p || !address(local) || std::sscanf(p, ":%4X%n", &localPort, &used) != 1) continue;
      p += used;
      if (!address(remote) || std::sscanf(p, ":%4X %2X %*X:%*X %*X:%*X %*X %u %*d %lu", &remotePort, &state, &uid,
                                          &inode) != 4)
        continue;
      if (localPort != ntohs(client.sin_port) || remotePort != ntohs(server.sin_port) ||
          !SameAddress(family, local, client.sin_addr.s_addr) || !SameAddress(family, remote, server.sin_addr.s_addr))
        continue;
      if (inode != 0 && ConnectedState(state)) {
        *owner = uid;
        result = PeerLookup::kFound;
      }
      break;
    }
  }
  std::fclose(f);
  return result;
}

}  // namespace

PeerLookup PeerOwnerBySocketDiagnostics(const sockaddr_in& client, const sockaddr_in& server, uid_t* owner) {
  return SocketDiagnostics(client, server, false, owner);
}

PeerLookup PeerOwnerByProcNetTcp(const sockaddr_in& client, const sockaddr_in& server, uid_t* owner) {
  // A client socket may be an IPv6 one connected to the IPv4 address: it is listed in tcp6.
  const PeerLookup v4 = ProcNetTable("/proc/net/tcp", AF_INET, client, server, owner);
  if (v4 == PeerLookup::kFound) return v4;
  const PeerLookup v6 = ProcNetTable("/proc/net/tcp6", AF_INET6, client, server, owner);
  if (v6 == PeerLookup::kFound) return v6;
  return v4 == PeerLookup::kUnavailable && v6 == PeerLookup::kUnavailable ? PeerLookup::kUnavailable
                                                                            : PeerLookup::kNone;
}

bool SocketDiagnosticsWork(const sockaddr_in& listening) {
  sockaddr_in any{};
  any.sin_family = AF_INET;
  uid_t owner = 0;
  return SocketDiagnostics(listening, any, true, &owner) == PeerLookup::kFound;
}

std::optional<uid_t> LoopbackPeerOwner(const sockaddr_in& client, const sockaddr_in& server, bool diagnostics) {
  uid_t owner = 0;
  PeerLookup found = diagnostics ? PeerOwnerBySocketDiagnostics(client, server, &owner) : PeerLookup::kUnavailable;
  if (found == PeerLookup::kUnavailable) found = PeerOwnerByProcNetTcp(client, server, &owner);
  if (found == PeerLookup::kFound) return owner;
  return std::nullopt;
}

}  // namespace zul
