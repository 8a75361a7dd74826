#pragma once
// The one set-up of both programs' HTTP servers, the driver's command server and the launcher's
// callback server: loopback only, one thread per connection (handlers may block for long), poll()
// rather than select() (which fails on descriptors numbered 1024 and above), a connection limit
// well above what idle local clients can be expected to hold, and an idle time-out per connection.
//
// These rules keep other processes out and slow ones from holding the server:
// - A connection is answered only when the client's socket belongs to the user that runs the
//   program (root is another user unless the program runs as root); any other is closed before
//   anything is read from it, with a line on stderr (at most one a second, which counts those
//   not told). The server's pages, the driver and the launcher are all that user's processes.
// - A request must arrive whole (its head, and its body when it has one) within the head limit
//   of the moment its connection began to wait for it: its opening, or the end of the answer
//   before it. A connection that sends nothing is closed after that limit too, so that no client
//   holds a connection slot by sending a line now and then.
// - The port of ::1 is held too (bound, never listening), so that no other user's process can
//   answer there the requests that the pages and the driver send to "localhost".
// - While every connection slot is taken, no connection is accepted: new ones wait in the
//   listening socket's queue and are taken on, in their order, as slots come free (rather than
//   being accepted and closed unanswered). A slot comes free when its connection closes, and at
//   the latest at the head limit of a request that does not arrive whole: so a client that sends
//   its request whole is answered once the connections before it in the queue have been taken on
//   and a slot has come free for it, however many slow clients there are.
#include <microhttpd.h>
#include <netinet/in.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>

namespace zul {

inline constexpr unsigned kHttpConnectionLimit = 4096;
inline constexpr unsigned kHttpConnectionTimeoutSeconds = 300;
inline constexpr std::chrono::milliseconds kHttpHeadLimit{10000};

struct LoopbackServerOptions {
  // The program's name, the start of its lines on stderr.
  std::string program;
  // Replaces the server's own percent-decoding when given.
  size_t (*unescape)(void*, MHD_Connection*, char*) = nullptr;
  // Called once a request's answer has gone out (or the connection ended).
  MHD_RequestCompletedCallback completed = nullptr;
  std::chrono::milliseconds headLimit = kHttpHeadLimit;
  // Connection slots: connections taken on at once.
  unsigned slots = kHttpConnectionLimit;
};

// For benchmarks alone: every server started afterwards in this process answers every local
// user's processes, so that what the owner check costs can be measured beside it.
void AnswerEveryLocalUserFromNowOn();

class LoopbackServer {
 public:
  // A server on 127.0.0.1:port that hands every request to handler with cls. Null with *error
  // naming the port when the port cannot be had.
  static std::unique_ptr<LoopbackServer> Start(int port, MHD_AccessHandlerCallback handler, void* cls,
                                               LoopbackServerOptions options, std::string* error);
  // Stops the server: every connection is closed.
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

 private:
  struct Waiting;
  LoopbackServer() = default;
  void Listen();
  bool HoldIpv6Loopback(int port, std::string* error);
  bool Admit(const sockaddr_in& client);
  static MHD_Result Access(void* cls, MHD_Connection* connection, const char* url, const char* method,
                           const char* version, const char* upload, size_t* uploadSize, void** request);
  static void Completed(void* cls, MHD_Connection* connection, void** request, MHD_RequestTerminationCode code);
  static void Connection(void* cls, MHD_Connection* connection, void** context, MHD_ConnectionNotificationCode code);
  void WaitAgain(Waiting* w);
  void CutLateRequests();

  MHD_Daemon* daemon_ = nullptr;
  int listenFd_ = -1;
  int ipv6Fd_ = -1;  // [::1]:port, held so that no other process serves "localhost" there
  int stopPipe_[2] = {-1, -1};
  MHD_AccessHandlerCallback handler_ = nullptr;
  void* cls_ = nullptr;
  LoopbackServerOptions options_;
  sockaddr_in address_{};
  bool diagnostics_ = false;  // the kernel's socket diagnostics find sockets here
  bool ownUserOnly_ = true;   // off after AnswerEveryLocalUserFromNowOn
  // The connections and their deadlines, for the thread that closes the late ones; and when a
  // refusal was last told on stderr, and how many since were not (told by that thread too).
  std::mutex lock_;
  bool refusalsTold_ = false;
  std::chrono::steady_clock::time_point lastRefusalTold_;
  size_t refusalsUntold_ = 0;
  std::condition_variable wake_;  // the cutter: a sooner deadline, or the stop
  std::condition_variable room_;  // the listener: a connection slot has come free
  std::unordered_set<Waiting*> connections_;
  // Connections handed to the server and not yet closed: the server takes them on in its own
  // thread, so its count of them lags behind.
  size_t admitted_ = 0;
  std::chrono::steady_clock::time_point nextCheck_;
  bool stopping_ = false;
  std::thread cutter_, listener_;
};

// A socket bound to [::1]:port and not listening (see LoopbackServer::HoldIpv6Loopback), or -1
// with errno set (EADDRNOTAVAIL or EAFNOSUPPORT where the host has no IPv6 loopback).
int BindIpv6Loopback(int port);

}  // namespace zul
