#include "files/file_store.h"

#include <optional>
#include <stdexcept>
#include <system_error>

#include "base/text.h"
#include "platform/durable_file.h"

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

std::array<std::string, 3> BucketNames(std::int32_t n) {
  // In 64 bits, so the upper bound of the highest buckets does not overflow.
  const std::int64_t a = static_cast<std::int64_t>(n) / 10000 * 10000;
  const std::int64_t b = static_cast<std::int64_t>(n) / 100 * 100;
  return {std::to_string(a) + "-" + std::to_string(a + 9999),
          std::to_string(b) + "-" + std::to_string(b + 99), std::to_string(n)};
}

std::string BucketFolder(Console& console, std::string_view root, std::int32_t n) {
  root = root.substr(0, root.find('\0'));
  if (Utf8ToUtf16(root).size() <= 3) {
    console.ShowMessage("): Set Config File a valid path for main root  ");
    return {};
  }
  const auto names = BucketNames(n);
  const std::string level1 = std::string(root) + kFolderSeparator + names[0];
  const std::string level2 = level1 + kFolderSeparator + names[1];
  const std::string level3 = level2 + kFolderSeparator + names[2];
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

namespace veltra {
namespace {

namespace fs = std::filesystem;

// The folders directly in `folder` whose names `wanted` accepts (links to folders included,
// as an administrator may have moved a bucket elsewhere). An unreadable folder has none.
template <typename Visit>
void ForEachFolderIn(const fs::path& folder, const std::stop_token& stop, Visit visit) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end && !stop.stop_requested();
       it.increment(ec)) {
    std::error_code type_ec;
    if (it->is_directory(type_ec)) visit(it->path(), Utf8FromPath(it->path().filename()));
  }
}

// "a-(a+9999)" or "b-(b+99)": the first number of a bucket's name, when `name` is one.
std::optional<std::int32_t> BucketStart(const std::string& name) {
  const auto dash = name.find('-', 1);  // the first may be a minus sign
  if (dash == std::string::npos) return std::nullopt;
  return TryStrToInt(std::string_view(name).substr(0, dash));
}

}  // namespace

std::size_t RemoveStoreLeftovers(std::string_view root, fs::file_time_type before,
                                 const std::stop_token& stop) {
  root = root.substr(0, root.find('\0'));
  if (Utf8ToUtf16(root).size() <= 3) return 0;  // BucketFolder stores nothing there either
  std::size_t removed = 0;
  ForEachFolderIn(PathFromUtf8(root), stop, [&](const fs::path& level1, const std::string& name1) {
    const auto a = BucketStart(name1);
    if (!a || BucketNames(*a)[0] != name1) return;
    ForEachFolderIn(level1, stop, [&](const fs::path& level2, const std::string& name2) {
      if (!BucketStart(name2)) return;
      ForEachFolderIn(level2, stop, [&](const fs::path& level3, const std::string& name3) {
        // Exactly the folders BucketFolder makes for this person code, nothing near them.
        const auto n = TryStrToInt(name3);
        if (!n) return;
        const auto names = BucketNames(*n);
        if (names[0] != name1 || names[1] != name2 || names[2] != name3) return;
        removed += RemoveLeftovers(level3, IsTemporaryName, before);
      });
    });
  });
  return removed;
}

}  // namespace veltra
