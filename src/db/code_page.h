// Document content crosses to the database as 8-bit text in a Windows code page (1256 by
// default). These conversions are lossy by design: a character the code page lacks becomes
// '?', exactly once per character.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace veltra::db {

// UTF-8 text -> bytes of `code_page`. Throws std::runtime_error when the code page is unknown.
std::string Utf8ToCodePage(std::string_view utf8, int code_page);
// Bytes of `code_page` -> UTF-8 text.
std::string CodePageToUtf8(std::string_view bytes, int code_page);
// Bytes in the character set an HTTP answer names ("windows-1256", "iso-8859-1", ...) ->
// UTF-8, a byte the set does not define becoming U+FFFD; nullopt when the set is unknown.
std::optional<std::string> CharsetToUtf8(std::string_view bytes, std::string_view charset);
// What of `utf8` survives the code page: there and back again.
inline std::string ThroughCodePage(std::string_view utf8, int code_page) {
  return CodePageToUtf8(Utf8ToCodePage(utf8, code_page), code_page);
}

}  // namespace veltra::db
