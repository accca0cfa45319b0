// Temporary folders for tests: made fresh and empty, removed with everything in them. This is
// the one place a test names anything in the system's temporary folder; everything else a test
// writes goes inside a TempFolder.
//
// CTest runs test processes side by side (and the Linux, sanitized and Windows runs may share
// a machine), so the name comes from the system's own unique-name call, which creates the
// entry and fails over to another name when one is taken: mkdtemp on POSIX, GetTempFileNameW
// on Windows (it makes an empty file; the folder is that name plus ".d", and the file is kept
// until the folder is gone so no other process can be handed the same name).
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <stdlib.h>
#endif

namespace veltra::testing {

// A new, empty folder under the temporary folder whose name starts with `prefix`. On Windows
// `reservation` receives the file that holds the name; the caller removes it after the folder.
inline std::filesystem::path NewTestFolder(const std::string& prefix,
                                           std::filesystem::path* reservation = nullptr) {
  std::error_code ec;
  const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec) throw std::runtime_error("no temporary folder: " + ec.message());
#ifdef _WIN32
  // GetTempFileNameW keeps three characters of the prefix.
  const std::wstring wide_prefix(prefix.begin(), prefix.begin() + std::min<std::size_t>(3, prefix.size()));
  wchar_t name[MAX_PATH];
  if (GetTempFileNameW(base.wstring().c_str(), wide_prefix.c_str(), 0, name) == 0) {
    throw std::runtime_error("cannot make a temporary name under " + base.string());
  }
  const std::filesystem::path file(name);
  std::filesystem::path folder = file;
  folder += L".d";
  if (!std::filesystem::create_directory(folder, ec)) {
    std::filesystem::remove(file, ec);
    throw std::runtime_error("cannot create the temporary folder " + folder.string());
  }
  if (reservation) {
    *reservation = file;
  } else {
    std::filesystem::remove(file, ec);
  }
  return folder;
#else
  (void)reservation;
  std::string pattern = (base / (prefix + "XXXXXX")).string();
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (::mkdtemp(buffer.data()) == nullptr) {
    throw std::runtime_error("cannot create a temporary folder under " + base.string());
  }
  return std::filesystem::path(buffer.data());
#endif
}

class TempFolder {
 public:
  explicit TempFolder(const std::string& prefix = "veltra-test-")
      : path_(NewTestFolder(prefix, &reservation_)) {}
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
    if (!reservation_.empty()) std::filesystem::remove(reservation_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string Text() const { return path_.string(); }
  // The folder with a trailing separator, as the executable's folder is given.
  std::string folder() const { return path_.string() + "/"; }
  std::string File(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path reservation_;  // Windows: the file that holds the folder's name
  std::filesystem::path path_;
};

}  // namespace veltra::testing
