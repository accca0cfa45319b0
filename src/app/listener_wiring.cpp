/*
 * Builds the process-wide parts on first use and wires start-up, the listener set and the
 * monitoring listener together. Gateway() makes the pooled database, a counting wrapper feeding
 * metrics_, and the gateway over that wrapper; Tamin(), StartAdmin() and StartShadow() all call it
 * first, so they share that one database. AssembleService runs start-up, makes the host, and only
 * after a complete start-up installs handlers, starts the shadow, binds ports and starts the
 * leftover sweep. ConnectionSettingsOf feeds the pooled database, the unpooled test connection and
 * the probe alike.
 */
#include "app/listener_wiring.h"

#include <filesystem>

#include "api/listener1.h"
#include "api/listener2.h"
#include "app/leftovers.h"
#include "base/utf8_path.h"
#include "callerid/callerid_listener.h"
#include "files/gateway_listener.h"
#include "files/image_listener.h"
#include "files/link_listener.h"
#include "files/upload_listener.h"
#include "ops/build_version.h"
#include "ops/database_probe.h"
#include "platform/platform.h"

namespace veltra {

// The first call builds the chain database_ → counted_database_ → gateway_, so every gateway call
// is counted into metrics_.database; later calls return the same gateway. The members are declared
// in that order, so they are destroyed gateway first, database last.
db::StoredProcGateway& ServiceParts::Gateway() {
  if (!gateway_) {
    db::ConnectionSettings connection = ConnectionSettingsOf(settings_);
    // The lambda holds `this`, so the database must not outlive these parts; only this connection
    // gets a log_service, since ConnectionSettingsOf leaves it unset.
    connection.log_service = [this](const std::string& line) { LogService(console_, clock_, " " + line); };
    database_ = db::MakeOdbcDatabase(connection);
    counted_database_ = std::make_unique<ops::CountingDatabase>(*database_, metrics_.database);
    gateway_ = std::make_unique<db::StoredProcGateway>(*counted_database_, response_boxes_,
                                                       settings_.Ansi_Code_Page);
  }
  return *gateway_;
}

void ServiceParts::TestConnection() {
  // Each call makes and drops its own unpooled database, so the pool is never touched; exceptions
  // reach the caller.
  auto database = db::MakeUnpooledOdbcDatabase(ConnectionSettingsOf(settings_));
  // A connection and nothing more: a server that takes the login is good, whatever
  // procedures it holds or denies.
  database->OpenCatalog();
}

TaminClient& ServiceParts::Tamin() {
  if (!tamin_) {
    // A relative CA file is taken beside the executable, like every other path.
    std::string ca = settings_.Tamin_CA_File;
    // For example, ExeFolder "C:\Veltra\" and "ca.pem" give "C:\Veltra\ca.pem" by plain
    // concatenation; an absolute or empty value is used as it stands.
    if (!ca.empty() && PathFromUtf8(ca).is_relative()) ca = settings_.ExeFolder + ca;
    http_ = std::make_unique<CurlHttpClient>(ca);
    // The client uses the shared gateway; http_ is declared before tamin_, so it outlives the
    // client at destruction.
    tamin_ = std::make_unique<TaminClient>(Gateway(), console_, clock_, *http_);
  }
  return *tamin_;
}

void ServiceParts::StartAdmin(const std::array<int, kListenerCount>& ports) {
  // Port 0 means no monitoring; an existing admin_ makes a second call do nothing.
  if (settings_.Admin_Port == 0 || admin_) return;
  constexpr unsigned kProbeTimeoutSeconds = 2;
  Gateway();  // made now, so that the database the page asks for its pool never changes
  // The probe's query is built from the connection settings, not from database_.
  probe_ = std::make_unique<ops::DatabaseProbe>(
      ops::SelectOneQuery(ConnectionSettingsOf(settings_), kProbeTimeoutSeconds),
      std::chrono::seconds(1), std::chrono::seconds(kProbeTimeoutSeconds));
  // The sessions lambda reads database_ on each request; the Gateway() call above guarantees it
  // exists. ShadowReport() is null when no shadow was started before this call.
  admin_pages_ = std::make_unique<ops::AdminPages>(
      metrics_, ports, *probe_, [this] { return database_->Sessions(); }, ops::BuildVersion(),
      ShadowReport(), &state_);
  admin_ = std::make_unique<ops::AdminListener>(
      settings_.Admin_Address, settings_.Admin_Port,
      [this](const HttpRequest& req, HttpResponse& res) {
        res = admin_pages_->Answer(req.method, req.target);
      },
      [this](const std::string& message) { console_.ShowMessage(message); });
}

void ServiceParts::StartShadow(ServiceHost& host) {
  // Gateway() ensures database_ exists before it is handed over by reference.
  if (shadow_) return;
  Gateway();
  shadow_ = veltra::StartShadow(*this, *database_, host);
}

const shadow::ShadowReport* ServiceParts::ShadowReport() const {
  return shadow_ ? shadow_->mode->Report() : nullptr;
}

// A field-by-field copy; log_service stays empty, and the CA file is resolved against ExeFolder.
db::ConnectionSettings ConnectionSettingsOf(const TServiceSettings& s) {
  db::ConnectionSettings c;
  c.provider = s.ProviderName;
  c.server = s.DataBase_Server;
  c.database = s.Database_Name;
  c.user = s.DataBase_Username;
  c.password = s.DataBase_Password;
  c.ansi_code_page = s.Ansi_Code_Page;
  c.pool_size = s.Pool_Size;
  c.pool_idle_seconds = s.Pool_Idle_Seconds;
  c.proc_cache_seconds = s.Proc_Cache_Seconds;
  c.query_timeout_seconds = s.DataBase_Query_Timeout_Seconds;
  c.reconnect_seconds = s.DataBase_Reconnect_Seconds;
  c.encrypt = s.DataBase_Encrypt;
  c.trust_server_certificate = s.DataBase_Trust_Server_Certificate;
  c.host_name_in_certificate = s.DataBase_Host_Name_In_Certificate;
  c.ca_file = ResolvedPath(s.ExeFolder, s.DataBase_CA_File);
  return c;
}

namespace {

// Wraps a handler object that lives as long as the listener set.
template <typename T>
Handler Serve(std::shared_ptr<T> listener) {
  // The shared_ptr is captured by value, so the listener lives as long as any copy of the Handler.
  return [listener](const HttpRequest& request, HttpResponse& response) {
    listener->Handle(request, response);
  };
}

// The client is made only when start-up runs its hook, after the settings are read.
class LazyTaminStartupHook : public StartupHook {
 public:
  explicit LazyTaminStartupHook(ServiceParts& parts) : parts_(parts) {}
  // Tamin() also makes the gateway, so the database is first created here, during start-up, after
  // the settings are read.
  void OnStartup() override { parts_.Tamin().RunStartupLoaders(); }

 private:
  ServiceParts& parts_;
};

}  // namespace

std::array<Handler, kListenerCount> MakeListenerHandlers(ServiceParts& parts) {
  // port_control is passed as it stands: before AssembleService sets it, it is null and listener 5
  // gets no handler.
  return MakeHandlers(parts.settings(), parts.Gateway(), parts.console(), parts.clock(),
                      parts.Tamin(), parts.port_control);
}

std::array<Handler, kListenerCount> MakeHandlers(const TServiceSettings& settings,
                                                 db::StoredProcGateway& gateway,
                                                 Console& console, const Clock& clock,
                                                 Prescriber& prescriber,
                                                 PortControl* port_control) {
  std::array<Handler, kListenerCount> handlers;
  // Index n-1 holds listener n.
  handlers[0] = Serve(std::make_shared<api::Listener1>(settings, gateway, console, clock,
                                                       prescriber));
  handlers[1] = Serve(std::make_shared<api::Listener2>(settings, gateway, console, clock));
  handlers[2] = Serve(std::make_shared<UploadListener>(gateway));
  handlers[3] = Serve(std::make_shared<ImageListener>(gateway, console, clock));
  // Without port_control, handlers[4] stays empty and gives the default answer.
  if (port_control) {
    handlers[4] = Serve(std::make_shared<CallerIdListener>(gateway, console, clock,
                                                           *port_control, &HostName));
  }
  handlers[5] = Serve(std::make_shared<GatewayListener>(gateway, console, settings));
  handlers[6] = Serve(std::make_shared<LinkListener>(gateway, console));
  return handlers;
}

void ServiceParts::StartLeftoverSweep(std::filesystem::file_time_type process_start) {
  // Assigning over a running sweep asks it to stop and joins it first; the thread uses `this`, so
  // these parts must outlive it.
  leftover_sweep_ = std::jthread([this, process_start](std::stop_token stop) {
    const std::size_t removed =
        RemoveLeftoversOfEarlierRuns(settings_, ListenerLimitsFrom(settings_).spool_folder,
                                     process_start, stop);
    // The memo line is written only when something was removed.
    if (removed > 0) {
      console_.Append(Memo::kService,
                      FormatLongTime(clock_.Now()) + LeftoversRemovedLine(removed));
    }
  });
}

AssembledService AssembleService(const std::string& exe_folder, ServiceParts& parts,
                                 HostView* view) {
  // Files this process writes come after this moment; what is older is an earlier run's.
  const auto process_start = std::filesystem::file_time_type::clock::now();
  AssembledService service;
  LazyTaminStartupHook hook(parts);
  service.startup = RunStartup(exe_folder, parts.settings(), parts.console(), parts.clock(), &hook);
  // kEndProcess returns with a null host.
  if (service.startup.outcome == StartupOutcome::kEndProcess) return service;
  service.host = std::make_unique<ServiceHost>(
      parts.settings(), parts.console(), parts.clock(),
      [&parts] { return parts.Gateway().ServerDate(); }, view);
  // Set before MakeListenerHandlers so that listener 5 gets its handler.
  parts.port_control = service.host.get();
  for (int n = 1; n <= kListenerCount; ++n) {
    service.host->SetCounters(n, parts.metrics().listeners[n - 1]);
  }
  // Any other incomplete outcome leaves a host with counters but no handlers or bindings.
  if (service.startup.outcome == StartupOutcome::kComplete) {
    const auto handlers = MakeListenerHandlers(parts);
    for (int n = 1; n <= kListenerCount; ++n) {
      if (handlers[n - 1]) service.host->SetHandler(n, handlers[n - 1]);
    }
    parts.StartShadow(*service.host);
    // Without these bindings Start refuses to start anything.
    service.host->Bind(service.startup.bound_ports);
    parts.StartLeftoverSweep(process_start);
  }
  // Runs for every outcome except kEndProcess, with whatever ports start-up bound.
  parts.StartAdmin(service.startup.bound_ports);
  return service;
}

}  // namespace veltra
