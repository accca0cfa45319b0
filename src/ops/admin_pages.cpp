#include "ops/admin_pages.h"

#include <boost/json.hpp>

namespace veltra::ops {

AdminPages::AdminPages(const Metrics& metrics, std::array<int, kListenerCount> ports,
                       DatabaseProbe& probe, std::function<db::PoolCounts()> pool,
                       std::string version)
    : metrics_(metrics),
      ports_(ports),
      probe_(probe),
      pool_(std::move(pool)),
      version_(std::move(version)) {}

AdminAnswer AdminPages::Answer(std::string_view method, std::string_view target) const {
  if (method != "GET") {
    AdminAnswer answer{405, "text/plain; charset=utf-8", "Only GET is served here.\n", {}};
    answer.headers.emplace_back("Allow", "GET");
    return answer;
  }
  const std::string_view path = target.substr(0, target.find('?'));
  if (path == "/health") return Health();
  if (path == "/metrics") return MetricsText();
  return {404, "text/plain; charset=utf-8", "Not found: this listener serves /health and /metrics.\n", {}};
}

AdminAnswer AdminPages::Health() const {
  namespace json = boost::json;
  json::object listeners;
  bool all_running = true;
  for (int n = 1; n <= kListenerCount; ++n) {
    if (ports_[n - 1] <= 0) continue;
    const bool running = metrics_.listeners[n - 1].running.load();
    listeners[std::to_string(n)] = running ? "running" : "stopped";
    all_running = all_running && running;
  }
  const std::string database = probe_.Check();
  // A service without a single listener serves nothing: that is not healthy either.
  const bool healthy = !listeners.empty() && all_running && database == kDatabaseOk;

  json::object body;
  body["status"] = healthy ? "ok" : "fail";
  body["listeners"] = std::move(listeners);
  body["database"] = database;
  return {healthy ? 200 : 503, "application/json", json::serialize(body) + "\n", {}};
}

AdminAnswer AdminPages::MetricsText() const {
  return {200, std::string(kPrometheusContentType) + "; charset=utf-8",
          PrometheusText(metrics_, pool_ ? pool_() : db::PoolCounts{}, version_), {}};
}

}  // namespace veltra::ops
