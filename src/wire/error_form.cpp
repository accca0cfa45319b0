#include "wire/error_form.h"

#include <cstdio>

#include "base/text.h"

namespace veltra {

std::string ErrorForm(std::string_view message) {
  // Through UTF-16 and back, so malformed bytes cannot break the UTF-8 of the answer.
  const std::string text = Utf16ToUtf8(Utf8ToUtf16(message));
  std::string out = "{\"Error\": \"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char escape[7];
          std::snprintf(escape, sizeof escape, "\\u%04X", c);
          out += escape;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += "\"}";
  return out;
}

}  // namespace veltra
