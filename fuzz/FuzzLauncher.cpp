// The launcher's exam list and callback answers: the input is "OrientIndex.xml"; every exam of
// the list is handed to the driver's command line and its name to the candidate-info answer.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "MainDM.h"
#include "MainFrm.h"

using namespace zul;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  CandidateInfoElement(text);
  try {
    OrientIndex index = ParseOrientIndex(text);
    CandidateInfoElement(index.exam);
    for (const auto& map : index.maps) {
      DriverRun run;
      run.mapName = map.name;
      run.examDir = "/opt/zul/";
      run.callbackPort = 10000;
      run.driverPort = 10001;
      DriverArguments(run);
      CandidateInfoElement(map.description);
    }
  } catch (const std::exception&) {
  }
  return 0;
}
