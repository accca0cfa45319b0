#include "daemon/output_file.h"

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
    // The file could not be copied (another program holds it open without letting it be
    // read, or the disk is full): it grows a little more before the next try, so the try is
    // not made per line.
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

namespace {

// Replaces what `to` holds with what `from` holds, `to` staying the same file: this takes
// rights on the two files only, none on their folder once `to` exists. Installed by the
// package, the service may write its output files but not add files to the program's
// folder, so the files are copied where a rename would need that right.
bool CopyContent(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::ifstream in(from, std::ios::binary);
  if (!in) return false;
  std::ofstream out(to, std::ios::binary | std::ios::trunc);
  char buffer[64 * 1024];
  while (out && in.read(buffer, sizeof buffer).gcount() > 0) {
    out.write(buffer, in.gcount());
  }
  out.close();
  return !out.fail() && in.eof();
}

}  // namespace

bool RollingFile::RollOver() {
  out_.close();
  std::error_code ec;
  // Oldest first, so each file's lines move up before they are overwritten; the oldest
  // kept file's lines are the ones lost.
  for (int n = kept_ - 1; n >= 1; --n) {
    if (std::filesystem::exists(OlderFile(n), ec)) CopyContent(OlderFile(n), OlderFile(n + 1));
  }
  const bool rolled = CopyContent(path_, OlderFile(1));
  // Emptied only once its lines are safe in the newest older file.
  if (rolled) std::ofstream(path_, std::ios::binary | std::ios::trunc);
  Open();
  return rolled;
}

}  // namespace veltra
