#include "platform/durable_file.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <random>
#include <string_view>
#include <system_error>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace veltra {

namespace {

// A temporary name: a dot, the destination's name, this mark and the writer's unique number
// in this many lower-case hexadecimal digits.
constexpr std::u8string_view kPartMark = u8".part-";
constexpr std::size_t kUniqueDigits = 16;

// The test seam's mark: every write fails once this many bytes have been written.
std::atomic<std::uint64_t> fault_after{UINT64_MAX};

[[noreturn]] void ThrowInjectedFault() {
  throw std::system_error(EIO, std::generic_category(), "write");
}

std::uint64_t NextUnique() {
  static std::atomic<std::uint64_t> counter{0};
  static const std::uint64_t seed = [] {
    std::random_device device;
    return (static_cast<std::uint64_t>(device()) << 32) ^ device() ^
           static_cast<std::uint64_t>(
               std::chrono::steady_clock::now().time_since_epoch().count());
  }();
  return seed + (counter.fetch_add(1) * 0x9E3779B97F4A7C15ull);
}

[[noreturn]] void ThrowLastError(const char* what) {
#ifdef _WIN32
  throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(), what);
#else
  throw std::system_error(errno, std::generic_category(), what);
#endif
}

// An open temporary file; closes it and, unless kept, removes it.
class TemporaryFile {
 public:
  explicit TemporaryFile(std::filesystem::path path) : path_(std::move(path)) {
#ifdef _WIN32
    handle_ = ::CreateFileW(path_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle_ == INVALID_HANDLE_VALUE) ThrowLastError("create");
#else
    do {
      fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    } while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0) ThrowLastError("create");
#endif
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() {
    Close();
    if (!kept_) {
      std::error_code ignored;
      std::filesystem::remove(path_, ignored);
    }
  }

  // The permission bits of the file this one will replace, when there is one.
  void KeepPermissionsOf(const std::filesystem::path& destination) {
#ifndef _WIN32
    struct stat existing {};
    if (::stat(destination.c_str(), &existing) != 0) return;
    // A failure leaves the bits a new file gets, which is what a first write gives too.
    (void)::fchmod(fd_, existing.st_mode & 07777);
#else
    (void)destination;
#endif
  }

  void Write(std::string_view bytes) {
    while (!bytes.empty()) {
#ifdef _WIN32
      const DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
      DWORD done = 0;
      if (!::WriteFile(handle_, bytes.data(), want, &done, nullptr)) ThrowLastError("write");
#else
      const ssize_t done = ::write(fd_, bytes.data(), bytes.size());
      if (done < 0) {
        if (errno == EINTR) continue;
        ThrowLastError("write");
      }
#endif
      bytes.remove_prefix(static_cast<std::size_t>(done));
    }
  }

  // Data and size on the disk, then closed.
  void FlushAndClose() {
#ifdef _WIN32
    if (!::FlushFileBuffers(handle_)) ThrowLastError("flush");
    const BOOL closed = ::CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
    if (!closed) ThrowLastError("close");
#else
    if (::fsync(fd_) != 0) ThrowLastError("flush");
    const int closed = ::close(fd_);
    fd_ = -1;
    if (closed != 0) ThrowLastError("close");
#endif
  }

  // Takes the destination's name, replacing any file there, in one step.
  void RenameOver(const std::filesystem::path& destination) {
#ifdef _WIN32
    // Windows refuses to replace a file that another writer is replacing or a reader holds
    // open at that moment; such a moment passes.
    for (int attempt = 0;; ++attempt) {
      if (::MoveFileExW(path_.c_str(), destination.c_str(),
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        break;
      }
      const DWORD error = ::GetLastError();
      const bool passing = error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION;
      if (!passing || attempt == 200) ThrowLastError("rename");
      ::Sleep(10);
    }
#else
    if (::rename(path_.c_str(), destination.c_str()) != 0) ThrowLastError("rename");
#endif
    kept_ = true;
  }

 private:
  void Close() {
#ifdef _WIN32
    if (handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
#else
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
#endif
  }

  std::filesystem::path path_;
  bool kept_ = false;
#ifdef _WIN32
  HANDLE handle_ = INVALID_HANDLE_VALUE;
#else
  int fd_ = -1;
#endif
};

// The new name must survive a crash too, which on POSIX takes a flush of the folder.
// Windows writes the rename through (MOVEFILE_WRITE_THROUGH) and has nothing to flush here.
void FlushFolder(const std::filesystem::path& folder) {
#ifndef _WIN32
  const std::filesystem::path name = folder.empty() ? std::filesystem::path(".") : folder;
  int fd = ::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) ThrowLastError("open folder");
  const int synced = ::fsync(fd);
  const int error = errno;
  ::close(fd);
  // Some file systems cannot flush a folder; the file itself is already on the disk.
  if (synced != 0 && error != EINVAL && error != ENOTSUP) {
    throw std::system_error(error, std::generic_category(), "flush folder");
  }
#else
  (void)folder;
#endif
}

}  // namespace

std::filesystem::path TemporaryNameFor(const std::filesystem::path& destination,
                                       std::uint64_t unique) {
  static constexpr char8_t kHex[] = u8"0123456789abcdef";
  std::u8string name = u8".";
  name += destination.filename().u8string();
  name += kPartMark;
  for (int shift = 4 * (static_cast<int>(kUniqueDigits) - 1); shift >= 0; shift -= 4) {
    name += kHex[(unique >> shift) & 0xF];
  }
  return destination.parent_path() / name;
}

bool IsTemporaryName(const std::filesystem::path& name) {
  const std::u8string n = name.u8string();
  if (n.size() < 2 + kPartMark.size() + kUniqueDigits || n.front() != u8'.') return false;
  if (n.compare(n.size() - kUniqueDigits - kPartMark.size(), kPartMark.size(), kPartMark) != 0) {
    return false;
  }
  return std::all_of(n.end() - kUniqueDigits, n.end(), [](char8_t c) {
    return (c >= u8'0' && c <= u8'9') || (c >= u8'a' && c <= u8'f');
  });
}

bool IsTemporaryNameOf(const std::filesystem::path& name,
                       const std::filesystem::path& destination_name) {
  const std::u8string n = name.u8string();
  const std::u8string d = destination_name.filename().u8string();
  return !d.empty() && n.size() == 1 + d.size() + kPartMark.size() + kUniqueDigits &&
         n.compare(1, d.size(), d) == 0 && IsTemporaryName(name);
}

std::size_t RemoveLeftovers(const std::filesystem::path& folder,
                            const std::function<bool(const std::filesystem::path& name)>& is_leftover,
                            std::filesystem::file_time_type before) {
  namespace fs = std::filesystem;
  std::size_t removed = 0;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (!is_leftover(it->path().filename())) continue;
    std::error_code file_ec;
    if (it->symlink_status(file_ec).type() != fs::file_type::regular) continue;
    const auto written = it->last_write_time(file_ec);
    if (file_ec || written >= before) continue;
    if (fs::remove(it->path(), file_ec)) ++removed;
  }
  return removed;
}

void ReplaceFileWhole(const std::filesystem::path& destination, const ContentProducer& produce) {
  TemporaryFile temporary(TemporaryNameFor(destination, NextUnique()));
  temporary.KeepPermissionsOf(destination);
  const std::uint64_t fail_at = fault_after.load();
  std::uint64_t written = 0;
  produce([&](std::string_view piece) {
    if (piece.size() > fail_at - written) {  // the piece crosses the test's mark
      temporary.Write(piece.substr(0, static_cast<std::size_t>(fail_at - written)));
      ThrowInjectedFault();
    }
    temporary.Write(piece);
    written += piece.size();
  });
  if (written >= fail_at) ThrowInjectedFault();
  temporary.FlushAndClose();
  temporary.RenameOver(destination);
  FlushFolder(destination.parent_path());
}

void SetWriteFaultForTesting(std::optional<std::uint64_t> after) {
  fault_after = after.value_or(UINT64_MAX);
}

}  // namespace veltra
