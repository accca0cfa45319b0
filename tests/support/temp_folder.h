// Temporary folders for tests: made fresh and empty, removed with everything in them.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>

namespace veltra::testing {

// A new, empty folder under the temporary folder. Parallel test processes start with the
// same addresses and often the same clock reading, so the name mixes a random number, the
// clock and a counter, and a name already taken is never reused.
inline std::filesystem::path NewTestFolder(const std::string& prefix) {
  static std::atomic<unsigned> counter{0};
  std::random_device random;
  const auto base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    const auto name = prefix + std::to_string(random()) + "-" +
                      std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) +
                      "-" + std::to_string(counter++);
    const auto folder = base / name;
    std::error_code ec;
    if (std::filesystem::create_directory(folder, ec)) return folder;
  }
  throw std::runtime_error("cannot create a temporary folder under " + base.string());
}

class TempFolder {
 public:
  explicit TempFolder(const std::string& prefix = "veltra-test-") : path_(NewTestFolder(prefix)) {}
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string Text() const { return path_.string(); }
  // The folder with a trailing separator, as the executable's folder is given.
  std::string folder() const { return path_.string() + "/"; }
  std::string File(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

}  // namespace veltra::testing
