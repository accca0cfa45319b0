#include "platform/installed_service.h"

#include <string>

#include "base/text.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
extern char** environ;
#endif

namespace veltra {

#ifdef _WIN32
namespace {
struct ScHandle {
  SC_HANDLE h;
  ~ScHandle() {
    if (h) CloseServiceHandle(h);
  }
};
}  // namespace

bool InstalledServiceRuns() {
  // Connecting and reading a service's status need no administrator: the manager grants
  // SC_MANAGER_CONNECT, and a service's default rights SERVICE_QUERY_STATUS, to every
  // signed-in user. https://learn.microsoft.com/en-us/windows/win32/services/service-security-and-access-rights
  ScHandle manager{OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT)};
  if (!manager.h) return false;
  const std::wstring name = Utf8ToWide(kInstalledService.name);
  ScHandle service{OpenServiceW(manager.h, name.c_str(), SERVICE_QUERY_STATUS)};
  if (!service.h) return false;
  // https://learn.microsoft.com/en-us/windows/win32/api/winsvc/nf-winsvc-queryservicestatus
  SERVICE_STATUS status{};
  if (!QueryServiceStatus(service.h, &status)) return false;
  // Starting, stopping or paused, its process may hold the ports all the same.
  return status.dwCurrentState != SERVICE_STOPPED;
}

#else

bool InstalledServiceRuns() {
  // "systemctl is-active --quiet UNIT" prints nothing and ends with 0 when the unit is active,
  // otherwise with another code; a system without systemd has no systemctl to start.
  // https://www.freedesktop.org/software/systemd/man/latest/systemctl.html#is-active%20PATTERN%E2%80%A6
  std::string program = "systemctl", command = "is-active", quiet = "--quiet";
  std::string unit(kInstalledService.name);
  char* argv[] = {program.data(), command.data(), quiet.data(), unit.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

#endif

}  // namespace veltra
