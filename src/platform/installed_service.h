// The service the packages install, as the window asks about it: the Windows service
// "VeltraWebService", the systemd unit veltra-web-service on Debian. Both open the window's
// ports, so a window whose Start finds them taken asks whether that service runs.
#pragma once

#include <string_view>

namespace veltra {

struct InstalledService {
  std::string_view kind;          // what it is to the operator: "Windows service"
  std::string_view name;          // as the system's tools name it
  std::string_view stop_command;  // what an administrator types to stop it
};

#ifdef _WIN32
inline constexpr InstalledService kInstalledService{"Windows service", "VeltraWebService",
                                                    "net stop VeltraWebService"};
#else
inline constexpr InstalledService kInstalledService{
    "systemd service", "veltra-web-service", "sudo systemctl stop veltra-web-service"};
#endif

// The installed service runs now. Windows: the service manager holds it in any state but
// stopped. Elsewhere: systemd says the unit is active. False when it is not installed or the
// system cannot say.
bool InstalledServiceRuns();

}  // namespace veltra
