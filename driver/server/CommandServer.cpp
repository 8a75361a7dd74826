#include "CommandServer.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "HttpDaemon.h"
#include "XmlText.h"

namespace zul {
namespace {

// The server hands us the request text as it came; decoding is ours, so that a "%00" or "%2e"
// is seen for what it is.
size_t KeepEscapes(void*, MHD_Connection*, char* s) { return std::strlen(s); }

// A request's fields enter here: characters that no XML document can hold are replaced once, so
// that every field is stored, recorded, restored and shown as the same text.
MHD_Result CollectParam(void* cls, MHD_ValueKind, const char* key, const char* value) {
  auto* params = static_cast<std::vector<std::pair<std::string, std::string>>*>(cls);
  params->emplace_back(XmlChars(PercentDecode(key ? key : "", true)), XmlChars(PercentDecode(value ? value : "", true)));
  return MHD_YES;
}

void FreeStream(void* cls) { delete static_cast<ContentStream*>(cls); }

// A request's state between the server's calls: announced, then (when the answer asks for it)
// the work to run once the answer is out.
char announced;
struct AfterSent {
  std::function<void()> run;
};

void RequestEnded(void*, MHD_Connection*, void** state, MHD_RequestTerminationCode) {
  if (*state == nullptr || *state == &announced) return;
  std::unique_ptr<AfterSent> after(static_cast<AfterSent*>(*state));
  *state = nullptr;
  after->run();
}

MHD_Result Dispatch(void* cls, MHD_Connection* connection, const char* url, const char* method,
                    const char*, const char*, size_t* uploadSize, void** state) {
  // The first call for a request only announces its headers.
  if (*state == nullptr) {
    *state = &announced;
    return MHD_YES;
  }
  // A body is read and set aside (nothing here takes one); the answer comes with the last call.
  if (*uploadSize != 0) {
    *uploadSize = 0;
    return MHD_YES;
  }
  *state = nullptr;
  const auto* server = static_cast<const TCommandServer*>(cls);
  HttpAnswer answer;
  if (std::strcmp(method, MHD_HTTP_METHOD_GET) != 0 && std::strcmp(method, MHD_HTTP_METHOD_HEAD) != 0) {
    answer.status = MHD_HTTP_NOT_IMPLEMENTED;
    answer.SetText("Only GET is served here");
  } else {
    HttpRequest request;
    request.path = PercentDecode(url ? url : "", false);
    MHD_get_connection_values(connection, MHD_GET_ARGUMENT_KIND, CollectParam, &request.params);
    server->Serve(request, answer);
  }
  if (answer.afterSent) *state = new AfterSent{std::move(answer.afterSent)};

  MHD_Response* response;
  if (answer.stream) {
    auto* keep = new ContentStream(answer.stream);
    response = MHD_create_response_from_buffer_with_free_callback_cls(
        (*keep)->size(), const_cast<char*>((*keep)->data()), FreeStream, keep);
    if (!response) FreeStream(keep);
  } else {
    response = MHD_create_response_from_buffer(answer.body.size(), answer.body.data(), MHD_RESPMEM_MUST_COPY);
  }
  if (!response) return MHD_NO;
  MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, answer.contentType.c_str());
  if (!answer.contentEncoding.empty())
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_ENCODING, answer.contentEncoding.c_str());
  if (!answer.cacheControl.empty())
    MHD_add_response_header(response, MHD_HTTP_HEADER_CACHE_CONTROL, answer.cacheControl.c_str());
  MHD_Result r = MHD_queue_response(connection, static_cast<unsigned>(answer.status), response);
  MHD_destroy_response(response);
  return r;
}

}  // namespace

std::string HttpRequest::Param(std::string_view name) const {
  for (const auto& [n, v] : params)
    if (n == name) return v;
  return {};
}

bool HttpRequest::HasParam(std::string_view name) const {
  for (const auto& p : params)
    if (p.first == name) return true;
  return false;
}

TCommandServer::TCommandServer(RequestHandler handler) : handler_(std::move(handler)) {}

TCommandServer::~TCommandServer() { Stop(); }

void TCommandServer::Serve(const HttpRequest& request, HttpAnswer& answer) const {
  try {
    handler_(request, answer);
  } catch (const std::exception& e) {
    answer = HttpAnswer{};
    answer.status = 500;
    answer.SetText(HtmlEscape(e.what()));
  }
}

bool TCommandServer::Start(int port, std::string& error) {
  Stop();
  // Loopback only: the pages are the only clients, and they address the server as "localhost".
  std::string why;
  LoopbackServerOptions options;
  options.program = "ZUL";
  options.unescape = KeepEscapes;
  options.completed = RequestEnded;
  server_ = LoopbackServer::Start(port, Dispatch, this, std::move(options), &why);
  if (!server_) {
    error = "The command server " + why;
    return false;
  }
  port_ = port;
  return true;
}

void TCommandServer::Stop() { server_.reset(); }

}  // namespace zul
