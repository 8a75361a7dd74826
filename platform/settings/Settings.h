#pragma once
// The settings file "zul.conf": the values that must not be built into the programs (the pool
// access key, the proctor code's hash) and the few host-specific folders and service defaults.
//
// Format: one "Name=value" a line; blanks around name and value are dropped; a line whose first
// non-blank character is "#" is a comment; blank lines are ignored. Names compare without regard
// to ASCII letter case; a name given twice is an error. A file holding a secret (the access key
// or the code hash) is refused when its group or others may read it.
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace zul {

namespace setting {
inline constexpr const char* kPoolAccessKey = "PoolAccessKey";
inline constexpr const char* kProctorCodeHash = "ProctorCodeHash";
inline constexpr const char* kDesktopLockFolder = "DesktopLockFolder";
inline constexpr const char* kScreenCaptureFolder = "ScreenCaptureFolder";
inline constexpr const char* kWebServiceHost = "WebServiceHost";
inline constexpr const char* kWebServicePort = "WebServicePort";
inline constexpr const char* kWebServiceAction = "WebServiceAction";
inline constexpr const char* kWebServiceAgent = "WebServiceAgent";
inline constexpr const char* kWebServiceTimeoutMs = "WebServiceTimeoutMs";
inline constexpr const char* kSurveyKeyModulus = "SurveyKeyModulus";
}  // namespace setting

// Where the exam web service is and how the survey request talks to it.
struct WebServiceSettings {
  std::string host = "localhost";
  int port = 443;
  std::string action = "/ExamService/ExamService.do";
  std::string agent = "WebPost";
  int timeoutMs = 30000;
  // The survey key is reduced modulo this number; the service uses the same one.
  uint32_t keyModulus = 9973;
};

class Settings {
 public:
  // Parses settings text. On a malformed line: nullopt and *error names the line.
  static std::optional<Settings> Parse(std::string_view text, std::string* error);

  // Reads and parses the file at path, refusing a file that holds a secret and that group or
  // others may read. A missing file is an error here.
  static std::optional<Settings> LoadFile(const std::string& path, std::string* error);

  // The settings file in use: $ZUL_SETTINGS when set (a relative name taken from the current
  // folder, and given back as a full path, so that it names the same file once the program has
  // changed its folder), else "zul.conf" beside the program when it exists, else
  // "/etc/zul/zul.conf".
  static std::string Locate();

  // LoadFile(Locate()). A file that does not exist gives empty settings (every value at its
  // default, no access key) unless it was named by $ZUL_SETTINGS.
  static std::optional<Settings> Load(std::string* error);

  // The raw value, or fallback when the name is not set.
  std::string Get(std::string_view name, std::string_view fallback = "") const;
  bool Has(std::string_view name) const;
  // Sets or replaces a value in memory (tests, and callers that Store afterwards).
  void Set(std::string_view name, std::string_view value);

  std::string PoolAccessKey() const { return Get(setting::kPoolAccessKey); }
  std::string ProctorCodeHash() const { return Get(setting::kProctorCodeHash); }
  std::string DesktopLockFolder() const { return Get(setting::kDesktopLockFolder); }
  // With a trailing "/"; default: the folder "VEXAViewerCaptures/" beside the program.
  std::string ScreenCaptureFolder() const;
  // Missing or unreadable numbers keep their defaults.
  WebServiceSettings WebService() const;

  // The file these settings came from; empty when none was read.
  const std::string& Path() const { return path_; }
  // That file's device and inode as it was read (both 0 when none was read): what names the
  // file whatever its name, link or folder.
  dev_t FileDevice() const { return device_; }
  ino_t FileInode() const { return inode_; }

 private:
  struct NoCase {
    bool operator()(const std::string& a, const std::string& b) const;
  };
  std::map<std::string, std::string, NoCase> values_;
  std::string path_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
};

// Writes name=value into the settings file at path: replaces the line of that name, or appends
// one. The file keeps its other lines and its mode (0600 when it is new); the change is written
// to a new file that then replaces the old one, so a crash leaves either version whole. A file
// that then holds a secret loses every group and other permission.
bool StoreSetting(const std::string& path, std::string_view name, std::string_view value,
                  std::string* error);

// The proctor code is kept only as a salted hash: "pbkdf2-sha256$<iterations>$<salt hex>$<hash
// hex>" over the code in upper case (the typed code is compared after upper-casing its ASCII
// letters). MakeProctorCodeHash draws a fresh salt each time.
std::string MakeProctorCodeHash(std::string_view code, uint32_t iterations = 200000);
// True when typed, upper-cased, is the code the hash was made from. A malformed hash never
// matches.
bool VerifyProctorCode(std::string_view typed, std::string_view storedHash);

}  // namespace zul
