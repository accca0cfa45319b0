// Text helpers shared by every subsystem. Text is UTF-8 in std::string; UTF-16 appears only
// where the wire formats count UTF-16 code units (JSON escapes, the password shift, positions).
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace veltra {

// A value that does not convert (integer, boolean, range). The message is what the operator
// or the client sees.
class ConversionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// UTF-8 <-> UTF-16. Malformed input becomes U+FFFD; neither direction throws.
std::u16string Utf8ToUtf16(std::string_view text);
// The same units written to `out`, which has room for text.size() units (never more units
// than bytes); returns how many were written.
std::size_t Utf8ToUtf16(std::string_view text, char16_t* out);
std::string Utf16ToUtf8(std::u16string_view text);
#ifdef _WIN32
// The same for the wide strings of the Windows entry points, whose wchar_t holds UTF-16:
// every conversion between UTF-8 and Windows' own strings goes through these two.
std::wstring Utf8ToWide(std::string_view text);
std::string WideToUtf8(std::wstring_view text);
#endif
// Each byte taken as one character (Latin-1), and back (characters above 255 become '?').
std::u16string BytesToUtf16(std::string_view bytes);
bool IsValidUtf8(std::string_view text);

// Removes leading and trailing code units of 32 or less (blanks and control characters).
// In UTF-8 those are single bytes, so the byte form and the UTF-16 form agree.
std::string Trim(std::string_view text);
std::u16string Trim(std::u16string_view text);
// Trim without a copy.
std::string_view TrimView(std::string_view text);

// ASCII letter case only, as names of headers, keys and columns are compared.
constexpr char AsciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
std::string AsciiLower(std::string_view text);
bool EqualsNoCase(std::string_view a, std::string_view b);

// The integer conversion used for ports, request numbers and codes: optional leading blanks,
// an optional sign, decimal digits, or hexadecimal digits after "$", "x", "X", "0x" or "0X".
// Decimal values must lie in the signed 32-bit range; hexadecimal ones may use all 32 bits
// and wrap ("$FFFFFFFF" is -1), as the platform conversion did.
std::optional<std::int32_t> TryStrToInt(std::string_view text);
// As TryStrToInt; throws ConversionError "'<text>' is not a valid integer value".
std::int32_t StrToInt(std::string_view text);
// TryStrToInt, else 0.
std::int32_t StrToIntDef(std::string_view text, std::int32_t fallback = 0);

// The value of one hexadecimal digit (either letter case); -1 for any other character.
constexpr int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The digits of upper-case hexadecimal, by value.
inline constexpr char kUpperHexDigits[] = "0123456789ABCDEF";

// Letters and digits of ASCII only, whatever the process locale is (a driver may change it).
constexpr bool IsAsciiAlnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Boolean conversion: a number (non-zero is true) or "True"/"False" in any letter case.
std::optional<bool> TryStrToBool(std::string_view text);
// Throws ConversionError "'<text>' is not a valid boolean value".
bool StrToBool(std::string_view text);

// 16-bit signed range check ("Range check error").
std::int16_t CheckedInt16(std::int32_t value);

// Values each enclosed in single quotes, joined by commas with no blanks: 'a','b','c'.
// A single quote inside a value is doubled so the list stays well formed.
std::string QuotedValueList(const std::vector<std::string>& values);
std::string Quoted(std::string_view value);
// The dispatcher's parameter list for a request that takes none: seven quoted zeros.
inline constexpr std::string_view kEmptyProcParams = "'0','0','0','0','0','0','0'";

// Every character outside ASCII becomes '?' (one per code point).
std::string AsciiOrQuestionMark(std::string_view utf8);
bool IsAscii(std::string_view text);

// ---- Regional formats, fixed for the whole process ----
// short date yyyy/MM/dd, long time HH:mm:ss (24 hours), decimal separator '.', True/False.
struct LocalDateTime {
  int year = 1899, month = 12, day = 30;
  int hour = 0, minute = 0, second = 0, millisecond = 0;
};
inline constexpr char kDecimalSeparator = '.';
inline constexpr std::string_view kTrueText = "True";
inline constexpr std::string_view kFalseText = "False";

std::string FormatShortDate(const LocalDateTime& t);
std::string FormatLongTime(const LocalDateTime& t);
// Short date, then a blank and the long time unless the time is exactly midnight.
std::string FormatDateTime(const LocalDateTime& t);
inline std::string_view BoolText(bool b) { return b ? kTrueText : kFalseText; }

// The lines of `text`, split at CR LF, CR or LF as a memo splits a line holding breaks; a
// break at the very end ends the last line and starts none.
std::vector<std::string_view> SplitLines(std::string_view text);

}  // namespace veltra
