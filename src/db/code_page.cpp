// The system's own converter does the work: iconv on Linux, the code-page functions of Win32
// on Windows. Both sides give the same answers: one '?' (or U+FFFD when decoding a named
// character set) per character that does not convert.
#include "db/code_page.h"

#include <stdexcept>
#include <vector>

#include "base/text.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <iconv.h>

#include <cerrno>
#endif

namespace veltra::db {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

size_t Utf8CharLength(std::string_view s) {
  unsigned char c = static_cast<unsigned char>(s[0]);
  size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
  if (n > s.size()) return s.size();
  for (size_t i = 1; i < n; ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return i;
  }
  return n;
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

std::string WideToUtf8(const std::wstring& wide) {
  return Utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(wide.data()), wide.size()));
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
    const std::wstring wide = Widen(one, CP_UTF8, MB_ERR_INVALID_CHARS);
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

std::string DecodeCharset(std::string_view bytes, const std::string& charset) {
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

std::string DecodeCharset(std::string_view bytes, const std::string& charset) {
  return Converter(true, {charset}).Run(bytes, kReplacement,
                                        [](std::string_view) { return size_t{1}; });
}

#endif

}  // namespace

std::string Utf8ToCodePage(std::string_view utf8, int code_page) {
  if (code_page != 1256) return EncodeCodePage(utf8, code_page);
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
  return EncodeCodePage(fitted, code_page);
}

std::string CodePageToUtf8(std::string_view bytes, int code_page) {
  return DecodeCodePage(bytes, code_page);
}

std::optional<std::string> CharsetToUtf8(std::string_view bytes, std::string_view charset) {
  try {
    return DecodeCharset(bytes, AsciiLower(charset));
  } catch (const std::runtime_error&) {
    return std::nullopt;
  }
}

}  // namespace veltra::db
