// Files written whole or not at all: the bytes go to a temporary file beside the
// destination, reach the disk, and then take the destination's name in one step. A reader,
// a crash or a full disk sees the old file or the new one, never a mixture.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

namespace veltra {

// Hands the content to `write` piece by piece; `write` throws when the file cannot take it.
using ContentProducer = std::function<void(const std::function<void(std::string_view)>& write)>;

// Replaces (or creates) `destination` with what `produce` writes. On any failure the
// temporary file is removed, the destination is left as it was, and std::system_error
// is thrown with the operating system's code.
void ReplaceFileWhole(const std::filesystem::path& destination, const ContentProducer& produce);

// The temporary name used beside `destination` while it is written (the file's name with a
// leading dot and a ".part-" suffix; `unique` tells concurrent writers apart).
std::filesystem::path TemporaryNameFor(const std::filesystem::path& destination,
                                       std::uint64_t unique);

// Test seam: called before each piece is written with the bytes written so far; throwing
// from it fails the write at that point as an I/O error would. Empty: no fault.
void SetWriteFaultForTesting(std::function<void(std::uint64_t written)> fault);

}  // namespace veltra
