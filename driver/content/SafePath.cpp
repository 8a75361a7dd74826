#include "SafePath.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "AppPath.h"

namespace zul {
namespace {

// Any settings file the program might have found, known by device and inode: no name, link or
// second hard link reaches it.
bool IsSettingsFile(const struct stat& st) {
  const char* env = std::getenv("ZUL_SETTINGS");
  for (const std::string& p : {std::string(env ? env : ""), AppPath() + "zul.conf", std::string("/etc/zul/zul.conf")}) {
    struct stat ps{};
    if (!p.empty() && ::stat(p.c_str(), &ps) == 0 && ps.st_dev == st.st_dev && ps.st_ino == st.st_ino) return true;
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

ResolvedPath ResolveBelow(const std::string& root, std::string_view name) {
  auto rel = NormaliseRelativeName(name);
  if (!rel) return {ResolvedPath::Refused, {}};
  std::string joined = root;
  if (!joined.empty() && joined.back() != '/') joined += '/';
  joined += *rel;

  std::unique_ptr<char, decltype(&::free)> realRoot(::realpath(root.empty() ? "." : root.c_str(), nullptr), ::free);
  if (!realRoot) return {ResolvedPath::Missing, joined};
  std::unique_ptr<char, decltype(&::free)> realFile(::realpath(joined.c_str(), nullptr), ::free);
  if (!realFile) return {ResolvedPath::Missing, joined};

  std::string base = realRoot.get();
  if (base.back() != '/') base += '/';
  std::string file = realFile.get();
  if (file.compare(0, base.size(), base) != 0) return {ResolvedPath::Refused, {}};
  struct stat st{};
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {ResolvedPath::Missing, joined};
  return {ResolvedPath::Ok, file};
}

std::optional<std::string> ReadWholeFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st{};
  if (::fstat(fd, &st) != 0 || IsSettingsFile(st)) {
    ::close(fd);
    return std::nullopt;
  }
  std::string data;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return data;
}

}  // namespace zul
