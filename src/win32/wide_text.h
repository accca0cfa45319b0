// UTF-8 (inside the service) to UTF-16 (the wide entry points) and back.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "base/text.h"

namespace veltra::win32 {

// The service's one conversion (base/text.h), malformed input becoming U+FFFD.
inline std::wstring Wide(std::string_view utf8) { return Utf8ToWide(utf8); }
inline std::string Utf8(std::wstring_view wide) { return WideToUtf8(wide); }

// A control's text.
inline std::wstring TextOf(HWND control) {
  std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(control)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(GetWindowTextW(control, text.data(),
                                                      static_cast<int>(text.size()))));
  return text;
}

}  // namespace veltra::win32
