// Form bodies (url-encoded or multipart/form-data) as one ordered list of named fields, some
// of which carry file contents.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace veltra {

// The size of the pieces a part's content is handed out in, and of the reader's window.
inline constexpr std::size_t kPieceBytes = 1u << 20;

// One field of a form body: a growable byte stream with a position, plus its texts. A part
// with a non-empty ParamFileName is a file part; any other is a value part.
class TParamStream {
 public:
  std::string ParamName;
  std::string ParamType;      // multipart "Content-Type:" of the part, trimmed
  std::string ParamFileName;  // multipart "filename" parameter
  std::string ParamValue;     // set for form fields and for multipart value parts

  // Empties the stream (size and position 0) and the four texts.
  void Clear();

  // The whole content in memory. A stream kept in a spooled body is read from there.
  std::string Bytes() const;
  std::size_t Size() const { return region_ ? region_length_ : data_.size(); }
  std::size_t Position() const { return position_; }
  // The whole content, whatever the position, in pieces of at most 1 MiB, so a large part
  // reaches a file without a copy in memory. Throws std::runtime_error on a read error.
  void ForEachPiece(const std::function<void(std::string_view)>& sink) const;
  // Makes the stream `length` bytes of `file` from `offset` instead of a copy in memory.
  // The file must outlive the stream; writing to the stream copies the bytes in first.
  void ReferTo(std::shared_ptr<const std::filesystem::path> file, std::uint64_t offset,
               std::size_t length);
  // Positions past the end are clamped to the end.
  void Seek(std::size_t position);
  void Rewind() { position_ = 0; }
  // Writes at the position, overwriting and growing as needed; advances the position.
  void Write(std::string_view bytes);
  // Up to `count` bytes from the position; advances the position.
  std::string Read(std::size_t count);
  // The whole stream, whatever the position. Throws std::runtime_error when the file
  // cannot be written.
  void SaveToFile(const std::filesystem::path& path) const;

 private:
  void TakeIntoMemory();

  std::string data_;
  std::size_t position_ = 0;
  std::shared_ptr<const std::filesystem::path> region_;  // set: the content is in that file
  std::uint64_t region_offset_ = 0;
  std::size_t region_length_ = 0;
};

using ParamList = std::vector<std::unique_ptr<TParamStream>>;

// Chooses the reader by content type: url-encoded bodies from `pieces` (RequestPieces),
// multipart bodies from `body` with the boundary of the content type taken verbatim, or
// from `body_file` when the server spooled the body there (then `body` is not used).
// Returns the number of parts appended; 0 for any other content type.
std::int32_t ReadRequestParams(std::string_view content_type,
                               const std::vector<std::string>& pieces, std::string_view body,
                               ParamList& list, const std::filesystem::path& body_file = {});
// `delimiter` is "--" and the boundary. Empties `list` first. Part contents are copied.
// Reading stops after 10000 parts, so a body of bare delimiters cannot cost a part object
// every few bytes.
std::int32_t ReadMultipartParams(std::string_view body, std::string_view delimiter,
                                 ParamList& list);
// The same reading of a body kept in a file: the part streams refer to the file instead of
// holding copies, and the body is read through a window of 1 MiB, so memory does not grow
// with the size of the contents. Value parts still hold their text in ParamValue. A file
// that cannot be read yields no parts.
std::int32_t ReadMultipartFile(const std::filesystem::path& body_file,
                               std::string_view delimiter, ParamList& list);
// One part per piece: name before the first "=", value after it decoded once more (%XX
// bytes and %uXXXX units, read as UTF-8). Empties `list` first.
std::int32_t ReadFormParams(const std::vector<std::string>& pieces, ParamList& list);

}  // namespace veltra
