// Where a request body is kept while its request is served: in memory, counted against the
// bytes all listeners may hold together, or, for large multipart bodies, in a temporary file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "http/listener_io.h"

namespace veltra {

// True when the content type names multipart/form-data, in any case.
bool IsMultipart(std::string_view content_type);

// A request's share of the bytes held in memory by all listeners together, given back when
// the request is done.
class InflightReservation {
 public:
  InflightReservation() = default;
  InflightReservation(const InflightReservation&) = delete;
  InflightReservation& operator=(const InflightReservation&) = delete;
  ~InflightReservation();

  // Raises the share to `bytes`; false, and no change, when the total would pass `limit`.
  bool Grow(std::uint64_t bytes, std::uint64_t limit);

 private:
  std::uint64_t held_ = 0;
};

// The folder request bodies are kept in: `configured`, or when empty the system's temporary
// folder (empty when there is none).
std::filesystem::path SpoolFolder(const std::filesystem::path& configured);
// `name` (no folder) is one SpoolFile makes: "veltra-body-", sixteen lower-case hexadecimal
// digits, ".tmp". A crash leaves such files behind; nothing else has that form.
bool IsSpoolFileName(const std::filesystem::path& name);

// A request body kept in a file of the temporary folder while its request is served,
// removed afterwards.
class SpoolFile {
 public:
  SpoolFile() = default;
  SpoolFile(const SpoolFile&) = delete;
  SpoolFile& operator=(const SpoolFile&) = delete;
  ~SpoolFile();

  // Creates a new file in `spool_folder` (empty: the system's temporary folder) for `body`.
  bool Open(http::file_body::value_type& body, const std::filesystem::path& spool_folder);
  // The body's file is closed before anyone else opens it (Windows would not share it).
  void Close(http::file_body::value_type& body);
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace veltra
