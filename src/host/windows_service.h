// veltra-web-serviced as a Windows service: registration with the Service Control Manager
// (automatic start) and the entry the manager starts. Elsewhere each call says it needs
// Windows and fails.
#pragma once

#include "host/output_file.h"

namespace veltra {

// Registers the running executable as the service "VeltraWebService", started with
// --service: automatic start, under its own virtual account NT SERVICE\VeltraWebService,
// restarted a minute after a failure, twice. A registration already there is brought up to
// date. Prints what happened; returns the process exit code.
int InstallService();
// Stops the service if it runs, waits for its process to end, and removes its registration.
int UninstallService();
// Hands the process to the service manager, which calls `run` (the daemon's whole life: it
// returns once StopSignalReceived() turns true) and takes its result as the exit code. The
// manager's stop and shut-down set the stop flag. The working folder is the executable's,
// and `run` writes what the daemon would print to "service_output.txt" beside it (a service
// has no standard output), which rolls over at 10 MiB (host/output_file.h).
int RunAsService(int (*run)(OutputSink& out));

}  // namespace veltra
