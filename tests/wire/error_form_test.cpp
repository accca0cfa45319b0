/*
 * Checks that ErrorForm wraps a message as {"Error": "..."} with a blank after the colon. Only
 * quote, backslash and control bytes are escaped; unlike the envelope, '/' and valid UTF-8 stay
 * raw. A malformed UTF-8 sequence becomes the replacement character's bytes.
 */
#include "wire/error_form.h"

#include <gtest/gtest.h>

namespace veltra {
namespace {

TEST(ErrorForm, EscapesWhatJsonNeedsAndNothingElse) {
  struct Case { const char* name; std::string message; std::string form; };
  const Case kCases[] = {
      {"plain", "Timeout expired", R"({"Error": "Timeout expired"})"},
      {"quote and backslash", "a\"b\\c", R"({"Error": "a\"b\\c"})"},
      {"named controls", "\b\f\n\r\t", R"({"Error": "\b\f\n\r\t"})"},
      {"other controls", std::string("\x01\x1F", 2), R"({"Error": "\u0001\u001F"})"},
      {"slash and UTF-8 stay", "a/\xD8\xB9", "{\"Error\": \"a/\xD8\xB9\"}"},
      {"malformed UTF-8 replaced", "\xC3\x28", "{\"Error\": \"\xEF\xBF\xBD(\"}"},
  };
  for (const auto& c : kCases) EXPECT_EQ(ErrorForm(c.message), c.form) << c.name;
}

}  // namespace
}  // namespace veltra
