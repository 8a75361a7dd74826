// The owner of a loopback connection's client socket, read both ways from the kernel's table.
#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "PeerOwner.h"

namespace zul {
namespace {

using Lookup = PeerLookup (*)(const sockaddr_in&, const sockaddr_in&, uid_t*);
const struct {
  const char* what;
  Lookup lookup;
} kWays[] = {{"socket diagnostics", PeerOwnerBySocketDiagnostics}, {"/proc/net/tcp", PeerOwnerByProcNetTcp}};

// A listening socket on 127.0.0.1 and the address of the connections it accepts.
struct Listener {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  Listener() {
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof address;
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(fd, 8), 0);
    EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &n), 0);
  }
  ~Listener() { ::close(fd); }
  int Accept(sockaddr_in& client) const {
    socklen_t n = sizeof client;
    return ::accept4(fd, reinterpret_cast<sockaddr*>(&client), &n, SOCK_CLOEXEC);
  }
};

int Connect(const sockaddr_in& to) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
  return fd;
}

TEST(PeerOwner, AClientOfThisProcessIsThisUsersAndAClosedOneIsNobodys) {
  Listener server;
  EXPECT_TRUE(SocketDiagnosticsWork(server.address));
  const int client = Connect(server.address);
  sockaddr_in peer{};
  const int accepted = server.Accept(peer);
  ASSERT_GE(accepted, 0);
  for (const auto& way : kWays) {
    uid_t owner = 12345;
    EXPECT_EQ(way.lookup(peer, server.address, &owner), PeerLookup::kFound) << way.what;
    EXPECT_EQ(owner, ::geteuid()) << way.what;
  }
  EXPECT_EQ(LoopbackPeerOwner(peer, server.address, true), ::geteuid());
  // Once the client has closed its end no process holds its socket.
  ::close(client);
  uid_t owner = 0;
  for (const auto& way : kWays) EXPECT_EQ(way.lookup(peer, server.address, &owner), PeerLookup::kNone) << way.what;
  EXPECT_EQ(LoopbackPeerOwner(peer, server.address, true), std::nullopt);
  ::close(accepted);
}

// A client's socket may be an IPv6 one connected to the IPv4 address (as ::ffff:127.0.0.1); the
// look-up matches the whole of both addresses, not the ports alone.
TEST(PeerOwner, AnIpv6ClientOfThisProcessIsThisUsersAndOnlyAtItsOwnAddress) {
  Listener server;
  const int client = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(client, 0);
  sockaddr_in6 mapped{};
  mapped.sin6_family = AF_INET6;
  mapped.sin6_port = server.address.sin_port;
  ASSERT_EQ(::inet_pton(AF_INET6, "::ffff:127.0.0.1", &mapped.sin6_addr), 1);
  ASSERT_EQ(::connect(client, reinterpret_cast<const sockaddr*>(&mapped), sizeof mapped), 0);
  sockaddr_in peer{};
  const int accepted = server.Accept(peer);
  ASSERT_GE(accepted, 0);
  sockaddr_in elsewhere = peer;
  elsewhere.sin_addr.s_addr = htonl(0x7F000002);  // 127.0.0.2, the same ports
  for (const auto& way : kWays) {
    uid_t owner = 12345;
    EXPECT_EQ(way.lookup(peer, server.address, &owner), PeerLookup::kFound) << way.what;
    EXPECT_EQ(owner, ::geteuid()) << way.what;
    EXPECT_EQ(way.lookup(elsewhere, server.address, &owner), PeerLookup::kNone) << way.what;
  }
  ::close(client);
  ::close(accepted);
}

// A client that has reset its connection, while a listening socket of the same user sits on the
// client's address and port: the kernel's nearest socket is that listener, which is no client.
TEST(PeerOwner, AListenerOnAGoneClientsAddressIsNoClient) {
  Listener server;
  // The client's port is bound before the connection, and so its own: a port that connect picks
  // may be shared with other connections of the machine (to other addresses, or in TIME_WAIT),
  // which would keep the listener from binding it.
  const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in own{};
  own.sin_family = AF_INET;
  own.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(client, reinterpret_cast<const sockaddr*>(&own), sizeof own), 0) << std::strerror(errno);
  ASSERT_EQ(::connect(client, reinterpret_cast<const sockaddr*>(&server.address), sizeof server.address), 0);
  sockaddr_in peer{};
  const int accepted = server.Accept(peer);
  ASSERT_GE(accepted, 0);
  const linger reset{1, 0};
  ASSERT_EQ(::setsockopt(client, SOL_SOCKET, SO_LINGER, &reset, sizeof reset), 0);
  ::close(client);
  const int squatter = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(squatter, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  ASSERT_EQ(::bind(squatter, reinterpret_cast<const sockaddr*>(&peer), sizeof peer), 0) << std::strerror(errno);
  ASSERT_EQ(::listen(squatter, 8), 0);
  for (const auto& way : kWays) {
    uid_t owner = 12345;
    EXPECT_EQ(way.lookup(peer, server.address, &owner), PeerLookup::kNone) << way.what;
  }
  EXPECT_EQ(LoopbackPeerOwner(peer, server.address, true), std::nullopt);
  EXPECT_TRUE(SocketDiagnosticsWork(server.address));
  ::close(squatter);
  ::close(accepted);
}

TEST(PeerOwner, AClientOfAnotherUserIsThatUsers) {
  if (::geteuid() != 0) GTEST_SKIP() << "taking another user's id needs root";
  Listener server;
  int done[2];
  ASSERT_EQ(::pipe2(done, O_CLOEXEC), 0);
  const pid_t child = ::fork();  // no other thread runs yet in this test program
  if (child == 0) {
    ::close(done[1]);
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&server.address), sizeof server.address) != 0) ::_exit(3);
    char byte;
    (void)::read(done[0], &byte, 1);  // holds the socket until the parent is done
    ::_exit(0);
  }
  ::close(done[0]);
  sockaddr_in peer{};
  const int accepted = server.Accept(peer);
  ASSERT_GE(accepted, 0);
  for (const auto& way : kWays) {
    uid_t owner = 0;
    EXPECT_EQ(way.lookup(peer, server.address, &owner), PeerLookup::kFound) << way.what;
    EXPECT_EQ(owner, 65534u) << way.what;
  }
  ::close(done[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  ::close(accepted);
}

}  // namespace
}  // namespace zul
