#pragma once
// Record texts read back in tests, and the hostile values every record writer is tested with.
#include <string>
#include <vector>

#include "LogText.h"

namespace zul::test {

// Parses records joined by CR LF, as the log file holds them.
inline ParsedLog ParseLog(const std::vector<std::string>& recordTexts) {
  std::string text;
  for (const auto& r : recordTexts) text += r + "\r\n";
  return ParseLogText(text);
}

// The hostile values every record writer is tested with.
inline const std::vector<std::string>& HostileValues() {
  static const std::vector<std::string> values = {
      "plain", "a<b", "a&b", "say \"hi\"", "x]]>y", "line1\r\nline2", "caf\xC3\xA9 \xE2\x82\xAC",
      "one,two", "it's", "",
  };
  return values;
}

}  // namespace zul::test
