#pragma once
// Plain routines on 8-bit strings, and the workstation queries behind an interface that tests can
// replace. Positions are 1-based; 0 means "not found". Upper-casing maps only ASCII a-z.
// AppPath, ProgramFile and GetFileVersion live in common/ (AppPath.h, FileVersion.h).
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace zul {

class Settings;

// First occurrence of pattern beginning at or after start; 0 when text or pattern is empty, start
// is below 1, or the pattern no longer fits.
int ScanForward(std::string_view text, std::string_view pattern, int start);
// Last occurrence of pattern ending at or before position start (0, or beyond the end: the end of
// the text); 0 when text or pattern is empty or start is less than the pattern's length.
int ScanBackward(std::string_view text, std::string_view pattern, int start);
// Replaces every non-overlapping occurrence of find, left to right; returns how many. An empty
// find replaces nothing. With ignoreCase, ASCII letters match in either case.
int ReplaceAll(std::string& text, std::string_view find, std::string_view replacement, bool ignoreCase);
// The letters a-z made A-Z (A-Z made a-z); every other byte stays.
std::string UpperAscii(std::string_view text);
std::string LowerAscii(std::string_view text);
// Each byte through std::toupper (std::tolower): the C library's current locale decides, which in
// the driver is the environment's once GTK has started (a single-byte locale maps its letters
// beyond ASCII too). Lengths stay.
std::string UpperInLocale(std::string_view text);
std::string LowerInLocale(std::string_view text);
// The text without blanks and control characters (bytes up to 32) at either end.
std::string Trim(std::string_view text);
// The text without the leading characters that are in leading and the trailing ones in trailing.
std::string Trim(std::string_view text, std::string_view leading, std::string_view trailing);
// Moves the decimal digits to the front in their order and blanks the rest; the length stays.
// Returns the number of digits.
int KeepDigits(std::string& text);
// The first n characters (all of them when n exceeds the length, none when n < 1).
std::string CopyLeft(std::string_view text, int n);
// A date-time (days since 30 December 1899, time of day as the fraction) in whole minutes,
// truncated toward zero.
int64_t DaysToMinutes(double dateTime);
// Standard Base64 with "=" padding and no line breaks.
std::string Base64Encode(std::string_view bytes);
// Groups of four characters; a final incomplete group is ignored; a group with c alphabet
// characters yields c - 1 bytes. Characters outside the alphabet count nothing and hold their
// place (value 0), so only text as Base64Encode writes it decodes meaningfully.
std::string Base64Decode(std::string_view text);

// ---- workstation queries ------------------------------------------------------------------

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
// settings answer the registry values that moved to the settings file.
std::unique_ptr<SystemQueries> MakeLinuxSystemQueries(const Settings& settings, std::string procRoot = "/proc");

// The queries the driver uses: the real ones over the process's settings file until a test (or
// start-up) installs others.
SystemQueries& GetSystemQueries();
void SetSystemQueries(std::unique_ptr<SystemQueries> queries);

// The arithmetic of the memory query, from byte counts. Page-file use is
// ((total - available + 512) >> 10) * 100 / (total >> 10), and 0 when that total is 0.
MemoryStatus MakeMemoryStatus(uint64_t totalPhys, uint64_t availPhys, uint64_t pageTotal, uint64_t pageAvail);
// The processor type text: the type number, plus 80000 when architecture and reserved word are 0.
std::string CpuTypeText(uint32_t processorType, uint16_t architecture, uint16_t reserved);

}  // namespace zul
