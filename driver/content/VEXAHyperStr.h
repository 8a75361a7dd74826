#pragma once
// Plain routines on 8-bit strings. Positions are 1-based; 0 means "not found". Upper-casing maps
// only ASCII a-z.
// AppPath, ProgramFile and GetFileVersion live in common/ (AppPath.h, FileVersion.h).
#include <cstdint>
#include <string>
#include <string_view>

namespace zul {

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

// Percent-decoding of a path or query text; plusIsBlank for query text.
std::string PercentDecode(std::string_view text, bool plusIsBlank);
// Percent-encoding of everything but ASCII letters, digits and "-._~".
std::string PercentEncode(std::string_view text);

}  // namespace zul
