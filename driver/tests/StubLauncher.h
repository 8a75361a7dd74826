#pragma once
// A stand-in for the launcher's callback server in tests: real HTTP on 127.0.0.1 (libmicrohttpd,
// a thread per connection, an ephemeral port). It records every request in order and answers each
// path as told: a status, a body, a Location header, or no answer at all until it is stopped.
#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace zul::test {

class StubLauncher {
 public:
  struct Reply {
    unsigned status = 200;
    std::string body = "<OK/>";
    std::string contentType = "text/xml";
    std::string location;  // a Location header when not empty
    bool hang = false;     // keep the connection without answering until Stop()
  };
  struct Request {
    std::string path, accept, userAgent;
  };

  static std::string CandidateInfo(const std::string& attributes) {
    return "<?xml version=\"1.0\"?><CandidateInfo " + attributes + "/>";
  }

  StubLauncher() {
    replies_["/candidate_info"].body = CandidateInfo(
        "imagefile=\"cand.jpg\" centerID=\"C42\" exam=\"Step 1\" examAcronym=\"S1\" "
        "name=\"Ann Lee\" appointmentId=\"A-7\" functionCode=\"F9\"");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = 0;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    daemon_ = MHD_start_daemon(MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD, 0,
                               nullptr, nullptr, &Handle, this, MHD_OPTION_SOCK_ADDR, &addr,
                               MHD_OPTION_END);
    if (!daemon_) throw std::runtime_error("stub launcher did not start");
    port_ = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_BIND_PORT)->port;
  }
  ~StubLauncher() { Stop(); }
  StubLauncher(const StubLauncher&) = delete;
  StubLauncher& operator=(const StubLauncher&) = delete;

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

  void Answer(const std::string& path, Reply reply) {
    std::lock_guard<std::mutex> g(m_);
    replies_[path] = std::move(reply);
  }
  std::vector<std::string> Paths() const {
    std::lock_guard<std::mutex> g(m_);
    std::vector<std::string> out;
    for (const auto& r : requests_) out.push_back(r.path);
    return out;
  }
  std::vector<Request> Requests() const {
    std::lock_guard<std::mutex> g(m_);
    return requests_;
  }
  // Waits until n requests have arrived (or the time is up); true when they have.
  bool WaitForRequests(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    std::unique_lock<std::mutex> g(m_);
    return cv_.wait_for(g, limit, [&] { return requests_.size() >= n; });
  }

 private:
  static const char* Header(MHD_Connection* c, const char* name) {
    const char* v = MHD_lookup_connection_value(c, MHD_HEADER_KIND, name);
    return v ? v : "";
  }

  static MHD_Result Handle(void* cls, MHD_Connection* c, const char* url, const char* method,
                           const char*, const char*, size_t*, void** state) {
    auto* self = static_cast<StubLauncher*>(cls);
    if (!*state) {  // first call: headers only
      *state = self;
      return MHD_YES;
    }
    Reply reply;
    {
      std::unique_lock<std::mutex> g(self->m_);
      self->requests_.push_back({url, Header(c, "Accept"), Header(c, "User-Agent")});
      auto it = self->replies_.find(url);
      reply = it != self->replies_.end() ? it->second : Reply{};
      self->cv_.notify_all();
      if (reply.hang) {
        self->cv_.wait(g, [&] { return self->stopping_; });
        return MHD_NO;
      }
    }
    MHD_Response* r = MHD_create_response_from_buffer(reply.body.size(), reply.body.data(),
                                                      MHD_RESPMEM_MUST_COPY);
    MHD_add_response_header(r, "Content-Type", reply.contentType.c_str());
    if (!reply.location.empty()) MHD_add_response_header(r, "Location", reply.location.c_str());
    MHD_Result ok = MHD_queue_response(c, reply.status, r);
    MHD_destroy_response(r);
    return ok;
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
