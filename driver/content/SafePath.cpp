#include "SafePath.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "AppPath.h"

namespace zul {
namespace {

std::mutex g_keptLock;
std::vector<std::pair<dev_t, ino_t>> g_kept;  // one entry per living KeptBackFile

bool IsKeptBack(const struct stat& st) {
  std::lock_guard<std::mutex> g(g_keptLock);
  return std::find(g_kept.begin(), g_kept.end(), std::make_pair(st.st_dev, st.st_ino)) != g_kept.end();
}

// The file kept back, or a settings file the program might have found by its fixed names (beside
// the program, the system's), known by device and inode: no name, link or second hard link
// reaches it.
bool IsPrivateToProgram(const struct stat& st) {
  if (IsKeptBack(st)) return true;
  for (const std::string& p : {AppPath() + "zul.conf", std::string("/etc/zul/zul.conf")}) {
    struct stat ps{};
    if (::stat(p.c_str(), &ps) == 0 && ps.st_dev == st.st_dev && ps.st_ino == st.st_ino) return true;
  }
  return false;
}

// True when a part of the relative name is hidden (begins with a dot); a name that cannot be
// normalised counts as hidden.
bool HiddenPart(std::string_view name) {
  std::optional<std::string> normal = NormaliseRelativeName(name);
  if (!normal) return true;
  for (size_t at = 0; at < normal->size();) {
    if ((*normal)[at] == '.') return true;
    const size_t slash = normal->find('/', at);
    if (slash == std::string::npos) break;
    at = slash + 1;
  }
  return false;
}

}  // namespace

std::optional<std::string> NormaliseRelativeName(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return std::nullopt;
  std::string s(name);
  for (char& c : s)
    if (c == '\\') c = '/';
  if (!s.empty() && s.front() == '/') return std::nullopt;
  std::string out;
  size_t i = 0;
  while (i <= s.size()) {
    size_t j = s.find('/', i);
    if (j == std::string::npos) j = s.size();
    std::string_view part(s.data() + i, j - i);
    i = j + 1;
    if (part.empty() || part == ".") continue;
    if (part.find_first_not_of('.') == std::string_view::npos) return std::nullopt;
    if (!out.empty()) out += '/';
    out += part;
  }
  return out;
}

namespace {

// ResolveBelow, which also gives base: the real path of root with a slash at its end, which an Ok
// path begins with.
ResolvedPath Resolve(const std::string& root, std::string_view name, std::string& base) {
  auto rel = NormaliseRelativeName(name);
  if (!rel) return {ResolvedPath::Refused, {}};
  std::string joined = root;
  if (!joined.empty() && joined.back() != '/') joined += '/';
  joined += *rel;

  std::unique_ptr<char, decltype(&::free)> realRoot(::realpath(root.empty() ? "." : root.c_str(), nullptr), ::free);
  if (!realRoot) return {ResolvedPath::Missing, joined};
  std::unique_ptr<char, decltype(&::free)> realFile(::realpath(joined.c_str(), nullptr), ::free);
  if (!realFile) return {ResolvedPath::Missing, joined};

  base = realRoot.get();
  if (base.back() != '/') base += '/';
  std::string file = realFile.get();
  if (file.compare(0, base.size(), base) != 0) return {ResolvedPath::Refused, {}};
  struct stat st{};
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {ResolvedPath::Missing, joined};
  return {ResolvedPath::Ok, file};
}

}  // namespace

ResolvedPath ResolveBelow(const std::string& root, std::string_view name) {
  std::string base;
  return Resolve(root, name, base);
}

std::optional<std::string> ReadOpenFile(int fd) {
  std::string data;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  return data;
}

KeptBackFile::KeptBackFile(dev_t device, ino_t inode) : device_(device), inode_(inode) {
  std::lock_guard<std::mutex> g(g_keptLock);
  g_kept.emplace_back(device_, inode_);
}

KeptBackFile::~KeptBackFile() {
  std::lock_guard<std::mutex> g(g_keptLock);
  auto at = std::find(g_kept.begin(), g_kept.end(), std::make_pair(device_, inode_));
  if (at != g_kept.end()) g_kept.erase(at);
}

std::optional<std::string> ReadWholeFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st{};
  std::optional<std::string> data;
  // The checks are made on the opened file, so that the file checked is the file read.
  if (::fstat(fd, &st) == 0 && !IsPrivateToProgram(st)) data = ReadOpenFile(fd);
  ::close(fd);
  return data;
}

std::optional<std::string> ReadPublicFileBelow(const std::string& root, std::string_view name) {
  std::string base;
  ResolvedPath r = Resolve(root, name, base);
  if (r.status != ResolvedPath::Ok || HiddenPart(name) || HiddenPart(std::string_view(r.path).substr(base.size())))
    return std::nullopt;
  // The real path has no link left in it; one put there since is not followed.
  int fd = ::open(r.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  struct stat st{};
  std::optional<std::string> data;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IROTH) != 0 && !IsPrivateToProgram(st))
    data = ReadOpenFile(fd);
  ::close(fd);
  return data;
}

}  // namespace zul
