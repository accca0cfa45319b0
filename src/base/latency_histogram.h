// Durations counted into fixed buckets, each an atomic counter, so that recording one costs
// no lock: the shape of a Prometheus histogram. Any thread may record and read at once; a
// reading is exact per bucket, not one instant across all of them.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace veltra {

class LatencyHistogram {
 public:
  // Upper bounds of the buckets, in microseconds (0.5 ms to 10 s); one more bucket takes
  // everything above the last.
  static constexpr std::array<std::uint64_t, 14> kBoundsMicroseconds = {
      500,    1000,   2500,    5000,    10000,   25000,   50000,
      100000, 250000, 500000, 1000000, 2500000, 5000000, 10000000};
  static constexpr std::size_t kBuckets = kBoundsMicroseconds.size() + 1;

  struct Reading {
    std::array<std::uint64_t, kBuckets> counts{};  // per bucket, not cumulative
    std::uint64_t sum_microseconds = 0;
    std::uint64_t Count() const {
      std::uint64_t total = 0;
      for (auto c : counts) total += c;
      return total;
    }
  };

  void Record(std::chrono::steady_clock::duration elapsed) {
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count();
    const std::uint64_t micros = us < 0 ? 0 : static_cast<std::uint64_t>(us);
    std::size_t bucket = 0;
    while (bucket < kBoundsMicroseconds.size() && micros > kBoundsMicroseconds[bucket]) ++bucket;
    counts_[bucket].fetch_add(1, std::memory_order_relaxed);
    sum_microseconds_.fetch_add(micros, std::memory_order_relaxed);
  }

  Reading Read() const {
    Reading r;
    for (std::size_t i = 0; i < kBuckets; ++i) r.counts[i] = counts_[i].load(std::memory_order_relaxed);
    r.sum_microseconds = sum_microseconds_.load(std::memory_order_relaxed);
    return r;
  }

 private:
  std::array<std::atomic<std::uint64_t>, kBuckets> counts_{};
  std::atomic<std::uint64_t> sum_microseconds_{0};
};

}  // namespace veltra
