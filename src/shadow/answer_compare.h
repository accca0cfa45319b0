// One answer as it went over the wire, taken apart, and the first difference between the
// old service's answer and ours: the status code, then each header (names without regard to
// case; "Date" and the ignored ones left out), then the body byte for byte.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace veltra::shadow {

struct Answer {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // as received, in order
  std::string body;  // the content: a chunked body joined
};

// An HTTP/1.x answer from its bytes (a "100 Continue" or any other 1xx before it passed
// over); the body by Content-Length, chunked, or up to the end of the bytes. nullopt when the
// bytes are no whole answer (cut short, malformed); bytes after a whole answer are ignored.
std::optional<Answer> ParseAnswer(std::string_view bytes);
// The same for the answer to a HEAD request (`to_head`), which has no body whatever its
// Content-Length says.
std::optional<Answer> ParseAnswer(std::string_view bytes, bool to_head);

struct Difference {
  std::string part;  // "status", "header:<name>" (as the old answer names it, else ours), "body"
  std::uint64_t offset = 0;  // first differing byte of that part (status: of its digits)
  std::uint64_t old_length = 0, new_length = 0;  // of that part
  std::string old_context, new_context;  // up to 32 bytes either side, EscapeBytes text
};

// nullopt when the answers are the same. `ignored_headers`: names, any case. Headers are
// compared by name (the values of a repeated name in their order): first each name of the
// old answer in its order, then the names only ours has.
std::optional<Difference> Compare(const Answer& old_answer, const Answer& new_answer,
                                  const std::vector<std::string>& ignored_headers);

// Bytes as readable text: printable ASCII as it is ("\\" doubled), "\r" "\n" "\t", every
// other byte as "\xNN". UTF-8 text stays readable when it is valid UTF-8.
std::string EscapeBytes(std::string_view bytes);

}  // namespace veltra::shadow
