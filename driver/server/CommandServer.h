#pragma once
// The driver's HTTP server on loopback: one thread per connection, each GET handed to one handler.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ContentMgr.h"
#include "VEXAHyperStr.h"

namespace zul {

class LoopbackServer;

// One request: the document path and the query parameters, both percent-decoded once ("+" in the
// query stands for a blank). The path may hold any byte, NUL included; in the parameters the
// characters that XML cannot hold are U+FFFD (XmlChars).
struct HttpRequest {
  std::string path;
  std::vector<std::pair<std::string, std::string>> params;  // name=value in their order

  // The first value of that name; empty when absent.
  std::string Param(std::string_view name) const;
  bool HasParam(std::string_view name) const;
};

// The answer: a body (text or a shared stream), its content type and the optional headers.
struct HttpAnswer {
  int status = 200;
  std::string contentType = "text/html";
  std::string body;
  ContentStream stream;  // sent instead of body when set
  std::string contentEncoding;
  std::string cacheControl;
  // Run on the connection's thread once the answer has been sent, or the connection ended
  // without it: for work that must not cut the answer off (stopping this server).
  std::function<void()> afterSent;

  void SetText(std::string text, std::string type = "text/html") {
    body = std::move(text);
    stream.reset();
    contentType = std::move(type);
  }
};

// Fills the answer. An exception that leaves it becomes status 500 with its message as the body.
using RequestHandler = std::function<void(const HttpRequest&, HttpAnswer&)>;

class TCommandServer {
 public:
  explicit TCommandServer(RequestHandler handler);
  ~TCommandServer();
  TCommandServer(const TCommandServer&) = delete;
  TCommandServer& operator=(const TCommandServer&) = delete;

  // Listens on 127.0.0.1:port. False with a message naming the port when it cannot.
  bool Start(int port, std::string& error);
  void Stop();
  bool Active() const { return server_ != nullptr; }
  int Port() const { return port_; }

  // Used by the server's callbacks.
  void Serve(const HttpRequest& request, HttpAnswer& answer) const;

 private:
  RequestHandler handler_;
  std::unique_ptr<LoopbackServer> server_;
  int port_ = 0;
};

}  // namespace zul
