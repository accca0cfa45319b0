// What one listener counts for monitoring. The listener's event loop writes; anyone may read
// at any time. Every value is a relaxed atomic: counting costs no lock on the request path,
// and each value read is exact by itself (the set is not one instant).
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>

#include "base/latency_histogram.h"

namespace veltra {

// Why the server dropped a connection; each rule drops through a path of its own.
enum class DropReason {
  kSilence,         // sent or took nothing for the read timeout
  kHeaderDeadline,  // request line and headers not whole within the header timeout
  kCrowded,         // the one silent longest when too many were still sending (or when no
                    // descriptor was left to accept with)
  kStopping,        // its request was not whole when the listener stopped
};

// Connections dropped, indexed by DropReason.
using DropCounts = std::array<std::atomic<std::uint64_t>, 4>;

inline std::uint64_t Dropped(const DropCounts& counts, DropReason reason) {
  return counts[static_cast<std::size_t>(reason)].load(std::memory_order_relaxed);
}

struct ListenerCounters {
  std::atomic<bool> running{false};  // between a successful Start and the next Stop
  // Answers by status class: [1] 1xx .. [5] 5xx ([0] is unused).
  std::array<std::atomic<std::uint64_t>, 6> answers{};
  // From a request's header having arrived to the last byte of its answer.
  LatencyHistogram latency;
  std::atomic<std::uint64_t> bytes_in{0};   // as they cross the socket (TLS records included)
  std::atomic<std::uint64_t> bytes_out{0};
  std::atomic<std::int64_t> connections_open{0};
  // Connections dropped, by the rule that dropped them (DropCounts); the listener's
  // connection table counts here.
  DropCounts dropped{};

  void CountAnswer(int status, std::chrono::steady_clock::duration elapsed) {
    const int status_class = status / 100;
    if (status_class >= 1 && status_class <= 5) {
      answers[status_class].fetch_add(1, std::memory_order_relaxed);
    }
    latency.Record(elapsed);
  }
};

// Adds to one counter without ordering: the counters order nothing else.
inline void Count(std::atomic<std::uint64_t>& counter, std::uint64_t n = 1) {
  counter.fetch_add(n, std::memory_order_relaxed);
}

}  // namespace veltra
