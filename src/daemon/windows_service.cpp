#include "daemon/windows_service.h"

#include <atomic>
#include <cstdio>
#include <string>

#include "base/utf8_path.h"
#include "daemon/event_log.h"
#include "platform/platform.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace veltra {

#ifdef _WIN32
namespace {

constexpr wchar_t kServiceName[] = L"VeltraWebService";
constexpr wchar_t kDisplayName[] = L"Veltra Web Service";

struct ScHandle {
  SC_HANDLE h;
  ~ScHandle() {
    if (h) CloseServiceHandle(h);
  }
};

int Fail(const char* what) {
  ReportSetupFailure(std::string(what) + " failed (Windows error " + std::to_string(GetLastError()) + ")");
  return 1;
}

int (*g_run)(OutputSink&) = nullptr;
int g_exit_code = 0;
SERVICE_STATUS_HANDLE g_status_handle = nullptr;
// What a stop may take, told to the manager with SERVICE_STOP_PENDING: 10 s beyond the
// service's own drain and stop time, for the database call a stop may wait on.
std::atomic<DWORD> g_stop_wait_ms{40000};

void SetState(DWORD state, int exit_code = 0) {
  SERVICE_STATUS status{};
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.dwCurrentState = state;
  status.dwControlsAccepted =
      state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
  if (exit_code != 0) {
    status.dwWin32ExitCode = ERROR_SERVICE_SPECIFIC_ERROR;
    status.dwServiceSpecificExitCode = static_cast<DWORD>(exit_code);
  }
  status.dwWaitHint = state == SERVICE_STOP_PENDING ? g_stop_wait_ms.load() : 0;
  SetServiceStatus(g_status_handle, &status);
}

DWORD WINAPI OnControl(DWORD control, DWORD, void*, void*) {
  switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
      SetState(SERVICE_STOP_PENDING);
      RequestStop();
      return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE:
      return NO_ERROR;
    default:
      return ERROR_CALL_NOT_IMPLEMENTED;
  }
}

void WINAPI ServiceMain(DWORD, LPWSTR*) {
  g_status_handle = RegisterServiceCtrlHandlerExW(kServiceName, OnControl, nullptr);
  if (!g_status_handle) return;
  const std::filesystem::path home = PathFromUtf8(ExecutableFolder());
  SetCurrentDirectoryW(home.c_str());
  {
    RollingFile out(home / L"service_output.txt");
    SetState(SERVICE_RUNNING);
    g_exit_code = g_run(out);
  }
  SetState(SERVICE_STOPPED, g_exit_code);
}

// Least privilege: the service's own virtual account (no password; Windows makes it with the
// service), which holds only what is granted to it and to every user, not the machine.
constexpr wchar_t kAccount[] = L"NT SERVICE\\VeltraWebService";
constexpr wchar_t kDescription[] =
    L"Veltra clinic web service: the HTTP(S) listeners of the clinic's front-ends.";

// Restarted a minute after a crash or a failed run (an exit code other than 0), twice; after
// the third failure within a day it stays stopped, and the service manager logs each failure
// in the System event log. Returns the Windows error, 0 when set.
DWORD SetFailureActions(SC_HANDLE service) {
  SC_ACTION actions[] = {{SC_ACTION_RESTART, 60 * 1000}, {SC_ACTION_RESTART, 60 * 1000},
                         {SC_ACTION_NONE, 0}};
  SERVICE_FAILURE_ACTIONSW failure{};
  failure.dwResetPeriod = 24 * 60 * 60;
  failure.cActions = 3;
  failure.lpsaActions = actions;
  SERVICE_FAILURE_ACTIONS_FLAG on_error_exit{TRUE};
  if (!ChangeServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS, &failure) ||
      !ChangeServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, &on_error_exit)) {
    return GetLastError();
  }
  return 0;
}

// What a first registration sets besides CreateServiceW's own: delayed automatic start (a
// SQL Server on the same machine is up by then, so the two restarts are not spent on it), the
// service's SID in its token (the folders' rights name it), and the failure actions. Returns
// the step that failed, or nullptr; `failure_actions` tells whether this manager has them.
const char* ConfigureNewService(SC_HANDLE service, bool& failure_actions) {
  SERVICE_DELAYED_AUTO_START_INFO delayed{TRUE};
  if (!ChangeServiceConfig2W(service, SERVICE_CONFIG_DELAYED_AUTO_START_INFO, &delayed) &&
      GetLastError() != ERROR_INVALID_LEVEL) {
    return "Setting the service's delayed start";
  }
  SERVICE_SID_INFO sid{SERVICE_SID_TYPE_UNRESTRICTED};
  if (!ChangeServiceConfig2W(service, SERVICE_CONFIG_SERVICE_SID_INFO, &sid) &&
      GetLastError() != ERROR_INVALID_LEVEL) {
    return "Setting the service's SID type";
  }
  const DWORD failure = SetFailureActions(service);
  failure_actions = failure == 0;
  // A service manager without failure actions (wine's) registers the service all the same.
  if (failure == ERROR_INVALID_LEVEL) {
    std::printf("This service manager has no failure actions: the service is not restarted "
                "after a failure\n");
  } else if (failure != 0) {
    SetLastError(failure);
    return "Setting the service's failure actions";
  }
  return nullptr;
}

}  // namespace

// Registers the service; on a registration already there (a package's upgrade or repair, a
// folder moved) changes only what the package owns, the executable's path and the
// description, so that the start type, account, recovery and dependencies an administrator
// chose survive every upgrade.
int InstallService() {
  const std::wstring command = L"\"" + PathFromUtf8(ExecutablePath()).wstring() + L"\" --service";
  ScHandle scm{OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE)};
  if (!scm.h) return Fail("Opening the service manager");
  bool existed = false;
  ScHandle service{CreateServiceW(scm.h, kServiceName, kDisplayName, SERVICE_ALL_ACCESS,
                                  SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START,
                                  SERVICE_ERROR_NORMAL, command.c_str(), nullptr, nullptr,
                                  nullptr, kAccount, nullptr)};
  if (!service.h && GetLastError() == ERROR_SERVICE_EXISTS) {
    existed = true;
    service.h = OpenServiceW(scm.h, kServiceName, SERVICE_QUERY_CONFIG | SERVICE_CHANGE_CONFIG);
    if (!service.h) return Fail("Opening the service");
    if (!ChangeServiceConfigW(service.h, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE,
                              command.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr,
                              nullptr)) {
      return Fail("Updating the service's executable");
    }
  }
  if (!service.h) return Fail("Registering the service");
  // A registration made here and not completed is taken back.
  auto fail_new = [&](const char* what) {
    const int code = Fail(what);
    if (!existed) DeleteService(service.h);
    return code;
  };
  SERVICE_DESCRIPTIONW description{const_cast<wchar_t*>(kDescription)};
  if (!ChangeServiceConfig2W(service.h, SERVICE_CONFIG_DESCRIPTION, &description)) {
    return fail_new("Describing the service");
  }
  if (existed) {
    std::printf("Service VeltraWebService updated (its executable and description; its start, "
                "account and recovery stay as they were)\n");
    return 0;
  }
  bool failure_actions = false;
  if (const char* failed = ConfigureNewService(service.h, failure_actions)) return fail_new(failed);
  std::printf("Service VeltraWebService installed (automatic delayed start, account NT "
              "SERVICE\\VeltraWebService%s)\n",
              failure_actions ? ", restarted twice after a failure" : "");
  return 0;
}

// Stops the service and waits for its process to end, so that its files can be replaced or
// removed at once; a service that does not stop stays registered.
int UninstallService() {
  ScHandle scm{OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT)};
  if (!scm.h) return Fail("Opening the service manager");
  ScHandle service{OpenServiceW(scm.h, kServiceName, SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE)};
  if (!service.h) return Fail("Opening the service");
  SERVICE_STATUS_PROCESS status{};
  DWORD size = 0;
  auto query = [&] {
    return QueryServiceStatusEx(service.h, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status),
                                sizeof status, &size);
  };
  if (query() && status.dwCurrentState != SERVICE_STOPPED) {
    HANDLE process = status.dwProcessId ? OpenProcess(SYNCHRONIZE, FALSE, status.dwProcessId) : nullptr;
    SERVICE_STATUS ignored{};
    ControlService(service.h, SERVICE_CONTROL_STOP, &ignored);
    for (int i = 0; i < 300 && query() && status.dwCurrentState != SERVICE_STOPPED; ++i) Sleep(100);
    if (status.dwCurrentState != SERVICE_STOPPED) {
      if (process) CloseHandle(process);
      ReportSetupFailure("Service VeltraWebService did not stop within 30 seconds; it stays registered");
      return 1;
    }
    if (process) {
      WaitForSingleObject(process, 10000);
      CloseHandle(process);
    }
  }
  if (!DeleteService(service.h)) return Fail("Removing the service");
  std::printf("Service VeltraWebService removed\n");
  return 0;
}

void SetServiceStopWaitSeconds(unsigned seconds) { g_stop_wait_ms = (seconds + 10) * 1000; }

int RunAsService(int (*run)(OutputSink&)) {
  g_run = run;
  SERVICE_TABLE_ENTRYW table[] = {{const_cast<wchar_t*>(kServiceName), ServiceMain},
                                  {nullptr, nullptr}};
  if (!StartServiceCtrlDispatcherW(table)) return Fail("Starting under the service manager");
  return g_exit_code;
}

#else

namespace {
int NeedsWindows() {
  std::printf("Windows services exist on Windows only\n");
  return 1;
}
}  // namespace

int InstallService() { return NeedsWindows(); }
int UninstallService() { return NeedsWindows(); }
int RunAsService(int (*)(OutputSink&)) { return NeedsWindows(); }
void SetServiceStopWaitSeconds(unsigned) {}

#endif

}  // namespace veltra
