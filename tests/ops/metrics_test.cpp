/*
 * Tests how the latency histogram picks a bucket and keeps its sum, the Prometheus text built from
 * Metrics, pool counts and a version, and the strict reader these checks rely on. Each
 * PrometheusText case parses the output with PrometheusReader, which throws on any line the format
 * forbids. A Value that succeeds therefore also shows the whole text is well formed.
 */
#include "ops/metrics.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "tests/ops/prometheus_reader.h"

namespace veltra::ops {
namespace {

using std::chrono::microseconds;
using testing::PrometheusReader;

TEST(LatencyHistogram, EachDurationFallsInTheFirstBucketThatHoldsIt) {
  struct Case { const char* name; long long micros; std::size_t bucket; };
  // Bounds are inclusive and in microseconds: 500 falls in bucket 0, 501 in bucket 1, one second
  // in bucket 10 and ten seconds in bucket 13, the last bound. Anything above goes to bucket 14.
  const Case kCases[] = {
      {"nothing", 0, 0},
      {"exactly the first bound", 500, 0},
      {"just above it", 501, 1},
      {"one second", 1000000, 10},
      {"exactly the last bound", 10000000, 13},
      {"above every bound", 10000001, 14},
      {"a negative duration counts as none", -5, 0},
  };
  for (const auto& c : kCases) {
    LatencyHistogram h;
    h.Record(microseconds(c.micros));
    const auto r = h.Read();
    for (std::size_t b = 0; b < LatencyHistogram::kBuckets; ++b) {
      EXPECT_EQ(r.counts[b], b == c.bucket ? 1u : 0u) << c.name << ", bucket " << b;
    }
    // A negative duration counts in the first bucket and adds nothing to the sum.
    EXPECT_EQ(r.sum_microseconds, c.micros < 0 ? 0u : static_cast<std::uint64_t>(c.micros)) << c.name;
  }
}

TEST(PrometheusText, SaysWhatWasCounted) {
  Metrics m;
  ListenerCounters& one = m.listeners[0];
  one.running = true;
  one.CountAnswer(200, microseconds(300));       // le 0.0005
  one.CountAnswer(204, microseconds(700));       // le 0.001
  one.CountAnswer(404, microseconds(3000));      // le 0.005
  one.CountAnswer(503, microseconds(20000000));  // +Inf
  Count(one.bytes_in, 1234);
  Count(one.bytes_out, 5678);
  one.connections_open = 3;
  using Reason = DropReason;
  Count(one.dropped[static_cast<int>(Reason::kSilence)], 2);
  Count(one.dropped[static_cast<int>(Reason::kHeaderDeadline)], 4);
  // Each DropReason indexes its own counter, and the text labels kCrowded as rule "cap".
  Count(one.dropped[static_cast<int>(Reason::kCrowded)], 5);
  // listeners[6] appears as listener "7", since the label is the index plus one.
  m.listeners[6].CountAnswer(500, microseconds(1500));
  Count(m.database.calls, 7);
  Count(m.database.failures, 2);
  m.database.latency.Record(microseconds(2500000));

  // PoolCounts{3, 13} reads back as 3 sessions in use and 13 idle.
  const PrometheusReader t(PrometheusText(m, db::PoolCounts{3, 13}, "abc1234"));

  EXPECT_EQ(t.Value("veltra_build_info", "version=\"abc1234\""), 1);
  EXPECT_GE(t.Value("veltra_uptime_seconds"), 0);
  EXPECT_EQ(t.Value("veltra_listener_up", "listener=\"1\""), 1);
  EXPECT_EQ(t.Value("veltra_listener_up", "listener=\"2\""), 0);
  struct Request { const char* listener; const char* code; double count; };
  // Status classes that were never counted still appear with 0, as does listener 3, which counted
  // nothing. Value throws on a missing series, so these rows show the zero series are written.
  const Request kRequests[] = {
      {"1", "2xx", 2}, {"1", "4xx", 1}, {"1", "5xx", 1}, {"1", "1xx", 0}, {"1", "3xx", 0},
      {"7", "5xx", 1}, {"7", "2xx", 0}, {"3", "2xx", 0},
  };
  for (const auto& r : kRequests) {
    EXPECT_EQ(t.Value("veltra_requests_total",
                      std::string("listener=\"") + r.listener + "\",code=\"" + r.code + "\""),
              r.count)
        << "listener " << r.listener << " " << r.code;
  }
  const std::string l1 = "listener=\"1\"";
  // Text buckets are cumulative: the four answers at 300, 700 and 3000 microseconds and 20 s give
  // 1, 2, then 3 up to the 10 s bound, and 4 at +Inf.
  EXPECT_EQ(t.Value("veltra_request_duration_seconds_bucket", l1 + ",le=\"0.0005\""), 1);
  EXPECT_EQ(t.Value("veltra_request_duration_seconds_bucket", l1 + ",le=\"0.001\""), 2);
  EXPECT_EQ(t.Value("veltra_request_duration_seconds_bucket", l1 + ",le=\"0.005\""), 3);
  EXPECT_EQ(t.Value("veltra_request_duration_seconds_bucket", l1 + ",le=\"10\""), 3);
  EXPECT_EQ(t.Value("veltra_request_duration_seconds_bucket", l1 + ",le=\"+Inf\""), 4);
  EXPECT_EQ(t.Value("veltra_request_duration_seconds_count", l1), 4);
  // The sum is 300 + 700 + 3000 + 20000000 = 20004000 microseconds, written in seconds as 20.004.
  EXPECT_DOUBLE_EQ(t.Value("veltra_request_duration_seconds_sum", l1), 20.004);
  EXPECT_EQ(t.Value("veltra_received_bytes_total", l1), 1234);
  EXPECT_EQ(t.Value("veltra_sent_bytes_total", l1), 5678);
  EXPECT_EQ(t.Value("veltra_connections_open", l1), 3);
  EXPECT_EQ(t.Value("veltra_connections_dropped_total", l1 + ",rule=\"silence\""), 2);
  EXPECT_EQ(t.Value("veltra_connections_dropped_total", l1 + ",rule=\"header_deadline\""), 4);
  EXPECT_EQ(t.Value("veltra_connections_dropped_total", l1 + ",rule=\"cap\""), 5);
  // Listener 2 dropped nothing but still has each rule at 0.
  EXPECT_EQ(t.Value("veltra_connections_dropped_total", "listener=\"2\",rule=\"cap\""), 0);
  EXPECT_EQ(t.Value("veltra_database_calls_total"), 7);
  EXPECT_EQ(t.Value("veltra_database_call_failures_total"), 2);
  // The 2.5 s database call falls in the le 2.5 bucket and not le 1, because a bound includes its
  // own value.
  EXPECT_EQ(t.Value("veltra_database_call_duration_seconds_bucket", "le=\"1\""), 0);
  EXPECT_EQ(t.Value("veltra_database_call_duration_seconds_bucket", "le=\"2.5\""), 1);
  EXPECT_DOUBLE_EQ(t.Value("veltra_database_call_duration_seconds_sum"), 2.5);
  EXPECT_EQ(t.Value("veltra_database_pool_sessions", "state=\"in_use\""), 3);
  EXPECT_EQ(t.Value("veltra_database_pool_sessions", "state=\"idle\""), 13);
  EXPECT_EQ(t.Type("veltra_requests_total"), "counter");
  EXPECT_EQ(t.Type("veltra_request_duration_seconds"), "histogram");
  EXPECT_EQ(t.Type("veltra_connections_open"), "gauge");
}

TEST(PrometheusText, EscapesTheVersionLabel) {
  Metrics m;
  const std::string version = "v1 \"quoted\" back\\slash";
  const PrometheusReader t(PrometheusText(m, {}, version));
  // Inside the label value the quote is written as backslash-quote and the backslash as two
  // backslashes.
  EXPECT_EQ(t.Value("veltra_build_info", "version=\"v1 \\\"quoted\\\" back\\\\slash\""), 1);
}

// The reader the tests rely on refuses what the format does not allow.
TEST(PrometheusReader, RefusesWhatTheFormatDoesNotAllow) {
  struct Case { const char* name; const char* text; };
  // Each text breaks one rule. The reader fails on the first bad line, so the last case needs no
  // +Inf bucket.
  const Case kCases[] = {
      {"no line feed at the end", "# TYPE a counter\na 1"},
      {"no TYPE", "a 1\n"},
      {"an empty line", "# TYPE a counter\n\na 1\n"},
      {"a second TYPE", "# TYPE a counter\n# TYPE a counter\na 1\n"},
      {"samples apart", "# TYPE a counter\n# TYPE b counter\na 1\nb 1\na{x=\"1\"} 2\n"},
      {"a value that is not a number", "# TYPE a counter\na one\n"},
      {"a label without quotes", "# TYPE a counter\na{x=1} 1\n"},
      {"an unknown escape", "# TYPE a counter\na{x=\"\\t\"} 1\n"},
      {"the same series twice", "# TYPE a counter\na{x=\"1\"} 1\na{x=\"1\"} 2\n"},
      {"buckets not cumulative",
       "# TYPE h histogram\nh_bucket{le=\"1\"} 2\nh_bucket{le=\"+Inf\"} 1\nh_sum 1\nh_count 1\n"},
      {"a count other than the +Inf bucket",
       "# TYPE h histogram\nh_bucket{le=\"1\"} 1\nh_bucket{le=\"+Inf\"} 1\nh_sum 1\nh_count 2\n"},
      {"bounds not increasing",
       "# TYPE h histogram\nh_bucket{le=\"2\"} 1\nh_bucket{le=\"1\"} 1\nh_count 1\n"},
  };
  for (const auto& c : kCases) {
    EXPECT_THROW(PrometheusReader{c.text}, std::runtime_error) << c.name;
  }
  // A HELP line, a label value with an escaped quote and line feed, and a value with an exponent
  // are all accepted.
  EXPECT_NO_THROW(PrometheusReader{"# HELP a An example.\n# TYPE a counter\na{x=\"q\\\"\\n\"} 1.5e3\n"});
}

}  // namespace
}  // namespace veltra::ops
