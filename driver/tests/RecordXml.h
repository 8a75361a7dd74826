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

// The hostile values every record writer is tested with, as they reach the writers (requests have
// the characters XML cannot hold replaced where they enter, XmlChars): markup, line ends,
// non-ASCII, tab, DEL, every other control character (NUL included) and the private-use mark that
// earlier drivers escaped controls with.
inline const std::vector<std::string>& HostileValues() {
  static const std::vector<std::string> values = [] {
    std::vector<std::string> v = {
        "plain", "a<b", "a&b", "say \"hi\"", "x]]>y", "line1\r\nline2", "caf\xC3\xA9 \xE2\x82\xAC",
        "one,two", "it's", "", "tab\there", "del\x7f" "end", "mark \xEE\x80\x80" "A \xEE\x80\x80",
        "cr\ronly\nlf", " \t lead and trail \t ",
    };
    std::string controls;
    for (int c = 0; c < 0x20; ++c) controls += static_cast<char>(c);
    v.push_back("c" + controls + "\x7f" "z");
    for (std::string& value : v) value = XmlChars(value);
    return v;
  }();
  return values;
}

}  // namespace zul::test
