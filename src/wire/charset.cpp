// Code pages 1252 and 1256, the two Windows code pages clients name and documents are kept in,
// convert by the tables below on every system, in both directions and under either name
// (number or charset): they agree with Windows, which gives the five bytes 1252 leaves
// undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) as U+0081 and so on, where iconv refuses them. The
// system's own converter does the rest: iconv on Linux, the code-page functions of Win32 on
// Windows. Both systems give the same answers: one '?' (or U+FFFD when decoding a named
// character set) per character that does not convert.
#include "wire/charset.h"

#include <stdexcept>
#include <vector>

#include "base/text.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <iconv.h>

#include <cerrno>
#endif

namespace veltra {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// The upper halves of the two Windows code pages clients name; the lower halves are ASCII.
constexpr char16_t kWindows1252High[128] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178, 0x00A0,
    0x00A1, 0x00A2, 0x00A3, 0x00A4, 0x00A5, 0x00A6, 0x00A7, 0x00A8, 0x00A9, 0x00AA, 0x00AB,
    0x00AC, 0x00AD, 0x00AE, 0x00AF, 0x00B0, 0x00B1, 0x00B2, 0x00B3, 0x00B4, 0x00B5, 0x00B6,
    0x00B7, 0x00B8, 0x00B9, 0x00BA, 0x00BB, 0x00BC, 0x00BD, 0x00BE, 0x00BF, 0x00C0, 0x00C1,
    0x00C2, 0x00C3, 0x00C4, 0x00C5, 0x00C6, 0x00C7, 0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC,
    0x00CD, 0x00CE, 0x00CF, 0x00D0, 0x00D1, 0x00D2, 0x00D3, 0x00D4, 0x00D5, 0x00D6, 0x00D7,
    0x00D8, 0x00D9, 0x00DA, 0x00DB, 0x00DC, 0x00DD, 0x00DE, 0x00DF, 0x00E0, 0x00E1, 0x00E2,
    0x00E3, 0x00E4, 0x00E5, 0x00E6, 0x00E7, 0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC, 0x00ED,
    0x00EE, 0x00EF, 0x00F0, 0x00F1, 0x00F2, 0x00F3, 0x00F4, 0x00F5, 0x00F6, 0x00F7, 0x00F8,
    0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x00FD, 0x00FE, 0x00FF};

// Arabic Windows code page, the one older Persian clients use.
constexpr char16_t kWindows1256High[128] = {
    0x20AC, 0x067E, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0679,
    0x2039, 0x0152, 0x0686, 0x0698, 0x0688, 0x06AF, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x06A9, 0x2122, 0x0691, 0x203A, 0x0153, 0x200C, 0x200D, 0x06BA, 0x00A0,
    0x060C, 0x00A2, 0x00A3, 0x00A4, 0x00A5, 0x00A6, 0x00A7, 0x00A8, 0x00A9, 0x06BE, 0x00AB,
    0x00AC, 0x00AD, 0x00AE, 0x00AF, 0x00B0, 0x00B1, 0x00B2, 0x00B3, 0x00B4, 0x00B5, 0x00B6,
    0x00B7, 0x00B8, 0x00B9, 0x061B, 0x00BB, 0x00BC, 0x00BD, 0x00BE, 0x061F, 0x06C1, 0x0621,
    0x0622, 0x0623, 0x0624, 0x0625, 0x0626, 0x0627, 0x0628, 0x0629, 0x062A, 0x062B, 0x062C,
    0x062D, 0x062E, 0x062F, 0x0630, 0x0631, 0x0632, 0x0633, 0x0634, 0x0635, 0x0636, 0x00D7,
    0x0637, 0x0638, 0x0639, 0x063A, 0x0640, 0x0641, 0x0642, 0x0643, 0x00E0, 0x0644, 0x00E2,
    0x0645, 0x0646, 0x0647, 0x0648, 0x00E7, 0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x0649, 0x064A,
    0x00EE, 0x00EF, 0x064B, 0x064C, 0x064D, 0x064E, 0x00F4, 0x064F, 0x0650, 0x00F7, 0x0651,
    0x00F9, 0x0652, 0x00FB, 0x00FC, 0x200E, 0x200F, 0x06D2};

// The upper half of a code page the tables hold; null for any other.
const char16_t* TableOf(int code_page) {
  if (code_page == 1252) return kWindows1252High;
  if (code_page == 1256) return kWindows1256High;
  return nullptr;
}

// The same for a character-set name (lower case), as clients and answers give it.
const char16_t* TableOfCharset(const std::string& name) {
  if (name == "windows-1252" || name == "cp1252") return kWindows1252High;
  if (name == "windows-1256" || name == "cp1256") return kWindows1256High;
  return nullptr;
}

// Bytes of a single-byte set to UTF-8; `high` null: Latin-1.
std::string SingleByte(std::string_view bytes, const char16_t* high) {
  std::u16string wide(bytes.size(), u'\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    wide[i] = (b < 0x80 || !high) ? b : high[b - 0x80];
  }
  return Utf16ToUtf8(wide);
}


size_t Utf8CharLength(std::string_view s) {
  unsigned char c = static_cast<unsigned char>(s[0]);
  size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
  if (n > s.size()) return s.size();
  for (size_t i = 1; i < n; ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return i;
  }
  return n;
}

// UTF-8 to a code page the tables hold, character by character as the Windows converter
// goes below: a character the table lacks, or a malformed sequence, is one '?'.
std::string SingleByteEncode(std::string_view utf8, const char16_t* high) {
  std::string out;
  out.reserve(utf8.size());
  while (!utf8.empty()) {
    const std::size_t n = Utf8CharLength(utf8);
    const std::u16string wide = Utf8ToUtf16(utf8.substr(0, n));
    utf8.remove_prefix(n);
    char byte = '?';
    if (wide.size() == 1 && wide[0] < 0x80) {
      byte = static_cast<char>(wide[0]);
    } else if (wide.size() == 1) {
      for (int i = 0; i < 128; ++i) {
        if (high[i] == wide[0]) byte = static_cast<char>(0x80 + i);
      }
    }
    out += byte;
  }
  return out;
}

#ifdef _WIN32

std::wstring Widen(std::string_view bytes, UINT code_page, DWORD flags) {
  if (bytes.empty()) return {};
  int n = MultiByteToWideChar(code_page, flags, bytes.data(), static_cast<int>(bytes.size()),
                              nullptr, 0);
  if (n <= 0) return {};
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(code_page, flags, bytes.data(), static_cast<int>(bytes.size()), out.data(), n);
  return out;
}

void RequireCodePage(int code_page) {
  CPINFO info;
  if (code_page <= 0 || !GetCPInfo(static_cast<UINT>(code_page), &info)) {
    throw std::runtime_error("Code page " + std::to_string(code_page) + " is not available");
  }
}

// Character by character, so that a character the code page lacks is one '?' whatever its
// length in UTF-16, and nothing is fitted to a look-alike.
std::string EncodeCodePage(std::string_view utf8, int code_page) {
  RequireCodePage(code_page);
  std::string out;
  out.reserve(utf8.size());
  while (!utf8.empty()) {
    const unsigned char lead = static_cast<unsigned char>(utf8[0]);
    if (lead < 0x80) {
      out += utf8[0];
      utf8.remove_prefix(1);
      continue;
    }
    const size_t n = Utf8CharLength(utf8);
    const std::string_view one = utf8.substr(0, n);
    utf8.remove_prefix(n);
    const std::wstring wide = IsValidUtf8(one) ? Utf8ToWide(one) : std::wstring();
    char bytes[8];
    BOOL used_default = FALSE;
    int got = wide.empty() ? 0
                           : WideCharToMultiByte(static_cast<UINT>(code_page), WC_NO_BEST_FIT_CHARS,
                                                 wide.data(), static_cast<int>(wide.size()), bytes,
                                                 sizeof bytes, nullptr, &used_default);
    if (got <= 0 || used_default) {
      out += '?';
    } else {
      out.append(bytes, static_cast<size_t>(got));
    }
  }
  return out;
}

std::string DecodeCodePage(std::string_view bytes, int code_page) {
  RequireCodePage(code_page);
  return WideToUtf8(Widen(bytes, static_cast<UINT>(code_page), 0));
}

// Character-set names as HTTP answers give them, to Windows code pages.
int CodePageOfCharset(const std::string& name) {
  auto number_after = [&](std::string_view prefix) -> int {
    if (name.compare(0, prefix.size(), prefix) != 0) return 0;
    return StrToIntDef(name.substr(prefix.size()), 0);
  };
  if (name == "us-ascii" || name == "ascii") return 20127;
  if (name == "latin1") return 28591;
  if (int n = number_after("iso-8859-"); n > 0) return 28590 + n;
  if (int n = number_after("windows-"); n > 0) return n;
  if (int n = number_after("cp"); n > 0) return n;
  return 0;
}

std::string SystemDecodeCharset(std::string_view bytes, const std::string& charset) {
  const int code_page = CodePageOfCharset(charset);
  CPINFO info;
  if (code_page == 0 || !GetCPInfo(static_cast<UINT>(code_page), &info)) {
    throw std::runtime_error(charset);
  }
  return DecodeCodePage(bytes, code_page);
}

#else

class Converter {
 public:
  // Tries each name in turn; iconv knows the Windows code pages under more than one name
  // depending on the C library.
  Converter(bool to_utf8, const std::vector<std::string>& names) {
    for (const auto& name : names) {
      cd_ = to_utf8 ? iconv_open("UTF-8", name.c_str()) : iconv_open(name.c_str(), "UTF-8");
      if (cd_ != reinterpret_cast<iconv_t>(-1)) return;
    }
    throw std::runtime_error(names.front());
  }
  ~Converter() { iconv_close(cd_); }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  // Converts all of `in`; an unconvertible or malformed sequence becomes `replacement` and
  // conversion goes on after it (`skip_char` tells how many input bytes to drop).
  template <typename SkipChar>
  std::string Run(std::string_view in, std::string_view replacement, SkipChar skip_char) {
    std::string out;
    std::vector<char> buffer(4096);
    char* src = const_cast<char*>(in.data());
    size_t src_left = in.size();
    while (true) {
      char* dst = buffer.data();
      size_t dst_left = buffer.size();
      size_t rc = iconv(cd_, src_left ? &src : nullptr, &src_left, &dst, &dst_left);
      out.append(buffer.data(), buffer.size() - dst_left);
      if (rc != static_cast<size_t>(-1)) {
        if (src_left == 0) break;
        continue;
      }
      if (errno == E2BIG) continue;
      // EILSEQ or EINVAL: drop one character of input.
      size_t n = skip_char(std::string_view(src, src_left));
      src += n;
      src_left -= n;
      out += replacement;
      iconv(cd_, nullptr, nullptr, nullptr, nullptr);
      if (src_left == 0) break;
    }
    return out;
  }

 private:
  iconv_t cd_;
};

std::vector<std::string> CodePageNames(int code_page) {
  return {"CP" + std::to_string(code_page), "WINDOWS-" + std::to_string(code_page)};
}

Converter OpenCodePage(bool to_utf8, int code_page) try {
  return Converter(to_utf8, CodePageNames(code_page));
} catch (const std::runtime_error&) {
  throw std::runtime_error("Code page " + std::to_string(code_page) + " is not available");
}

std::string EncodeCodePage(std::string_view utf8, int code_page) {
  return OpenCodePage(false, code_page).Run(utf8, "?", Utf8CharLength);
}

std::string DecodeCodePage(std::string_view bytes, int code_page) {
  return OpenCodePage(true, code_page).Run(bytes, "?", [](std::string_view) { return size_t{1}; });
}

std::string SystemDecodeCharset(std::string_view bytes, const std::string& charset) {
  return Converter(true, {charset}).Run(bytes, kReplacement,
                                        [](std::string_view) { return size_t{1}; });
}

#endif

}  // namespace

std::string CharsetOf(std::string_view content_type) {
  std::string_view rest = content_type;
  for (auto semi = rest.find(';'); semi != std::string_view::npos; semi = rest.find(';')) {
    rest = rest.substr(semi + 1);
    const std::string_view param = rest.substr(0, rest.find(';'));
    const auto eq = param.find('=');
    if (eq == std::string_view::npos) continue;
    if (AsciiLower(Trim(param.substr(0, eq))) != "charset") continue;
    std::string value = Trim(param.substr(eq + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    if (!value.empty()) return AsciiLower(value);
  }
  return {};
}

std::string ValidUtf8(std::string_view bytes) {
  if (IsValidUtf8(bytes)) return std::string(bytes);
  return Utf16ToUtf8(Utf8ToUtf16(bytes));
}

std::string DecodeCharset(std::string_view bytes, std::string_view charset) {
  const std::string name = AsciiLower(charset);
  if (name == "iso-8859-1" || name == "latin1" || name == "iso8859-1" || name == "l1" ||
      name == "iso_8859-1")
    return SingleByte(bytes, nullptr);
  if (const char16_t* table = TableOfCharset(name)) return SingleByte(bytes, table);
  return ValidUtf8(bytes);
}

std::string Utf8ToCodePage(std::string_view utf8, int code_page) {
  const char16_t* table = TableOf(code_page);
  if (!table) return EncodeCodePage(utf8, code_page);
  if (code_page != 1256) return SingleByteEncode(utf8, table);
  // Windows converts the Persian yeh (U+06CC), which code page 1256 lacks, to the Arabic yeh
  // (U+064A) by best fit instead of dropping it; Persian documents depend on that. It is the
  // one fitted character: every other missing one is a '?'.
  std::string fitted;
  fitted.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    if (utf8[i] == '\xDB' && i + 1 < utf8.size() && utf8[i + 1] == '\x8C') {
      fitted += "\xD9\x8A";
      ++i;
    } else {
      fitted += utf8[i];
    }
  }
  return SingleByteEncode(fitted, table);
}

std::string CodePageToUtf8(std::string_view bytes, int code_page) {
  if (const char16_t* table = TableOf(code_page)) return SingleByte(bytes, table);
  return DecodeCodePage(bytes, code_page);
}

std::optional<std::string> CharsetToUtf8(std::string_view bytes, std::string_view charset) {
  const std::string name = AsciiLower(charset);
  if (const char16_t* table = TableOfCharset(name)) return SingleByte(bytes, table);
  try {
    return SystemDecodeCharset(bytes, name);
  } catch (const std::runtime_error&) {
    return std::nullopt;
  }
}

}  // namespace veltra
