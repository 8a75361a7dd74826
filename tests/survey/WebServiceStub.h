#pragma once
// A stand-in for the exam web service in tests: any path not told answers 404.
#include "StubHttpServer.h"

namespace zul::test {

class WebServiceStub : public StubHttpServer {
 public:
  using Reply = StubReply;
  using Request = StubRequest;

  // Plain HTTP; with a PEM key and certificate, HTTPS.
  explicit WebServiceStub(const std::string& keyPem = "", const std::string& certPem = "")
      : StubHttpServer(StubReply(404, ""), keyPem, certPem) {}
};

}  // namespace zul::test
