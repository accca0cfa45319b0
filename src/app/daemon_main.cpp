// veltra-web-serviced: the service without a window. The same start-up sequence as the
// window, then Start at once; the daily restart; SIGTERM / SIGINT (on Windows also Ctrl-C,
// Ctrl-Break, closing the console, log-off and shut-down) stop it cleanly. On Windows it also
// runs as a service: --install-service, --uninstall-service, and --service when the service
// manager starts it; as a service it writes its start, its stop and its message boxes to the
// Event Log. --check-database checks the procedures the service calls, without serving.
// --make-certificate [name ...] makes a self-signed certificate in MySSL\ for a first trial.
// --grant-operators GROUP gives a local group the operator's rights on the installed folder.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string_view>
#include <thread>
#include <vector>

#include "app/check_database.h"
#include "app/make_certificate.h"
#include "app/listener_wiring.h"
#include "host/event_log.h"
#include "host/ini_file.h"
#include "host/operator_rights.h"
#include "host/output_file.h"
#include "host/platform.h"
#include "host/service_events.h"
#include "host/service_host.h"
#include "host/startup.h"
#include "host/stdout_console.h"
#include "host/windows_service.h"
#include "base/utf8_path.h"

namespace veltra {
namespace {

class StdoutView : public HostView {
 public:
  explicit StdoutView(StdoutConsole& console) : console_(console) {}
  void ShowRestartTime(std::string_view text) override {
    console_.Write("Label_Restart_Time", text);
  }

 private:
  StdoutConsole& console_;
};

// What runs, for the Event Log's start entry.
std::string RunningDetail(const StartupResult& startup, const TServiceSettings& settings,
                          std::uint16_t admin_port) {
  std::string text;
  for (int n = 1; n <= kListenerCount; ++n) {
    if (startup.bound_ports[n - 1] <= 0) continue;
    if (!text.empty()) text += ", ";
    text += "listener " + std::to_string(n) + " on port " + std::to_string(startup.bound_ports[n - 1]);
  }
  if (admin_port) {
    text += "; monitoring on " + settings.Admin_Address + ":" + std::to_string(admin_port);
  }
  return text;
}

// `events`: the Event Log's entries, in service mode only.
int Run(OutputSink& out, ServiceEvents* events) {
  InstallStopSignalHandlers();
  RaiseOpenFileLimit();
  const std::string exe_folder = ExecutableFolder();
  SystemClock clock;
  StdoutConsole console(ConnectionLogPath(exe_folder), out);
  if (events) console.AlsoShowMessagesTo([events](std::string_view text) { events->Message(text); });
  console.LoadSwitches(IniFile(PathFromUtf8(exe_folder + HostRelativePath("config\\web_service_config.ini"))),
                       false);

  TServiceSettings settings;
  ServiceParts parts(settings, console, clock);
  StdoutView view(console);
  const AssembledService service = AssembleService(exe_folder, parts, &view);
  const StartupResult& startup = service.startup;
  if (startup.outcome != StartupOutcome::kComplete) return 1;  // nobody can correct it here
  console.Set(Switch::kAutoStart, settings.Auto_Start);
  console.Write("L_Date", startup.date_text);
  console.Write("SB_A", startup.status_text);

  ServiceHost& host = *service.host;
  std::atomic<bool> must_end{false};
  host.OnEndProcess([&must_end] { must_end = true; });
  if (host.StartStop() != ActionResult::kStarted) return 1;
  if (events) events->Started(RunningDetail(startup, settings, parts.AdminPort()));

  int last_second = clock.Now().second;
  while (!StopSignalReceived() && !must_end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const int second = clock.Now().second;
    if (second == last_second) continue;
    last_second = second;
    host.Tick();
  }
  host.StopAll();
  ReportStopped();
  return must_end ? 1 : 0;
}

}  // namespace
}  // namespace veltra

namespace {
int RunFromConsole() {
  veltra::StreamOutput out(stdout);
  try {
    return veltra::Run(out, nullptr);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}

// Under the service manager: what the daemon prints goes to the service's output file, and
// its start, stop and message boxes also to the Event Log.
int RunAsWindowsService(veltra::OutputSink& out) {
  veltra::WindowsEventLog log;
  veltra::ServiceEvents events(log, [&out](std::string_view text) {
    out.Write("EventLog\tnot written: " + std::string(text.substr(0, text.find_first_of("\r\n"))) + "\n");
  });
  int code = 1;
  try {
    code = veltra::Run(out, &events);
  } catch (const std::exception& e) {
    out.Write(std::string(e.what()) + "\n");
    events.Message(e.what());
  }
  events.Stopped(code);
  return code;
}
}  // namespace

int main(int argc, char** argv) {
  const std::string_view option = argc > 1 ? argv[1] : "";
  // Both steps run; the exit code is 0 only when both succeeded.
  if (option == "--install-service") return veltra::InstallService() | veltra::InstallEventSource();
  if (option == "--uninstall-service") return veltra::UninstallService() | veltra::UninstallEventSource();
  if (option == "--grant-operators" && argc == 3) {
    return veltra::GrantOperators(veltra::PathFromUtf8(veltra::ExecutableFolder()),
                                  veltra::Utf8Arguments(argc, argv)[2]);
  }
  if (option == "--service") return veltra::RunAsService(RunAsWindowsService);
  if (option == "--check-database") {
    return veltra::RunCheckDatabase(veltra::ExecutableFolder(), std::cout);
  }
  if (option == "--make-certificate") {
    return veltra::RunMakeCertificate(veltra::ExecutableFolder(),
                                      std::vector<std::string>(argv + 2, argv + argc), std::cout);
  }
  return RunFromConsole();
}
