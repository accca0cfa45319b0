/*
 * Checks the conversions between UTF-8 and Windows code pages, and the reading of charset names. A
 * table of cases runs each text to code page 1256 and back, and requires ThroughCodePage to equal
 * that round trip. Further tests cover a long text, every upper byte of 1252 and 1256 by number
 * and by name, unknown code pages, the charset parameter of a Content-Type value, and decoding by
 * charset name with its fallbacks.
 */
#include "wire/charset.h"

#include <gtest/gtest.h>

namespace veltra {
namespace {

struct Case {
  const char* name;
  std::string utf8;
  std::string bytes;  // in code page 1256
  std::string back;
};

// Hex escapes are ended with a closing quote and the string continued, as in "\xFF" "b", so that
// the following letter is not read as part of the escape.
const Case kCases[] = {
    {"Ascii", "Base64+/=\r\n", "Base64+/=\r\n", "Base64+/=\r\n"},
    {"Arabic letters", "علي", "\xDA\xE1\xED", "علي"},
    {"Persian letters in it", "پچژگک", "\x81\x8D\x8E\x90\x98", "پچژگک"},
    {"Persian yeh fits to the Arabic yeh", "علی", "\xDA\xE1\xED", "علي"},
    {"One question mark per character", "a😀क b", "a?? b", "a?? b"},
    {"Malformed UTF8", "a\xFF" "b", "a?b", "a?b"},
    {"Empty", "", "", ""},
};

class CodePageTest : public ::testing::TestWithParam<Case> {};

TEST_P(CodePageTest, ThereAndBack) {
  const auto& c = GetParam();
  EXPECT_EQ(Utf8ToCodePage(c.utf8, 1256), c.bytes);
  EXPECT_EQ(CodePageToUtf8(c.bytes, 1256), c.back);
  EXPECT_EQ(ThroughCodePage(c.utf8, 1256), c.back);
}

// gtest accepts only letters, digits and underscores in parameter names, so the case names' spaces
// become underscores.
INSTANTIATE_TEST_SUITE_P(All, CodePageTest, ::testing::ValuesIn(kCases), [](const auto& info) {
  std::string n = info.param.name;
  for (char& ch : n) if (ch == ' ') ch = '_';
  return n;
});

// The loop builds 10000 characters, and each one becomes a single byte in 1256. The text is long
// enough to cross the converters' buffer boundaries and must still come back whole.
TEST(CodePageTest, LongTextCrossesBufferBoundaries) {
  std::string text;
  for (int i = 0; i < 5000; ++i) text += "عa";
  EXPECT_EQ(ThroughCodePage(text, 1256), text);
  EXPECT_EQ(Utf8ToCodePage(text, 1256).size(), 10000u);
}

// 1252 and 1256 convert by one table in both directions, by number or by name, on every
// system: each of the 128 upper bytes reads as its character and writes back as itself,
// the five bytes 1252 leaves undefined included (Windows reads them as U+0081 and so on;
// glibc's iconv refused them).
TEST(CodePageTest, EveryUpperByteOfTheTableCodePagesGoesThereAndBack) {
  // For every byte from 0x80 to 0xFF, the code page number, its "windows-" name and its "cp" name
  // must all give the same UTF-8, and that UTF-8 must write back as the same byte.
  for (const int code_page : {1252, 1256}) {
    for (int b = 0x80; b <= 0xFF; ++b) {
      const std::string byte(1, static_cast<char>(b));
      const std::string utf8 = CodePageToUtf8(byte, code_page);
      EXPECT_EQ(Utf8ToCodePage(utf8, code_page), byte) << code_page << " byte " << b;
      EXPECT_EQ(CharsetToUtf8(byte, "windows-" + std::to_string(code_page)), utf8)
          << code_page << " byte " << b;
      EXPECT_EQ(DecodeCharset(byte, "cp" + std::to_string(code_page)), utf8)
          << code_page << " byte " << b;
    }
  }
  // Each undefined byte reads as a two-byte UTF-8 sequence led by 0xC2 and followed by the byte
  // itself, which is the code point of the same value.
  for (const char* undefined : {"\x81", "\x8D", "\x8F", "\x90", "\x9D"}) {
    const std::string utf8 = CodePageToUtf8(undefined, 1252);
    ASSERT_EQ(utf8.size(), 2u);
    EXPECT_EQ(utf8[0], '\xC2');
    EXPECT_EQ(utf8[1], undefined[0]);
  }
  // The emoji and the malformed byte each become one '?', while the accented letter becomes its
  // single byte.
  EXPECT_EQ(Utf8ToCodePage("a😀ü\xFF" "b", 1252), "a?\xFC?b");
}

TEST(CodePageTest, OtherCodePagesAndUnknownOnes) {
  EXPECT_EQ(Utf8ToCodePage("é€", 1252), "\xE9\x80");
  // A code page with no conversion throws rather than returning text.
  EXPECT_THROW(Utf8ToCodePage("x", 99999), std::runtime_error);
}

TEST(CharsetOf, Table) {
  // The value is lowercased and stripped of quotes, of later parameters and of spaces around '='.
  // The key is matched whatever its case, and a missing charset gives an empty string.
  EXPECT_EQ(CharsetOf("text/plain; charset=UTF-8"), "utf-8");
  EXPECT_EQ(CharsetOf("text/plain;charset=\"Latin1\";x=y"), "latin1");
  EXPECT_EQ(CharsetOf("text/plain"), "");
  EXPECT_EQ(CharsetOf("text/plain; Charset = windows-1256 "), "windows-1256");
}

// What clients send reads by the tables, the same on every system.
TEST(DecodeCharset, Table) {
  // Aliases and letter case are accepted. An unknown charset falls back to UTF-8, and invalid
  // UTF-8 becomes U+FFFD, written as EF BF BD.
  struct Case { const char* name; std::string bytes, charset, utf8; };
  const Case kCases[] = {
      {"latin-1", "caf\xE9", "ISO-8859-1", "caf\xC3\xA9"},
      {"latin-1 by another name", "\xE9", "l1", "\xC3\xA9"},
      {"windows-1252 euro", "\x80", "windows-1252", "\xE2\x82\xAC"},
      {"windows-1252 byte it leaves undefined", "\x81", "cp1252", "\xC2\x81"},
      {"windows-1256 Persian peh", "\x81", "windows-1256", "\xD9\xBE"},
      {"windows-1256 Arabic ain", "\xDA", "CP1256", "\xD8\xB9"},
      {"unknown set read as UTF-8", "\xD8\xB9", "koi8-r", "\xD8\xB9"},
      {"invalid UTF-8 replaced", "a\xFF", "utf-8", "a\xEF\xBF\xBD"},
  };
  for (const auto& c : kCases) EXPECT_EQ(DecodeCharset(c.bytes, c.charset), c.utf8) << c.name;
}

TEST(CharsetToUtf8, KnownAndUnknownSets) {
  EXPECT_EQ(CharsetToUtf8("\xD3\xE1\xC7\xE3", "Windows-1256"),
            "\xD8\xB3\xD9\x84\xD8\xA7\xD9\x85");
  EXPECT_EQ(CharsetToUtf8("caf\xE9", "iso-8859-1"), "caf\xC3\xA9");
  // Unlike DecodeCharset, an unknown name gives no value here instead of a fallback.
  EXPECT_EQ(CharsetToUtf8("x", "no-such-charset"), std::nullopt);
}

}  // namespace
}  // namespace veltra
