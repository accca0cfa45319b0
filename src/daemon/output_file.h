// Where the daemon's console writes its lines: standard output, or, in service mode, the
// file service_output.txt, which rolls over so that months of "Log Service" lines take a
// bounded space: once the next write would take it past its limit (10 MiB) its lines go to
// service_output.1.txt, the older ones move up to .2 .. .5, the oldest's are dropped, and
// the file begins again empty: at most 60 MiB in all. The lines are copied, not the files
// renamed, so that the service needs no right to add files to its folder.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string_view>

namespace veltra {

class OutputSink {
 public:
  virtual ~OutputSink() = default;
  // Whole lines; written and flushed before the call returns. Safe from any thread.
  virtual void Write(std::string_view text) = 0;
};

class StreamOutput : public OutputSink {
 public:
  explicit StreamOutput(std::FILE* out) : out_(out) {}
  void Write(std::string_view text) override;

 private:
  std::mutex mutex_;  // guards writes to out_
  std::FILE* const out_;
};

inline constexpr std::uint64_t kServiceOutputLimit = 10u << 20;
inline constexpr int kServiceOutputKept = 5;

class RollingFile : public OutputSink {
 public:
  // Appends to `path` (made when missing). `limit` bytes per file, `kept` older files.
  explicit RollingFile(std::filesystem::path path, std::uint64_t limit = kServiceOutputLimit,
                       int kept = kServiceOutputKept);
  void Write(std::string_view text) override;

  // The name of older file `n` (1 .. kept): "service_output.1.txt" beside "service_output.txt".
  std::filesystem::path OlderFile(int n) const;

 private:
  void Open();
  bool RollOver();

  const std::filesystem::path path_;
  const std::uint64_t limit_;
  const int kept_;
  std::mutex mutex_;  // guards everything below
  std::ofstream out_;
  std::uint64_t size_ = 0;
  std::uint64_t next_attempt_ = 0;  // the size at which a roll-over that failed is tried again
};

}  // namespace veltra
