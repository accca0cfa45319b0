#include "files/file_store.h"

#include "files/durable_file.h"
#include "base/text.h"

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

namespace {

void CreateFolderIfMissing(const std::string& folder) {
  // Another request may make the same folder meanwhile; the caller checks the outcome.
  if (DirectoryExists(folder)) return;
  std::error_code ec;
  std::filesystem::create_directory(PathFromUtf8(folder), ec);
}

}  // namespace

std::string BucketFolder(Console& console, std::string_view root, std::int32_t n) {
  root = root.substr(0, root.find('\0'));
  if (Utf8ToUtf16(root).size() <= 3) {
    console.ShowMessage("): Set Config File a valid path for main root  ");
    return {};
  }
  // In 64 bits, so the upper bound of the highest buckets does not overflow.
  const std::int64_t a = static_cast<std::int64_t>(n) / 10000 * 10000;
  const std::int64_t b = static_cast<std::int64_t>(n) / 100 * 100;
  const std::string level1 = std::string(root) + kFolderSeparator + std::to_string(a) + "-" +
                             std::to_string(a + 9999);
  const std::string level2 =
      level1 + kFolderSeparator + std::to_string(b) + "-" + std::to_string(b + 99);
  const std::string level3 = level2 + kFolderSeparator + std::to_string(n);
  if (!DirectoryExists(level3)) {
    CreateFolderIfMissing(level1);
    CreateFolderIfMissing(level2);
    CreateFolderIfMissing(level3);
  }
  if (DirectoryExists(level3)) return level3;
  console.ShowMessage(":( There is  no folder \n\r\n\r" + level3);
  return {};
}

}  // namespace veltra
