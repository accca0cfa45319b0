// veltra-web-serviced: the service without a window. The same start-up sequence as the
// window, then Start at once; the daily restart; SIGTERM / SIGINT (on Windows also Ctrl-C,
// Ctrl-Break, closing the console, log-off and shut-down) stop it cleanly. On Windows it also
// runs as a service: --install-service, --uninstall-service, and --service when the service
// manager starts it; as a service it writes its start, its stop and its message boxes to the
// Event Log. --check-database checks the procedures the service calls, without serving.
// --make-certificate [name ...] makes a self-signed certificate in MySSL\ for a first trial.
// --grant-operators GROUP gives a local group the operator's rights on the installed folder.
// Run by systemd on Linux it tells systemd when it is ready, what runs, when it stops and
// that it still works (daemon/service_notify.h), and its output lines carry their journal
// levels (daemon/journal.h).
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "app/check_database.h"
#include "app/listener_wiring.h"
#include "app/make_certificate.h"
#include "base/utf8_path.h"
#include "config/ini_file.h"
#include "config/startup.h"
#include "daemon/event_log.h"
#include "daemon/journal.h"
#include "daemon/operator_rights.h"
#include "daemon/output_file.h"
#include "daemon/service_events.h"
#include "daemon/service_notify.h"
#include "daemon/stdout_console.h"
#include "daemon/windows_service.h"
#include "db/driver_logs.h"
#include "listener_set/service_host.h"
#include "platform/platform.h"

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

// How the process reports beyond its output lines; each part may be null / off.
struct Reporting {
  ServiceEvents* events = nullptr;  // the Event Log's entries (Windows service), or the journal's
  NotifySink* notify = nullptr;     // systemd's notify socket
  bool journal_levels = false;      // output lines with their journal levels
};

int Run(OutputSink& out, const Reporting& reporting) {
  ServiceEvents* const events = reporting.events;
  NotifySink* const notify = reporting.notify;
  InstallStopSignalHandlers();
  RaiseOpenFileLimit();
  const std::string exe_folder = ExecutableFolder();
  SystemClock clock;
  StdoutConsole console(ConnectionLogPath(exe_folder), out);
  console.UseJournalLevels(reporting.journal_levels);
  if (events) console.AlsoShowMessagesTo([events](std::string_view text) { events->Message(text); });
  console.LoadSwitches(IniFile(PathFromUtf8(ConfigFilePath(exe_folder))),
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
  const std::string detail = RunningDetail(startup, settings, parts.AdminPort());
  if (events) events->Started(detail);
  // Every listener with a port now accepts (a connection waits in its queue until taken).
  if (notify) {
    notify->Notify("READY=1\nSTATUS=Serving " + detail + "; database " + settings.ProviderName +
                   " on " + settings.DataBase_Server + ", " + settings.Database_Name);
  }

  std::optional<Watchdog> watchdog;
  if (notify) watchdog.emplace(*notify, WatchdogIntervalFromEnvironment(), host.Progress());
  int last_second = clock.Now().second;
  while (!StopSignalReceived() && !must_end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (watchdog) watchdog->Check();
    const int second = clock.Now().second;
    if (second == last_second) continue;
    last_second = second;
    host.Tick();
  }
  if (notify) notify->Notify("STOPPING=1\nSTATUS=Stopping");
  host.StopAll();
  ReportStopped();
  return must_end ? 1 : 0;
}

}  // namespace
}  // namespace veltra

namespace {

// A registration that turns psqlODBC's logs on would have every run leave log files in /tmp
// (db/driver_logs.h): this process reads a copy with them off instead. Before any thread.
void KeepDriverLogsOff() {
  std::ifstream in(veltra::OdbcRegistrationsFile(), std::ios::binary);
  if (!in) return;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (auto quiet = veltra::db::WithDriverLogsOff(text)) veltra::UseOdbcRegistrations(*quiet);
}

int RunFromConsole() {
  veltra::StreamOutput out(stdout);
  std::unique_ptr<veltra::NotifySink> notify = veltra::NotifySocketFromEnvironment();
  veltra::Reporting reporting;
  reporting.notify = notify.get();
  // Under systemd with standard output on the journal: levels, and the start and the end
  // of the service as lines of their own ("<3>" when it could not start or go on).
  reporting.journal_levels = veltra::WritesToJournal(stdout);
  veltra::JournalEvents journal(out);
  std::optional<veltra::ServiceEvents> events;
  if (reporting.journal_levels) {
    events.emplace(journal);
    reporting.events = &*events;
  }
  int code = 1;
  try {
    code = veltra::Run(out, reporting);
  } catch (const std::exception& e) {
    if (events) {
      events->Message(e.what());
    } else {
      std::fprintf(stderr, "%s\n", e.what());
    }
  }
  if (events) events->Stopped(code);
  return code;
}

// Under the service manager: what the daemon prints goes to the service's output file, and
// its start, stop and message boxes also to the Event Log.
int RunAsWindowsService(veltra::OutputSink& out) {
  veltra::WindowsEventLog log;
  veltra::ServiceEvents events(log, [&out](std::string_view text) {
    out.Write("EventLog\tnot written: " + std::string(text.substr(0, text.find_first_of("\r\n"))) + "\n");
  });
  int code = 1;
  veltra::Reporting reporting;
  reporting.events = &events;
  try {
    code = veltra::Run(out, reporting);
  } catch (const std::exception& e) {
    out.Write(std::string(e.what()) + "\n");
    events.Message(e.what());
  }
  events.Stopped(code);
  return code;
}
}  // namespace

int main(int argc, char** argv) {
  KeepDriverLogsOff();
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
