// What the service counts for monitoring, and its Prometheus text. The listeners count into
// their ListenerCounters (http/listener_counters.h), the gateway's calls into
// DatabaseCounters through CountingDatabase; nothing here takes a lock on the request path.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/latency_histogram.h"
#include "db/database.h"
#include "http/listener_counters.h"
#include "serving/settings.h"

namespace veltra::ops {

struct DatabaseCounters {
  std::atomic<std::uint64_t> calls{0};     // gateway calls ended, however they ended
  std::atomic<std::uint64_t> failures{0};  // of those, the ones that ended in an error
  LatencyHistogram latency;                // each call from its start to its end
};

// One per process; it outlives everything that counts into it.
struct Metrics {
  std::array<ListenerCounters, kListenerCount> listeners;  // listener n at [n - 1]
  DatabaseCounters database;
  const std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
};

// The Prometheus text exposition (format 0.0.4) of `metrics`, the pool's sessions and the
// build's version.
std::string PrometheusText(const Metrics& metrics, const db::PoolCounts& pool,
                           std::string_view version);

// The media type of that text.
inline constexpr std::string_view kPrometheusContentType = "text/plain; version=0.0.4";

}  // namespace veltra::ops
