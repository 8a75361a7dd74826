#include "VEXAHyperStr.h"

#include <pwd.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cctype>
#include <cmath>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

#include "Settings.h"

namespace zul {
namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int AlphabetIndex(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

int ScanForward(std::string_view text, std::string_view pattern, int start) {
  if (text.empty() || pattern.empty() || start < 1) return 0;
  if (static_cast<size_t>(start) > text.size()) return 0;
  size_t at = text.find(pattern, static_cast<size_t>(start - 1));
  return at == std::string_view::npos ? 0 : static_cast<int>(at + 1);
}

int ScanBackward(std::string_view text, std::string_view pattern, int start) {
  if (text.empty() || pattern.empty() || start < 0) return 0;
  if (start == 0 || static_cast<size_t>(start) > text.size()) start = static_cast<int>(text.size());
  if (static_cast<size_t>(start) < pattern.size()) return 0;
  // The occurrence must end at or before position start, so it begins at or before this index.
  size_t lastBegin = static_cast<size_t>(start) - pattern.size();
  size_t at = text.rfind(pattern, lastBegin);
  return at == std::string_view::npos ? 0 : static_cast<int>(at + 1);
}

int ReplaceAll(std::string& text, std::string_view find, std::string_view replacement, bool ignoreCase) {
  if (find.empty()) return 0;
  std::string upperText, upperFind;
  std::string_view hay = text, needle = find;
  if (ignoreCase) {
    upperText = UpperAscii(text);
    upperFind = UpperAscii(find);
    hay = upperText;
    needle = upperFind;
  }
  std::vector<size_t> hits;
  for (size_t at = hay.find(needle); at != std::string_view::npos; at = hay.find(needle, at + needle.size()))
    hits.push_back(at);
  if (hits.empty()) return 0;
  std::string result;
  result.reserve(text.size() + hits.size() * replacement.size());
  size_t from = 0;
  for (size_t at : hits) {
    result.append(text, from, at - from);
    result.append(replacement);
    from = at + find.size();
  }
  result.append(text, from, std::string::npos);
  text = std::move(result);
  return static_cast<int>(hits.size());
}

std::string UpperAscii(std::string_view text) {
  std::string r(text);
  for (char& c : r)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return r;
}

std::string LowerAscii(std::string_view text) {
  std::string r(text);
  for (char& c : r)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return r;
}

std::string UpperInLocale(std::string_view text) {
  std::string r(text);
  for (char& c : r) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return r;
}

std::string LowerInLocale(std::string_view text) {
  std::string r(text);
  for (char& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return r;
}

std::string Trim(std::string_view text) {
  size_t b = 0, e = text.size();
  while (b < e && static_cast<unsigned char>(text[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(text[e - 1]) <= ' ') --e;
  return std::string(text.substr(b, e - b));
}

std::string Trim(std::string_view text, std::string_view leading, std::string_view trailing) {
  size_t b = 0, e = text.size();
  while (b < e && leading.find(text[b]) != std::string_view::npos) ++b;
  while (e > b && trailing.find(text[e - 1]) != std::string_view::npos) --e;
  return std::string(text.substr(b, e - b));
}

int KeepDigits(std::string& text) {
  size_t n = 0;
  for (char c : text)
    if (c >= '0' && c <= '9') text[n++] = c;
  int digits = static_cast<int>(n);
  for (; n < text.size(); ++n) text[n] = ' ';
  return digits;
}

std::string CopyLeft(std::string_view text, int n) {
  if (n < 1) return "";
  return std::string(text.substr(0, static_cast<size_t>(n)));
}

int64_t DaysToMinutes(double dateTime) { return static_cast<int64_t>(std::trunc(dateTime * 1440.0)); }

std::string Base64Encode(std::string_view bytes) {
  std::string out;
  out.reserve(4 * ((bytes.size() + 2) / 3));
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t v = uint32_t{static_cast<uint8_t>(bytes[i])} << 16 | uint32_t{static_cast<uint8_t>(bytes[i + 1])} << 8 |
                 static_cast<uint8_t>(bytes[i + 2]);
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += kAlphabet[v >> 6 & 63];
    out += kAlphabet[v & 63];
  }
  size_t rest = bytes.size() - i;
  if (rest > 0) {
    uint32_t v = uint32_t{static_cast<uint8_t>(bytes[i])} << 16;
    if (rest == 2) v |= uint32_t{static_cast<uint8_t>(bytes[i + 1])} << 8;
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += rest == 2 ? kAlphabet[v >> 6 & 63] : '=';
    out += '=';
  }
  return out;
}

std::string Base64Decode(std::string_view text) {
  std::string out;
  out.reserve(3 * (text.size() / 4));
  for (size_t g = 0; g + 4 <= text.size(); g += 4) {
    uint32_t v = 0;
    int counted = 0;
    for (size_t k = 0; k < 4; ++k) {
      int idx = AlphabetIndex(text[g + k]);
      if (idx >= 0) ++counted;
      v = v << 6 | static_cast<uint32_t>(idx >= 0 ? idx : 0);
    }
    for (int b = 0; b < counted - 1; ++b) out += static_cast<char>(v >> (16 - 8 * b) & 0xFF);
  }
  return out;
}

// ---- workstation queries ------------------------------------------------------------------

MemoryStatus MakeMemoryStatus(uint64_t totalPhys, uint64_t availPhys, uint64_t pageTotal, uint64_t pageAvail) {
  MemoryStatus m;
  m.totalPhysKb = totalPhys >> 10;
  m.availPhysKb = availPhys >> 10;
  if (totalPhys > 0 && availPhys <= totalPhys)
    m.memoryLoad = static_cast<uint32_t>((totalPhys - availPhys) * 100 / totalPhys);
  m.pageFileTotalKb = pageTotal >> 10;
  // No page file (no swap is normal here): nothing in use, and no division by zero.
  if (m.pageFileTotalKb > 0 && pageAvail <= pageTotal)
    m.pageFileUse = static_cast<uint32_t>(((pageTotal - pageAvail + 512) >> 10) * 100 / m.pageFileTotalKb);
  return m;
}

std::string CpuTypeText(uint32_t processorType, uint16_t architecture, uint16_t reserved) {
  uint64_t type = processorType;
  if (architecture == 0 && reserved == 0) type += 80000;
  return std::to_string(type);
}

namespace {

constexpr const char* kCpuKey = "HARDWARE\\DESCRIPTION\\SYSTEM\\CENTRALPROCESSOR\\0";
constexpr const char* kLockKey = "SOFTWARE\\KASSL\\DWINLOCK\\GINA";
constexpr const char* kBrowserKey = "SOFTWARE\\MICROSOFT\\INTERNET EXPLORER";

// A /proc field or value as it reads: blanks and tabs cut at the start, line ends too at the end.
std::string Trimmed(std::string_view s) { return Trim(s, " \t", " \t\r\n"); }

bool IsX86(const std::string& machine) {
  return machine == "x86_64" || machine == "i386" || machine == "i486" || machine == "i586" || machine == "i686";
}

class LinuxSystemQueries : public SystemQueries {
 public:
  LinuxSystemQueries(const Settings& settings, std::string procRoot)
      : lockFolder_(settings.DesktopLockFolder()), proc_(std::move(procRoot)) {}

  MemoryStatus GetMemoryStatus() override {
    std::ifstream in(proc_ + "/meminfo");
    uint64_t total = 0, avail = 0, free = 0, swapTotal = 0, swapFree = 0;
    bool haveAvail = false;
    std::string name;
    uint64_t kb = 0;
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      if (!(fields >> name >> kb)) continue;
      uint64_t bytes = kb << 10;
      if (name == "MemTotal:") total = bytes;
      else if (name == "MemAvailable:") avail = bytes, haveAvail = true;
      else if (name == "MemFree:") free = bytes;
      else if (name == "SwapTotal:") swapTotal = bytes;
      else if (name == "SwapFree:") swapFree = bytes;
    }
    return MakeMemoryStatus(total, haveAvail ? avail : free, swapTotal, swapFree);
  }

  bool GetDiskSpace(char drive, DiskSpace* out) override {
    if (drive != 'C' && drive != 'c') return false;
    struct statvfs fs {};
    if (::statvfs("/", &fs) != 0) return false;
    out->bytesPerCluster = fs.f_frsize ? fs.f_frsize : fs.f_bsize;
    out->freeClusters = fs.f_bavail;
    out->totalClusters = fs.f_blocks;
    return true;
  }

  std::string GetNetUser() override {
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &found) != 0 || !found) return "";
    return found->pw_name ? found->pw_name : "";
  }

  std::string GetCpuType() override {
    utsname u{};
    if (::uname(&u) != 0) return CpuTypeText(0, 0xFFFF, 0);
    // The x86 family reports the Pentium type (586) under the x86 architecture, as a 32-bit
    // program sees it there; other machines report no type.
    return IsX86(u.machine) ? CpuTypeText(586, 0, 0) : CpuTypeText(0, 0xFFFF, 0);
  }

  std::string ReadRegistryValue(RegistryRoot root, std::string_view keyPath, std::string_view valueName) override {
    std::string key = UpperAscii(keyPath);
    while (!key.empty() && key[0] == '\\') key.erase(0, 1);
    while (!key.empty() && key.back() == '\\') key.pop_back();
    std::string value = UpperAscii(valueName);
    if (root != RegistryRoot::kLocalMachine) return "!ERROR";
    if (key == kLockKey) {
      if (value != "PATH" || lockFolder_.empty()) return "?";
      return lockFolder_;
    }
    if (key == kBrowserKey) {
      if (value != "VERSION") return "?";
      return std::to_string(webkit_get_major_version()) + "." + std::to_string(webkit_get_minor_version()) + "." +
             std::to_string(webkit_get_micro_version());
    }
    if (key == kCpuKey) return CpuValue(value);
    return "!ERROR";
  }

  std::string GetComputerNameText() override {
    char name[260] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return "";
    return name;
  }

 private:
  // The first processor's block of cpuinfo as name -> value.
  std::string CpuField(const std::string& field, bool* opened) {
    std::ifstream in(proc_ + "/cpuinfo");
    *opened = bool(in);
    std::string line;
    while (std::getline(in, line)) {
      if (Trimmed(line).empty()) break;
      size_t colon = line.find(':');
      if (colon != std::string::npos && Trimmed(line.substr(0, colon)) == field) return Trimmed(line.substr(colon + 1));
    }
    return "";
  }

  std::string CpuValue(const std::string& value) {
    bool opened = false;
    if (value == "~MHZ") {
      std::string mhz = CpuField("cpu MHz", &opened);
      if (!opened) return "!ERROR";
      if (mhz.empty()) return "?";
      return std::to_string(static_cast<uint32_t>(std::strtod(mhz.c_str(), nullptr)));
    }
    if (value == "VENDORIDENTIFIER" || value == "PROCESSORNAMESTRING") {
      std::string v = CpuField(value == "VENDORIDENTIFIER" ? "vendor_id" : "model name", &opened);
      return !opened ? "!ERROR" : v.empty() ? "?" : v;
    }
    if (value == "IDENTIFIER") {
      std::string family = CpuField("cpu family", &opened);
      if (!opened) return "!ERROR";
      std::string model = CpuField("model", &opened), stepping = CpuField("stepping", &opened);
      if (family.empty() || model.empty() || stepping.empty()) return "?";
      utsname u{};
      std::string arch = ::uname(&u) == 0 && std::string(u.machine) == "x86_64"
                             ? (CpuField("vendor_id", &opened) == "GenuineIntel" ? "Intel64" : "AMD64")
                             : "x86";
      return arch + " Family " + family + " Model " + model + " Stepping " + stepping;
    }
    return "?";
  }

  std::string lockFolder_;
  std::string proc_;
};

std::mutex& QueriesLock() {
  static std::mutex m;
  return m;
}

std::unique_ptr<SystemQueries>& Installed() {
  static std::unique_ptr<SystemQueries> q;
  return q;
}

}  // namespace

std::unique_ptr<SystemQueries> MakeLinuxSystemQueries(const Settings& settings, std::string procRoot) {
  return std::make_unique<LinuxSystemQueries>(settings, std::move(procRoot));
}

SystemQueries& GetSystemQueries() {
  std::lock_guard<std::mutex> g(QueriesLock());
  auto& q = Installed();
  if (!q) {
    std::string error;
    auto settings = Settings::Load(&error);
    q = MakeLinuxSystemQueries(settings ? *settings : Settings{});
  }
  return *q;
}

void SetSystemQueries(std::unique_ptr<SystemQueries> queries) {
  std::lock_guard<std::mutex> g(QueriesLock());
  Installed() = std::move(queries);
}

}  // namespace zul
