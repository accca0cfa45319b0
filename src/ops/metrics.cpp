/*
 * Renders the metrics, the pool's session counts and the build version as Prometheus text
 * exposition. Exposition accumulates one string: Family writes a HELP and TYPE pair, and Sample
 * writes one line with optional labels. Histogram expands a latency histogram into cumulative
 * buckets, a sum and a count. PrometheusText writes each family once, followed by its samples for
 * listeners 1 through kListenerCount, in a fixed order. Take then hands out the whole text.
 */
#include "ops/metrics.h"


namespace veltra::ops {
namespace {

// Microseconds as seconds in the shortest decimal form ("0.0005", "2.5", "10").
std::string Seconds(std::uint64_t micros) {
  // The fraction is padded to six digits by adding 1000000 and dropping the leading 1, then its
  // trailing zeros are cut. For example, 2000050 gives "2" and "000050", hence "2.00005".
  std::string text = std::to_string(micros / 1000000);
  std::string fraction = std::to_string(1000000 + micros % 1000000).substr(1);
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  if (!fraction.empty()) text += "." + fraction;
  return text;
}

class Exposition {
 public:
  void Family(std::string_view name, std::string_view type, std::string_view help) {
    text_ += "# HELP ";
    text_ += name;
    text_ += ' ';
    text_ += help;
    text_ += "\n# TYPE ";
    text_ += name;
    text_ += ' ';
    text_ += type;
    text_ += '\n';
  }
  // `labels` is empty or a list such as listener="1",code="2xx" (values need no escapes).
  void Sample(std::string_view name, std::string_view labels, std::string_view value) {
    text_ += name;
    if (!labels.empty()) {
      text_ += '{';
      text_ += labels;
      text_ += '}';
    }
    text_ += ' ';
    text_ += value;
    text_ += '\n';
  }
  void Sample(std::string_view name, std::string_view labels, std::uint64_t value) {
    Sample(name, labels, std::to_string(value));
  }
  // The histogram is read once into r and summed as it goes, so each le bucket counts every
  // observation up to its bound. An index past the bounds table is labelled +Inf, and _count
  // repeats the final total, so it matches that last bucket.
  void Histogram(std::string_view name, const std::string& labels, const LatencyHistogram& h) {
    const LatencyHistogram::Reading r = h.Read();
    // Given labels gain a trailing comma so that le follows them, as in listener="2",le="0.5".
    const std::string prefix = labels.empty() ? std::string() : labels + ",";
    const std::string bucket = std::string(name) + "_bucket";
    std::uint64_t cumulative = 0;
    for (std::size_t i = 0; i < LatencyHistogram::kBuckets; ++i) {
      cumulative += r.counts[i];
      const std::string le = i < LatencyHistogram::kBoundsMicroseconds.size()
                                 ? Seconds(LatencyHistogram::kBoundsMicroseconds[i])
                                 : std::string("+Inf");
      Sample(bucket, prefix + "le=\"" + le + "\"", cumulative);
    }
    Sample(std::string(name) + "_sum", labels, Seconds(r.sum_microseconds));
    Sample(std::string(name) + "_count", labels, cumulative);
  }
  // Moves the text out, so a second call would not return it again.
  std::string Take() { return std::move(text_); }

 private:
  std::string text_;
};

std::string Listener(int n) { return "listener=\"" + std::to_string(n) + "\""; }

// Calls fn with each listener's number and its counters at index n - 1.
template <typename Fn>
void EachListener(const Metrics& m, Fn fn) {
  for (int n = 1; n <= kListenerCount; ++n) fn(n, m.listeners[n - 1]);
}

// Relaxed loads read each counter on its own, so the counters on one page need not agree with each
// other at one instant.
std::uint64_t Get(const std::atomic<std::uint64_t>& v) { return v.load(std::memory_order_relaxed); }

}  // namespace

std::string PrometheusText(const Metrics& m, const db::PoolCounts& pool, std::string_view version) {
  Exposition out;
  out.Family("veltra_build_info", "gauge", "The running build; its version is the label.");
  // Escapes the version as a quoted label value: a backslash or double quote gets a backslash
  // before it, and a newline becomes \n. For example, a"b becomes a\"b.
  std::string label = "version=\"";
  for (char c : version) {
    if (c == '\\' || c == '"') label += '\\';
    if (c == '\n') {
      label += "\\n";
      continue;
    }
    label += c;
  }
  out.Sample("veltra_build_info", label + "\"", "1");

  out.Family("veltra_uptime_seconds", "gauge", "Seconds since the process started.");
  // Measured on the steady clock from m.started, so changes to the wall clock do not move it.
  const auto up = std::chrono::steady_clock::now() - m.started;
  out.Sample("veltra_uptime_seconds", "",
             Seconds(std::chrono::duration_cast<std::chrono::microseconds>(up).count()));

  out.Family("veltra_listener_up", "gauge", "1 while the listener runs, 0 while it is stopped.");
  EachListener(m, [&](int n, const ListenerCounters& c) {
    out.Sample("veltra_listener_up", Listener(n), c.running.load() ? "1" : "0");
  });

  out.Family("veltra_requests_total", "counter", "Requests answered, by listener and status class.");
  EachListener(m, [&](int n, const ListenerCounters& c) {
    // Status classes 1 to 5 read answers[1] through answers[5] and are labelled 1xx to 5xx.
    for (int status_class = 1; status_class <= 5; ++status_class) {
      out.Sample("veltra_requests_total",
                 Listener(n) + ",code=\"" + std::to_string(status_class) + "xx\"",
                 Get(c.answers[status_class]));
    }
  });

  out.Family("veltra_request_duration_seconds", "histogram",
             "Time from a request's header to the last byte of its answer.");
  EachListener(m, [&](int n, const ListenerCounters& c) {
    out.Histogram("veltra_request_duration_seconds", Listener(n), c.latency);
  });

  out.Family("veltra_received_bytes_total", "counter", "Bytes received from clients (TLS included).");
  EachListener(m, [&](int n, const ListenerCounters& c) {
    out.Sample("veltra_received_bytes_total", Listener(n), Get(c.bytes_in));
  });
  out.Family("veltra_sent_bytes_total", "counter", "Bytes sent to clients (TLS included).");
  EachListener(m, [&](int n, const ListenerCounters& c) {
    out.Sample("veltra_sent_bytes_total", Listener(n), Get(c.bytes_out));
  });

  out.Family("veltra_connections_open", "gauge", "Client connections open now.");
  EachListener(m, [&](int n, const ListenerCounters& c) {
    out.Sample("veltra_connections_open", Listener(n),
               std::to_string(c.connections_open.load(std::memory_order_relaxed)));
  });

  out.Family("veltra_connections_dropped_total", "counter",
             "Connections dropped by the server, by the rule that dropped them.");
  EachListener(m, [&](int n, const ListenerCounters& c) {
    // Only these four reasons are exported, each under its own rule label; "cap" stands for
    // DropReason::kCrowded.
    const std::pair<const char*, DropReason> rules[] = {
        {"silence", DropReason::kSilence},
        {"header_deadline", DropReason::kHeaderDeadline},
        {"cap", DropReason::kCrowded},
        {"stopping", DropReason::kStopping},
    };
    for (const auto& [rule, reason] : rules) {
      out.Sample("veltra_connections_dropped_total", Listener(n) + ",rule=\"" + rule + "\"",
                 Dropped(c.dropped, reason));
    }
  });

  out.Family("veltra_database_calls_total", "counter", "Database calls made by the gateway.");
  out.Sample("veltra_database_calls_total", "", Get(m.database.calls));
  out.Family("veltra_database_call_failures_total", "counter",
             "Database calls that ended in an error.");
  out.Sample("veltra_database_call_failures_total", "", Get(m.database.failures));
  out.Family("veltra_database_call_duration_seconds", "histogram",
             "Time of each database call, from its start to its end.");
  // The database histogram has no labels of its own, so its buckets carry le alone.
  out.Histogram("veltra_database_call_duration_seconds", "", m.database.latency);

  out.Family("veltra_database_pool_sessions", "gauge",
             "Pooled database sessions, in use by a call or idle.");
  // Both states come from the one PoolCounts passed in, taken before the text began.
  out.Sample("veltra_database_pool_sessions", "state=\"in_use\"", pool.in_use);
  out.Sample("veltra_database_pool_sessions", "state=\"idle\"", pool.idle);
  return out.Take();
}

}  // namespace veltra::ops
