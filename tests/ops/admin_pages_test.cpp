/*
 * Checks the answers of AdminPages: which method and path pairs it serves, the JSON health body
 * and its status under stopped listeners, a failing database probe, missing ports and each service
 * phase, and the Prometheus text on /metrics. The fixture shares one Metrics, a flag that makes
 * the probe's query throw, and a probe that queries on every check. Get builds fresh pages from
 * these for each request, so a case sets the flag or the listeners' running fields before it calls
 * Get.
 */
#include "ops/admin_pages.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>

#include "tests/ops/prometheus_reader.h"

namespace veltra::ops {
namespace {

using namespace std::chrono_literals;

struct AdminPagesTest : ::testing::Test {
  Metrics metrics;
  std::atomic<bool> database_down{false};
  // While database_down is set the query throws, and health reports the exception's message as its
  // database field.
  DatabaseProbe probe{[this] {
                        if (database_down) throw std::runtime_error("connection refused");
                      },
                      0ms, 2s};  // asked every time, so that a case sees its own database
  // Health reports only the listeners with a nonzero port, keyed by position plus one, so here
  // listeners 1 and 3.
  std::array<int, kListenerCount> ports{8081, 0, 8083, 0, 0, 0, 0};

  HttpResponse Get(const std::string& target, std::array<int, kListenerCount> with_ports) {
    // The pool callback gives 1 session in use and 2 idle, and the metrics case reads back the
    // idle 2.
    AdminPages pages(metrics, with_ports, probe, [] { return db::PoolCounts{1, 2}; }, "v9");
    return pages.Answer("GET", target);
  }
};

TEST_F(AdminPagesTest, ServesTwoPathsToGetOnly) {
  AdminPages pages(metrics, ports, probe, {}, "v9");
  struct Case { const char* method; const char* target; int status; };
  // The method is judged before the path, so OPTIONS on "*" gets 405 rather than 404. A query
  // string is ignored, but a trailing slash or any other path gets 404.
  const Case kCases[] = {
      {"GET", "/metrics", 200},     {"GET", "/metrics?x=1", 200}, {"POST", "/health", 405},
      {"HEAD", "/metrics", 405},    {"PUT", "/metrics", 405},     {"OPTIONS", "*", 405},
      {"GET", "/", 404},            {"GET", "/healthz", 404},     {"GET", "/metrics/", 404},
  };
  for (const auto& c : kCases) {
    const HttpResponse answer = pages.Answer(c.method, c.target);
    EXPECT_EQ(answer.status, c.status) << c.method << " " << c.target;
    if (c.status == 405) {
      // A 405 answer carries exactly one header: Allow, naming GET.
      ASSERT_EQ(answer.headers.size(), 1u) << c.method << " " << c.target;
      EXPECT_EQ(answer.headers[0], std::make_pair(std::string("Allow"), std::string("GET")));
    }
  }
}

TEST_F(AdminPagesTest, HealthNamesWhatIsWrong) {
  struct Case {
    const char* name;
    bool one_running, three_running, database_down;
    std::array<int, kListenerCount> ports;
    int status;
    std::string body;
  };
  const std::array<int, kListenerCount> none{};
  // The status is 200 only when every listener with a port runs and the probe says ok. With no
  // port at all, the listeners object is empty and the answer is still 503.
  const Case kCases[] = {
      {"all well", true, true, false, ports, 200,
       R"({"status":"ok","listeners":{"1":"running","3":"running"},"database":"ok"})"},
      {"listener 1 stopped", false, true, false, ports, 503,
       R"({"status":"fail","listeners":{"1":"stopped","3":"running"},"database":"ok"})"},
      {"the database away", true, true, true, ports, 503,
       R"({"status":"fail","listeners":{"1":"running","3":"running"},"database":"connection refused"})"},
      {"no listener has a port", true, true, false, none, 503,
       R"({"status":"fail","listeners":{},"database":"ok"})"},
  };
  for (const auto& c : kCases) {
    metrics.listeners[0].running = c.one_running;
    metrics.listeners[2].running = c.three_running;
    metrics.listeners[1].running = true;  // no port: not asked about, whatever it does
    database_down = c.database_down;
    const HttpResponse answer = Get("/health", c.ports);
    EXPECT_EQ(answer.status, c.status) << c.name;
    EXPECT_EQ(answer.content_type, "application/json") << c.name;
    // Each body ends with a line feed after the JSON.
    EXPECT_EQ(answer.body, c.body + "\n") << c.name;
  }
}

// The service's own phase comes first: a service that waits for its database, or stops,
// is not to be sent requests, whatever its listeners and the probe say.
TEST_F(AdminPagesTest, HealthSaysWhenTheServiceWaitsOrStops) {
  ServiceState state;
  // The sixth argument is null and the seventh is the state the pages read. The cases run in order
  // on the same pages, so each answer reflects the phase set just before it.
  AdminPages pages(metrics, ports, probe, {}, "v9", nullptr, &state);
  metrics.listeners[0].running = true;
  metrics.listeners[2].running = true;
  struct Case { const char* name; std::function<void()> set; int status; std::string body; };
  // Waiting adds a reason field right after status. Going from stopping back to serving gives 200
  // again, so stopping is not final.
  const Case kCases[] = {
      {"serving", [&] { state.Serving(); }, 200,
       R"({"status":"ok","listeners":{"1":"running","3":"running"},"database":"ok"})"},
      {"waiting", [&] { state.WaitingForDatabase("could not connect to server"); }, 503,
       R"({"status":"waiting for the database","reason":"could not connect to server",)"
       R"("listeners":{"1":"running","3":"running"},"database":"ok"})"},
      {"stopping", [&] { state.Stopping(); }, 503,
       R"({"status":"stopping","listeners":{"1":"running","3":"running"},"database":"ok"})"},
      {"serving again", [&] { state.Serving(); }, 200,
       R"({"status":"ok","listeners":{"1":"running","3":"running"},"database":"ok"})"},
  };
  for (const auto& c : kCases) {
    c.set();
    const HttpResponse answer = pages.Answer("GET", "/health");
    EXPECT_EQ(answer.status, c.status) << c.name;
    EXPECT_EQ(answer.body, c.body + "\n") << c.name;
  }
}

TEST_F(AdminPagesTest, MetricsAreThePrometheusTextWithThePool) {
  const HttpResponse answer = Get("/metrics", ports);
  EXPECT_EQ(answer.content_type, "text/plain; version=0.0.4");  // the listener adds the charset
  const testing::PrometheusReader text(answer.body);
  EXPECT_EQ(text.Value("veltra_database_pool_sessions", "state=\"idle\""), 2);
  EXPECT_EQ(text.Value("veltra_build_info", "version=\"v9\""), 1);
}

}  // namespace
}  // namespace veltra::ops
