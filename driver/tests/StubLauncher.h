#pragma once
// A stand-in for the launcher's callback server in tests: every path answers "<OK/>" as text/xml
// unless told otherwise, and "/candidate_info" a sample candidate.
#include "StubHttpServer.h"

namespace zul::test {

class StubLauncher : public StubHttpServer {
 public:
  // The launcher's answer unless told otherwise: 200, "<OK/>".
  struct Reply : StubReply {
    using StubReply::StubReply;
    Reply() : StubReply(200, "<OK/>") {}
  };
  using Request = StubRequest;

  static std::string CandidateInfo(const std::string& attributes) {
    return "<?xml version=\"1.0\"?><CandidateInfo " + attributes + "/>";
  }

  StubLauncher() : StubHttpServer(Reply()) {
    Answer("/candidate_info",
           Reply(200, CandidateInfo("imagefile=\"cand.jpg\" centerID=\"C42\" exam=\"Step 1\" examAcronym=\"S1\" "
                                    "name=\"Ann Lee\" appointmentId=\"A-7\" functionCode=\"F9\"")));
  }
};

}  // namespace zul::test
