// Files written whole or not at all: the bytes go to a temporary file beside the
// destination, reach the disk, and then take the destination's name in one step. A reader,
// a crash or a full disk sees the old file or the new one, never a mixture. The stored
// uploads and the service's own files (configuration, window geometry, connection log,
// certificate files) are all written this way; the temporary files a crash leaves behind are removed at the next
// start (RemoveLeftovers).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

namespace veltra {

// Hands the content to `write` piece by piece; `write` throws when the file cannot take it.
using ContentProducer = std::function<void(const std::function<void(std::string_view)>& write)>;

// Replaces (or creates) `destination` with what `produce` writes. On any failure the
// temporary file is removed, the destination is left as it was, and std::system_error
// is thrown with the operating system's code. The new file keeps the permission bits of the
// one it replaces (POSIX; on Windows it takes the folder's inherited security, as any new
// file does).
void ReplaceFileWhole(const std::filesystem::path& destination, const ContentProducer& produce);

// The temporary name used beside `destination` while it is written (the file's name with a
// leading dot and a ".part-" suffix of sixteen lower-case hexadecimal digits; `unique` tells
// concurrent writers apart).
std::filesystem::path TemporaryNameFor(const std::filesystem::path& destination,
                                       std::uint64_t unique);
// `name` (a file name, no folder) has the form TemporaryNameFor gives, for any destination;
// IsTemporaryNameOf: for the destination named `destination_name` only.
bool IsTemporaryName(const std::filesystem::path& name);
bool IsTemporaryNameOf(const std::filesystem::path& name,
                       const std::filesystem::path& destination_name);

// Removes the regular files directly in `folder` (not below it) whose name `is_leftover`
// accepts and that were last written before `before`; returns how many went. A folder that
// cannot be read, and a file that cannot be removed (still open elsewhere, no permission),
// are passed over; links are never followed or removed.
std::size_t RemoveLeftovers(const std::filesystem::path& folder,
                            const std::function<bool(const std::filesystem::path& name)>& is_leftover,
                            std::filesystem::file_time_type before);

// Test seam: every write fails, as an I/O error would, once `after` bytes of it have reached
// the temporary file (the piece that crosses the mark is written up to it). nullopt: no fault.
void SetWriteFaultForTesting(std::optional<std::uint64_t> after);

}  // namespace veltra
