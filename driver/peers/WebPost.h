#pragma once
// The form POST over the network: port 443 is HTTPS with the peer's certificate and host name
// verified; any other port is plain HTTP (0 means 80). Redirects are not followed. Every request
// has a connect and a total time-out, and its answer a size bound.
#include <cstddef>

#include "WebPostForm.h"

namespace zul {

class TWebPost final : public TWebPostForm {
 public:
  static const char* Version() { return "1.0.4.0"; }
  // The largest answer read (the survey's address needs far less); a larger one fails the post.
  static constexpr size_t kMaxAnswerBytes = 1024 * 1024;

  // When called on the thread that can own the default main context, that context keeps running
  // (timers, page scripts) while the request is under way, so nothing reached from it may start
  // another post on this instance.
  bool Post() override;
};

}  // namespace zul
