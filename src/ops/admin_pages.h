// The monitoring listener's pages, as one function of (method, target) -> answer:
//   GET /health   200 when every listener with a port runs and the database answers, 503
//                 otherwise; the same small JSON either way, naming what is wrong:
//                 {"status":"ok","listeners":{"1":"running",...},"database":"ok"}
//                 While the service waits for its database to start, or stops, the status
//                 says so ("waiting for the database", with "reason"; "stopping"): 503.
//   GET /metrics  the Prometheus text of ops/metrics.h (and of shadow mode's counts)
//   GET /shadow   with shadow mode: its table of requests; /shadow/difference/<n> one
//                 difference's context
// Any other method gets 405, any other path 404.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <string_view>

#include "db/database.h"
#include "http/http.h"
#include "ops/database_probe.h"
#include "ops/metrics.h"
#include "ops/service_state.h"
#include "shadow/shadow_report.h"

namespace veltra::ops {

class AdminPages {
 public:
  // `ports`: the listeners' bindings from start-up (listener n at [n - 1]); one with a port
  // should be running. `pool` tells the pool's sessions; `version` is the build's.
  AdminPages(const Metrics& metrics, std::array<int, kListenerCount> ports, DatabaseProbe& probe,
             std::function<db::PoolCounts()> pool, std::string version,
             const shadow::ShadowReport* shadow = nullptr, const ServiceState* state = nullptr);

  // Safe from any thread; /health waits for the database probe (at most its timeout).
  HttpResponse Answer(std::string_view method, std::string_view target) const;

 private:
  HttpResponse Health() const;
  HttpResponse MetricsText() const;

  const Metrics& metrics_;
  const std::array<int, kListenerCount> ports_;
  DatabaseProbe& probe_;
  const std::function<db::PoolCounts()> pool_;
  const std::string version_;
  const shadow::ShadowReport* const shadow_;  // with shadow mode: /shadow, and its counts
  const ServiceState* const state_;           // null: always serving
};

}  // namespace veltra::ops
