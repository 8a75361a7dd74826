#pragma once
// The dispatcher of the "/navigate" and "/status" commands.
#include "CommandHost.h"
#include "CommandServer.h"
#include "DriverInterfaces.h"

namespace zul {

class THTTPCommandHandler {
 public:
  explicit THTTPCommandHandler(ICommandHost& host) : host_(host) {}
  void SetExam(IExam* exam) { exam_ = exam; }
  // Each answers false when it did not handle the request; the command server then answers 500.
  bool HandleNavigate(const HttpRequest& request, HttpAnswer& answer);
  bool HandleStatus(const HttpRequest& request, HttpAnswer& answer);

 private:
  ICommandHost& host_;
  IExam* exam_ = nullptr;
};

}  // namespace zul
