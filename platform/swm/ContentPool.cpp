/*
 * Builds and reads a content pool, one SQLite file in the sqlar table layout that holds named
 * items, each zlib-compressed when that makes it shorter. A pool built with an access key seals
 * every item with AES-256-GCM. The key is derived by HKDF-SHA256 from the access key and a random
 * salt per pool, and each item's name and size are bound as associated data. A pool built without
 * a key stores a SHA-256 of each item in a side table instead. PoolWriter::Create writes into a
 * '.building' file, Add inserts items inside one open transaction, and Finish commits, syncs and
 * renames the file over the target; PoolReader::Open checks length, format, protection and key on
 * a read-only immutable handle, and Read returns items by normalised name, refusing any whose seal
 * or digest does not match.
 */
#include "ContentPool.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace zul {
namespace {

// These are the meta rows that Create writes and Open checks. kFormat is the 'format' value, and
// kKeyed or kPlain is the 'protection' value, which decides between sealed items and
// digest-checked items.
constexpr const char* kFormat = "zulpool 1";
constexpr const char* kKeyed = "aes-256-gcm";
constexpr const char* kPlain = "sha-256";
// kKdfInfo is the HKDF info string. kKeyCheckText is sealed at build time, with itself as
// associated data, so that Open can tell a wrong key apart from a damaged pool.
constexpr const char* kKdfInfo = "zulpool item key";
constexpr const char* kKeyCheckText = "zulpool key check";
// A sealed blob is laid out as a 12-byte nonce, then the ciphertext, then a 16-byte tag. A sealed
// item is therefore exactly 28 bytes longer than what was sealed.
constexpr size_t kSaltLen = 16;
constexpr size_t kNonceLen = 12;
constexpr size_t kTagLen = 16;
// Far above any page, stylesheet or picture; keeps a damaged size from asking for gigabytes.
constexpr int64_t kMaxItemSize = int64_t{1} << 30;

// ---- crypto steps -------------------------------------------------------------------------

bool DeriveKey(std::string_view accessKey, const uint8_t* salt, size_t saltLen,
               std::array<uint8_t, 32>* key) {
  // HKDF with SHA-256 uses the access key as input keying material, the pool's salt as salt and
  // kKdfInfo as info, and produces 32 bytes for AES-256. Every step must succeed and the output
  // length must come back as 32, otherwise the result is false; the context is freed on every
  // path.
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr);
  size_t outLen = key->size();
  bool ok = ctx && EVP_PKEY_derive_init(ctx) > 0 && EVP_PKEY_CTX_set_hkdf_md(ctx, EVP_sha256()) > 0 &&
            EVP_PKEY_CTX_set1_hkdf_salt(ctx, salt, static_cast<int>(saltLen)) > 0 &&
            EVP_PKEY_CTX_set1_hkdf_key(ctx, reinterpret_cast<const unsigned char*>(accessKey.data()),
                                       static_cast<int>(accessKey.size())) > 0 &&
            EVP_PKEY_CTX_add1_hkdf_info(ctx, reinterpret_cast<const unsigned char*>(kKdfInfo),
                                        static_cast<int>(std::strlen(kKdfInfo))) > 0 &&
            EVP_PKEY_derive(ctx, key->data(), &outLen) > 0 && outLen == key->size();
  EVP_PKEY_CTX_free(ctx);
  return ok;
}

// AES-256-GCM fetched once: an implicit fetch on every init costs more than sealing a small item.
const EVP_CIPHER* Gcm() {
  // The function-local static is initialised only once. A failed fetch stays null for the rest of
  // the process, which is why every caller tests Gcm() before using it.
  static EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
  return cipher;
}

// Associated data: the item name, a NUL, and its size in decimal.
std::string AssociatedData(std::string_view name, int64_t size) {
  // The NUL keeps a name and a size from running together: for 'a/b.html' of 1200 bytes the data
  // is 'a/b.html', a NUL, then '1200'. Because of this, a blob moved to another name, or a changed
  // sz column, fails to open.
  std::string ad(name);
  ad += '\0';
  ad += std::to_string(size);
  return ad;
}

// nonce || ciphertext || tag
bool Seal(const std::array<uint8_t, 32>& key, std::string_view ad, std::string_view plain,
          std::string* sealed) {
  // The output is sized up front as nonce plus plaintext plus tag. GCM ciphertext is as long as
  // its plaintext, which the n + fin check confirms before the tag is written after it.
  sealed->assign(kNonceLen + plain.size() + kTagLen, '\0');
  auto* out = reinterpret_cast<unsigned char*>(sealed->data());
  // Each seal takes a fresh random nonce, written into the first 12 bytes and used as the IV, so
  // one key can seal many items.
  if (RAND_bytes(out, kNonceLen) != 1) return false;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int n = 0, fin = 0;
  // The first update has a null output and feeds only the associated data. The second update
  // encrypts the item straight into place after the nonce.
  bool ok = ctx && Gcm() && EVP_EncryptInit_ex2(ctx, Gcm(), key.data(), out, nullptr) == 1 &&
            EVP_EncryptUpdate(ctx, nullptr, &n, reinterpret_cast<const unsigned char*>(ad.data()),
                              static_cast<int>(ad.size())) == 1 &&
            EVP_EncryptUpdate(ctx, out + kNonceLen, &n, reinterpret_cast<const unsigned char*>(plain.data()),
                              static_cast<int>(plain.size())) == 1 &&
            EVP_EncryptFinal_ex(ctx, out + kNonceLen + n, &fin) == 1 &&
            static_cast<size_t>(n + fin) == plain.size() &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, kTagLen, out + kNonceLen + plain.size()) == 1;
  EVP_CIPHER_CTX_free(ctx);
  return ok;
}

// False when the tag does not match: wrong key, changed byte, another item's data. *plain holds
// nothing of a failed opening.
bool OpenSealed(EVP_CIPHER_CTX* ctx, const std::array<uint8_t, 32>& key, std::string_view ad, const uint8_t* sealed,
                size_t len, std::vector<uint8_t>* plain) {
  // A blob shorter than nonce plus tag cannot be a sealed item. A null context or a missing cipher
  // also fails here, before anything is written to *plain.
  if (len < kNonceLen + kTagLen || !ctx || !Gcm()) return false;
  size_t ctLen = len - kNonceLen - kTagLen;
  plain->resize(ctLen);
  int n = 0, fin = 0;
  uint8_t tag[kTagLen];
  // The tag is the last 16 bytes of the blob. It is copied into a writable buffer because the
  // control call takes a non-const pointer.
  std::memcpy(tag, sealed + kNonceLen + ctLen, kTagLen);
  // The IV is read from the blob's first 12 bytes. The tag must be set before DecryptFinal, which
  // is where GCM checks it. The plaintext has already been written by then, so it is cleansed
  // below on failure. The context is re-initialised with key and IV on each call, which lets the
  // reader reuse one context.
  bool ok = EVP_DecryptInit_ex2(ctx, Gcm(), key.data(), sealed, nullptr) == 1 &&
            EVP_DecryptUpdate(ctx, nullptr, &n, reinterpret_cast<const unsigned char*>(ad.data()),
                              static_cast<int>(ad.size())) == 1 &&
            EVP_DecryptUpdate(ctx, plain->data(), &n, sealed + kNonceLen, static_cast<int>(ctLen)) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, kTagLen, tag) == 1 &&
            EVP_DecryptFinal_ex(ctx, plain->data() + n, &fin) == 1;
  if (!ok) {
    OPENSSL_cleanse(plain->data(), plain->size());
    plain->clear();
  }
  return ok;
}

// One-shot SHA-256. The returned length is not checked, since SHA-256 always gives 32 bytes.
std::array<uint8_t, 32> Sha256(const uint8_t* p, size_t n) {
  std::array<uint8_t, 32> d{};
  unsigned int len = 0;
  EVP_Digest(p, n, d.data(), &len, EVP_sha256(), nullptr);
  return d;
}

// Stored bytes -> item bytes by the sqlar rule: shorter than the size means zlib-compressed.
bool Expand(const uint8_t* stored, size_t len, int64_t size, std::vector<uint8_t>* out) {
  // A stored blob longer than the item can only be damage. For size 1000: 1000 stored bytes are
  // copied as they are, while 300 stored bytes are inflated and must come out at exactly 1000.
  if (static_cast<int64_t>(len) > size) return false;
  if (static_cast<int64_t>(len) == size) {
    out->assign(stored, stored + len);
    return true;
  }
  out->resize(static_cast<size_t>(size));
  uLongf outLen = static_cast<uLongf>(size);
  // uncompress also fails when the output would overrun the buffer of size bytes. A stream that
  // inflates to more or fewer bytes than recorded is therefore refused.
  if (uncompress(out->data(), &outLen, stored, len) != Z_OK || outLen != static_cast<uLongf>(size)) {
    out->clear();
    return false;
  }
  return true;
}

// ---- SQLite steps -------------------------------------------------------------------------

struct Statement {
  // Finalizes its statement when the scope ends, including on every early return.
  sqlite3_stmt* s = nullptr;
  ~Statement() { sqlite3_finalize(s); }
};

// sqlite3_open_v2 leaves the handle null only when it cannot allocate one, so that case gets a
// fixed message.
std::string DbError(sqlite3* db) { return db ? sqlite3_errmsg(db) : "out of memory"; }

// Runs one or more SQL statements. The message that sqlite3_exec allocates is preferred, and it is
// freed after copying.
bool Exec(sqlite3* db, const char* sql, std::string* error) {
  char* msg = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &msg) == SQLITE_OK) return true;
  *error = msg ? msg : DbError(db);
  sqlite3_free(msg);
  return false;
}

// Reads one meta value; false when the row (or the table) is missing.
bool Meta(sqlite3* db, const char* name, std::string* value, std::string* error) {
  Statement st;
  if (sqlite3_prepare_v2(db, "SELECT value FROM zulpool_meta WHERE name=?1", -1, &st.s, nullptr) != SQLITE_OK) {
    *error = DbError(db);
    return false;
  }
  // The name is bound without a copy, so it must outlive the step. Every caller passes a string
  // literal.
  sqlite3_bind_text(st.s, 1, name, -1, SQLITE_STATIC);
  int rc = sqlite3_step(st.s);
  if (rc != SQLITE_ROW) {
    *error = rc == SQLITE_DONE ? std::string("no ") + name : DbError(db);
    return false;
  }
  const void* p = sqlite3_column_blob(st.s, 0);
  // The value is read as a blob so that binary values such as the salt and key check keep any NUL
  // bytes. A null pointer, meaning an empty value, gives an empty string.
  value->assign(p ? static_cast<const char*>(p) : "", static_cast<size_t>(sqlite3_column_bytes(st.s, 0)));
  return true;
}

uint32_t Be32(const unsigned char* p) {
  // Reads a big-endian 32-bit value, the byte order of SQLite's header fields.
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// SQLite reads a short file's missing pages as zeros and may only notice when it reaches them;
// the header says how long the file must be, so a cut-off pool is refused at open.
std::string CheckLength(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  unsigned char h[100];
  // The database header is the file's first 100 bytes, so a file shorter than that cannot be a
  // pool.
  if (!in.read(reinterpret_cast<char*>(h), sizeof h)) return "content pool is truncated: " + path;
  // The magic is compared over 16 bytes, so the literal's terminating NUL is part of the match.
  if (std::memcmp(h, "SQLite format 3", 16) != 0) return "not a content pool: " + path;
  // The page size is a big-endian 16-bit field at offset 16. The value 1 stands for 65536, which
  // does not fit in 16 bits.
  uint32_t pageSize = uint32_t{h[16]} << 8 | h[17];
  if (pageSize == 1) pageSize = 65536;
  uint32_t pages = Be32(h + 28);
  // The page count at offset 28 is trusted only when the change counter at offset 24 equals the
  // version-valid-for number at offset 92. Otherwise only the page-multiple check below applies.
  bool countValid = pages != 0 && Be32(h + 24) == Be32(h + 92);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return "content pool cannot be read: " + path;
  // For example, 4096-byte pages and 10 pages need at least 40960 bytes, so a 36864-byte file is
  // refused. A size that is not a whole number of pages is refused too.
  if (countValid && static_cast<uint64_t>(st.st_size) < uint64_t{pageSize} * pages)
    return "content pool is truncated: " + path;
  if (pageSize >= 512 && st.st_size % pageSize != 0) return "content pool is truncated: " + path;
  return "";
}

std::string ImmutableUri(const std::string& path) {
  // '%', '?', '#', spaces, control bytes and non-ASCII bytes are percent-escaped, so '/a b?'
  // becomes 'file:/a%20b%3F?mode=ro&immutable=1'. mode=ro and immutable=1 are SQLite URI
  // parameters: they open the file read-only and tell SQLite the file will not change.
  static const char* hex = "0123456789ABCDEF";
  std::string uri = "file:";
  for (unsigned char c : path) {
    if (c == '%' || c == '?' || c == '#' || c <= ' ' || c >= 0x7F) {
      uri += '%';
      uri += hex[c >> 4];
      uri += hex[c & 15];
    } else {
      uri += static_cast<char>(c);
    }
  }
  return uri + "?mode=ro&immutable=1";
}

}  // namespace

// Turns an item name into the single form that the writer stores and the reader looks up.
// Backslashes become slashes and leading './' parts are dropped. The name is then refused if it is
// empty, holds a NUL, is absolute, or has an empty, '.' or '..' part. Example: './pages\a.html'
// becomes 'pages/a.html', while 'pages//a.html' and 'pages/' are refused. A refusal returns an
// empty string and sets *why; success clears *why.
std::string NormaliseItemName(std::string_view name, std::string* why) {
  std::string n(name);
  for (char& c : n)
    if (c == '\\') c = '/';
  while (n.compare(0, 2, "./") == 0) n.erase(0, 2);
  auto refuse = [&](const char* what) {
    *why = std::string(what) + ": \"" + std::string(name) + "\"";
    return std::string();
  };
  // A name made only of './' parts is empty after stripping, so it is refused here.
  if (n.empty()) return refuse("empty item name");
  if (n.find('\0') != std::string::npos) return refuse("item name holds a NUL");
  if (n[0] == '/') return refuse("item name is absolute");
  size_t start = 0;
  // Walks the parts between slashes. The last part runs to the end of the string, so a trailing
  // slash leaves an empty last part.
  for (;;) {
    size_t slash = n.find('/', start);
    std::string_view seg = std::string_view(n).substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (seg == "..") return refuse("item name climbs out with \"..\"");
    if (seg.empty() || seg == ".") return refuse("item name has an empty or \".\" part");
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  why->clear();
  return n;
}

// ---- reader -------------------------------------------------------------------------------

std::unique_ptr<PoolReader> PoolReader::Open(const std::string& path, std::string_view accessKey,
                                             std::string* error) {
  struct stat st {};
  // A missing file is reported before CheckLength runs, so the message says 'not found' rather
  // than 'truncated'.
  if (::stat(path.c_str(), &st) != 0) {
    *error = "content pool not found: " + path;
    return nullptr;
  }
  if (std::string why = CheckLength(path); !why.empty()) {
    *error = why;
    return nullptr;
  }
  // From here on every early return drops r, and its destructor releases whatever Open has set up
  // so far.
  std::unique_ptr<PoolReader> r(new PoolReader());
  r->path_ = path;
  // A pool is never written once built (a new build replaces the file by renaming), so it is
  // opened immutable: no file lock and no journal look-up around every read.
  if (sqlite3_open_v2(ImmutableUri(path).c_str(), &r->db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_URI,
                      nullptr) != SQLITE_OK) {
    *error = "content pool cannot be opened: " + path + ": " + DbError(r->db_);
    return nullptr;
  }
  std::string format, protection, why;
  // The format row must exist and match exactly. A database without the meta table also fails
  // here, and the SQLite reason is appended.
  if (!Meta(r->db_, "format", &format, &why) || format != kFormat) {
    *error = "not a content pool: " + path + (why.empty() ? "" : " (" + why + ")");
    return nullptr;
  }
  if (!Meta(r->db_, "protection", &protection, &why) || (protection != kKeyed && protection != kPlain)) {
    *error = "content pool is damaged: " + path + " (unknown protection)";
    return nullptr;
  }
  // The protection recorded at build time decides how items are read, not whether an access key
  // was given; a plain pool ignores any key.
  r->keyed_ = protection == kKeyed;
  if (r->keyed_) {
    std::string salt, check;
    if (accessKey.empty()) {
      *error = "content pool needs an access key: " + path;
      return nullptr;
    }
    // The salt must be exactly 16 bytes, the length Create writes.
    if (!Meta(r->db_, "salt", &salt, &why) || salt.size() != kSaltLen || !Meta(r->db_, "keycheck", &check, &why)) {
      *error = "content pool is damaged: " + path + " (key data)";
      return nullptr;
    }
    std::vector<uint8_t> plain;
    // This one cipher context is reused by every Read.
    r->gcm_ = EVP_CIPHER_CTX_new();
    // The key check is opened with the derived key and its text is compared. This separates a
    // wrong access key from item damage at open time, before any item is read.
    if (!DeriveKey(accessKey, reinterpret_cast<const uint8_t*>(salt.data()), salt.size(), &r->key_) ||
        !OpenSealed(r->gcm_, r->key_, kKeyCheckText, reinterpret_cast<const uint8_t*>(check.data()), check.size(), &plain) ||
        std::string_view(reinterpret_cast<const char*>(plain.data()), plain.size()) != kKeyCheckText) {
      *error = "wrong access key for content pool " + path;
      return nullptr;
    }
  }
  // The digest statement is prepared only for plain pools, the only pools that have a
  // zulpool_digest table.
  if (sqlite3_prepare_v2(r->db_, "SELECT sz, data FROM sqlar WHERE name=?1", -1, &r->select_, nullptr) != SQLITE_OK ||
      (!r->keyed_ && sqlite3_prepare_v2(r->db_, "SELECT sha256 FROM zulpool_digest WHERE name=?1", -1,
                                        &r->digest_, nullptr) != SQLITE_OK)) {
    *error = "content pool is damaged: " + path + " (" + DbError(r->db_) + ")";
    return nullptr;
  }
  return r;
}

PoolReader::~PoolReader() {
  // The derived key and the last scratch plaintext are wiped before the memory is released.
  OPENSSL_cleanse(key_.data(), key_.size());
  OPENSSL_cleanse(scratch_.data(), scratch_.size());
  EVP_CIPHER_CTX_free(gcm_);
  sqlite3_finalize(select_);
  sqlite3_finalize(digest_);
  sqlite3_close(db_);
}

// Returns kMissing only for a valid name that no row holds. A bad name, a read failure or any
// failed check gives kError, with *out emptied.
PoolReader::Status PoolReader::Read(std::string_view requested, std::vector<uint8_t>* out, std::string* error) {
  out->clear();
  error->clear();
  std::string why;
  std::string name = NormaliseItemName(requested, &why);
  if (name.empty()) {
    *error = why;
    return Status::kError;
  }
  auto damaged = [&](const std::string& what) {
    // Resetting the select releases the row's blob and readies the statement for the next Read.
    sqlite3_reset(select_);
    out->clear();
    *error = "content item \"" + name + "\" is damaged (" + what + ") in " + path_;
    return Status::kError;
  };
  // The statement is reset first because the kMissing return leaves it stepped to its end.
  sqlite3_reset(select_);
  // SQLITE_TRANSIENT makes SQLite copy the name, since name is a local variable.
  sqlite3_bind_text(select_, 1, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
  int rc = sqlite3_step(select_);
  if (rc == SQLITE_DONE) return Status::kMissing;
  if (rc != SQLITE_ROW) return damaged(DbError(db_));
  int64_t size = sqlite3_column_int64(select_, 0);
  // data points into the current row and stays valid only until the next reset or step, so every
  // use of it comes before select_ is reset.
  const auto* data = static_cast<const uint8_t*>(sqlite3_column_blob(select_, 1));
  size_t len = static_cast<size_t>(sqlite3_column_bytes(select_, 1));
  // sz is the size before compression. A negative value, or one over 1 GiB, is treated as damage
  // before any buffer is sized from it.
  if (size < 0 || size > kMaxItemSize) return damaged("size");
  if (keyed_) {
    // Without nonce and tag, the ciphertext is the stored bytes. Their length can equal the size
    // (stored as they are) or be shorter (compressed), but never longer.
    if (!data || len < kNonceLen + kTagLen || len - kNonceLen - kTagLen > static_cast<size_t>(size))
      return damaged("stored size");
    std::string ad = AssociatedData(name, size);
    // Stored as it is: opened straight into the result. Compressed: opened, then inflated.
    if (len - kNonceLen - kTagLen == static_cast<size_t>(size)) {
      if (!OpenSealed(gcm_, key_, ad, data, len, out)) return damaged("authentication failed");
    } else {
      if (!OpenSealed(gcm_, key_, ad, data, len, &scratch_)) return damaged("authentication failed");
      bool ok = Expand(scratch_.data(), scratch_.size(), size, out);
      // The compressed plaintext in scratch_ is wiped at once, and scratch_ keeps its capacity for
      // the next item.
      OPENSSL_cleanse(scratch_.data(), scratch_.size());
      if (!ok) return damaged("stored bytes");
    }
    sqlite3_reset(select_);
    return Status::kOk;
  }
  // SQLite returns an empty blob as a null pointer. It is read as zero stored bytes, which is
  // correct for a zero-size item.
  if (!Expand(data ? data : reinterpret_cast<const uint8_t*>(""), data ? len : 0, size, out))
    return damaged("stored bytes");
  // Once Expand has copied the row it is no longer needed, so select_ is reset before the digest
  // query runs.
  sqlite3_reset(select_);
  sqlite3_reset(digest_);
  sqlite3_bind_text(digest_, 1, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
  // A missing digest row, or one that is not 32 bytes long, counts as damage rather than a missing
  // item.
  if (sqlite3_step(digest_) != SQLITE_ROW || sqlite3_column_bytes(digest_, 0) != 32) {
    sqlite3_reset(digest_);
    return damaged("no digest");
  }
  // The hash is taken over the uncompressed bytes, the same bytes Add hashed.
  auto d = Sha256(out->data(), out->size());
  bool same = std::memcmp(d.data(), sqlite3_column_blob(digest_, 0), 32) == 0;
  sqlite3_reset(digest_);
  if (!same) return damaged("digest differs");
  return Status::kOk;
}

// Returns names in sorted order with their uncompressed sizes. On a step error the items read so
// far are returned and *error is set, so callers must check *error rather than test for an empty
// list.
std::vector<std::pair<std::string, int64_t>> PoolReader::List(std::string* error) {
  std::vector<std::pair<std::string, int64_t>> items;
  Statement st;
  if (sqlite3_prepare_v2(db_, "SELECT name, sz FROM sqlar ORDER BY name", -1, &st.s, nullptr) != SQLITE_OK) {
    *error = DbError(db_);
    return items;
  }
  int rc;
  while ((rc = sqlite3_step(st.s)) == SQLITE_ROW) {
    const char* n = reinterpret_cast<const char*>(sqlite3_column_text(st.s, 0));
    items.emplace_back(n ? n : "", sqlite3_column_int64(st.s, 1));
  }
  if (rc != SQLITE_DONE) *error = "content pool is damaged: " + path_ + " (" + DbError(db_) + ")";
  return items;
}

// Runs SQLite's integrity check, which answers 'ok' when the database is sound. Any other rows are
// collected one per line, so an empty result means no problem was found.
std::string PoolReader::CheckStructure() {
  Statement st;
  if (sqlite3_prepare_v2(db_, "PRAGMA integrity_check", -1, &st.s, nullptr) != SQLITE_OK) return DbError(db_);
  std::string problems;
  int rc;
  while ((rc = sqlite3_step(st.s)) == SQLITE_ROW) {
    const char* line = reinterpret_cast<const char*>(sqlite3_column_text(st.s, 0));
    if (line && std::strcmp(line, "ok") != 0) problems += std::string(line) + "\n";
  }
  if (rc != SQLITE_DONE) problems += DbError(db_) + "\n";
  return problems;
}

// ---- writer -------------------------------------------------------------------------------

std::unique_ptr<PoolWriter> PoolWriter::Create(const std::string& path, std::string_view accessKey,
                                               std::string* error) {
  std::unique_ptr<PoolWriter> w(new PoolWriter());
  w->path_ = path;
  // The pool is built under path + '.building' and takes its real name only in Finish, so the real
  // name never points at a half-built pool.
  w->temp_ = path + ".building";
  // The folder the pool goes into must be there: say so rather than what the database says.
  const size_t slash = path.rfind('/');
  // The folder is the part before the last slash: 'pool.db' gives '.', '/pool.db' gives '/', and
  // 'out/pool.db' gives 'out'.
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) {
    const int e = errno;
    *error = "cannot create " + path + ": the folder " + folder +
             (e == ENOENT || e == ENOTDIR ? " does not exist" : std::string(" cannot be reached: ") + std::strerror(e));
    return nullptr;
  }
  if (!S_ISDIR(st.st_mode)) {
    *error = "cannot create " + path + ": " + folder + " is not a folder";
    return nullptr;
  }
  ::unlink(w->temp_.c_str());
  // Any '.building' file left by an earlier run has just been unlinked, so this open creates a
  // fresh database.
  if (sqlite3_open_v2(w->temp_.c_str(), &w->db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
    *error = "cannot create " + w->temp_ + ": " + DbError(w->db_);
    return nullptr;
  }
  // An empty access key builds a plain, digest-checked pool; any other key builds a sealed pool.
  w->keyed_ = !accessKey.empty();
  std::string why;
  // The build runs without a journal and without syncing, since a crash leaves only the temporary
  // file. The BEGIN keeps every insert, including those from Add, in one transaction that Finish
  // commits.
  if (!Exec(w->db_,
            "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; BEGIN;"
            "CREATE TABLE sqlar(name TEXT PRIMARY KEY, mode INT, mtime INT, sz INT, data BLOB);"
            "CREATE TABLE zulpool_meta(name TEXT PRIMARY KEY, value BLOB);",
            &why) ||
      (!w->keyed_ && !Exec(w->db_, "CREATE TABLE zulpool_digest(name TEXT PRIMARY KEY, sha256 BLOB);", &why))) {
    *error = "cannot create " + w->temp_ + ": " + why;
    return nullptr;
  }
  std::vector<std::pair<std::string, std::string>> meta = {{"format", kFormat},
                                                           {"protection", w->keyed_ ? kKeyed : kPlain}};
  if (w->keyed_) {
    // Each pool gets a fresh random salt, so the same access key gives a different item key in
    // every build. The key check is sealed with the same text as both plaintext and associated
    // data.
    std::string salt(kSaltLen, '\0'), check;
    if (RAND_bytes(reinterpret_cast<unsigned char*>(salt.data()), kSaltLen) != 1 ||
        !DeriveKey(accessKey, reinterpret_cast<const uint8_t*>(salt.data()), kSaltLen, &w->key_) ||
        !Seal(w->key_, kKeyCheckText, kKeyCheckText, &check)) {
      *error = "cannot derive the pool key";
      return nullptr;
    }
    meta.emplace_back("salt", salt);
    meta.emplace_back("keycheck", check);
  }
  // Values are bound as blobs, matching how Meta reads them, so the binary salt and key check
  // survive intact.
  for (const auto& [name, value] : meta) {
    Statement st;
    if (sqlite3_prepare_v2(w->db_, "INSERT INTO zulpool_meta VALUES(?1, ?2)", -1, &st.s, nullptr) != SQLITE_OK) {
      *error = DbError(w->db_);
      return nullptr;
    }
    sqlite3_bind_text(st.s, 1, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_blob(st.s, 2, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(st.s) != SQLITE_DONE) {
      *error = DbError(w->db_);
      return nullptr;
    }
  }
  // Every item row gets the same fixed mode, its given mtime, its uncompressed size and its stored
  // bytes. Both statements stay prepared for all Add calls and are finalized in Finish.
  if (sqlite3_prepare_v2(w->db_, "INSERT INTO sqlar VALUES(?1, 33188, ?2, ?3, ?4)", -1, &w->insert_, nullptr) != SQLITE_OK ||
      (!w->keyed_ && sqlite3_prepare_v2(w->db_, "INSERT INTO zulpool_digest VALUES(?1, ?2)", -1, &w->digest_,
                                        nullptr) != SQLITE_OK)) {
    *error = DbError(w->db_);
    return nullptr;
  }
  return w;
}

PoolWriter::~PoolWriter() {
  OPENSSL_cleanse(key_.data(), key_.size());
  sqlite3_finalize(insert_);
  sqlite3_finalize(digest_);
  // If db_ is still open, Finish never ran, so the partial temporary file is closed and deleted.
  // After Finish db_ is null, which leaves a renamed pool alone.
  if (db_) {
    sqlite3_close(db_);
    ::unlink(temp_.c_str());
  }
}

bool PoolWriter::Add(std::string_view given, std::string_view bytes, int64_t mtime, std::string* error) {
  // NormaliseItemName writes its refusal straight into *error, and an empty result means the name
  // was refused.
  std::string name = NormaliseItemName(given, error);
  if (name.empty()) return false;
  if (static_cast<int64_t>(bytes.size()) > kMaxItemSize) {
    *error = "item too large: " + name;
    return false;
  }
  // Compression is kept only when it is strictly shorter than the item. That is what lets the
  // reader take 'stored shorter than size' to mean compressed. A 10-byte item that compresses to
  // 18 bytes is stored as its 10 raw bytes.
  std::string stored(bytes);
  uLongf zlen = compressBound(static_cast<uLong>(bytes.size()));
  std::string z(zlen, '\0');
  if (compress2(reinterpret_cast<Bytef*>(z.data()), &zlen, reinterpret_cast<const Bytef*>(bytes.data()),
                static_cast<uLong>(bytes.size()), Z_BEST_COMPRESSION) == Z_OK &&
      zlen < bytes.size()) {
    z.resize(zlen);
    stored = std::move(z);
  }
  // The recorded size is always the uncompressed length, and the associated data binds this same
  // value.
  int64_t size = static_cast<int64_t>(bytes.size());
  if (keyed_) {
    std::string sealed;
    // Sealing happens after compression, so the blob is the compressed or raw bytes plus 28.
    if (!Seal(key_, AssociatedData(name, size), stored, &sealed)) {
      *error = "cannot seal " + name;
      return false;
    }
    stored = std::move(sealed);
  }
  sqlite3_reset(insert_);
  sqlite3_bind_text(insert_, 1, name.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_int64(insert_, 2, mtime);
  sqlite3_bind_int64(insert_, 3, size);
  sqlite3_bind_blob(insert_, 4, stored.data(), static_cast<int>(stored.size()), SQLITE_TRANSIENT);
  int rc = sqlite3_step(insert_);
  // A primary-key clash means two inputs normalised to the same name, such as 'a\b' and 'a/b'.
  if (rc != SQLITE_DONE) {
    *error = sqlite3_extended_errcode(db_) == SQLITE_CONSTRAINT_PRIMARYKEY
                 ? "two files give the item name \"" + name + "\""
                 : "cannot add " + name + ": " + DbError(db_);
    return false;
  }
  if (!keyed_) {
    // Plain pools store a SHA-256 of the uncompressed bytes, which is what Read compares after
    // inflating.
    auto d = Sha256(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    sqlite3_reset(digest_);
    sqlite3_bind_text(digest_, 1, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_blob(digest_, 2, d.data(), 32, SQLITE_TRANSIENT);
    if (sqlite3_step(digest_) != SQLITE_DONE) {
      *error = "cannot add " + name + ": " + DbError(db_);
      return false;
    }
  }
  return true;
}

bool PoolWriter::Finish(std::string* error) {
  // Statements must be finalized before sqlite3_close, which fails while they are still open.
  // Setting them to null stops the destructor from finalizing them again.
  sqlite3_finalize(insert_);
  sqlite3_finalize(digest_);
  insert_ = digest_ = nullptr;
  std::string why;
  bool ok = Exec(db_, "COMMIT;", &why);
  // A failed close is reported only when the commit worked, so the commit's own message is kept.
  if (sqlite3_close(db_) != SQLITE_OK && ok) {
    ok = false;
    why = "close failed";
  }
  // db_ is cleared whatever the outcome, so the destructor neither closes it again nor unlinks the
  // file.
  db_ = nullptr;
  // The pool is written without a journal; it must be on disk before its name points at it.
  if (ok) {
    // Journaling and syncing were off during the build, so this fsync is what puts the committed
    // pages on disk before the rename makes them visible under the real name.
    int fd = ::open(temp_.c_str(), O_RDONLY | O_CLOEXEC);
    ok = fd >= 0 && ::fsync(fd) == 0;
    if (fd >= 0) ::close(fd);
    if (!ok) why = std::strerror(errno);
  }
  // rename replaces any existing pool in one step, so a reader of that name finds either the old
  // file or the new one.
  if (ok && std::rename(temp_.c_str(), path_.c_str()) != 0) {
    ok = false;
    why = std::strerror(errno);
  }
  if (!ok) {
    ::unlink(temp_.c_str());
    *error = "cannot write " + path_ + ": " + why;
  }
  return ok;
}

}  // namespace zul
