#include "host/output_file.h"

#include <system_error>

namespace veltra {

void StreamOutput::Write(std::string_view text) {
  std::lock_guard lock(mutex_);
  std::fwrite(text.data(), 1, text.size(), out_);
  std::fflush(out_);
}

RollingFile::RollingFile(std::filesystem::path path, std::uint64_t limit, int kept)
    : path_(std::move(path)), limit_(limit), kept_(kept) {
  Open();
}

std::filesystem::path RollingFile::OlderFile(int n) const {
  std::filesystem::path name = path_.stem();
  name += "." + std::to_string(n);
  name += path_.extension();
  return path_.parent_path() / name;
}

void RollingFile::Open() {
  out_.open(path_, std::ios::binary | std::ios::app);
  std::error_code ec;
  const auto size = std::filesystem::file_size(path_, ec);
  size_ = ec ? 0 : size;
  next_attempt_ = limit_;
}

void RollingFile::Write(std::string_view text) {
  std::lock_guard lock(mutex_);
  // An empty file takes the line whatever its length.
  if (size_ > 0 && size_ + text.size() > next_attempt_ && !RollOver()) {
    // The file could not be renamed (another program holds it open without letting it be
    // renamed): it grows a little more before the next try, so the try is not made per line.
    next_attempt_ = size_ + text.size() + limit_ / 16;
  }
  out_.write(text.data(), static_cast<std::streamsize>(text.size()));
  out_.flush();
  if (!out_) {
    // A full disk, for instance: the lines are lost, the service goes on; the stream is
    // made usable again for the next ones.
    out_.clear();
    return;
  }
  size_ += text.size();
}

bool RollingFile::RollOver() {
  out_.close();
  std::error_code ec;
  std::filesystem::remove(OlderFile(kept_), ec);
  for (int n = kept_ - 1; n >= 1; --n) {
    if (std::filesystem::exists(OlderFile(n), ec)) std::filesystem::rename(OlderFile(n), OlderFile(n + 1), ec);
  }
  std::filesystem::rename(path_, OlderFile(1), ec);
  const bool rolled = !ec;
  Open();
  return rolled;
}

}  // namespace veltra
