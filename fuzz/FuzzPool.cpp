// The content pool reader: the input is a pool file, opened plain and with the sample access key,
// listed, checked and read item by item; and an item name as zulpool and the library take it,
// normalised and read from the sample pool.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "ContentPool.h"
#include "Settings.h"

using namespace zul;

namespace {

std::string BuildDir() {
  const char* d = std::getenv("ZUL_BUILD_DIR");
  return d ? d : ZUL_FUZZ_BUILD_DIR;
}

const std::string& AccessKey() {
  static const std::string key = [] {
    std::string error;
    auto s = Settings::LoadFile(BuildDir() + "/content/zul.conf", &error);
    return s ? s->PoolAccessKey() : std::string();
  }();
  return key;
}

void ReadAll(const std::string& path, std::string_view key) {
  std::string error;
  auto pool = PoolReader::Open(path, key, &error);
  if (!pool) return;
  pool->CheckStructure();
  auto items = pool->List(&error);
  std::vector<uint8_t> bytes;
  int n = 0;
  for (const auto& [name, size] : items) {
    if (++n > 64) break;
    pool->Read(name, &bytes, &error);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = [] {
    char tmpl[] = "/tmp/zul-fuzz-pool-XXXXXX";
    int fd = ::mkstemp(tmpl);
    if (fd >= 0) ::close(fd);
    return std::string(tmpl);
  }();
  static std::unique_ptr<PoolReader> sample = [] {
    std::string error;
    return PoolReader::Open(BuildDir() + "/content/pool.res", AccessKey(), &error);
  }();

  const std::string text(reinterpret_cast<const char*>(data), size);
  std::string why;
  std::string name = NormaliseItemName(text, &why);
  if (sample) {
    std::vector<uint8_t> bytes;
    std::string error;
    sample->Read(text, &bytes, &error);
  }

  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
  }
  ReadAll(path, "");
  ReadAll(path, AccessKey());
  return 0;
}
