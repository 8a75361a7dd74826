#pragma once
// The workstation queries of the workstation record, behind an interface that tests can replace.
// Start-up installs the real ones over the settings file in use and the browser engine's version.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace zul {

class Settings;

// Sizes in KB are bytes shifted right by 10, in 64-bit arithmetic.
struct MemoryStatus {
  uint64_t totalPhysKb = 0;
  uint64_t availPhysKb = 0;
  uint32_t memoryLoad = 0;       // percent of physical memory in use
  uint64_t pageFileTotalKb = 0;  // swap here; 0 without swap
  uint32_t pageFileUse = 0;      // percent; 0 when there is no page file
};

struct DiskSpace {
  uint64_t bytesPerCluster = 0;
  uint64_t freeClusters = 0;
  uint64_t totalClusters = 0;
};

enum class RegistryRoot { kLocalMachine, kCurrentUser };

// The host queries of the workstation record. The real one reads /proc, statvfs, gethostname and
// the password database; a test installs its own with SetSystemQueries.
class SystemQueries {
 public:
  virtual ~SystemQueries() = default;
  virtual MemoryStatus GetMemoryStatus() = 0;
  // Drive "C" is the root file system; there are no other drives. False leaves *out unchanged.
  virtual bool GetDiskSpace(char drive, DiskSpace* out) = 0;
  virtual std::string GetNetUser() = 0;
  virtual std::string GetCpuType() = 0;
  // "!ERROR" when the key is unknown, "?" when the value is missing, numbers in decimal.
  virtual std::string ReadRegistryValue(RegistryRoot root, std::string_view keyPath, std::string_view valueName) = 0;
  virtual std::string GetComputerNameText() = 0;
};

// The real queries. procRoot is where /proc is (tests point it at a folder of their own files);
// settings answer the registry values that moved to the settings file, browserVersion the
// browser's ("?" when empty).
std::unique_ptr<SystemQueries> MakeLinuxSystemQueries(const Settings& settings, std::string browserVersion = {},
                                                      std::string procRoot = "/proc");

// The queries the driver uses: the ones start-up (or a test) installed; until then the real ones
// over the default settings and without the browser's version.
SystemQueries& GetSystemQueries();
void SetSystemQueries(std::unique_ptr<SystemQueries> queries);

// The arithmetic of the memory query, from byte counts. Page-file use is
// ((total - available + 512) >> 10) * 100 / (total >> 10), and 0 when that total is 0.
MemoryStatus MakeMemoryStatus(uint64_t totalPhys, uint64_t availPhys, uint64_t pageTotal, uint64_t pageAvail);
// The processor type text: the type number, plus 80000 when architecture and reserved word are 0.
std::string CpuTypeText(uint32_t processorType, uint16_t architecture, uint16_t reserved);

}  // namespace zul
