/*
 * Implements the shared text helpers: trimming, ASCII case, the integer and boolean conversions
 * with their exact error messages, single-quoted lists for the dispatcher, the fixed regional date
 * and time formats, and line splitting. Each Try form returns nullopt and its plain form throws
 * ConversionError from the same check, so both accept exactly the same text.
 */
#include "base/text.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace veltra {
namespace {

// Takes unsigned so that bytes read through unsigned char and UTF-16 units share one test; only
// codes 0 to 32 count as blank.
bool IsBlank(unsigned c) { return c <= 32; }

}  // namespace

std::string_view TrimView(std::string_view text) {
  std::size_t b = 0, e = text.size();
  while (b < e && IsBlank(static_cast<unsigned char>(text[b]))) ++b;
  while (e > b && IsBlank(static_cast<unsigned char>(text[e - 1]))) --e;
  return text.substr(b, e - b);
}

std::string Trim(std::string_view text) { return std::string(TrimView(text)); }

std::u16string Trim(std::u16string_view text) {
  std::size_t b = 0, e = text.size();
  while (b < e && IsBlank(text[b])) ++b;
  while (e > b && IsBlank(text[e - 1])) --e;
  return std::u16string(text.substr(b, e - b));
}

std::optional<std::int32_t> TryStrToInt(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  bool hex = false;
  // A lone 'x' or 'X' also marks hexadecimal ("x1F" gives 31); the sign comes before the marker,
  // as in "-$10".
  if (i < text.size() && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
    hex = true;
    ++i;
  } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    hex = true;
    i += 2;
  }
  // Nothing left after the sign or marker (empty text, "-", "$") is no number.
  if (i >= text.size()) return std::nullopt;
  std::uint64_t value = 0;
  for (; i < text.size(); ++i) {
    const int digit = HexDigitValue(text[i]);
    if (digit < 0 || (!hex && digit > 9)) return std::nullopt;
    value = value * (hex ? 16 : 10) + digit;
    // Checked after each digit, so value never overflows 64 bits; anything needing more than 32
    // bits fails at once, even in hexadecimal.
    if (value > 0xFFFFFFFFull) return std::nullopt;
  }
  if (hex) {
    // Hexadecimal keeps all 32 bits: "$FFFFFFFF" becomes -1, and "-$1" negates in unsigned
    // arithmetic to 0xFFFFFFFF, which is -1 as well.
    auto v = static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
    return negative ? static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(v)) : v;
  }
  if (negative) {
    // A negative value may reach one further: "-2147483648" is accepted, "2147483648" is not.
    if (value > 2147483648ull) return std::nullopt;
    return static_cast<std::int32_t>(-static_cast<std::int64_t>(value));
  }
  if (value > 2147483647ull) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

std::int32_t StrToInt(std::string_view text) {
  if (auto v = TryStrToInt(text)) return *v;
  throw ConversionError("'" + std::string(text) + "' is not a valid integer value");
}

std::int32_t StrToIntDef(std::string_view text, std::int32_t fallback) {
  auto v = TryStrToInt(text);
  return v ? *v : fallback;
}

std::string AsciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = AsciiLower(c);
  return out;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

namespace {

// A plain decimal number: blanks, sign, digits with an optional '.' fraction, optional
// exponent, blanks. Returns whether it is non-zero.
std::optional<bool> ParseNumberNonZero(std::string_view s) {
  std::size_t i = 0, n = s.size();
  while (i < n && s[i] == ' ') ++i;
  while (n > i && s[n - 1] == ' ') --n;
  if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
  bool digits = false, nonzero = false;
  while (i < n && s[i] >= '0' && s[i] <= '9') digits = true, nonzero |= s[i] != '0', ++i;
  if (i < n && s[i] == kDecimalSeparator) {
    ++i;
    while (i < n && s[i] >= '0' && s[i] <= '9') digits = true, nonzero |= s[i] != '0', ++i;
  }
  // A lone sign or a lone "." has no digits and is not a number; "5." and ".5" are.
  if (!digits) return std::nullopt;
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    bool exp_digits = false;
    while (i < n && s[i] >= '0' && s[i] <= '9') exp_digits = true, ++i;
    if (!exp_digits) return std::nullopt;
  }
  // Anything left over, such as "1x" or "1,5", makes the whole text no number.
  if (i != n) return std::nullopt;
  return nonzero;
}

}  // namespace

std::optional<bool> TryStrToBool(std::string_view text) {
  // The number is tried first, so "1" and "0" convert as numbers; the words compare by ASCII case
  // only, so "TRUE" is true.
  if (auto n = ParseNumberNonZero(text)) return n;
  if (EqualsNoCase(text, kTrueText)) return true;
  if (EqualsNoCase(text, kFalseText)) return false;
  return std::nullopt;
}

bool StrToBool(std::string_view text) {
  if (auto v = TryStrToBool(text)) return *v;
  throw ConversionError("'" + std::string(text) + "' is not a valid boolean value");
}

std::int16_t CheckedInt16(std::int32_t value) {
  if (value < -32768 || value > 32767) throw ConversionError("Range check error");
  return static_cast<std::int16_t>(value);
}

std::string Quoted(std::string_view value) {
  std::string out;
  out.reserve(value.size() + 2);
  out += '\'';
  for (char c : value) {
    // Doubling keeps the quotes balanced: O'Brien becomes 'O''Brien'.
    if (c == '\'') out += '\'';
    out += c;
  }
  out += '\'';
  return out;
}

std::string QuotedValueList(const std::vector<std::string>& values) {
  std::string out;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i) out += ',';
    out += Quoted(values[i]);
  }
  return out;
}

std::string FormatShortDate(const LocalDateTime& t) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d/%02d/%02d", t.year, t.month, t.day);
  return buf;
}

std::string FormatLongTime(const LocalDateTime& t) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", t.hour, t.minute, t.second);
  return buf;
}

std::string FormatDateTime(const LocalDateTime& t) {
  std::string out = FormatShortDate(t);
  // Milliseconds alone still add the time part, which shows no milliseconds: midnight plus 500 ms
  // prints " 00:00:00" after the date.
  if (t.hour || t.minute || t.second || t.millisecond) {
    out += ' ';
    out += FormatLongTime(t);
  }
  return out;
}

std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (;;) {
    auto end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, end - start));
    // A CR directly followed by LF is taken as one break; a lone CR or LF is a break of its own.
    start = end + ((text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ? 2 : 1);
    // Examples: "a\r\nb\n" gives "a" and "b" and stops; "a\n\nb" gives "a", "" and "b"; empty text
    // gives one empty line.
    if (start == text.size()) return lines;
  }
}

}  // namespace veltra
