// How the daemon and the window assemble the service: the parts the handlers share (the
// gateway, the e-prescription client), start-up, and the listener set with a handler for
// each listener. The one place that knows which subsystem serves which listener.
#pragma once

#include <array>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "api/prescriber.h"
#include "app/console_response_boxes.h"
#include "app/shadow_wiring.h"
#include "config/startup.h"
#include "db/connection.h"
#include "db/gateway.h"
#include "eprescription/http_client.h"
#include "eprescription/tamin_client.h"
#include "http/http.h"
#include "listener_set/service_host.h"
#include "ops/admin_listener.h"
#include "ops/admin_pages.h"
#include "ops/counting_database.h"
#include "ops/metrics.h"
#include "ops/service_state.h"
#include "serving/clock.h"
#include "serving/console.h"
#include "serving/port_control.h"
#include "serving/settings.h"

namespace veltra {

// The process-wide parts the handlers share. The gateway is made on first use, after
// start-up has read the connection settings.
class ServiceParts {
 public:
  ServiceParts(TServiceSettings& settings, Console& console, const Clock& clock)
      : settings_(settings), console_(console), clock_(clock) {}

  TServiceSettings& settings() { return settings_; }
  Console& console() { return console_; }
  const Clock& clock() { return clock_; }
  db::StoredProcGateway& Gateway();
  // Connects with the running settings on a connection of its own (never a pooled one) and
  // closes it again; throws with the driver's message when the connection fails.
  void TestConnection();
  // The e-prescription client, made on first use like the gateway.
  TaminClient& Tamin();
  // Set once the listener set exists (listener 5 stops and starts listener 1 through it).
  PortControl* port_control = nullptr;
  // Removes, on a thread of its own, the temporary files earlier runs left behind
  // (app/leftovers.h) and reports how many in the "Log Service" memo. A big store takes a
  // while to walk; nothing waits for it, and it stops early when the process ends.
  void StartLeftoverSweep(std::filesystem::file_time_type process_start);

  // What the service counts for monitoring, from the start of the process to its end.
  ops::Metrics& metrics() { return metrics_; }
  // What the service is doing as a whole, for /health (the headless service sets it).
  ops::ServiceState& state() { return state_; }
  // When [config] names an Admin_Port: the monitoring listener (/health, /metrics), serving
  // until these parts end, whatever Start and Stop do. `ports` are the listeners' bindings
  // from start-up (a listener with one should run). Once; after start-up.
  void StartAdmin(const std::array<int, kListenerCount>& ports);
  // With [shadow]: relays or watches the listeners of `host` (app/shadow_wiring.h). Once,
  // after the handlers are set and before the first Start.
  void StartShadow(ServiceHost& host);
  const shadow::ShadowReport* ShadowReport() const;
  std::uint16_t AdminPort() const { return admin_ ? admin_->LocalPort() : 0; }  // 0: none bound

 private:
  TServiceSettings& settings_;
  Console& console_;
  const Clock& clock_;
  ConsoleResponseBoxes response_boxes_{console_};
  ops::Metrics metrics_;  // before everything that counts into it
  ops::ServiceState state_;
  std::unique_ptr<db::Database> database_;
  std::unique_ptr<ops::CountingDatabase> counted_database_;  // database_ with its calls counted
  std::unique_ptr<db::StoredProcGateway> gateway_;
  std::unique_ptr<CurlHttpClient> http_;
  std::unique_ptr<TaminClient> tamin_;
  std::unique_ptr<ops::DatabaseProbe> probe_;
  std::unique_ptr<ShadowParts> shadow_;  // before the pages that read its report
  std::unique_ptr<ops::AdminPages> admin_pages_;
  std::unique_ptr<ops::AdminListener> admin_;  // stops before what it reads goes
  std::jthread leftover_sweep_;  // last: stopped and joined before the rest goes
};

db::ConnectionSettings ConnectionSettingsOf(const TServiceSettings& settings);

// Handlers for listeners 1..7 at [0..6]; an empty one gives the default answer.
std::array<Handler, kListenerCount> MakeListenerHandlers(ServiceParts& parts);
// The same over the parts given; listener 5 only with `port_control`.
std::array<Handler, kListenerCount> MakeHandlers(const TServiceSettings& settings,
                                                 db::StoredProcGateway& gateway,
                                                 Console& console, const Clock& clock,
                                                 Prescriber& prescriber,
                                                 PortControl* port_control);

struct AssembledService {
  StartupResult startup;
  std::unique_ptr<ServiceHost> host;  // null when start-up ended the process
};

// Start-up from the configuration file under `exe_folder` (the e-prescription client's
// loaders included), then, unless it ended the process, the listener set over `parts`: its
// Start asks the database for its date, listener 5 stops and starts listener 1 through it,
// every listener counts into parts.metrics(), and, once start-up has completed, every
// listener has its handler and the binding start-up made. Then the monitoring listener, when
// one is configured. `view` may be null.
AssembledService AssembleService(const std::string& exe_folder, ServiceParts& parts,
                                 HostView* view);

}  // namespace veltra
