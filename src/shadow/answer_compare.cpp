/*
 * Parses raw HTTP response bytes into an Answer and compares two answers, reporting the first
 * difference. ParseAnswer skips interim 1xx responses and returns the first final one. Compare
 * checks, in order, the status, then the headers in the old answer's order, then headers that only
 * the new answer has, then the body, and stops at the first mismatch. Each Difference records the
 * byte offset and both lengths, plus escaped context from each side.
 */
#include "shadow/answer_compare.h"

#include <algorithm>
#include <cstddef>
#include <limits>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include "base/text.h"

namespace veltra::shadow {
namespace {

namespace http = boost::beast::http;

// Bytes shown on each side of the first differing byte, so a context spans at most 65 bytes.
constexpr std::size_t kContextBytes = 32;
constexpr std::uint32_t kMostHeaderBytes = 1u << 20;

// One answer from the front of `bytes`; `used` receives how many bytes it took.
std::optional<http::response<http::string_body>> ParseOne(std::string_view bytes, bool to_head,
                                                          std::size_t& used) {
  http::response_parser<http::string_body> parser;
  // eager lets one put call parse the body along with the headers; skip treats the answer as one
  // to a HEAD request, which has no body whatever its Content-Length says.
  parser.eager(true);
  parser.skip(to_head);
  parser.header_limit(kMostHeaderBytes);
  parser.body_limit(std::numeric_limits<std::uint64_t>::max());
  used = 0;
  boost::beast::error_code ec;
  while (!parser.is_done() && used < bytes.size()) {
    const std::size_t n =
        parser.put(boost::asio::buffer(bytes.data() + used, bytes.size() - used), ec);
    used += n;
    if (ec == http::error::need_more) {
      // need_more with bytes consumed means progress, so the loop goes on; with nothing consumed
      // the bytes run out mid-message.
      if (n == 0) break;
      ec = {};
    } else if (ec) {
      return std::nullopt;
    }
  }
  // An answer with neither Content-Length nor chunking ends only when the connection closes; the
  // end of `bytes` stands for that close.
  if (!parser.is_done() && parser.is_header_done() && parser.need_eof()) {
    parser.put_eof(ec);
    if (ec) return std::nullopt;
  }
  if (!parser.is_done()) return std::nullopt;
  return parser.release();
}

std::uint64_t FirstDifference(std::string_view a, std::string_view b) {
  const std::size_t common = std::min(a.size(), b.size());
  const auto mismatch = std::mismatch(a.begin(), a.begin() + common, b.begin());
  // When one text is a prefix of the other, the offset is the shorter length: "abc" against "abcd"
  // gives 3.
  return static_cast<std::uint64_t>(mismatch.first - a.begin());
}

std::string Around(std::string_view text, std::uint64_t offset) {
  const std::size_t at = static_cast<std::size_t>(std::min<std::uint64_t>(offset, text.size()));
  const std::size_t from = at > kContextBytes ? at - kContextBytes : 0;
  // Offset 100 in a 200-byte text gives bytes 68 to 132. An offset past the end is clamped to the
  // text's size.
  const std::size_t to = std::min(text.size(), at + kContextBytes + 1);
  return EscapeBytes(text.substr(from, to - from));
}

Difference Differ(std::string part, std::string_view old_text, std::string_view new_text) {
  Difference d;
  d.part = std::move(part);
  d.offset = FirstDifference(old_text, new_text);
  d.old_length = old_text.size();
  d.new_length = new_text.size();
  d.old_context = Around(old_text, d.offset);
  d.new_context = Around(new_text, d.offset);
  return d;
}

// The headers compared: names in lower case, in order of first appearance, each with its
// values joined by LF (no value holds one).
struct NamedValues {
  std::string key, name, values;
};

// `without_length`: Content-Length is left to the body, which differs in length.
std::vector<NamedValues> ComparedHeaders(const Answer& answer,
                                         const std::vector<std::string>& ignored,
                                         bool without_length) {
  std::vector<NamedValues> out;
  for (const auto& [name, value] : answer.headers) {
    const std::string key = AsciiLower(name);
    if (key == "date" || (without_length && key == "content-length")) continue;
    if (std::any_of(ignored.begin(), ignored.end(),
                    [&](const std::string& i) { return EqualsNoCase(i, key); })) {
      continue;
    }
    auto it = std::find_if(out.begin(), out.end(), [&](const auto& h) { return h.key == key; });
    if (it == out.end()) {
      out.push_back({key, name, value});
    } else {
      // Repeated headers keep their values in arrival order, so a reordering counts as a
      // difference.
      it->values += '\n';
      it->values += value;
    }
  }
  return out;
}

const NamedValues* Named(const std::vector<NamedValues>& headers, const std::string& key) {
  auto it = std::find_if(headers.begin(), headers.end(),
                         [&](const auto& h) { return h.key == key; });
  return it == headers.end() ? nullptr : &*it;
}

// Valid UTF-8 sequence of two to four bytes at the start of `text`: its length, else 0.
std::size_t Utf8SequenceAt(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text[0]);
  // A continuation byte (0x80 to 0xBF) gives length 0 and is later escaped as \x.
  const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
  if (length == 0 || length > text.size()) return 0;
  return IsValidUtf8(text.substr(0, length)) ? length : 0;
}

}  // namespace

std::optional<Answer> ParseAnswer(std::string_view bytes) { return ParseAnswer(bytes, false); }

std::optional<Answer> ParseAnswer(std::string_view bytes, bool to_head) {
  try {
    for (;;) {
      std::size_t used = 0;
      auto message = ParseOne(bytes, to_head, used);
      if (!message) return std::nullopt;
      const int status = static_cast<int>(message->result_int());
      bytes.remove_prefix(used);
      // Interim answers such as 100 Continue are dropped, and parsing resumes on the bytes after
      // them.
      if (status >= 100 && status < 200) continue;
      Answer answer;
      answer.status = status;
      for (const auto& field : *message) {
        answer.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
      }
      answer.body = std::move(message->body());
      return answer;
    }
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<Difference> Compare(const Answer& old_answer, const Answer& new_answer,
                                  const std::vector<std::string>& ignored_headers) {
  if (old_answer.status != new_answer.status) {
    // E.g. "200" against "500": offset 0, with contexts "200" and "500".
    return Differ("status", std::to_string(old_answer.status), std::to_string(new_answer.status));
  }
  // Bodies of different lengths show as the body's difference, not as their lengths'.
  const bool lengths_differ = old_answer.body.size() != new_answer.body.size();
  const auto old_headers = ComparedHeaders(old_answer, ignored_headers, lengths_differ);
  const auto new_headers = ComparedHeaders(new_answer, ignored_headers, lengths_differ);
  for (const NamedValues& old_header : old_headers) {
    const NamedValues* ours = Named(new_headers, old_header.key);
    // A header that is missing from the new answer is compared against an empty value, giving
    // offset 0.
    const std::string_view ours_values = ours ? std::string_view(ours->values) : std::string_view();
    if (ours == nullptr || ours->values != old_header.values) {
      return Differ("header:" + old_header.name, old_header.values, ours_values);
    }
  }
  for (const NamedValues& new_header : new_headers) {
    if (Named(old_headers, new_header.key) == nullptr) {
      return Differ("header:" + new_header.name, std::string_view(), new_header.values);
    }
  }
  // Reached only when the status and all compared headers match.
  if (old_answer.body != new_answer.body) return Differ("body", old_answer.body, new_answer.body);
  return std::nullopt;
}

std::string EscapeBytes(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    const auto byte = static_cast<unsigned char>(c);
    // Backslash is doubled so that a literal "\x41" in the data cannot be mistaken for an escape.
    if (c == '\\') {
      out += "\\\\";
    } else if (byte >= 0x20 && byte < 0x7F) {
      out += c;
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (const std::size_t n = byte >= 0x80 ? Utf8SequenceAt(bytes.substr(i)) : 0; n > 0) {
      out.append(bytes.substr(i, n));
      i += n - 1;
    } else {
      // Any other byte, e.g. 0x07 or a lone 0xC3, becomes "\x07" or "\xC3".
      out += "\\x";
      out += kUpperHexDigits[byte >> 4];
      out += kUpperHexDigits[byte & 15];
    }
  }
  return out;
}

}  // namespace veltra::shadow
