// Medley conversion and item page building: the input is the medley of the exam's first item,
// converted and shown with the pool's stylesheets (the item page, its content and the review).
#include <cstddef>
#include <cstdint>

#include "DriverHost.h"
#include "ExamDefinition.h"

using namespace zul;

namespace {

// One day, one scored block: the fuzzed medley first, then a second one with a context.
const std::string& Definition() {
  static const std::string xml = [] {
    zul::test::TestExam exam;
    exam.id = "FUZZ";
    exam.authcode = "4321";
    exam.schedulingId = "FUZZ-0001";
    exam.scoring = true;
    zul::test::TestBlock block{"B1", "One", 1800, "<Medley id=\"M1001\"/>\n            <Medley id=\"M1002\" contextId=\"2\"/>"};
    block.numItems = 2;
    exam.days = {{1, 7200, 1800, {block}}};
    return exam.Xml();
  }();
  return xml;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzz::DriverHost* host = new fuzz::DriverHost();
  host->OverrideXml("M1001.xml", std::string(reinterpret_cast<const char*>(data), size));
  if (host->Build(Definition())) {
    host->Get("/navigate?command=startexam&day=");
    host->Get("/navigate?command=authenticate&CIN=4321");
    host->Get("/status?command=item_content");
    host->Get("/navigate?command=next");
    host->Get("/navigate?command=prev");
    host->Get("/navigate?command=itemreview");
    host->Get("/status?command=item_review_xml");
  }
  host->Discard();  // everything the input built is freed within it (the leak check counts)
  return 0;
}
