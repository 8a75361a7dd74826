#pragma once
// The sample pool's sources (content/pool) read as files, with items a test adds or replaces.
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>

#include "Xslt.h"

namespace zul::test {

inline std::string SourceDir() {
  const char* dir = std::getenv("ZUL_SOURCE_DIR");
  return dir ? dir : ".";
}

class SamplePool {
 public:
  std::map<std::string, std::string> overrides;  // by normalised name; "" hides an item
  int reads = 0;

  std::optional<std::string> Read(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++reads;
    const std::string key = NormaliseContentName(name);
    if (auto it = overrides.find(key); it != overrides.end()) {
      if (it->second.empty()) return std::nullopt;
      return it->second;
    }
    std::ifstream in(SourceDir() + "/content/pool/" + key, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  ContentReader Reader() {
    return [this](const std::string& name) { return Read(name); };
  }

 private:
  std::mutex mutex_;
};

}  // namespace zul::test
