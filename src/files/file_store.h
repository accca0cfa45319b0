// File-system helpers of the file services. Paths travel as UTF-8 text (they come from the
// database and go to the log); these convert at the edge so non-ASCII names work on Windows.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <stop_token>
#include <string_view>

#include "base/utf8_path.h"
#include "serving/console.h"
#include "wire/multipart.h"

namespace veltra {

// A regular file (not a folder) exists at `path`; an empty path or any error counts as no.
bool FileExists(std::string_view utf8_path);
bool DirectoryExists(std::string_view utf8_path);

// Creates the file, or replaces it, with exactly `bytes`, whole or not at all: a failure
// leaves the file that was there before as it was. Throws the message the client sees when
// the file cannot be created or written.
void SaveToFile(std::string_view utf8_path, std::string_view bytes);
// The same with the content of a part, which need not be in memory.
void SaveToFile(std::string_view utf8_path, const TParamStream& content);

// The text after the last of `separators` (all of the text when none occurs).
std::string NameAfterLast(std::string_view text, std::string_view separators);

// The folder of person `n` under `root`: root/a-(a+9999)/b-(b+99)/n, with a and b the code
// rounded towards zero to 10000 and 100. Missing levels are created one at a time (never the
// root). Empty text, after a notice to the operator, when root is too short to be a real
// folder or the folder could not be made.
std::string BucketFolder(Console& console, std::string_view root, std::int32_t n);

// The names of the three folder levels BucketFolder gives person `n`: "a-(a+9999)",
// "b-(b+99)" and "n".
std::array<std::string, 3> BucketNames(std::int32_t n);

// Removes the temporary files an interrupted store left in the person folders under `root`
// (platform/durable_file.h: IsTemporaryName), when last written before `before`; returns how many
// went. Only the folders BucketFolder makes are looked into, nothing else under the root.
// Ends early, with what it removed so far, once `stop` is requested.
std::size_t RemoveStoreLeftovers(std::string_view root, std::filesystem::file_time_type before,
                                 const std::stop_token& stop = {});

// The host's folder separator.
#ifdef _WIN32
inline constexpr char kFolderSeparator = '\\';
#else
inline constexpr char kFolderSeparator = '/';
#endif

}  // namespace veltra
