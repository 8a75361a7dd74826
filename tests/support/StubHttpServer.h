#pragma once
// A stand-in HTTP peer for tests: real HTTP (or HTTPS with a key and certificate) on 127.0.0.1,
// libmicrohttpd with a thread per connection, an ephemeral port. It records every request in
// order, with its method, query, headers and body, and answers each path as told: a status, a
// body, a Location header, after a delay, a body streamed without end, or no answer at all until
// it is stopped. A path not told gets the fallback answer given at the start.
//
// Header-only: a test that includes it links libmicrohttpd itself.
#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zul::test {

struct StubReply {
  StubReply() = default;
  StubReply(unsigned status, std::string body, std::string contentType = "text/xml", std::string location = "",
            bool hang = false)
      : status(status),
        body(std::move(body)),
        contentType(std::move(contentType)),
        location(std::move(location)),
        hang(hang) {}
  static StubReply Redirect(unsigned status, std::string location) {
    StubReply r(status, "");
    r.location = std::move(location);
    return r;
  }
  static StubReply Delayed(std::string body, int ms) {
    StubReply r(200, std::move(body));
    r.delayMs = ms;
    return r;
  }
  static StubReply Hang() {
    StubReply r;
    r.hang = true;
    return r;
  }
  // 200 with a body of unknown length (chunked) that never ends: it streams until the client goes
  // away or the stub stops.
  static StubReply Endless() {
    StubReply r;
    r.endless = true;
    return r;
  }

  unsigned status = 200;
  std::string body;
  std::string contentType = "text/xml";
  std::string location;  // a Location header when not empty
  int delayMs = 0;
  bool hang = false;     // keep the connection without answering until Stop()
  bool endless = false;  // see Endless()
};

struct StubRequest {
  std::string method, path, query, accept, contentType, userAgent, body;
};

class StubHttpServer {
 public:
  // Plain HTTP; with a PEM key and certificate, HTTPS.
  explicit StubHttpServer(StubReply fallback, const std::string& keyPem = "", const std::string& certPem = "")
      : fallback_(std::move(fallback)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const unsigned flags = MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD;
    if (keyPem.empty()) {
      daemon_ = MHD_start_daemon(flags, 0, nullptr, nullptr, &Handle, this, MHD_OPTION_SOCK_ADDR, &addr,
                                 MHD_OPTION_NOTIFY_COMPLETED, &Completed, this, MHD_OPTION_END);
    } else {
      daemon_ = MHD_start_daemon(flags | MHD_USE_TLS, 0, nullptr, nullptr, &Handle, this, MHD_OPTION_SOCK_ADDR,
                                 &addr, MHD_OPTION_NOTIFY_COMPLETED, &Completed, this, MHD_OPTION_HTTPS_MEM_KEY,
                                 keyPem.c_str(), MHD_OPTION_HTTPS_MEM_CERT, certPem.c_str(), MHD_OPTION_END);
    }
    if (!daemon_) throw std::runtime_error("stub HTTP server did not start");
    port_ = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_BIND_PORT)->port;
  }
  ~StubHttpServer() { Stop(); }
  StubHttpServer(const StubHttpServer&) = delete;
  StubHttpServer& operator=(const StubHttpServer&) = delete;

  // Releases hanging requests and closes the port; later connections are refused.
  void Stop() {
    {
      std::lock_guard<std::mutex> g(m_);
      stopping_ = true;
    }
    cv_.notify_all();
    if (daemon_) MHD_stop_daemon(daemon_);
    daemon_ = nullptr;
  }

  unsigned Port() const { return port_; }
  std::string BaseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }

  void Answer(const std::string& path, StubReply reply) {
    std::lock_guard<std::mutex> g(m_);
    replies_[path] = std::move(reply);
  }
  std::vector<StubRequest> Requests() const {
    std::lock_guard<std::mutex> g(m_);
    return requests_;
  }
  std::vector<std::string> Paths() const {
    std::lock_guard<std::mutex> g(m_);
    std::vector<std::string> out;
    for (const auto& r : requests_) out.push_back(r.path);
    return out;
  }
  // Waits until n requests have arrived (or the time is up); true when they have.
  bool WaitForRequests(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    std::unique_lock<std::mutex> g(m_);
    return cv_.wait_for(g, limit, [&] { return requests_.size() >= n; });
  }
  // Waits for a request of that path; true when one has arrived.
  bool WaitFor(const std::string& path, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> g(m_);
    return cv_.wait_for(g, limit, [&] {
      for (const auto& r : requests_)
        if (r.path == path) return true;
      return false;
    });
  }

 private:
  static MHD_Result CollectArg(void* cls, MHD_ValueKind, const char* key, const char* value) {
    auto* q = static_cast<std::string*>(cls);
    if (!q->empty()) *q += '&';
    *q += key;
    *q += '=';
    *q += value ? value : "";
    return MHD_YES;
  }
  static const char* Header(MHD_Connection* c, const char* name) {
    const char* v = MHD_lookup_connection_value(c, MHD_HEADER_KIND, name);
    return v ? v : "";
  }
  static void Completed(void*, MHD_Connection*, void** state, MHD_RequestTerminationCode) {
    delete static_cast<StubRequest*>(*state);
    *state = nullptr;
  }

  static MHD_Result Handle(void* cls, MHD_Connection* c, const char* url, const char* method, const char*,
                           const char* upload, size_t* uploadSize, void** state) {
    auto* self = static_cast<StubHttpServer*>(cls);
    if (!*state) {  // first call: headers only
      auto* request = new StubRequest;
      request->method = method;
      request->path = url;
      request->accept = Header(c, "Accept");
      request->contentType = Header(c, "Content-Type");
      request->userAgent = Header(c, "User-Agent");
      MHD_get_connection_values(c, MHD_GET_ARGUMENT_KIND, &CollectArg, &request->query);
      *state = request;
      return MHD_YES;
    }
    auto* request = static_cast<StubRequest*>(*state);
    if (*uploadSize) {
      request->body.append(upload, *uploadSize);
      *uploadSize = 0;
      return MHD_YES;
    }
    StubReply reply;
    {
      std::unique_lock<std::mutex> g(self->m_);
      self->requests_.push_back(*request);
      auto it = self->replies_.find(url);
      reply = it != self->replies_.end() ? it->second : self->fallback_;
      self->cv_.notify_all();
      if (reply.hang) {
        self->cv_.wait(g, [&] { return self->stopping_; });
        return MHD_NO;
      }
    }
    if (reply.delayMs) std::this_thread::sleep_for(std::chrono::milliseconds(reply.delayMs));
    MHD_Response* r =
        reply.endless ? MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 64 * 1024, &Stream, self, nullptr)
                      : MHD_create_response_from_buffer(reply.body.size(), reply.body.data(), MHD_RESPMEM_MUST_COPY);
    MHD_add_response_header(r, "Content-Type", reply.contentType.c_str());
    if (!reply.location.empty()) MHD_add_response_header(r, "Location", reply.location.c_str());
    MHD_Result ok = MHD_queue_response(c, reply.status, r);
    MHD_destroy_response(r);
    return ok;
  }

  static ssize_t Stream(void* cls, uint64_t, char* buf, size_t max) {
    auto* self = static_cast<StubHttpServer*>(cls);
    {
      std::lock_guard<std::mutex> g(self->m_);
      if (self->stopping_) return MHD_CONTENT_READER_END_WITH_ERROR;
    }
    std::memset(buf, 'x', max);
    return static_cast<ssize_t>(max);
  }

  mutable std::mutex m_;
  std::condition_variable cv_;
  std::map<std::string, StubReply> replies_;
  std::vector<StubRequest> requests_;
  StubReply fallback_;
  bool stopping_ = false;
  MHD_Daemon* daemon_ = nullptr;
  unsigned port_ = 0;
};

}  // namespace zul::test
