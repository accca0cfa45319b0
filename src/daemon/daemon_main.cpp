// veltra-web-serviced: the service without a window. The same start-up sequence as the
// window, then Start at once; the daily restart; SIGTERM / SIGINT (on Windows also Ctrl-C,
// Ctrl-Break, closing the console, log-off and shut-down) stop it cleanly. On Windows it also
// runs as a service: --install-service, --uninstall-service, and --service when the service
// manager starts it; as a service it writes its start, its stop and its message boxes to the
// Event Log. --check-database checks the procedures the service calls, without serving.
// --make-certificate [name ...] makes a self-signed certificate in MySSL\ for a first trial.
// --grant-operators GROUP gives a local group the operator's rights on the installed folder.
// --add-firewall-rule and --remove-firewall-rule let the front-ends in through Windows Firewall.
// Run by systemd on Linux it tells systemd when it is ready, what runs, when it stops and
// that it still works (daemon/service_notify.h), and its output lines carry their journal
// levels (daemon/journal.h).
// A database that cannot be reached at the start does not end it: it says why once, answers
// /health with 503 and the reason, and starts serving as soon as the database answers (a
// clinic's SQL Server machine may come up after this one). A stop first answers /health with
// "stopping" for Drain_Seconds while serving on, then lets every request already read finish.
// --set-database-password stores the password as the window's editor does; --help lists the
// options (daemon/daemon_options.h).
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
#include "config/database_password.h"
#include "config/startup.h"
#include "daemon/daemon_options.h"
#include "daemon/event_log.h"
#include "daemon/journal.h"
#include "daemon/operator_rights.h"
#include "daemon/output_file.h"
#include "daemon/queued_output.h"
#include "daemon/service_events.h"
#include "daemon/service_notify.h"
#include "daemon/stdout_console.h"
#include "daemon/windows_service.h"
#include "db/driver_logs.h"
#include "listener_set/service_host.h"
#include "ops/build_version.h"
#include "platform/firewall_rule.h"
#include "platform/platform.h"
#include "platform/terminal.h"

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

constexpr std::string_view kWaitingForDatabase =
    "The database cannot be reached: the service waits for it and starts serving as soon as "
    "it answers. ";
constexpr std::string_view kDatabaseAnswered = "The database answers: the service serves";
// Between two tries to start while the database is away (each try itself waits up to
// DataBase_Reconnect_Seconds for it).
constexpr auto kStartRetryPause = std::chrono::milliseconds(1000);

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
  SetServiceStopWaitSeconds(settings.Drain_Seconds + settings.Stop_Timeout_Seconds);
  std::optional<Watchdog> watchdog;
  if (notify) watchdog.emplace(*notify, WatchdogIntervalFromEnvironment(), host.Progress());
  auto go_on = [&] { return !StopSignalReceived() && !must_end; };
  // Waits `time`, keeping the watchdog fed; with `until_stop`, less when the process must stop.
  auto pause = [&](std::chrono::milliseconds time, bool until_stop) {
    for (auto end = std::chrono::steady_clock::now() + time;
         (!until_stop || go_on()) && std::chrono::steady_clock::now() < end;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (watchdog) watchdog->Check();
    }
  };

  const std::string database = "database " + settings.ProviderName + " on " +
                               settings.DataBase_Server + ", " + settings.Database_Name;
  std::string why;
  ActionResult started = host.TryStart(why);
  bool ready_told = false;
  if (started == ActionResult::kDatabaseAway) {
    // Said once; each try waits for the database as a call does (DataBase_Reconnect_Seconds).
    console.ShowMessage(std::string(kWaitingForDatabase) + why);
    parts.state().WaitingForDatabase(why);
    if (notify) notify->Notify("READY=1\nSTATUS=Waiting for the " + database + ": " + why);
    ready_told = true;
    while (started == ActionResult::kDatabaseAway && go_on()) {
      pause(kStartRetryPause, true);
      if (!go_on()) break;
      started = host.TryStart(why);
      if (started == ActionResult::kDatabaseAway) parts.state().WaitingForDatabase(why);
    }
    if (started == ActionResult::kDatabaseAway) {
      ReportStopped();
      return must_end ? 1 : 0;  // stopped while waiting
    }
    if (started == ActionResult::kStarted) console.Append(Memo::kService, kDatabaseAnswered);
  }
  if (started != ActionResult::kStarted) return 1;
  parts.state().Serving();
  const std::string detail = RunningDetail(startup, settings, parts.AdminPort());
  if (events) events->Started(detail);
  // Every listener with a port now accepts (a connection waits in its queue until taken).
  if (notify) {
    notify->Notify(std::string(ready_told ? "" : "READY=1\n") + "STATUS=Serving " + detail + "; " +
                   database);
  }

  int last_second = clock.Now().second;
  while (go_on()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (watchdog) watchdog->Check();
    const int second = clock.Now().second;
    if (second == last_second) continue;
    last_second = second;
    host.Tick();
  }
  if (notify) notify->Notify("STOPPING=1\nSTATUS=Stopping");
  parts.state().Stopping();
  // A load balancer reads "stopping" on /health and sends the next requests elsewhere; until
  // then they are served here.
  if (!must_end) pause(std::chrono::seconds(settings.Drain_Seconds), false);
  host.StopAll();
  ReportStopped();
  return must_end ? 1 : 0;
}

// Reads the password from standard input and stores it; the process exit code.
int SetDatabasePassword(const std::string& exe_folder) {
  const std::optional<std::string> password = ReadSecretLine("Database password: ");
  if (!password) {
    std::fprintf(stderr, "No password was given: the configuration file is unchanged.\n");
    return 1;
  }
  try {
    StoreDatabasePassword(exe_folder, *password);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  std::printf("The database password is stored in %s\n", ConfigFilePath(exe_folder).c_str());
  return 0;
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
  veltra::StreamOutput stream(stdout);
  // One queue for the console's lines and the journal's entries: in order, and nobody waits
  // for the output.
  veltra::QueuedOutput out(stream);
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
int RunAsWindowsService(veltra::OutputSink& file) {
  veltra::QueuedOutput out(file);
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
  using veltra::DaemonCommand;
  KeepDriverLogsOff();
  std::vector<std::string> args = veltra::Utf8Arguments(argc, argv);
  if (!args.empty()) args.erase(args.begin());
  const veltra::DaemonOptions options = veltra::ParseDaemonOptions(args);
  switch (options.command) {
    case DaemonCommand::kRun:
      return RunFromConsole();
    case DaemonCommand::kHelp:
      std::cout << veltra::kDaemonUsage;
      return 0;
    case DaemonCommand::kVersion:
      std::cout << "veltra-web-serviced " << veltra::ops::BuildVersion() << "\n";
      return 0;
    case DaemonCommand::kWrong:
      std::cerr << "Not an option of veltra-web-serviced: " << options.wrong << "\n\n"
                << veltra::kDaemonUsage;
      return 2;
    // Both steps run; the exit code is 0 only when both succeeded.
    case DaemonCommand::kInstallService:
      return veltra::InstallService() | veltra::InstallEventSource();
    case DaemonCommand::kUninstallService:
      return veltra::UninstallService() | veltra::UninstallEventSource();
    case DaemonCommand::kGrantOperators:
      return veltra::GrantOperators(veltra::PathFromUtf8(veltra::ExecutableFolder()),
                                    options.values.front());
    case DaemonCommand::kAddFirewallRule:
      return veltra::AddFirewallRule(veltra::ExecutablePath(), veltra::SystemNetsh(), std::cout,
                                     veltra::ReportSetupFailure);
    case DaemonCommand::kRemoveFirewallRule:
      return veltra::RemoveFirewallRule(veltra::ExecutablePath(), veltra::SystemNetsh(), std::cout,
                                        veltra::ReportSetupFailure);
    case DaemonCommand::kService:
      return veltra::RunAsService(RunAsWindowsService);
    case DaemonCommand::kCheckDatabase:
      return veltra::RunCheckDatabase(veltra::ExecutableFolder(), std::cout);
    case DaemonCommand::kSetDatabasePassword:
      return veltra::SetDatabasePassword(veltra::ExecutableFolder());
    case DaemonCommand::kMakeCertificate:
      return veltra::RunMakeCertificate(veltra::ExecutableFolder(), options.values, std::cout);
  }
  return 2;
}
