#pragma once
// A stand-in for the exam web service in tests: real HTTP on 127.0.0.1 (libmicrohttpd, a thread
// per connection, an ephemeral port). It records every request with its method, content type,
// user agent and body, and answers each path as told: a status and a body, after a delay, a body
// streamed without end, or not at all until it is stopped. Any path not told answers 404.
#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace zul::test {

class WebServiceStub {
 public:
  struct Reply {
    Reply() = default;
    Reply(unsigned status, std::string body) : status(status), body(std::move(body)) {}
    static Reply Redirect(unsigned status, std::string location) {
      Reply r(status, "");
      r.location = std::move(location);
      return r;
    }
    static Reply Delayed(std::string body, int ms) {
      Reply r(200, std::move(body));
      r.delayMs = ms;
      return r;
    }
    static Reply Hang() {
      Reply r;
      r.hang = true;
      return r;
    }
    // 200 with a body of unknown length (chunked) that never ends: it streams until the client
    // goes away or the stub stops.
    static Reply Endless() {
      Reply r;
      r.endless = true;
      return r;
    }

    unsigned status = 200;
    std::string body;
    std::string location;  // a Location header when not empty
    int delayMs = 0;
    bool hang = false;     // no answer until Stop()
    bool endless = false;  // see Endless()
  };
  struct Request {
    std::string method, path, query, contentType, userAgent, body;
  };

  // Plain HTTP; with a PEM key and certificate, HTTPS.
  explicit WebServiceStub(const std::string& keyPem = "", const std::string& certPem = "") {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const unsigned flags = MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD;
    if (keyPem.empty()) {
      daemon_ = MHD_start_daemon(flags, 0, nullptr, nullptr, &Handle, this, MHD_OPTION_SOCK_ADDR, &addr,
                                 MHD_OPTION_NOTIFY_COMPLETED, &Completed, this, MHD_OPTION_END);
    } else {
      daemon_ = MHD_start_daemon(flags | MHD_USE_TLS, 0, nullptr, nullptr, &Handle, this, MHD_OPTION_SOCK_ADDR, &addr,
                                 MHD_OPTION_NOTIFY_COMPLETED, &Completed, this, MHD_OPTION_HTTPS_MEM_KEY,
                                 keyPem.c_str(), MHD_OPTION_HTTPS_MEM_CERT, certPem.c_str(), MHD_OPTION_END);
    }
    if (!daemon_) throw std::runtime_error("web service stub did not start");
    port_ = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_BIND_PORT)->port;
  }
  ~WebServiceStub() { Stop(); }
  WebServiceStub(const WebServiceStub&) = delete;
  WebServiceStub& operator=(const WebServiceStub&) = delete;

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
  void Answer(const std::string& path, Reply reply) {
    std::lock_guard<std::mutex> g(m_);
    replies_[path] = std::move(reply);
  }
  std::vector<Request> Requests() const {
    std::lock_guard<std::mutex> g(m_);
    return requests_;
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
  struct Pending {
    Request request;
  };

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
    delete static_cast<Pending*>(*state);
    *state = nullptr;
  }

  static MHD_Result Handle(void* cls, MHD_Connection* c, const char* url, const char* method, const char*,
                           const char* upload, size_t* uploadSize, void** state) {
    auto* self = static_cast<WebServiceStub*>(cls);
    if (!*state) {
      auto* p = new Pending;
      p->request.method = method;
      p->request.path = url;
      p->request.contentType = Header(c, "Content-Type");
      p->request.userAgent = Header(c, "User-Agent");
      MHD_get_connection_values(c, MHD_GET_ARGUMENT_KIND, &CollectArg, &p->request.query);
      *state = p;
      return MHD_YES;
    }
    auto* p = static_cast<Pending*>(*state);
    if (*uploadSize) {
      p->request.body.append(upload, *uploadSize);
      *uploadSize = 0;
      return MHD_YES;
    }
    Reply reply;
    {
      std::unique_lock<std::mutex> g(self->m_);
      self->requests_.push_back(p->request);
      auto it = self->replies_.find(url);
      if (it != self->replies_.end()) reply = it->second;
      else reply.status = 404;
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
    MHD_add_response_header(r, "Content-Type", "text/xml");
    if (!reply.location.empty()) MHD_add_response_header(r, "Location", reply.location.c_str());
    MHD_Result ok = MHD_queue_response(c, reply.status, r);
    MHD_destroy_response(r);
    return ok;
  }

  static ssize_t Stream(void* cls, uint64_t, char* buf, size_t max) {
    auto* self = static_cast<WebServiceStub*>(cls);
    {
      std::lock_guard<std::mutex> g(self->m_);
      if (self->stopping_) return MHD_CONTENT_READER_END_WITH_ERROR;
    }
    std::memset(buf, 'x', max);
    return static_cast<ssize_t>(max);
  }

  mutable std::mutex m_;
  std::condition_variable cv_;
  std::map<std::string, Reply> replies_;
  std::vector<Request> requests_;
  bool stopping_ = false;
  MHD_Daemon* daemon_ = nullptr;
  unsigned port_ = 0;
};

}  // namespace zul::test
