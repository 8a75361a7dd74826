#pragma once
// Who is on the other end of a loopback TCP connection: the user that owns the client's socket,
// from the kernel's socket table. Both programs' servers answer only their own user's processes.
#include <netinet/in.h>
#include <sys/types.h>

#include <optional>

namespace zul {

// The owner of the live socket whose own end is client and whose other end is server; nullopt
// when there is none (the client has closed its end, or the table cannot be read). A socket that
// no process holds any more has no owner: the kernel reports such sockets as root's.
// diagnostics: whether the kernel's socket diagnostics work here (SocketDiagnosticsWork).
std::optional<uid_t> LoopbackPeerOwner(const sockaddr_in& client, const sockaddr_in& server, bool diagnostics);

// Whether the kernel's socket diagnostics find the listening socket at address. A kernel without
// them for TCP answers every question "no such socket", which must not be taken for an answer.
bool SocketDiagnosticsWork(const sockaddr_in& listening);

// The two ways of reading the table: the kernel's socket diagnostics (netlink), which find one
// socket in a few microseconds, and /proc/net/tcp, read whole (milliseconds with many sockets),
// where the first is not to be had.
enum class PeerLookup { kFound, kNone, kUnavailable };
PeerLookup PeerOwnerBySocketDiagnostics(const sockaddr_in& client, const sockaddr_in& server, uid_t* owner);
PeerLookup PeerOwnerByProcNetTcp(const sockaddr_in& client, const sockaddr_in& server, uid_t* owner);

}  // namespace zul
