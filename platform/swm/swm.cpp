// The content library's C interface over PoolReader: remembers the access key, the directory and
// the file, opens the pool on the first read after any of them changed, and keeps the last item's
// bytes until the next call.
#include "swm.h"

#include <dirent.h>
#include <openssl/crypto.h>
#include <strings.h>
#include <sys/stat.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ContentPool.h"

namespace {

struct Library {
  std::mutex lock;
  std::string accessKey;
  std::string directory;
  std::string file;
  std::unique_ptr<zul::PoolReader> pool;
  std::vector<uint8_t> buffer;
  std::string lastError;

  void Close() { pool.reset(); }

  void SetKey(const char* key) {
    OPENSSL_cleanse(accessKey.data(), accessKey.size());
    accessKey = key ? key : "";
    Close();
  }

  // The pool's file name was chosen on a system that ignores letter case ("zuldc", "dll" for
  // "ZULDC.dll"): when the exact name is missing, a name differing only in case is taken.
  std::string PoolPath() const {
    std::string dir = directory;
    if (!dir.empty() && dir.back() == '\\') dir.back() = '/';
    if (!dir.empty() && dir.back() != '/') dir += '/';
    std::string exact = dir + file;
    struct stat st {};
    if (::stat(exact.c_str(), &st) == 0) return exact;
    DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return exact;
    std::string found = exact;
    while (dirent* e = ::readdir(d)) {
      if (::strcasecmp(e->d_name, file.c_str()) == 0) {
        found = dir + e->d_name;
        break;
      }
    }
    ::closedir(d);
    return found;
  }

  bool EnsureOpen() {
    if (pool) return true;
    if (file.empty()) {
      lastError = "no content pool selected";
      return false;
    }
    pool = zul::PoolReader::Open(PoolPath(), accessKey, &lastError);
    return pool != nullptr;
  }
};

Library& Lib() {
  static Library lib;
  return lib;
}

const uint8_t kEmpty[1] = {0};

}  // namespace

extern "C" {

void init3(const char* accessKey) {
  Library& l = Lib();
  std::lock_guard<std::mutex> g(l.lock);
  l.SetKey(accessKey);
  l.lastError.clear();
}

void resetSWM(char** text) {
  // The caller's copy of the access key is no longer needed once the library holds it.
  if (text && *text) OPENSSL_cleanse(*text, std::strlen(*text));
}

void init2(const char* directory) {
  Library& l = Lib();
  std::lock_guard<std::mutex> g(l.lock);
  l.directory = directory ? directory : "";
  l.Close();
  l.lastError.clear();
}

void init1(const char* name, const char* extension) {
  Library& l = Lib();
  std::lock_guard<std::mutex> g(l.lock);
  l.file = name ? name : "";
  if (extension && *extension) l.file += std::string(".") + extension;
  l.Close();
  l.lastError.clear();
}

int32_t SWMProc(const char* itemName, uint8_t mode, const uint8_t** buffer) {
  Library& l = Lib();
  std::lock_guard<std::mutex> g(l.lock);
  OPENSSL_cleanse(l.buffer.data(), l.buffer.size());
  l.buffer.clear();
  l.lastError.clear();
  if (buffer) *buffer = kEmpty;
  if (!buffer || !itemName) {
    l.lastError = "SWMProc needs an item name and a buffer pointer";
    return 0;
  }
  if (!l.EnsureOpen()) return 0;
  if (l.pool->Read(itemName, &l.buffer, &l.lastError) != zul::PoolReader::Status::kOk) return 0;
  if (l.buffer.size() > static_cast<size_t>(INT32_MAX)) {
    l.buffer.clear();
    l.lastError = std::string("content item too large: ") + itemName;
    return 0;
  }
  if (!l.buffer.empty()) *buffer = l.buffer.data();
  return static_cast<int32_t>(l.buffer.size());
}

int32_t SWMHasItem(const char* itemName) {
  Library& l = Lib();
  std::lock_guard<std::mutex> g(l.lock);
  l.lastError.clear();
  if (!itemName) return -1;
  if (!l.EnsureOpen()) return -1;
  std::vector<uint8_t> bytes;
  switch (l.pool->Read(itemName, &bytes, &l.lastError)) {
    case zul::PoolReader::Status::kOk: return 1;
    case zul::PoolReader::Status::kMissing: return 0;
    default: return -1;
  }
}

const char* SWMLastError(void) { return Lib().lastError.c_str(); }

}  // extern "C"
