/*
 * Implements the header's 8-bit string routines: 1-based scanning built on string_view searches,
 * case mapping by ASCII ranges or through the C locale, trimming, in-place digit compaction,
 * Base64 through a constant alphabet and its reverse lookup, and percent coding. The routines
 * share no mutable state, so they may be called in any order.
 */
#include "VEXAHyperStr.h"

#include <cctype>
#include <cmath>
#include <vector>

namespace zul {
namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Reverse of kAlphabet: the character's 6-bit value, or -1 for anything outside it, the "="
// padding included, which Base64Decode then does not count.
int AlphabetIndex(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

// Position start is 1-based, so the search begins at index start - 1 and a hit index is returned
// plus one: "abcabc", "bc", start 3 searches from index 2, finds index 4 and returns 5.
int ScanForward(std::string_view text, std::string_view pattern, int start) {
  if (text.empty() || pattern.empty() || start < 1) return 0;
  if (static_cast<size_t>(start) > text.size()) return 0;
  size_t at = text.find(pattern, static_cast<size_t>(start - 1));
  return at == std::string_view::npos ? 0 : static_cast<int>(at + 1);
}

// Example: "abcabc", "bc", start 4 gives lastBegin 2; rfind finds index 1, so the result is 2.
int ScanBackward(std::string_view text, std::string_view pattern, int start) {
  if (text.empty() || pattern.empty() || start < 0) return 0;
  if (start == 0 || static_cast<size_t>(start) > text.size()) start = static_cast<int>(text.size());
  if (static_cast<size_t>(start) < pattern.size()) return 0;
  // The occurrence must end at or before position start, so it begins at or before this index.
  size_t lastBegin = static_cast<size_t>(start) - pattern.size();
  size_t at = text.rfind(pattern, lastBegin);
  return at == std::string_view::npos ? 0 : static_cast<int>(at + 1);
}

// With ignoreCase, matches are found in upper-cased copies but spliced from the original text;
// UpperAscii keeps every length, so indices into the copies are valid in text.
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
  // Each search resumes after the previous match's end, so matches never overlap: "aaaa" with find
  // "aa" gives hits at 0 and 2, and two replacements.
  for (size_t at = hay.find(needle); at != std::string_view::npos; at = hay.find(needle, at + needle.size()))
    hits.push_back(at);
  if (hits.empty()) return 0;
  std::string result;
  result.reserve(text.size() + hits.size() * replacement.size());
  size_t from = 0;
  for (size_t at : hits) {
    // The unchanged text between the previous match's end and this match.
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
  // The cast to unsigned char keeps bytes above 127 from becoming negative values, which toupper
  // does not accept.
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

// A write index n that never passes the read position compacts the digits in place: "a1b2" becomes
// "12  " and 2 is returned.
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

// A day has 1440 minutes: 1.5 gives 2160, and -0.5 gives -720 because trunc rounds toward zero.
int64_t DaysToMinutes(double dateTime) { return static_cast<int64_t>(std::trunc(dateTime * 1440.0)); }

std::string Base64Encode(std::string_view bytes) {
  std::string out;
  out.reserve(4 * ((bytes.size() + 2) / 3));
  size_t i = 0;
  // Each full group of three bytes becomes a 24-bit value split into four 6-bit indices, most
  // significant first.
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t v = uint32_t{static_cast<uint8_t>(bytes[i])} << 16 | uint32_t{static_cast<uint8_t>(bytes[i + 1])} << 8 |
                 static_cast<uint8_t>(bytes[i + 2]);
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += kAlphabet[v >> 6 & 63];
    out += kAlphabet[v & 63];
  }
  // One leftover byte gives two characters and "==", two give three and "=": "M" (77) makes v
  // 0x4D0000, indices 19 and 16, so "TQ==".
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
  // v gathers four 6-bit values, each outside the alphabet as 0; counted - 1 bytes are then taken
  // from the top, so "TQ==" (two counted) yields one byte and a full group three.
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

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// A "%" is decoded only when two hex digits follow it, and is otherwise kept as it stands:
// "a%2Fb+c" with plusIsBlank gives "a/b c".
std::string PercentDecode(std::string_view text, bool plusIsBlank) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else if (c == '+' && plusIsBlank) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

std::string PercentEncode(std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // High nibble first, in upper-case hex: a blank becomes "%20".
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace zul
