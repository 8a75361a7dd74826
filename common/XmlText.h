#pragma once
// The one set of helpers that every record, reply and page fragment is built with. Plain ASCII
// letters, digits and ordinary punctuation come out unchanged.
#include <string>
#include <string_view>
#include <vector>

namespace zul {

// Attribute value: escapes & < >, the double quote, and tab, LF and CR as "&#9;", "&#10;", "&#13;".
// Here, in element text and in CDATA, other control characters (no XML characters) become blanks.
std::string XmlAttr(std::string_view s);
// Element text: escapes & < >, and LF and CR as "&#10;" and "&#13;" (the text stays on one line).
std::string XmlText(std::string_view s);
// HTML text or attribute: escapes & < > " and '.
std::string HtmlEscape(std::string_view s);
// A JavaScript string literal, double quotes included (JSON string escaping).
std::string JsString(std::string_view s);
// One CDATA section holding s; every "]]>" inside is split across two sections.
std::string Cdata(std::string_view s);
// "true" or "false".
const char* BoolText(bool b);

// Outcome-log text is pure ASCII: each non-ASCII character (UTF-8 decoded; a stray byte stands
// for itself) becomes a numeric character reference "&#N;"; U+FFFE and U+FFFF, which XML cannot hold,
// become U+FFFD.
std::string AsciiOnly(std::string_view s);

// Text from outside for a log line or a message on stderr: control characters (C0, DEL, C1) and
// bytes that are not UTF-8 become "\xHH", one per byte, so no request can start a line of its own
// or send a terminal an escape sequence. Everything else, UTF-8 included, stays as it is.
std::string LogText(std::string_view s);

// Comma text of a string list: values joined by ","; a value holding a character at or below
// blank, a double quote or a comma is enclosed in double quotes with embedded quotes doubled.
std::string CommaText(const std::vector<std::string>& values);
// Reads comma text back: quoted values as written above; unquoted values end at a comma or at a
// character at or below blank.
std::vector<std::string> ParseCommaText(std::string_view text);

}  // namespace zul
