// Paths travel as UTF-8 text (they come from the configuration and the database and go to
// the log); these convert where a path meets the file system, so that non-ASCII names work
// on Windows too, where a narrow string would be read in the ANSI code page.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace veltra {

inline std::filesystem::path PathFromUtf8(std::string_view utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

inline std::string Utf8FromPath(const std::filesystem::path& path) {
  auto u8 = path.u8string();
  return std::string(u8.begin(), u8.end());
}

}  // namespace veltra
