// The outcome log reader and the restart: the input is the outcome log an earlier run left. The
// sample exam is built on it: it restarts from that log or refuses with its message.
#include <cstddef>
#include <cstdint>

#include "DriverHost.h"

using namespace zul;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzz::DriverHost* host = new fuzz::DriverHost();
  static const std::string sample = fuzz::FileText(fuzz::BuildDir() + "/content/SampleExam.xml");
  if (size == 0) return 0;  // no previous log: a fresh start, not a restart
  if (host->Build(sample, std::string(reinterpret_cast<const char*>(data), size))) {
    host->Get("/navigate?command=startexam&day=");
    host->Get("/status?command=item_content");
  }
  host->Discard();  // everything the input built is freed within it (the leak check counts)
  return 0;
}
