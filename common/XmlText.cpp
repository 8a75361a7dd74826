#include "XmlText.h"

#include <algorithm>
#include <cstdio>

namespace zul {
namespace {

// Control characters other than tab, LF and CR are no XML characters, not even as references: one
// in a record would stop the whole log from parsing. Text from outside has them replaced where it
// enters (XmlChars); one that reaches a writer all the same is written as U+FFFD.
bool NotXmlChar(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return u < 0x20 && u != '\t' && u != '\n' && u != '\r';
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

// Written by the drivers that came before XmlChars: a control character as the private-use
// character U+E000 and its caret letter, U+E000 itself as two of it (RestoreControls).
constexpr std::string_view kControlMark = "\xEE\x80\x80";  // U+E000 in UTF-8

bool MarkAt(std::string_view s, size_t i) { return s.substr(i, kControlMark.size()) == kControlMark; }

// The length of the UTF-8 sequence at s[i] and its code point; 0 when the bytes there are no
// well-formed UTF-8 (a stray or cut-off byte, an overlong form, a surrogate, beyond U+10FFFF).
size_t Utf8At(std::string_view s, size_t i, unsigned long& cp) {
  const unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  const size_t len = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 && c < 0xF0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
  if (len == 0 || i + len > s.size()) return 0;
  cp = len == 4 ? c & 0x07 : len == 3 ? c & 0x0F : c & 0x1F;
  for (size_t k = 1; k < len; ++k) {
    const unsigned char cc = static_cast<unsigned char>(s[i + k]);
    if ((cc & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (cc & 0x3F);
  }
  if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
    return 0;
  return len;
}

template <typename Pred>
std::string Escape(std::string_view s, Pred extra, bool xml = true) {
  std::string out;
  out.reserve(s.size() + 8);
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default:
        if (const char* e = extra(c)) {
          out += e;
        } else if (xml && NotXmlChar(c)) {
          out += kReplacement;
        } else {
          out += c;
        }
    }
  }
  return out;
}

}  // namespace

// A parser folds tab, CR and LF in an attribute value into blanks and CR in text into LF, so these
// are written as character references to come back unchanged (and to keep a record on one line).
std::string XmlAttr(std::string_view s) {
  return Escape(s, [](char c) -> const char* {
    switch (c) {
      case '"': return "&quot;";
      case '\t': return "&#9;";
      case '\n': return "&#10;";
      case '\r': return "&#13;";
      default: return nullptr;
    }
  });
}

std::string XmlText(std::string_view s) {
  return Escape(s, [](char c) -> const char* {
    if (c == '\t') return "&#9;";
    if (c == '\n') return "&#10;";
    if (c == '\r') return "&#13;";
    return nullptr;
  });
}

std::string HtmlEscape(std::string_view s) {
  return Escape(s, [](char c) -> const char* {
    if (c == '"') return "&quot;";
    if (c == '\'') return "&#39;";
    return nullptr;
  }, false);
}

std::string JsString(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '<': out += "\\u003c"; break;  // keeps "</script>" out of inline scripts
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

std::string Cdata(std::string_view s) {
  std::string out;
  size_t run = 0;
  // The printable ASCII of s in sections ("]]>" split across two).
  auto section = [&](size_t end) {
    std::string_view part = s.substr(run, end - run);
    out += "<![CDATA[";
    size_t from = 0;
    for (size_t at; (at = part.find("]]>", from)) != std::string_view::npos; from = at + 2) {
      out.append(part.substr(from, at + 2 - from));  // "...]]" closes, "]]><![CDATA[>" reopens
      out += "]]><![CDATA[";
    }
    out.append(part.substr(from));
    out += "]]>";
  };
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c < 0x7F) {
      ++i;
      continue;
    }
    // Anything else goes between sections as a character reference: a parser would turn CR LF
    // inside a section into LF, and a reference inside one is no reference.
    if (i > run) section(i);
    size_t next = i + 1;
    if (c < 0x80) {
      out += NotXmlChar(static_cast<char>(c)) ? std::string("&#65533;") : "&#" + std::to_string(c) + ";";
    } else {
      while (next < s.size() && (static_cast<unsigned char>(s[next]) & 0xC0) == 0x80 && next - i < 4) ++next;
      out += AsciiOnly(s.substr(i, next - i));
    }
    i = run = next;
  }
  if (run < s.size() || out.empty()) section(s.size());
  return out;
}

std::string XmlChars(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    unsigned long cp = 0;
    const size_t len = Utf8At(s, i, cp);
    if (len == 0 || (cp < 0x20 && cp != '\t' && cp != '\n' && cp != '\r') || cp == 0xFFFE || cp == 0xFFFF) {
      out += kReplacement;  // a byte that is no UTF-8 is replaced alone; the next is looked at afresh
      i += len == 0 ? 1 : len;
      continue;
    }
    out.append(s.substr(i, len));
    i += len;
  }
  return out;
}

std::string RestoreControls(std::string_view s) {
  if (s.find(kControlMark) == std::string_view::npos) return std::string(s);
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    if (MarkAt(s, i)) {
      const size_t after = i + kControlMark.size();
      if (MarkAt(s, after)) {
        out += kControlMark;
        i = after + kControlMark.size();
        continue;
      }
      if (after < s.size() && s[after] >= '@' && s[after] <= '_') {
        out += static_cast<char>(s[after] - '@');
        i = after + 1;
        continue;
      }
    }
    out += s[i++];
  }
  return out;
}

const char* BoolText(bool b) { return b ? "true" : "false"; }

std::string AsciiOnly(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x7F) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    if (c == 0x7F) {  // DEL: printable by no reader of the log, which blanks it
      out += "&#127;";
      ++i;
      continue;
    }
    int len = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
    unsigned long cp = len == 4 ? c & 0x07 : len == 3 ? c & 0x0F : c & 0x1F;
    bool ok = len > 0 && i + len <= s.size();
    for (int k = 1; ok && k < len; ++k) {
      unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) ok = false; else cp = (cp << 6) | (cc & 0x3F);
    }
    if (ok && ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
               (cp >= 0xD800 && cp <= 0xDFFF)))
      ok = false;
    if (ok && (cp == 0xFFFE || cp == 0xFFFF)) cp = 0xFFFD;  // no XML characters, not even as references
    if (!ok) {
      cp = c;  // a stray byte stands for itself (Latin-1)
      len = 1;
    }
    out += "&#" + std::to_string(cp) + ";";
    i += static_cast<size_t>(len);
  }
  return out;
}

std::string LogText(std::string_view s) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(s.size());
  auto escape = [&out](unsigned char b) {
    out += "\\x";
    out += kHex[b >> 4];
    out += kHex[b & 15];
  };
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (c < 0x20 || c == 0x7F) escape(c);
      else out += static_cast<char>(c);
      ++i;
      continue;
    }
    size_t len = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 && c < 0xF0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
    unsigned long cp = len == 4 ? c & 0x07 : len == 3 ? c & 0x0F : c & 0x1F;
    bool ok = len > 0 && i + len <= s.size();
    for (size_t k = 1; ok && k < len; ++k) {
      const unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) ok = false; else cp = (cp << 6) | (cc & 0x3F);
    }
    if (ok && ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
               (cp >= 0xD800 && cp <= 0xDFFF)))
      ok = false;
    if (!ok) len = 1;  // a stray byte: escaped alone, the next one is looked at afresh
    if (ok && cp >= 0x80 && cp <= 0x9F) ok = false;  // a C1 control: both bytes escaped
    if (ok) out.append(s.substr(i, len));
    else
      for (size_t k = 0; k < len; ++k) escape(static_cast<unsigned char>(s[i + k]));
    i += len;
  }
  return out;
}

std::string CommaText(const std::vector<std::string>& values) {
  std::string out;
  for (size_t i = 0; i < values.size(); ++i) {
    if (i) out += ',';
    const std::string& v = values[i];
    bool quote = false;
    for (unsigned char c : v)
      if (c <= ' ' || c == '"' || c == ',') quote = true;
    if (!quote) {
      out += v;
      continue;
    }
    out += '"';
    for (char c : v) {
      if (c == '"') out += '"';
      out += c;
    }
    out += '"';
  }
  return out;
}

std::vector<std::string> ParseCommaText(std::string_view text) {
  std::vector<std::string> out;
  size_t i = 0, n = text.size();
  auto skipBlanks = [&] {
    while (i < n && static_cast<unsigned char>(text[i]) <= ' ') ++i;
  };
  skipBlanks();
  while (i < n) {
    std::string value;
    if (text[i] == '"') {
      ++i;
      while (i < n) {
        if (text[i] == '"') {
          if (i + 1 < n && text[i + 1] == '"') {
            value += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        value += text[i++];
      }
    } else {
      while (i < n && text[i] != ',' && static_cast<unsigned char>(text[i]) > ' ') value += text[i++];
    }
    out.push_back(std::move(value));
    skipBlanks();
    if (i < n && text[i] == ',') {
      ++i;
      skipBlanks();
      if (i == n) out.emplace_back();  // a trailing comma ends an empty value
    }
  }
  return out;
}

}  // namespace zul
