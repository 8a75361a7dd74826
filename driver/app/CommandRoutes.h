#pragma once
// The command server's request handler: the error page, the lab-values search and the candidate's
// image, the navigate, status and play dispatchers, the pool's resources, the driver's resources
// and the local files below the program's folder.
#include <atomic>
#include <cstdint>
#include <string>

#include "CommandServer.h"

namespace zul {

class IPlayDispatcher;
class TContentManager;
class TDriverState;
class TErrorPage;
class THTTPCommandHandler;
class TRunningExam;
struct StartupOptions;

// The page for a resource that cannot be found.
std::string MissingResourcePage(const std::string& path);

class TCommandRoutes {
 public:
  struct Parts {
    TContentManager& content;
    TDriverState& state;
    const TRunningExam& exam;
    TErrorPage& errorPage;
    THTTPCommandHandler& commands;
    IPlayDispatcher* playback;       // may be null
    const StartupOptions& options;   // the run mode, once start-up has read it
  };
  explicit TCommandRoutes(Parts parts) : p_(std::move(parts)) {}

  // Answers one request (connection threads).
  void Answer(const HttpRequest& request, HttpAnswer& answer);
  // Requests received but a playback client's: the start page's guard counts them.
  uint64_t RequestsReceived() const { return requestsReceived_.load(); }

 private:
  void ServeCandidateImage(HttpAnswer& answer);
  void ServeResource(const std::string& path, HttpAnswer& answer);
  void ServeDriverResource(const std::string& path, HttpAnswer& answer);
  void ServeLocalFile(const std::string& path, HttpAnswer& answer);

  Parts p_;
  std::atomic<uint64_t> requestsReceived_{0};
};

}  // namespace zul
