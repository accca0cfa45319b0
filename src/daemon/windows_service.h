// veltra-web-serviced as a Windows service: registration with the Service Control Manager and
// the entry the manager starts. Elsewhere each call says it needs Windows and fails.
#pragma once

#include "daemon/output_file.h"

namespace veltra {

// Registers the running executable as the service "VeltraWebService", started with
// --service: automatic delayed start, under its own virtual account
// NT SERVICE\VeltraWebService with its SID in its token, restarted a minute after a failure,
// twice. On a registration already there only the executable's path and the description
// change. Prints what happened (a failure also to the Event Log); the process exit code.
int InstallService();
// Stops the service if it runs, waits for its process to end, and removes its registration.
int UninstallService();
// Hands the process to the service manager, which calls `run` (the daemon's whole life: it
// returns once StopSignalReceived() turns true) and takes its result as the exit code. The
// manager's stop and shut-down set the stop flag. The working folder is the executable's,
// and `run` writes what the daemon would print to "service_output.txt" beside it (a service
// has no standard output), which rolls over at 10 MiB (daemon/output_file.h).
int RunAsService(int (*run)(OutputSink& out));
// How long the service's stop may take (its drain and its stop timeout): the manager is told
// so when a stop begins. Does nothing off Windows.
void SetServiceStopWaitSeconds(unsigned seconds);

}  // namespace veltra
