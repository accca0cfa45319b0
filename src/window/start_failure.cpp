/*
 * Builds the Start failure text: the listener's message, plus the installed service's name and
 * stop command when the ports are in use and that service runs.
 */
#include "window/start_failure.h"

#include "http/listener.h"
#include "platform/installed_service.h"

namespace veltra {

bool SystemServiceQuery::Runs() const { return InstalledServiceRuns(); }

std::string StartFailureMessage(std::string_view message, const InstalledServiceQuery& query) {
  // Only kAddressInUse leads to asking the query, so other failures never query the system.
  if (message != kAddressInUse || !query.Runs()) return std::string(message);
  const InstalledService& service = kInstalledService;
  return std::string(message) + "\n\nThe " + std::string(service.kind) + " \"" +
         std::string(service.name) +
         "\" runs on this computer and holds these ports: the service and the window never run "
         "on one machine. Stop the service (as an administrator: " +
         std::string(service.stop_command) +
         ") and click Start again, or use the window on another computer.";
}

}  // namespace veltra
