// UTF-8 and UTF-16, and the ASCII tests: the one conversion every part of the service uses.
#include "base/text.h"

#include <cstdint>
#include <cstring>

namespace veltra {
namespace {

constexpr char16_t kReplacement = 0xFFFD;

// Writes the 1- to 4-byte UTF-8 form of cp; Utf16ToUtf8 replaces lone surrogates before calling
// it.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Decodes one code point at text[i]; advances i. Returns nullopt for a malformed sequence
// (i then moves past its first byte).
std::optional<char32_t> NextCodePoint(std::string_view text, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(text[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  // The lead byte fixes the length and its payload bits; min is the smallest code point that
  // length may hold, so an overlong form such as C0 80 is rejected below.
  int len = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    ++i;
    return std::nullopt;
  }
  // A sequence cut off by the end of text is malformed; only the lead byte is consumed, so each
  // following byte is tried again on its own.
  if (i + len > text.size()) {
    ++i;
    return std::nullopt;
  }
  for (int k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(text[i + k]);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return std::nullopt;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  // Rejects overlong forms, values past U+10FFFF and encoded surrogates such as ED A0 80.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return std::nullopt;
  }
  i += len;
  return cp;
}

}  // namespace

std::size_t Utf8ToUtf16(std::string_view text, char16_t* out) {
  std::size_t n = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      out[n++] = b;
      ++i;
      continue;
    }
    auto cp = NextCodePoint(text, i);
    if (!cp) {
      // Each malformed byte gives its own U+FFFD because the decoder advanced one byte: E2 82 at
      // the end of text gives two.
      out[n++] = kReplacement;
    } else if (*cp >= 0x10000) {
      // A code point above U+FFFF becomes a surrogate pair: U+1F600 minus 0x10000 is 0xF600,
      // giving D83D then DE00.
      const char32_t v = *cp - 0x10000;
      out[n++] = static_cast<char16_t>(0xD800 + (v >> 10));
      out[n++] = static_cast<char16_t>(0xDC00 + (v & 0x3FF));
    } else {
      out[n++] = static_cast<char16_t>(*cp);
    }
  }
  return n;
}

std::u16string Utf8ToUtf16(std::string_view text) {
  // Sized to the byte count first, since each unit written consumes at least one byte (a pair
  // consumes four); then shrunk to the units actually written.
  std::u16string out(text.size(), u'\0');
  out.resize(Utf8ToUtf16(text, out.data()));
  return out;
}

#ifdef _WIN32
static_assert(sizeof(wchar_t) == sizeof(char16_t));

std::wstring Utf8ToWide(std::string_view text) {
  const std::u16string units = Utf8ToUtf16(text);
  return std::wstring(units.begin(), units.end());
}

std::string WideToUtf8(std::wstring_view text) {
  return Utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()));
}
#endif

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      continue;
    }
    // A high surrogate followed by a low one joins into one code point, and i skips the low one.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = kReplacement;
    }
    AppendUtf8(out, c);
  }
  return out;
}

std::u16string BytesToUtf16(std::string_view bytes) {
  std::u16string out(bytes.size(), u'\0');
  // Each byte's value becomes the code unit, so 0xE9 becomes U+00E9.
  for (std::size_t i = 0; i < bytes.size(); ++i) out[i] = static_cast<unsigned char>(bytes[i]);
  return out;
}

bool IsValidUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    // Stops at the first malformed sequence; empty text counts as valid.
    if (!NextCodePoint(text, i)) return false;
  }
  return true;
}

bool IsAscii(std::string_view text) {
  // Eight bytes at a time: answers run to kilobytes.
  constexpr std::uint64_t kHighBits = 0x8080808080808080ull;
  std::size_t i = 0;
  // memcpy avoids an unaligned load; any byte with its top bit set shows in the mask, and the tail
  // is checked byte by byte.
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    if (word & kHighBits) return false;
  }
  for (; i < text.size(); ++i) {
    if (static_cast<unsigned char>(text[i]) >= 0x80) return false;
  }
  return true;
}

std::string AsciiOrQuestionMark(std::string_view utf8) {
  std::size_t first = 0;
  while (first < utf8.size() && static_cast<unsigned char>(utf8[first]) < 0x80) ++first;
  if (first == utf8.size()) return std::string(utf8);
  std::string out(utf8.substr(0, first));
  out.reserve(utf8.size());
  std::size_t i = first;
  while (i < utf8.size()) {
    auto cp = NextCodePoint(utf8, i);
    // Each malformed byte becomes its own '?', and each valid non-ASCII code point one '?', so "é"
    // in its two bytes gives a single '?'.
    out += (cp && *cp < 0x80) ? static_cast<char>(*cp) : '?';
  }
  return out;
}

}  // namespace veltra
