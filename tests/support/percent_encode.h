// Form values as a client escapes them: every byte but ASCII letters, digits and "-_.~"
// as %XX.
#pragma once

#include <string>
#include <string_view>

#include "base/text.h"

namespace veltra::testing {

inline std::string PercentEncode(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (IsAsciiAlnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += c;
    } else {
      const auto byte = static_cast<unsigned char>(c);
      out += '%';
      out += kUpperHexDigits[byte >> 4];
      out += kUpperHexDigits[byte & 15];
    }
  }
  return out;
}

}  // namespace veltra::testing
