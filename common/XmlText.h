#pragma once
// The one set of helpers that every record, reply and page fragment is built with. Plain ASCII
// letters, digits and ordinary punctuation come out unchanged.
#include <string>
#include <string_view>
#include <vector>

namespace zul {

// Text from outside as an XML document can hold it: C0 control characters other than tab, LF and
// CR, U+FFFE, U+FFFF and every byte that is not part of well-formed UTF-8 become U+FFFD; every other
// character stays byte for byte. Applied where a request's fields enter, so that what is stored,
// logged, restored and shown is one and the same text.
std::string XmlChars(std::string_view s);

// Attribute value: escapes & < >, the double quote, and tab, LF and CR as "&#9;", "&#10;", "&#13;".
// Here, in element text and in CDATA, the other control characters, which XML cannot hold even as
// references, are written as U+FFFD (XmlChars has replaced them where text from outside enters).
std::string XmlAttr(std::string_view s);
// Element text: escapes & < >, and tab, LF and CR as "&#9;", "&#10;" and "&#13;" (the text stays
// on one line and comes back unchanged).
std::string XmlText(std::string_view s);
// HTML text or attribute: escapes & < > " and '.
std::string HtmlEscape(std::string_view s);
// A JavaScript string literal, double quotes included (JSON string escaping).
std::string JsString(std::string_view s);
// CDATA sections holding s, on one pure-ASCII line: its printable ASCII in sections (every "]]>"
// split across two), every other character between them as a character reference (a control
// character that XML cannot hold as U+FFFD, as XmlAttr writes it), so that the element's text
// reads back as s.
std::string Cdata(std::string_view s);
// Logs of drivers before XmlChars hold each control character of a value as the private-use
// character U+E000 and its caret letter ("@" for NUL ... "_" for 31), and U+E000 itself as two of
// it: the value as those drivers had it, from the text a parser read back. Only for their records.
std::string RestoreControls(std::string_view s);
// "true" or "false".
const char* BoolText(bool b);

// Outcome-log text is pure printable ASCII: each non-ASCII character (UTF-8 decoded; a stray byte
// stands for itself) and DEL becomes a numeric character reference "&#N;"; U+FFFE and U+FFFF,
// which XML cannot hold, become U+FFFD.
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
