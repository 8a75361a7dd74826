// The settings file reader: the input is the text of "zul.conf"; every value is read as the
// programs read it, and the proctor code is checked against the hash it holds.
#include <cstddef>
#include <cstdint>
#include <string>

#include "Settings.h"

using namespace zul;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string error;
  auto settings = Settings::Parse(std::string_view(reinterpret_cast<const char*>(data), size), &error);
  if (!settings) return 0;
  settings->PoolAccessKey();
  settings->DesktopLockFolder();
  settings->ScreenCaptureFolder();
  settings->WebService();
  // The hash's iteration count is the file's chosen work factor (up to 10^8): a large one is kept
  // to 1000 here, so that the time goes to reading the hash rather than to PBKDF2.
  std::string hash = settings->ProctorCodeHash();
  const size_t a = hash.find('$'), b = a == std::string::npos ? a : hash.find('$', a + 1);
  if (b != std::string::npos && b - a - 1 > 4 && hash.find_first_not_of("0123456789", a + 1) == b)
    hash.replace(a + 1, b - a - 1, "1000");
  VerifyProctorCode("4321", hash);
  return 0;
}
