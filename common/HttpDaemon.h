#pragma once
// The one set-up of both programs' HTTP servers, the driver's command server and the launcher's
// callback server: loopback only, one thread per connection (handlers may block for long), poll()
// rather than select() (which fails on descriptors numbered 1024 and above), a connection limit
// well above what idle local clients can be expected to hold, and an idle time-out per connection.
#include <microhttpd.h>

#include <cstddef>

#include <string>

namespace zul {

inline constexpr unsigned kHttpConnectionLimit = 4096;
inline constexpr unsigned kHttpConnectionTimeoutSeconds = 300;

// Starts a server on 127.0.0.1:port that hands every request to handler with cls. unescape
// replaces the server's own percent-decoding when given; completed, when given, is called once a
// request's answer has gone out (or the connection ended). Null with *error naming the port when
// the port cannot be had.
MHD_Daemon* StartLoopbackDaemon(int port, MHD_AccessHandlerCallback handler, void* cls,
                                size_t (*unescape)(void*, MHD_Connection*, char*), std::string* error,
                                MHD_RequestCompletedCallback completed = nullptr);

}  // namespace zul
