// veltra-web-serviced: the service without a window. The same start-up sequence as the
// window, then Start at once; the daily restart; SIGTERM / SIGINT (on Windows also Ctrl-C,
// Ctrl-Break, closing the console, log-off and shut-down) stop it cleanly. On Windows it also
// runs as a service: --install-service, --uninstall-service, and --service when the service
// manager starts it. --check-database checks the procedures the service calls, without serving.
// --make-certificate [name ...] makes a self-signed certificate in MySSL\ for a first trial.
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
#include "host/ini_file.h"
#include "host/platform.h"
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

int Run(std::FILE* out) {
  InstallStopSignalHandlers();
  RaiseOpenFileLimit();
  const std::string exe_folder = ExecutableFolder();
  SystemClock clock;
  StdoutConsole console(ConnectionLogPath(exe_folder), out);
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
int RunCatching(std::FILE* out) {
  try {
    return veltra::Run(out);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
}  // namespace

int main(int argc, char** argv) {
  const std::string_view option = argc > 1 ? argv[1] : "";
  if (option == "--install-service") return veltra::InstallService();
  if (option == "--uninstall-service") return veltra::UninstallService();
  if (option == "--service") return veltra::RunAsService(RunCatching);
  if (option == "--check-database") {
    return veltra::RunCheckDatabase(veltra::ExecutableFolder(), std::cout);
  }
  if (option == "--make-certificate") {
    return veltra::RunMakeCertificate(veltra::ExecutableFolder(),
                                      std::vector<std::string>(argv + 2, argv + argc), std::cout);
  }
  return RunCatching(stdout);
}
