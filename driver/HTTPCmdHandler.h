#pragma once
// The dispatcher of the "/navigate" and "/status" commands.
#include "CommandServer.h"
#include "DriverInterfaces.h"

namespace zul {

class THTTPCommandHandler {
 public:
  explicit THTTPCommandHandler(TMainData& data) : data_(data) {}
  void SetExam(IExam* exam) { exam_ = exam; }
  // Each answers false when it did not handle the request; the command server then answers 500.
  bool HandleNavigate(const HttpRequest& request, HttpAnswer& answer);
  bool HandleStatus(const HttpRequest& request, HttpAnswer& answer);

 private:
  TMainData& data_;
  IExam* exam_ = nullptr;
};

}  // namespace zul
