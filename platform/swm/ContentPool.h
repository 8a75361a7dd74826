#pragma once
// The content pool file, read and written. A pool is an SQLite database in the SQLite Archive
// layout:
//   sqlar(name TEXT PRIMARY KEY, mode INT, mtime INT, sz INT, data BLOB)
//   zulpool_meta(name TEXT PRIMARY KEY, value BLOB)   -- "format", "protection", "salt", "keycheck"
//   zulpool_digest(name TEXT PRIMARY KEY, sha256 BLOB) -- plain pools only
// The stored bytes of an item are zlib-compressed when that is shorter than sz (the sqlar rule).
// In a keyed pool ("protection" = "aes-256-gcm") the data column holds nonce (12 bytes), the
// stored bytes sealed with AES-256-GCM, and the tag (16 bytes); the key is HKDF-SHA256 of the
// access key with the pool's salt, and the associated data binds the item name and its size, so
// items can be neither changed nor swapped. "keycheck" is a sealed constant that tells a wrong
// access key at open. A plain pool ("protection" = "sha-256") keeps each item's SHA-256 so that a
// changed byte is caught there too. Nothing that fails these checks is ever handed out.
#include <openssl/types.h>
#include <sqlite3.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zul {

// The one spelling of an item name: "\" becomes "/", leading "./" are dropped. Refused (empty
// result, *why says why): an empty name, an absolute name, an empty, "." or ".." segment, a NUL.
std::string NormaliseItemName(std::string_view name, std::string* why);

class PoolReader {
 public:
  enum class Status { kOk, kMissing, kError };

  // Opens the pool read-only. An empty access key opens plain pools only. nullptr on failure,
  // with *error saying why (not found, truncated, not a pool, damaged, wrong access key).
  static std::unique_ptr<PoolReader> Open(const std::string& path, std::string_view accessKey,
                                          std::string* error);
  ~PoolReader();
  PoolReader(const PoolReader&) = delete;
  PoolReader& operator=(const PoolReader&) = delete;

  // Reads one item into *out (replacing its content). kMissing leaves *out empty and *error
  // empty; kError leaves *out empty and says why.
  Status Read(std::string_view name, std::vector<uint8_t>* out, std::string* error);

  // Every item name with its size, in name order.
  std::vector<std::pair<std::string, int64_t>> List(std::string* error);
  // SQLite's own check of the file's structure; empty when it finds nothing wrong.
  std::string CheckStructure();
  bool Keyed() const { return keyed_; }
  const std::string& Path() const { return path_; }

 private:
  PoolReader() = default;

  std::string path_;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* select_ = nullptr;
  sqlite3_stmt* digest_ = nullptr;
  bool keyed_ = false;
  std::array<uint8_t, 32> key_{};
  evp_cipher_ctx_st* gcm_ = nullptr;  // reused for every item
  std::vector<uint8_t> scratch_;
};

class PoolWriter {
 public:
  // Starts a new pool at path (written beside it and renamed into place by Finish, so a failed
  // build never leaves a half pool under that name). An empty access key makes a plain pool.
  static std::unique_ptr<PoolWriter> Create(const std::string& path, std::string_view accessKey,
                                            std::string* error);
  ~PoolWriter();
  PoolWriter(const PoolWriter&) = delete;
  PoolWriter& operator=(const PoolWriter&) = delete;

  // Adds one item under its normalised name; refuses a refused name and a name already added.
  bool Add(std::string_view name, std::string_view bytes, int64_t mtime, std::string* error);
  bool Finish(std::string* error);

 private:
  PoolWriter() = default;
  std::string path_, temp_;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
  sqlite3_stmt* digest_ = nullptr;
  bool keyed_ = false;
  std::array<uint8_t, 32> key_{};
};

}  // namespace zul
