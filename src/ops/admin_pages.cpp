/*
 * Routes a monitoring request by method and path to the health, metrics or shadow pages, and
 * builds each answer. Answer refuses anything but GET, drops any query string, tries the paths in
 * turn and falls back to 404. Health combines the listeners' running flags, the database probe's
 * answer and the service phase into one JSON body and its status code.
 */
#include "ops/admin_pages.h"

#include <boost/json.hpp>

#include "base/text.h"

namespace veltra::ops {

AdminPages::AdminPages(const Metrics& metrics, std::array<int, kListenerCount> ports,
                       DatabaseProbe& probe, std::function<db::PoolCounts()> pool,
                       std::string version, const shadow::ShadowReport* shadow,
                       const ServiceState* state)
    : metrics_(metrics),
      ports_(ports),
      probe_(probe),
      pool_(std::move(pool)),
      version_(std::move(version)),
      shadow_(shadow),
      state_(state) {}

namespace {

// The member AdminPages::Answer hides this helper, so the member calls it as ops::Answer.
HttpResponse Answer(int status, std::string content_type, std::string body) {
  HttpResponse answer;
  answer.status = status;
  answer.content_type = std::move(content_type);
  answer.body = std::move(body);
  return answer;
}

}  // namespace

HttpResponse AdminPages::Answer(std::string_view method, std::string_view target) const {
  if (method != "GET") {
    HttpResponse answer = ops::Answer(405, "text/plain", "Only GET is served here.\n");
    answer.AddHeader("Allow", "GET");
    return answer;
  }
  // Without a '?', find gives npos and substr keeps the whole target.
  const std::string_view path = target.substr(0, target.find('?'));
  if (path == "/health") return Health();
  if (path == "/metrics") return MetricsText();
  if (shadow_ && path == "/shadow") return ops::Answer(200, "text/html", shadow_->Page());
  constexpr std::string_view kDifference = "/shadow/difference/";
  if (shadow_ && path.substr(0, kDifference.size()) == kDifference) {
    // A tail that does not parse or is negative leaves page empty, and the request falls through
    // to 404. For example, /shadow/difference/x or /shadow/difference/-1 both end there.
    const auto n = TryStrToInt(path.substr(kDifference.size()));
    const auto page = n && *n >= 0 ? shadow_->DifferencePage(static_cast<std::size_t>(*n))
                                   : std::nullopt;
    if (page) return ops::Answer(200, "text/html", *page);
  }
  return ops::Answer(404, "text/plain", "Not found: this listener serves /health and /metrics.\n");
}

HttpResponse AdminPages::Health() const {
  namespace json = boost::json;
  json::object listeners;
  bool all_running = true;
  for (int n = 1; n <= kListenerCount; ++n) {
    // A listener whose port is 0 or less is left out of the JSON and of all_running.
    if (ports_[n - 1] <= 0) continue;
    const bool running = metrics_.listeners[n - 1].running.load();
    listeners[std::to_string(n)] = running ? "running" : "stopped";
    all_running = all_running && running;
  }
  const std::string database = probe_.Check();
  // A service without a single listener serves nothing: that is not healthy either.
  bool healthy = !listeners.empty() && all_running && database == kDatabaseOk;
  std::string status = healthy ? "ok" : "fail";
  std::string reason;
  // A null state_ counts as serving. Waiting or stopping can only make the answer worse: it forces
  // 503 and replaces the status text, while the listeners and database fields stay as measured.
  switch (state_ ? state_->phase() : ServiceState::Phase::kServing) {
    case ServiceState::Phase::kServing:
      break;
    case ServiceState::Phase::kWaitingForDatabase:
      healthy = false;
      status = "waiting for the database";
      reason = state_->why();
      break;
    case ServiceState::Phase::kStopping:
      healthy = false;
      status = "stopping";
      break;
  }

  json::object body;
  body["status"] = status;
  // The reason is written only when the phase gave one, so a serving answer has no "reason" key.
  if (!reason.empty()) body["reason"] = reason;
  body["listeners"] = std::move(listeners);
  body["database"] = database;
  // JSON names no charset: it is UTF-8 by definition.
  HttpResponse answer = ops::Answer(healthy ? 200 : 503, "application/json", json::serialize(body) + "\n");
  answer.bare_media_type = true;
  return answer;
}

HttpResponse AdminPages::MetricsText() const {
  // Without a pool callback the pool gauges come from a default PoolCounts; shadow mode's text is
  // appended after the main exposition.
  return ops::Answer(200, std::string(kPrometheusContentType),
                     PrometheusText(metrics_, pool_ ? pool_() : db::PoolCounts{}, version_) +
                         (shadow_ ? shadow_->MetricsText() : std::string()));
}

}  // namespace veltra::ops
