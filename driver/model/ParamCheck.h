#pragma once
// The driver's command line: the switch routines and the table of switches it understands.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zul {

// 0 when the parameter does not begin with the switch (case-sensitive), 2 when the parameter is
// exactly the switch, otherwise 1 (the switch with its value joined to it).
int OptionMatch(std::string_view option, std::string_view parameter);

// Takes the value of a matched switch: match 1 sets value to the parameter at index from its third
// character on; match 2 sets it to the parameter at index + 1 (empty when there is none); match 0
// leaves it unchanged and answers false.
bool OptionValue(int match, const std::vector<std::string>& params, size_t index, std::string& value);

enum class RunMode : uint8_t { Normal = 0, Orientation = 1, QualityControl = 2, Playback = 3 };

// Everything the command line sets. Texts are empty when their switch is absent.
struct StartupOptions {
  std::string mapName;      // -m
  std::string poolDir;      // -e
  std::string logPath;      // -l
  std::string callbackUrl;  // -u
  std::string poolFile = "pool.res";  // -p
  std::string dayText;      // -d
  std::string scheduling;   // -s
  std::string portOffset;   // -i
  std::string caption;      // -n
  std::string contentDir;   // -c
  std::string replayLog;    // -r

  RunMode runMode = RunMode::Normal;
  bool desktopLock = true;  // cleared by -NODWL
  bool debug = false;       // -YODEBUG
  bool untilView = false;   // -UNTILVIEW
  bool encodeLog = false;   // -ENC
  bool noTimers = false;    // -NOTIMERS
  bool allowAnswers = false;  // -ALLOWANS
};

// Reads the parameters (without the program name) from first to last. A switch counts only at the
// start of a parameter; a parameter taken as the value of the switch before it is not read again.
// A later parameter overrides an earlier one.
StartupOptions ParseCommandLine(const std::vector<std::string>& params);

// The parameters that are no switch of the table and no value of one, in their order.
std::vector<std::string> UnknownParameters(const std::vector<std::string>& params);

// The switch table as usage text, lines ended by "\n".
std::string UsageText();

// Pool file text split at its first "." (no "." gives an empty extension).
void SplitPoolFile(const std::string& poolFile, std::string& name, std::string& extension);

// Directory part of a log path: the text before its last "\", or else before its last "/" ("/"
// for a log in the root); "." for a log named without a folder; empty for no log.
std::string LogDirectory(const std::string& logPath);

// The one conversion of the driver's numbers from outside (request fields, command-line values): a
// whole decimal number, an optional sign and digits only, within [min, max]; nullopt for any other
// text, an overlong one included.
std::optional<int64_t> ParseWholeNumber(std::string_view text, int64_t min = INT32_MIN, int64_t max = INT32_MAX);

// A numeric request field: ParseWholeNumber, or ExamError "'text' is not a valid integer value".
// A field that the caller turns into a position (n - 1) asks for min = INT32_MIN + 1.
int32_t IntegerField(std::string_view text, int32_t min = INT32_MIN, int32_t max = INT32_MAX);

// A whole decimal number with an optional sign that fits 32 bits; throws std::runtime_error naming
// what the number was for otherwise.
int32_t ParseIntegerValue(const std::string& text, const std::string& what);

}  // namespace zul
