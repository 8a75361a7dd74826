#include "Settings.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "AppPath.h"

namespace zul {
namespace {

constexpr const char* kSecretNames[] = {setting::kPoolAccessKey, setting::kProctorCodeHash};
constexpr const char* kHashScheme = "pbkdf2-sha256";
constexpr size_t kSaltBytes = 16;
constexpr size_t kHashBytes = 32;

std::string_view Trim(std::string_view s) {
  const char* blanks = " \t\r\n";
  size_t b = s.find_first_not_of(blanks);
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(blanks);
  return s.substr(b, e - b + 1);
}

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string UpperAscii(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = Upper(c);
  return r;
}

bool SameNameNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Upper(a[i]) != Upper(b[i])) return false;
  return true;
}

bool FileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// Reads the whole file through one descriptor, so the mode checked is the mode of the bytes read.
bool ReadFileChecked(const std::string& path, std::string* text, struct stat* info, std::string* error) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = "cannot open settings file " + path + ": " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    *error = "settings file " + path + " is not a regular file";
    return false;
  }
  *info = st;
  text->clear();
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = "cannot read settings file " + path + ": " + std::strerror(errno);
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    text->append(buf, static_cast<size_t>(n));
    if (text->size() > (1u << 20)) {
      ::close(fd);
      *error = "settings file " + path + " is too large";
      return false;
    }
  }
  ::close(fd);
  return true;
}

std::string Hex(const unsigned char* p, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string r;
  r.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    r += digits[p[i] >> 4];
    r += digits[p[i] & 15];
  }
  return r;
}

bool Unhex(std::string_view s, std::vector<unsigned char>* out) {
  if (s.size() % 2 != 0) return false;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  out->clear();
  for (size_t i = 0; i < s.size(); i += 2) {
    int hi = nibble(s[i]), lo = nibble(s[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out->push_back(static_cast<unsigned char>(hi << 4 | lo));
  }
  return true;
}

bool Pbkdf2(std::string_view code, const unsigned char* salt, size_t saltLen, uint32_t iterations,
            unsigned char* out, size_t outLen) {
  std::string upper = UpperAscii(code);
  int ok = PKCS5_PBKDF2_HMAC(upper.data(), static_cast<int>(upper.size()), salt,
                             static_cast<int>(saltLen), static_cast<int>(iterations), EVP_sha256(),
                             static_cast<int>(outLen), out);
  OPENSSL_cleanse(upper.data(), upper.size());
  return ok == 1;
}

bool ParseNumber(std::string_view s, long long lo, long long hi, long long* out) {
  std::string t(Trim(s));
  if (t.empty()) return false;
  char* end = nullptr;
  errno = 0;
  long long v = std::strtoll(t.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || v < lo || v > hi) return false;
  *out = v;
  return true;
}

}  // namespace

bool Settings::NoCase::operator()(const std::string& a, const std::string& b) const {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    char x = Upper(a[i]), y = Upper(b[i]);
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

std::optional<Settings> Settings::Parse(std::string_view text, std::string* error) {
  Settings s;
  int lineNo = 0;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    ++lineNo;
    std::string_view t = Trim(line);
    if (t.empty() || t[0] == '#') continue;
    size_t eq = t.find('=');
    std::string_view name = eq == std::string_view::npos ? t : Trim(t.substr(0, eq));
    if (eq == std::string_view::npos || name.empty()) {
      *error = "line " + std::to_string(lineNo) + ": expected Name=value";
      return std::nullopt;
    }
    std::string key(name);
    if (s.values_.count(key)) {
      *error = "line " + std::to_string(lineNo) + ": " + key + " is given twice";
      return std::nullopt;
    }
    s.values_.emplace(std::move(key), std::string(Trim(t.substr(eq + 1))));
  }
  return s;
}

std::optional<Settings> Settings::LoadFile(const std::string& path, std::string* error) {
  std::string text;
  struct stat info {};
  if (!ReadFileChecked(path, &text, &info, error)) return std::nullopt;
  const mode_t mode = info.st_mode;
  std::string why;
  auto s = Parse(text, &why);
  OPENSSL_cleanse(text.data(), text.size());
  if (!s) {
    *error = "settings file " + path + ", " + why;
    return std::nullopt;
  }
  if (mode & (S_IRGRP | S_IROTH)) {
    for (const char* secret : kSecretNames) {
      if (s->Has(secret)) {
        *error = "settings file " + path + " holds " + secret +
                 " but group or others may read it (chmod 600 it)";
        return std::nullopt;
      }
    }
  }
  s->path_ = path;
  s->device_ = info.st_dev;
  s->inode_ = info.st_ino;
  return s;
}

std::string Settings::Locate() {
  if (const char* env = std::getenv("ZUL_SETTINGS"); env && *env) {
    if (env[0] == '/') return env;
    char* cwd = ::getcwd(nullptr, 0);
    std::string full = cwd ? std::string(cwd) + "/" + env : std::string(env);
    std::free(cwd);
    return full;
  }
  std::string beside = AppPath() + "zul.conf";
  if (FileExists(beside)) return beside;
  return "/etc/zul/zul.conf";
}

std::optional<Settings> Settings::Load(std::string* error) {
  std::string path = Locate();
  const char* env = std::getenv("ZUL_SETTINGS");
  bool named = env && *env;
  if (!named && !FileExists(path)) return Settings{};
  return LoadFile(path, error);
}

std::string Settings::Get(std::string_view name, std::string_view fallback) const {
  auto it = values_.find(std::string(name));
  return it == values_.end() ? std::string(fallback) : it->second;
}

bool Settings::Has(std::string_view name) const { return values_.count(std::string(name)) != 0; }

void Settings::Set(std::string_view name, std::string_view value) {
  values_[std::string(name)] = std::string(value);
}

std::string Settings::ScreenCaptureFolder() const {
  std::string folder = Get(setting::kScreenCaptureFolder);
  if (folder.empty()) return AppPath() + "VEXAViewerCaptures/";
  if (folder.back() != '/') folder += '/';
  return folder;
}

WebServiceSettings Settings::WebService() const {
  WebServiceSettings w;
  w.host = Get(setting::kWebServiceHost, w.host);
  w.action = Get(setting::kWebServiceAction, w.action);
  w.agent = Get(setting::kWebServiceAgent, w.agent);
  long long v = 0;
  if (ParseNumber(Get(setting::kWebServicePort), 1, 65535, &v)) w.port = static_cast<int>(v);
  if (ParseNumber(Get(setting::kWebServiceTimeoutMs), 1, 600000, &v)) w.timeoutMs = static_cast<int>(v);
  if (ParseNumber(Get(setting::kSurveyKeyModulus), 1, 0xFFFFFFFFLL, &v))
    w.keyModulus = static_cast<uint32_t>(v);
  return w;
}

bool StoreSetting(const std::string& path, std::string_view name, std::string_view value,
                  std::string* error) {
  if (name.empty() || name.find_first_of("=\r\n") != std::string_view::npos ||
      value.find_first_of("\r\n") != std::string_view::npos) {
    *error = "a setting name or value may not hold a line break or the name an \"=\"";
    return false;
  }
  std::string text;
  mode_t mode = S_IRUSR | S_IWUSR;
  if (FileExists(path)) {
    struct stat info {};
    if (!ReadFileChecked(path, &text, &info, error)) return false;
    mode = info.st_mode & 07777;
  }
  std::string out;
  bool replaced = false;
  std::string_view rest = text;
  while (!rest.empty()) {
    size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
    std::string_view t = Trim(line);
    size_t eq = t.find('=');
    if (!t.empty() && t[0] != '#' && eq != std::string_view::npos &&
        SameNameNoCase(Trim(t.substr(0, eq)), name)) {
      if (replaced) continue;
      out.append(name).append("=").append(value).append("\n");
      replaced = true;
      continue;
    }
    out.append(line).append("\n");
  }
  if (!replaced) out.append(name).append("=").append(value).append("\n");
  // A file that holds a secret is for its owner alone (and is refused on load otherwise).
  std::string ignored;
  std::optional<Settings> result = Settings::Parse(out, &ignored);
  for (const char* secret : kSecretNames)
    if (SameNameNoCase(name, secret) || (result && result->Has(secret))) mode &= ~mode_t{077};

  std::string tmp = path + ".new";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  bool ok = fd >= 0 && ::fchmod(fd, mode) == 0;
  size_t done = 0;
  while (ok && done < out.size()) {
    ssize_t n = ::write(fd, out.data() + done, out.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false; else done += static_cast<size_t>(n);
  }
  // The new file must be on disk before it replaces the old one, or a crash could leave an
  // empty settings file behind the rename.
  ok = ok && ::fsync(fd) == 0;
  if (fd >= 0) ::close(fd);
  ok = ok && ::rename(tmp.c_str(), path.c_str()) == 0;
  OPENSSL_cleanse(text.data(), text.size());
  OPENSSL_cleanse(out.data(), out.size());
  if (!ok) {
    *error = "cannot write settings file " + path + ": " + std::strerror(errno);
    ::unlink(tmp.c_str());
    return false;
  }
  return true;
}

std::string MakeProctorCodeHash(std::string_view code, uint32_t iterations) {
  unsigned char salt[kSaltBytes];
  unsigned char hash[kHashBytes];
  if (iterations == 0 || RAND_bytes(salt, sizeof salt) != 1 ||
      !Pbkdf2(code, salt, sizeof salt, iterations, hash, sizeof hash))
    return "";
  std::string r = std::string(kHashScheme) + "$" + std::to_string(iterations) + "$" +
                  Hex(salt, sizeof salt) + "$" + Hex(hash, sizeof hash);
  OPENSSL_cleanse(hash, sizeof hash);
  return r;
}

bool VerifyProctorCode(std::string_view typed, std::string_view storedHash) {
  std::vector<std::string_view> parts;
  for (;;) {
    size_t d = storedHash.find('$');
    parts.push_back(storedHash.substr(0, d));
    if (d == std::string_view::npos) break;
    storedHash.remove_prefix(d + 1);
  }
  if (parts.size() != 4 || parts[0] != kHashScheme) return false;
  long long iterations = 0;
  std::vector<unsigned char> salt, want;
  if (!ParseNumber(parts[1], 1, 100000000, &iterations) || !Unhex(parts[2], &salt) ||
      !Unhex(parts[3], &want) || salt.empty() || want.size() != kHashBytes)
    return false;
  unsigned char got[kHashBytes];
  bool ok = Pbkdf2(typed, salt.data(), salt.size(), static_cast<uint32_t>(iterations), got, sizeof got) &&
            CRYPTO_memcmp(got, want.data(), kHashBytes) == 0;
  OPENSSL_cleanse(got, sizeof got);
  return ok;
}

}  // namespace zul
