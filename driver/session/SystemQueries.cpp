/*
 * Answers the workstation record's host queries on Linux: memory from meminfo under a chosen proc
 * root, space on the root file system, the effective user's name, the host name, a processor type
 * number, and a few registry-style values taken from the settings, the browser version or the
 * first processor's cpuinfo fields. One instance serves the whole process behind a mutex. It is
 * made on first use over default settings unless start-up or a test installs another first.
 */
#include "SystemQueries.h"

#include <pwd.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

#include "Settings.h"
#include "VEXAHyperStr.h"

namespace zul {

// Example: 8589934592 bytes total and 2147483648 available give 8388608 KB, 2097152 KB and a load
// of 6442450944 * 100 / 8589934592 = 75.
MemoryStatus MakeMemoryStatus(uint64_t totalPhys, uint64_t availPhys, uint64_t pageTotal, uint64_t pageAvail) {
  MemoryStatus m;
  m.totalPhysKb = totalPhys >> 10;
  m.availPhysKb = availPhys >> 10;
  // With no total, or with more available than total, the load stays 0 instead of dividing by zero
  // or wrapping the unsigned subtraction.
  if (totalPhys > 0 && availPhys <= totalPhys)
    m.memoryLoad = static_cast<uint32_t>((totalPhys - availPhys) * 100 / totalPhys);
  // Example: 2097152 bytes of swap with 1048576 free give 2048 KB, and a use of ((1048576 + 512)
  // >> 10) * 100 / 2048 = 1024 * 100 / 2048 = 50.
  m.pageFileTotalKb = pageTotal >> 10;
  // No page file (no swap is normal here): nothing in use, and no division by zero.
  if (m.pageFileTotalKb > 0 && pageAvail <= pageTotal)
    m.pageFileUse = static_cast<uint32_t>(((pageTotal - pageAvail + 512) >> 10) * 100 / m.pageFileTotalKb);
  return m;
}

// Widened to 64 bits before adding, so the sum cannot overflow. Example: type 586 with
// architecture 0 and reserved word 0 gives "80586"; type 0 with architecture 0xFFFF gives "0".
std::string CpuTypeText(uint32_t processorType, uint16_t architecture, uint16_t reserved) {
  uint64_t type = processorType;
  if (architecture == 0 && reserved == 0) type += 80000;
  return std::to_string(type);
}

namespace {

// Written in upper case without outer backslashes, because ReadRegistryValue compares each key
// only after uppercasing it and cutting those backslashes.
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
  LinuxSystemQueries(const Settings& settings, std::string browserVersion, std::string procRoot)
      : lockFolder_(settings.DesktopLockFolder()), browserVersion_(std::move(browserVersion)), proc_(std::move(procRoot)) {}

  // A missing file leaves every count 0, which gives an all-zero status. Lines that do not start
  // with a name and a number are skipped. MemAvailable is used when present and MemFree otherwise.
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
      // meminfo gives kB; bytes here, so that MakeMemoryStatus shifts them back.
      uint64_t bytes = kb << 10;
      if (name == "MemTotal:") total = bytes;
      else if (name == "MemAvailable:") avail = bytes, haveAvail = true;
      else if (name == "MemFree:") free = bytes;
      else if (name == "SwapTotal:") swapTotal = bytes;
      else if (name == "SwapFree:") swapFree = bytes;
    }
    return MakeMemoryStatus(total, haveAvail ? avail : free, swapTotal, swapFree);
  }

  // Only drive letter C, in either case, is answered, from the root file system. The fragment size
  // is used as the cluster size, and the block size only when that size is 0. The free count is
  // the blocks open to unprivileged users.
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
    // Looks up the effective user, not the login user. An error or a missing entry gives an empty
    // name.
    if (::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &found) != 0 || !found) return "";
    return found->pw_name ? found->pw_name : "";
  }

  std::string GetCpuType() override {
    utsname u{};
    // When uname fails, the answer is the same "0" as for a machine outside the x86 family.
    if (::uname(&u) != 0) return CpuTypeText(0, 0xFFFF, 0);
    // The x86 family reports the Pentium type (586) under the x86 architecture, as a 32-bit
    // program sees it there; other machines report no type.
    return IsX86(u.machine) ? CpuTypeText(586, 0, 0) : CpuTypeText(0, 0xFFFF, 0);
  }

  // Example: "\hardware\description\system\centralprocessor\0\" becomes kCpuKey. Value names are
  // uppercased too. Any root but the local machine gives "!ERROR".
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
      return browserVersion_.empty() ? "?" : browserVersion_;
    }
    if (key == kCpuKey) return CpuValue(value);
    return "!ERROR";
  }

  std::string GetComputerNameText() override {
    char name[260] = {};
    // One byte is held back so the text stays zero-ended even when the name is cut to fit.
    if (::gethostname(name, sizeof name - 1) != 0) return "";
    return name;
  }

 private:
  // The first processor's block of cpuinfo as name -> value.
  std::string CpuField(const std::string& field, bool* opened) {
    // Opens the file again on each call. It stops at the first blank line, so only the first
    // processor is read. A field matches only by its whole trimmed name, so "model" does not match
    // "model name".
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
      // Example: "2400.000" gives 2400, so "2400"; the fraction is cut, not rounded.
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
      // Example: family 6, model 158 and stepping 10 on x86_64 with vendor GenuineIntel give
      // "Intel64 Family 6 Model 158 Stepping 10". Any other vendor gives AMD64; any other machine
      // gives x86.
      std::string arch = ::uname(&u) == 0 && std::string(u.machine) == "x86_64"
                             ? (CpuField("vendor_id", &opened) == "GenuineIntel" ? "Intel64" : "AMD64")
                             : "x86";
      return arch + " Family " + family + " Model " + model + " Stepping " + stepping;
    }
    return "?";
  }

  std::string lockFolder_;
  std::string browserVersion_;
  std::string proc_;
};

// Statics local to functions, made on first call, so no order of static start-up among files
// matters.
std::mutex& QueriesLock() {
  static std::mutex m;
  return m;
}

std::unique_ptr<SystemQueries>& Installed() {
  static std::unique_ptr<SystemQueries> q;
  return q;
}

}  // namespace

std::unique_ptr<SystemQueries> MakeLinuxSystemQueries(const Settings& settings, std::string browserVersion,
                                                      std::string procRoot) {
  return std::make_unique<LinuxSystemQueries>(settings, std::move(browserVersion), std::move(procRoot));
}

SystemQueries& GetSystemQueries() {
  std::lock_guard<std::mutex> g(QueriesLock());
  auto& q = Installed();
  // Made on first use, under the lock, over default settings and with no browser version.
  if (!q) q = MakeLinuxSystemQueries(Settings{});
  return *q;
}

void SetSystemQueries(std::unique_ptr<SystemQueries> queries) {
  std::lock_guard<std::mutex> g(QueriesLock());
  // Destroys the queries installed before, so a reference from an earlier GetSystemQueries must
  // not be used afterwards.
  Installed() = std::move(queries);
}

}  // namespace zul
