// Medley conversion and item page building: the input is the medley of the exam's first item,
// converted and shown with the pool's stylesheets (the item page, its content and the review).
#include <cstddef>
#include <cstdint>

#include "DriverHost.h"

using namespace zul;

namespace {

const char kDefinition[] = R"(<?xml version="1.0"?>
<ExamMap id="FUZZ" authcode="4321" schedulingId="FUZZ-0001">
  <StartupParameters envHres="" envVres="" envNumColors=""/>
  <Settings>
    <Scoring value="true"/>
    <AllowBreaks value="true"/>
    <IdleTimer value="900"/>
    <WarningTimer value="300"/>
    <DayWarningTimer value="600"/>
    <BlockWarningTimer value="300"/>
    <ShutdownTimer value="10"/>
    <AllowSameDayRestart value="true"/>
    <FunctionToggle allowHighlight="true" allowStrikeout="true" allowLabValues="true"
        allowAnnotate="true" allowMark="true" allowCalculator="true" allowHelp="true"
        allowLargeFont="true" reportNegativeBreak="true"/>
  </Settings>
  <Days>
    <Day number="1" time="7200" allocatedBreakTime="1800" istimed="true">
      <Blocks>
        <Block id="B1" caption="One" time="1800" istimed="true" numItems="2">
          <Contents>
            <Medley id="M1001"/>
            <Medley id="M1002" contextId="2"/>
          </Contents>
        </Block>
      </Blocks>
    </Day>
  </Days>
</ExamMap>
)";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzz::DriverHost* host = new fuzz::DriverHost();
  host->OverrideXml("M1001.xml", std::string(reinterpret_cast<const char*>(data), size));
  if (host->Build(kDefinition)) {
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
