// The owner of a loopback connection's client socket, read both ways from the kernel's table.
#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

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
