#include "files/file_store.h"

#include "files/durable_file.h"

#include <fstream>
#include <stdexcept>
#include <system_error>

namespace veltra {

bool FileExists(std::string_view utf8_path) {
  if (utf8_path.empty()) return false;
  std::error_code ec;
  return std::filesystem::is_regular_file(PathFromUtf8(utf8_path), ec);
}

bool DirectoryExists(std::string_view utf8_path) {
  if (utf8_path.empty()) return false;
  std::error_code ec;
  return std::filesystem::is_directory(PathFromUtf8(utf8_path), ec);
}

namespace {

void SaveWhole(std::string_view utf8_path, const ContentProducer& produce) {
  const std::string shown(utf8_path);
  if (utf8_path.empty()) throw std::runtime_error("Cannot create file \"\".");
  const std::filesystem::path path = PathFromUtf8(utf8_path);
  // A folder keeps its name: renaming over it must not be attempted.
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) {
    throw std::runtime_error("Cannot create file \"" + shown + "\".");
  }
  bool created = false;
  try {
    ReplaceFileWhole(path, [&](const auto& write) {
      created = true;
      produce(write);
    });
  } catch (const std::system_error&) {
    if (!created) throw std::runtime_error("Cannot create file \"" + shown + "\".");
    throw std::runtime_error("Cannot write file \"" + shown + "\".");
  }
}

}  // namespace

void SaveToFile(std::string_view utf8_path, std::string_view bytes) {
  SaveWhole(utf8_path, [&](const auto& write) {
    if (!bytes.empty()) write(bytes);
  });
}

void SaveToFile(std::string_view utf8_path, const TParamStream& content) {
  SaveWhole(utf8_path, [&](const auto& write) { content.ForEachPiece(write); });
}

std::string NameAfterLast(std::string_view text, std::string_view separators) {
  auto at = text.find_last_of(separators);
  return std::string(at == std::string_view::npos ? text : text.substr(at + 1));
}

}  // namespace veltra
