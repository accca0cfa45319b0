/*
 * Turns a request's url-encoded body and query string into decoded name=value pieces, and looks up
 * a field in those pieces once they are joined as lines. RequestPieces joins the body, used only
 * for the url-encoded media type, and the query with '&', splits the result on '&' and decodes
 * each piece in the content type's charset. JoinPieces writes the pieces as CR LF lines, and
 * FieldValue searches such text by exact name.
 */
#include "wire/request_fields.h"

#include <cstdint>

#include "base/text.h"
#include "wire/charset.h"

namespace veltra {
namespace {

// "+" to blank, then runs of %XX escapes decoded together in the character set; a "%" not
// followed by two hexadecimal digits stays as it is.
std::string DecodePiece(std::string_view piece, std::string_view charset) {
  // Consecutive escapes are collected into one run, so a multibyte sequence like %C3%A9 reaches
  // DecodeCharset whole instead of byte by byte.
  std::string out;
  out.reserve(piece.size());
  std::string run;
  auto flush = [&] {
    if (!run.empty()) out += DecodeCharset(run, charset);
    run.clear();
  };
  for (std::size_t i = 0; i < piece.size(); ++i) {
    const char c = piece[i];
    if (c == '%' && i + 2 < piece.size() && HexDigitValue(piece[i + 1]) >= 0 &&
        HexDigitValue(piece[i + 2]) >= 0) {
      run += static_cast<char>(HexDigitValue(piece[i + 1]) * 16 + HexDigitValue(piece[i + 2]));
      i += 2;
      continue;
    }
    flush();
    // Only a literal '+' becomes a blank; %2B is decoded inside a run and stays a '+'.
    out += c == '+' ? ' ' : c;
  }
  flush();
  return out;
}

}  // namespace

std::vector<std::string> RequestPieces(std::string_view content_type, std::string_view body,
                                       std::string_view query) {
  // Only the part before any ';', trimmed and lower-cased, is compared, so parameters such as
  // charset do not affect the match.
  const std::string media = AsciiLower(Trim(content_type.substr(0, content_type.find(';'))));
  std::string joined;
  // iso-8859-1 maps each byte to one character; the escapes inside are decoded later, per piece,
  // in the content type's charset.
  if (media == "application/x-www-form-urlencoded") joined = DecodeCharset(body, "iso-8859-1");
  // Clients are expected to escape the query; raw UTF-8 is still taken as UTF-8.
  const std::string query_text =
      IsValidUtf8(query) ? std::string(query) : DecodeCharset(query, "iso-8859-1");
  // '&' goes in only when both sides have text, so an empty body or query adds no empty piece.
  if (!joined.empty() && !query_text.empty()) joined += '&';
  joined += query_text;

  std::vector<std::string> pieces;
  if (joined.empty()) return pieces;
  const std::string charset = CharsetOf(content_type);
  std::size_t start = 0;
  while (true) {
    // Splitting keeps empty pieces: "a=1&&b=2" gives three pieces, the middle one empty, and a
    // trailing '&' gives a final empty piece.
    const std::size_t amp = joined.find('&', start);
    const std::size_t end = amp == std::string::npos ? joined.size() : amp;
    pieces.push_back(DecodePiece(std::string_view(joined).substr(start, end - start), charset));
    if (amp == std::string::npos) break;
    start = amp + 1;
  }
  return pieces;
}

std::string JoinPieces(const std::vector<std::string>& pieces) {
  std::string text;
  for (const auto& piece : pieces) {
    text += piece;
    text += "\r\n";
  }
  return text;
}

std::string ParameterText(std::string_view content_type, std::string_view body,
                          std::string_view query) {
  return JoinPieces(RequestPieces(content_type, body, query));
}

// Text after the first NUL is ignored. Names match exactly, case included, and the value is
// everything after the first '=': for name "a", the line "a=b=c" gives "b=c". A missing field also
// gives an empty string.
std::string FieldValue(std::string_view text, std::string_view name) {
  const std::size_t nul = text.find('\0');
  if (nul != std::string_view::npos) text = text.substr(0, nul);
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    const std::size_t eq = line.find('=');
    const std::string_view line_name =
        eq == std::string_view::npos ? std::string_view() : line.substr(0, eq);
    if (line_name == name) {
      return eq == std::string_view::npos ? std::string() : std::string(line.substr(eq + 1));
    }
    if (end == text.size()) break;
    start = end + 1;
    // A CR LF pair counts as one break, so no empty line is seen between them.
    if (text[end] == '\r' && start < text.size() && text[start] == '\n') ++start;
  }
  return {};
}

}  // namespace veltra
