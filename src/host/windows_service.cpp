/*
 * Registers, removes and runs the process as a Windows service. RunAsService stores the run
 * function and gives the thread to the dispatcher, which calls ServiceMain. ServiceMain registers
 * OnControl, reports running, runs the function with a rolling output file, and reports stopped
 * with its exit code, which RunAsService then returns. OnControl turns stop and shutdown into
 * RequestStop. Off Windows, each entry prints a message and returns 1.
 */
#include "host/windows_service.h"

#include <cstdio>
#include <string>

#include "host/platform.h"
#include "base/utf8_path.h"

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
  // Closes the handle when the holder leaves scope, so early returns still release it; a null
  // handle is skipped.
  ~ScHandle() {
    if (h) CloseServiceHandle(h);
  }
};

// Must run right after the failing call, before another API call changes GetLastError. Returns 1
// as the process exit code.
int Fail(const char* what) {
  std::printf("%s failed (Windows error %lu)\n", what, GetLastError());
  return 1;
}

int (*g_run)(OutputSink&) = nullptr;
int g_exit_code = 0;
SERVICE_STATUS_HANDLE g_status_handle = nullptr;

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
  status.dwWaitHint = state == SERVICE_STOP_PENDING ? 10000 : 0;
  SetServiceStatus(g_status_handle, &status);
}

DWORD WINAPI OnControl(DWORD control, DWORD, void*, void*) {
  switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
      // Reports the stop as pending, then sets the flag; the run function returns and ServiceMain
      // reports stopped.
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
  // Relative paths then resolve beside the executable.
  SetCurrentDirectoryW(home.c_str());
  {
    RollingFile out(home / L"service_output.txt");
    SetState(SERVICE_RUNNING);
    g_exit_code = g_run(out);
  }
  SetState(SERVICE_STOPPED, g_exit_code);
}

}  // namespace

int InstallService() {
  // The path is quoted so that a folder with spaces stays one argument.
  const std::wstring command = L"\"" + PathFromUtf8(ExecutablePath()).wstring() + L"\" --service";
  ScHandle scm{OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE)};
  if (!scm.h) return Fail("Opening the service manager");
  ScHandle service{CreateServiceW(scm.h, kServiceName, kDisplayName, SERVICE_ALL_ACCESS,
                                  SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START,
                                  SERVICE_ERROR_NORMAL, command.c_str(), nullptr, nullptr,
                                  nullptr, nullptr, nullptr)};
  if (!service.h) return Fail("Registering the service");
  std::printf("Service VeltraWebService installed (automatic start)\n");
  return 0;
}

int UninstallService() {
  ScHandle scm{OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT)};
  if (!scm.h) return Fail("Opening the service manager");
  ScHandle service{OpenServiceW(scm.h, kServiceName, SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE)};
  if (!service.h) return Fail("Opening the service");
  SERVICE_STATUS status{};
  // Only a running service is waited for: at most 100 polls of 100 ms, about 10 s, or until a
  // query fails. If the stop request fails, deletion follows at once.
  if (ControlService(service.h, SERVICE_CONTROL_STOP, &status)) {
    for (int i = 0; i < 100 && QueryServiceStatus(service.h, &status) &&
                    status.dwCurrentState != SERVICE_STOPPED;
         ++i) {
      Sleep(100);
    }
  }
  if (!DeleteService(service.h)) return Fail("Removing the service");
  std::printf("Service VeltraWebService removed\n");
  return 0;
}

int RunAsService(int (*run)(OutputSink&)) {
  g_run = run;
  SERVICE_TABLE_ENTRYW table[] = {{const_cast<wchar_t*>(kServiceName), ServiceMain},
                                  {nullptr, nullptr}};
  // Blocks until the service has stopped; g_exit_code is set by ServiceMain by then.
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

#endif

}  // namespace veltra
