/*
 * Keeps the process-wide count of request-body bytes held in memory, hands out per-request shares
 * of it, and makes, recognizes and removes the temporary files that large bodies are spooled to.
 * InflightReservation raises its share with Grow and gives all of it back in its destructor.
 * SpoolFile picks a fresh name in SpoolFolder's folder, Close releases the handle, and its
 * destructor deletes the file.
 */
#include "http/request_body.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <system_error>

namespace veltra {
namespace {

// Bytes of request bodies held in memory by all listeners together.
std::atomic<std::uint64_t> inflight_bytes{0};

// The spool files' names: prefix, a unique number in hexadecimal, suffix.
constexpr std::u8string_view kSpoolPrefix = u8"veltra-body-";
constexpr std::size_t kSpoolDigits = 16;
constexpr std::u8string_view kSpoolSuffix = u8".tmp";

}  // namespace

bool IsMultipart(std::string_view content_type) {
  constexpr std::string_view kMultipart = "multipart/form-data";
  // Only the content type's letters are lowered, so "Multipart/Form-Data; boundary=x" matches at
  // 0; a shorter or empty type returns false.
  for (std::size_t at = 0; at + kMultipart.size() <= content_type.size(); ++at) {
    bool same = true;
    for (std::size_t k = 0; k < kMultipart.size() && same; ++k) {
      char c = content_type[at + k];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      same = c == kMultipart[k];
    }
    if (same) return true;
  }
  return false;
}

InflightReservation::~InflightReservation() { inflight_bytes.fetch_sub(held_); }

bool InflightReservation::Grow(std::uint64_t bytes, std::uint64_t limit) {
  // A share never shrinks: asking for less than is held succeeds unchanged.
  if (bytes <= held_) return true;
  const std::uint64_t more = bytes - held_;
  std::uint64_t total = inflight_bytes.load();
  do {
    // Only the increase is added: with 100 held, asking 300 while 900 is in use adds 200 and fails
    // against 1000; a failed exchange reloads total and tries again.
    if (total + more > limit || total + more < total) return false;
  } while (!inflight_bytes.compare_exchange_weak(total, total + more));
  held_ = bytes;
  return true;
}

SpoolFile::~SpoolFile() {
  if (path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove(path_, ignored);
}

std::filesystem::path SpoolFolder(const std::filesystem::path& configured) {
  if (!configured.empty()) return configured;
  std::error_code ec;
  std::filesystem::path folder = std::filesystem::temp_directory_path(ec);
  return ec ? std::filesystem::path() : folder;
}

bool IsSpoolFileName(const std::filesystem::path& name) {
  const std::u8string n = name.u8string();
  // The 12-character prefix, sixteen digits and 4-character suffix make exactly 32 characters, and
  // only lower-case digits pass, as %016llx writes them.
  if (n.size() != kSpoolPrefix.size() + kSpoolDigits + kSpoolSuffix.size() ||
      n.compare(0, kSpoolPrefix.size(), kSpoolPrefix) != 0 ||
      n.compare(n.size() - kSpoolSuffix.size(), kSpoolSuffix.size(), kSpoolSuffix) != 0) {
    return false;
  }
  for (std::size_t i = kSpoolPrefix.size(); i < kSpoolPrefix.size() + kSpoolDigits; ++i) {
    const char8_t c = n[i];
    if (!((c >= u8'0' && c <= u8'9') || (c >= u8'a' && c <= u8'f'))) return false;
  }
  return true;
}

bool SpoolFile::Open(http::file_body::value_type& body, const std::filesystem::path& spool_folder) {
  const std::filesystem::path folder = SpoolFolder(spool_folder);
  if (folder.empty()) return false;
  static std::atomic<std::uint64_t> counter{0};
  static const std::uint64_t seed = std::random_device{}();
  // write_new fails when the name exists, so a clash tries a new number, four times at most.
  for (int attempt = 0; attempt < 4; ++attempt) {
    const std::uint64_t unique =
        (seed << 32) ^ counter.fetch_add(1) ^
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    char digits[kSpoolDigits + 1];
    std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(unique));
    std::u8string name(kSpoolPrefix);
    name.append(digits, digits + kSpoolDigits);
    name += kSpoolSuffix;
    const std::filesystem::path path = folder / name;
    const auto u8 = path.u8string();
    boost::system::error_code open_ec;
    body.open(std::string(u8.begin(), u8.end()).c_str(), beast::file_mode::write_new, open_ec);
    if (!open_ec) {
      // Recorded only on success, so the destructor deletes only a file this object created.
      path_ = path;
      return true;
    }
  }
  return false;
}

void SpoolFile::Close(http::file_body::value_type& body) {
  boost::system::error_code ignored;
  body.file().close(ignored);
}

}  // namespace veltra
