// A request's parameters as one text of name=value lines, and the lookup of one field in it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace veltra {

// The decoded parameters in order: the body (only for the media type
// application/x-www-form-urlencoded, one character per byte), then the query string, split
// at "&"; in each piece "+" becomes a blank and %XX escapes are decoded in the character set
// the content type names (DecodeCharset of wire/charset.h: UTF-8 when it names none or one we
// do not know).
std::vector<std::string> RequestPieces(std::string_view content_type, std::string_view body,
                                       std::string_view query);
// The pieces, each followed by CR LF.
std::string ParameterText(std::string_view content_type, std::string_view body,
                          std::string_view query);
std::string JoinPieces(const std::vector<std::string>& pieces);

// The value after the first "=" of the first line whose name (the text before that "=") is
// exactly `name`; lines end at CR, LF or CR LF and a NUL ends the text. Empty when absent.
std::string FieldValue(std::string_view text, std::string_view name);

}  // namespace veltra
