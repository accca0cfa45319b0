/*
 * Exercises the text helpers: conversion between UTF-8 and UTF-16 (and, on Windows, wchar_t) with
 * U+FFFD for anything malformed, UTF-8 validation, trimming, strict integer and boolean parsing
 * with their exception messages, a 16-bit range check, quoted lists, ASCII checks and fixed date
 * formats. Every expected value is written literally in its assertion.
 */
#include "base/text.h"

#include <gtest/gtest.h>

namespace veltra {
namespace {

TEST(Utf16, RoundTripsPersianAndAstral) {
  const std::string text = "\xD8\xB9\xD9\x84\xDB\x8C \xF0\x9F\x98\x80";  // Ali + emoji
  const std::u16string wide = Utf8ToUtf16(text);
  // The last code point lies outside the basic plane, so it takes two units and its surrogate
  // halves sit at indices 4 and 5. The round trip back to UTF-8 must restore the exact bytes.
  ASSERT_EQ(wide.size(), 6u);
  EXPECT_EQ(wide[2], 0x06CC);
  EXPECT_EQ(wide[4], 0xD83D);
  EXPECT_EQ(wide[5], 0xDE00);
  EXPECT_EQ(Utf16ToUtf8(wide), text);
}

TEST(Utf16, MalformedBecomesReplacement) {
  // One bad byte yields one U+FFFD, and decoding resumes at the next byte, so the 'b' survives.
  EXPECT_EQ(Utf8ToUtf16("a\xFF" "b"), (std::u16string{u'a', 0xFFFD, u'b'}));
  // A high surrogate with no low half cannot be encoded, so it becomes the three UTF-8 bytes of
  // U+FFFD.
  EXPECT_EQ(Utf16ToUtf8(std::u16string{0xD800}), "\xEF\xBF\xBD");
  EXPECT_FALSE(IsValidUtf8("\xC0\x80"));  // overlong NUL
  EXPECT_TRUE(IsValidUtf8("plain"));
}

#ifdef _WIN32
// Windows' own strings convert by the same rule, unit for unit.
TEST(Utf16, WideFormsFollowTheSameRule) {
  // wchar_t is 16 bits on Windows, so every input here, malformed or empty, must give the same
  // units, and the same bytes back, as the char16_t functions.
  for (const std::string utf8 : {std::string("a\xFF" "b"), std::string("\xE2\x82"),
                                 std::string("\xED\xA0\x80"), std::string("پ😀"),
                                 std::string()}) {
    const std::u16string units = Utf8ToUtf16(utf8);
    EXPECT_EQ(Utf8ToWide(utf8), std::wstring(units.begin(), units.end())) << utf8;
    EXPECT_EQ(WideToUtf8(Utf8ToWide(utf8)), Utf16ToUtf8(units)) << utf8;
  }
  EXPECT_EQ(WideToUtf8(std::wstring(1, wchar_t(0xDC00))), "\xEF\xBF\xBD");
}
#endif

TEST(Trim, RemovesCodesUpTo32AtBothEndsOnly) {
  // The final \x01 goes too, since every code up to 32 counts as blank, while the inner space
  // stays.
  EXPECT_EQ(Trim(" \t\r\nab c\r\n\x01"), "ab c");
  EXPECT_EQ(Trim("\r\n \t"), "");
  EXPECT_EQ(Trim(u" x "), u"x");
}

// Leading blanks, a sign and the prefixes $, x and 0x are accepted, and anything left over, even a
// trailing blank, rejects the whole text. Hex reads the 32 bits as two's complement, so $FFFFFFFF
// gives -1, while decimal past INT32_MAX fails and nine hex digits fail.
TEST(StrToInt, Table) {
  struct Case { const char* name; const char* text; std::optional<std::int32_t> value; };
  const Case kCases[] = {
      {"decimal", "1010", 1010},
      {"leading zeros", "0012", 12},
      {"leading spaces", "   42", 42},
      {"negative", "-5", -5},
      {"plus sign", "+7", 7},
      {"dollar hex", "$10", 16},
      {"x hex", "x1F", 31},
      {"0x hex", "0x10", 16},
      {"hex wraps to negative", "$FFFFFFFF", -1},
      {"int max", "2147483647", 2147483647},
      {"int min", "-2147483648", INT32_MIN},
      {"above int max", "2147483648", std::nullopt},
      {"trailing space", "12 ", std::nullopt},
      {"letters", "abc", std::nullopt},
      {"empty", "", std::nullopt},
      {"sign only", "-", std::nullopt},
      {"prefix only", "0x", std::nullopt},
      {"fraction", "1.5", std::nullopt},
      {"hex too long", "$100000000", std::nullopt},
  };
  for (const auto& c : kCases) EXPECT_EQ(TryStrToInt(c.text), c.value) << c.name;
}

TEST(StrToInt, ErrorTextNamesTheValue) {
  try {
    StrToInt("8o8o");
    FAIL();
  } catch (const ConversionError& e) {
    EXPECT_STREQ(e.what(), "'8o8o' is not a valid integer value");
  }
}

TEST(StrToBool, Table) {
  struct Case { const char* name; const char* text; std::optional<bool> value; };
  // Numeric text is true when nonzero, fractions included, so -1 and 0.5 are true and 0.0 is
  // false. Words are only true and false in any letter case.
  const Case kCases[] = {
      {"one", "1", true},   {"zero", "0", false},      {"minus one", "-1", true},
      {"fraction", "0.5", true}, {"zero fraction", "0.0", false},
      {"True", "True", true}, {"lower true", "true", true}, {"upper TRUE", "TRUE", true},
      {"False", "False", false}, {"yes", "yes", std::nullopt}, {"empty", "", std::nullopt},
      {"blank", " ", std::nullopt},
  };
  for (const auto& c : kCases) EXPECT_EQ(TryStrToBool(c.text), c.value) << c.name;
  EXPECT_THROW(StrToBool(""), ConversionError);
  try {
    StrToBool("maybe");
  } catch (const ConversionError& e) {
    EXPECT_STREQ(e.what(), "'maybe' is not a valid boolean value");
  }
}

TEST(CheckedInt16, Range) {
  EXPECT_EQ(CheckedInt16(-32768), -32768);
  EXPECT_EQ(CheckedInt16(32767), 32767);
  EXPECT_THROW(CheckedInt16(32768), ConversionError);
  try {
    CheckedInt16(-40000);
  } catch (const ConversionError& e) {
    EXPECT_STREQ(e.what(), "Range check error");
  }
}

TEST(QuotedValueList, QuotesJoinsAndDoublesQuotes) {
  EXPECT_EQ(QuotedValueList({"a", "b", "c"}), "'a','b','c'");
  EXPECT_EQ(QuotedValueList({"", ""}), "'',''");
  EXPECT_EQ(QuotedValueList({"O'Neil"}), "'O''Neil'");
  // An empty list gives an empty string, not a pair of quotes.
  EXPECT_EQ(QuotedValueList({}), "");
}

TEST(AsciiOrQuestionMark, OnePerCodePoint) {
  // Each non-ASCII code point, whatever its byte length, becomes a single '?'.
  EXPECT_EQ(AsciiOrQuestionMark("a\xD8\xB9" "b\xF0\x9F\x98\x80"), "a?b?");
}

// Words of eight bytes and the tail: a byte from 0x80 up is found wherever it falls.
TEST(IsAscii, FindsAHighByteAtEveryPlace) {
  EXPECT_TRUE(IsAscii(""));
  // 0x7F is the highest ASCII byte, so a run of them must pass.
  EXPECT_TRUE(IsAscii(std::string(17, '\x7F')));
  for (std::size_t size = 1; size <= 17; ++size) {
    for (std::size_t at = 0; at < size; ++at) {
      std::string text(size, 'a');
      text[at] = '\x80';
      EXPECT_FALSE(IsAscii(text)) << size << " " << at;
    }
  }
}

TEST(RegionalFormats, Fixed) {
  LocalDateTime t{2026, 3, 4, 5, 6, 7, 0};
  EXPECT_EQ(FormatShortDate(t), "2026/03/04");
  EXPECT_EQ(FormatLongTime(t), "05:06:07");
  EXPECT_EQ(FormatDateTime(t), "2026/03/04 05:06:07");
  // A moment exactly at midnight drops the time part altogether.
  EXPECT_EQ(FormatDateTime({2026, 3, 4, 0, 0, 0, 0}), "2026/03/04");
  EXPECT_EQ(BoolText(true), "True");
}

}  // namespace
}  // namespace veltra
