// TParamStream (declared in wire/multipart.h): one request parameter, its content in memory
// or a region of the spooled request body.
#include "wire/multipart.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>

#include "base/utf8_path.h"

namespace veltra {

// Drops any file region as well as the in-memory bytes, so a reused part cannot go on reading a
// spooled body.
void TParamStream::Clear() {
  data_.clear();
  region_.reset();
  region_offset_ = 0;
  region_length_ = 0;
  position_ = 0;
  ParamName.clear();
  ParamType.clear();
  ParamFileName.clear();
  ParamValue.clear();
}

// In-memory data is discarded and the position reset; the region's bytes are then read from the
// file afresh on every access, never cached.
void TParamStream::ReferTo(std::shared_ptr<const std::filesystem::path> file,
                           std::uint64_t offset, std::size_t length) {
  data_.clear();
  region_ = std::move(file);
  region_offset_ = offset;
  region_length_ = length;
  position_ = 0;
}

// In-memory content goes out as views into data_, each at most kPieceBytes: 2.5 MiB gives pieces
// of 1, 1 and 0.5 MiB. An empty stream never calls the sink.
void TParamStream::ForEachPiece(const std::function<void(std::string_view)>& sink) const {
  if (!region_) {
    for (std::size_t at = 0; at < data_.size(); at += kPieceBytes) {
      sink(std::string_view(data_).substr(at, kPieceBytes));
    }
    return;
  }
  // A fresh ifstream is opened per call and one buffer is reused for every piece; a short read,
  // such as from a truncated spool file, throws instead of handing the sink fewer bytes.
  std::ifstream file(*region_, std::ios::binary);
  file.seekg(static_cast<std::streamoff>(region_offset_));
  std::string piece;
  for (std::size_t left = region_length_; left > 0;) {
    piece.resize(std::min(left, kPieceBytes));
    file.read(piece.data(), static_cast<std::streamsize>(piece.size()));
    if (!file || static_cast<std::size_t>(file.gcount()) != piece.size()) {
      throw std::runtime_error("Cannot read the request body");
    }
    sink(piece);
    left -= piece.size();
  }
}

std::string TParamStream::Bytes() const {
  if (!region_) return data_;
  std::string out;
  out.reserve(region_length_);
  ForEachPiece([&](std::string_view piece) { out += piece; });
  return out;
}

// Write calls this first, so writes never touch the spooled file; the position is kept unchanged.
void TParamStream::TakeIntoMemory() {
  if (!region_) return;
  data_ = Bytes();
  region_.reset();
  region_offset_ = 0;
  region_length_ = 0;
}

void TParamStream::Seek(std::size_t position) { position_ = std::min(position, Size()); }

void TParamStream::Write(std::string_view bytes) {
  TakeIntoMemory();
  // Grows data_ when the write runs past its end; replace then overwrites exactly bytes.size()
  // characters from the position.
  if (position_ + bytes.size() > data_.size()) data_.resize(position_ + bytes.size());
  data_.replace(position_, bytes.size(), bytes);
  position_ += bytes.size();
}

std::string TParamStream::Read(std::size_t count) {
  // Seek and Read keep position_ at most Size(), so this subtraction does not wrap; a region read
  // starts at region_offset_ + position_ in the file.
  const std::size_t n = std::min(count, Size() - position_);
  std::string out;
  if (!region_) {
    out = data_.substr(position_, n);
  } else {
    std::ifstream file(*region_, std::ios::binary);
    file.seekg(static_cast<std::streamoff>(region_offset_ + position_));
    out.resize(n);
    file.read(out.data(), static_cast<std::streamsize>(n));
    if (static_cast<std::size_t>(file.gcount()) != n) {
      throw std::runtime_error("Cannot read the request body");
    }
  }
  position_ += n;
  return out;
}

void TParamStream::SaveToFile(const std::filesystem::path& path) const {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  // An open failure and a write failure get separate messages; the stream's fail state persists,
  // so this final check catches a failure in any piece.
  if (!file) throw std::runtime_error("Cannot create file \"" + Utf8FromPath(path) + "\"");
  ForEachPiece([&](std::string_view piece) {
    file.write(piece.data(), static_cast<std::streamsize>(piece.size()));
  });
  if (!file) throw std::runtime_error("Cannot write file \"" + Utf8FromPath(path) + "\"");
}

}  // namespace veltra
