// Character sets and code pages: the one place where UTF-8 text meets 8-bit encodings.
// - What clients send: the charset a content type names, and bytes in it read as UTF-8 by
//   the tables here (ISO-8859-1, windows-1252, windows-1256), the same on every system.
// - Document content, which crosses to the database in a Windows code page (Ansi_Code_Page,
//   1256 by default), and answers of other services in whatever set they name: through the
//   system's converter (iconv on Linux, Win32's code-page functions on Windows). These
//   conversions are lossy by design: a character the code page lacks becomes '?', exactly
//   once per character.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace veltra {

// The charset parameter of a content type ("text/plain; charset=\"UTF-8\""), lower-cased
// and unquoted; empty when it names none.
std::string CharsetOf(std::string_view content_type);

// UTF-8 as it stands when it is valid; otherwise each malformed sequence becomes U+FFFD.
std::string ValidUtf8(std::string_view bytes);

// Bytes in a named character set, as UTF-8 text. Knows UTF-8, ISO-8859-1 (latin1),
// windows-1252 and windows-1256; anything else is read as UTF-8. Invalid bytes become U+FFFD.
std::string DecodeCharset(std::string_view bytes, std::string_view charset);

// Bytes in any character set the system knows ("windows-1256", "iso-8859-1", ...) -> UTF-8,
// a byte the set does not define becoming U+FFFD; nullopt when the set is unknown.
std::optional<std::string> CharsetToUtf8(std::string_view bytes, std::string_view charset);

// UTF-8 text -> bytes of `code_page`. Throws std::runtime_error when the code page is unknown.
std::string Utf8ToCodePage(std::string_view utf8, int code_page);
// Bytes of `code_page` -> UTF-8 text.
std::string CodePageToUtf8(std::string_view bytes, int code_page);
// What of `utf8` survives the code page: there and back again.
inline std::string ThroughCodePage(std::string_view utf8, int code_page) {
  return CodePageToUtf8(Utf8ToCodePage(utf8, code_page), code_page);
}

}  // namespace veltra
