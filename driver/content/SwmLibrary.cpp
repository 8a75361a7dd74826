/*
 * Adapts the content-library interface to the swm C functions: each setter passes its strings
 * straight to one library call, and Read and HasItem turn the library's results and last error
 * text into C++ values.
 */
#include "SwmLibrary.h"

#include "swm.h"

namespace zul {

void TSwmLibrary::SetAccessKey(const std::string& key) { init3(key.c_str()); }

void TSwmLibrary::SelectDirectory(const std::string& directory) { init2(directory.c_str()); }

void TSwmLibrary::SelectPool(const std::string& name, const std::string& extension) {
  init1(name.c_str(), extension.c_str());
}

std::string TSwmLibrary::Read(const std::string& name, uint8_t mode, std::string& error) {
  const uint8_t* buffer = nullptr;
  int32_t len = SWMProc(name.c_str(), mode, &buffer);
  error = SWMLastError();
  // The library keeps its buffer until the next call: exactly len bytes are copied, nothing kept.
  if (len <= 0 || !buffer) return {};
  return std::string(reinterpret_cast<const char*>(buffer), static_cast<size_t>(len));
}

TSwmLibrary::Presence TSwmLibrary::HasItem(const std::string& name, std::string& error) {
  const int32_t has = SWMHasItem(name.c_str());
  error = has < 0 ? SWMLastError() : "";
  // Positive means present, zero missing and negative unreadable; the library's error text is
  // fetched only in the negative case and cleared otherwise.
  return has > 0 ? Presence::kPresent : has == 0 ? Presence::kMissing : Presence::kUnreadable;
}

}  // namespace zul
