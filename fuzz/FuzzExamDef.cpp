// The exam definition reader and the factory's build: the input is the definition given with -m;
// a built exam is started and its first block opened, so that the block's items are built too.
#include <cstddef>
#include <cstdint>

#include "DriverHost.h"

using namespace zul;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzz::DriverHost* host = new fuzz::DriverHost();
  if (host->Build(std::string(reinterpret_cast<const char*>(data), size))) {
    host->Get("/navigate?command=startexam&day=");
    host->Get("/navigate?command=authenticate&CIN=4321");
    host->Get("/navigate?command=next");
    host->Get("/status?command=item_content");
  }
  host->Discard();  // everything the input built is freed within it (the leak check counts)
  return 0;
}
