// What the service asks of the operating system: folders and names, the file manager, signals,
// the open-file limit, the local time. Whole-file replacement is durable_file.h; the Windows
// service, the Event Log and the journal are the daemon's own (src/daemon).
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/text.h"

namespace veltra {

// The local wall-clock time, to the millisecond.
LocalDateTime LocalNow();
// The local wall-clock time at `when`, to the millisecond.
LocalDateTime LocalDateTimeAt(std::chrono::system_clock::time_point when);

// Makes `folder` (and its parents as create_directories would) with rights for the owner
// (the service's account) and administrators only: on POSIX mode 0700 for the folder itself;
// on Windows a protected access list giving full control to SYSTEM, Administrators and the
// creator. An existing folder is left as it is. False, with `ec` set, when it cannot be made.
bool CreatePrivateFolder(const std::filesystem::path& folder, std::error_code& ec);

// Folder of the running executable, ending with the path separator.
std::string ExecutableFolder();
// Full path of the running executable.
std::string ExecutablePath();
// The program's arguments (argv[0] included) as UTF-8: on Windows from the wide command line,
// so that a name in any script reaches the program whole.
std::vector<std::string> Utf8Arguments(int argc, char** argv);
// The local group the package's OPERATORS named (the window's users); empty when none was,
// and off Windows.
std::string OperatorsGroup();
// The computer's network name; empty when it cannot be read.
std::string HostName();
// The names other computers reach this one by: on Windows its DNS host name and, in a domain,
// its full name; elsewhere the host name. Empty when none can be read.
std::vector<std::string> ComputerNames();
// A path under the executable's folder as the design writes it ("MySSL\CRT.crt"), in the
// host's own separator.
std::string HostRelativePath(std::string_view windows_relative);
// The connection log: "c:\1.txt" on Windows, 1.txt in the executable's folder elsewhere.
std::string ConnectionLogPath(const std::string& exe_folder);
// Opens the system file manager on `folder` (does not wait for it).
void OpenFileManager(const std::string& folder);
// Starts a new instance of this executable, without arguments (does not wait for it).
void StartNewInstance();

// Raises the process's limit of open files (every connection takes one) to the most the
// system allows it; returns the limit now in force, 0 where the system sets none.
std::uint64_t RaiseOpenFileLimit();

// SIGINT and SIGTERM, and on Windows Ctrl-C, Ctrl-Break, closing the console, log-off and
// shut-down, set a flag instead of ending the process.
void InstallStopSignalHandlers();
bool StopSignalReceived();
// Sets the same flag (the Windows service manager's stop).
void RequestStop();
// The listeners are down: a console close or shut-down waiting for it may let the process go.
void ReportStopped();

// The process's id.
int CurrentProcessId();
// Sends `message` as one datagram to the AF_UNIX socket `socket_name` (a name starting with
// '@' is in the abstract namespace, as systemd's $NOTIFY_SOCKET may be). False when it could
// not be sent, and always on Windows.
bool SendUnixDatagram(std::string_view socket_name, std::string_view message);
// $JOURNAL_STREAM names `out` ("<device>:<inode>", compared with the stream's own, as
// systemd.exec(5) asks): what is written there goes to the journal.
bool WritesToJournal(std::FILE* out);

// The ODBC driver registrations the driver manager reads (unixODBC: odbcinst.ini in
// $ODBCSYSINI or /etc, $ODBCINSTINI naming another file); empty on Windows.
std::filesystem::path OdbcRegistrationsFile();
// From now on this process and the programs it starts read `text` as their ODBC driver
// registrations: an anonymous file named through /proc/self/fd, so nothing is left on disk.
// Before any ODBC call and before any other thread runs (it sets environment variables).
// False when it could not be done, and always on Windows.
bool UseOdbcRegistrations(std::string_view text);
// A file of this process that holds `text`, by a name other libraries can open
// ("/proc/self/fd/N": an anonymous memory file, nothing left on disk, kept open for the
// process's life); empty when it could not be made, and always on Windows.
std::string MemoryFile(std::string_view text);
// Sets an environment variable of this process; an empty value removes it.
void SetEnvironment(const char* name, const std::string& value);

}  // namespace veltra
