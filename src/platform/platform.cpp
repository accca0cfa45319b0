/*
 * Gives the rest of the service one face over Windows and POSIX: the local clock, the executable's
 * path and arguments in UTF-8, host names, the open-file limit, detached launches, stop requests,
 * journal and notify-socket checks, and ODBC registrations served from memory. Stop handling is
 * shared state: signal and console handlers set one atomic flag that StopSignalReceived polls. On
 * Windows, InstallStopSignalHandlers must run before ReportStopped, because it creates the event
 * that ReportStopped sets. UseOdbcRegistrations writes its text with MemoryFile and points the
 * ODBC variables at it, so OdbcRegistrationsFile then names that same memory file.
 */
#include "platform/platform.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <thread>

#include "base/text.h"
#include "base/utf8_path.h"

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#else
#include <spawn.h>
#include <sys/resource.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace veltra {

LocalDateTime LocalNow() {
  LocalDateTime t;
#ifdef _WIN32
  SYSTEMTIME st;
  GetLocalTime(&st);
  t = {st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond, st.wMilliseconds};
#else
  // Only gettimeofday carries sub-second time, so it supplies the milliseconds; for example,
  // 123456 microseconds gives 123, while localtime_r breaks the seconds into local fields.
  timeval tv{};
  gettimeofday(&tv, nullptr);
  std::tm tm{};
  time_t secs = tv.tv_sec;
  localtime_r(&secs, &tm);
  // The tm fields count years from 1900 and months from 0, hence the +1900 and +1.
  t = {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
       static_cast<int>(tv.tv_usec / 1000)};
#endif
  return t;
}

std::string ExecutablePath() {
#ifdef _WIN32
  std::wstring buffer(32768, L'\0');
  DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  // GetModuleFileNameW returns the count of characters written without the terminator, and 0 on
  // failure, which leaves an empty path.
  buffer.resize(n);
  return Utf8FromPath(std::filesystem::path(buffer));
#else
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  // A link that cannot be read gives an empty string rather than an error.
  return ec ? std::string() : Utf8FromPath(p);
#endif
}

std::vector<std::string> Utf8Arguments(int argc, char** argv) {
#ifdef _WIN32
  // The narrow argv is in the ANSI code page; the wide command line holds any name.
  (void)argv;
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> arguments;
  for (int i = 0; wide && i < count; ++i) {
    arguments.push_back(WideToUtf8(wide[i]));
  }
  LocalFree(wide);
  // The wide list is used only when it has as many entries as argc; otherwise the narrow argv is
  // returned as it came.
  if (static_cast<int>(arguments.size()) == argc) return arguments;
  arguments.clear();
#endif
  return std::vector<std::string>(argv, argv + argc);
}

std::string OperatorsGroup() {
#ifdef _WIN32
  // Where the package remembers it (packaging/windows/veltra-web-service.wxs, OperatorsRecord).
  wchar_t name[512];
  // RegGetValueW takes the buffer's size in bytes, so this is 1024 for 512 wide characters.
  DWORD bytes = sizeof name;
  if (RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Veltra\\Veltra Web Service", L"Operators",
                   RRF_RT_REG_SZ, nullptr, name, &bytes) != ERROR_SUCCESS) {
    return "";
  }
  return WideToUtf8(name);
#else
  return "";
#endif
}

std::string ExecutableFolder() {
  std::string folder = Utf8FromPath(PathFromUtf8(ExecutablePath()).parent_path());
  // The separator is added only when the folder does not already end in one: "/opt/v/bin/x" gives
  // "/opt/v/bin/".
  if (folder.empty() || folder.back() != std::filesystem::path::preferred_separator) {
    folder += static_cast<char>(std::filesystem::path::preferred_separator);
  }
  return folder;
}

std::string HostName() {
#ifdef _WIN32
  wchar_t buffer[256];
  DWORD size = 256;
  if (!GetComputerNameW(buffer, &size)) return {};
  return WideToUtf8(std::wstring_view(buffer, size));
#else
  char buffer[256] = {};
  // Passing one byte less than the buffer keeps its final zero, so a truncated name is still
  // terminated.
  if (gethostname(buffer, sizeof buffer - 1) != 0) return {};
  return buffer;
#endif
}

#ifdef _WIN32
namespace {
std::string ComputerNameOf(COMPUTER_NAME_FORMAT format) {
  wchar_t buffer[256];
  DWORD size = 256;
  if (!GetComputerNameExW(format, buffer, &size) || size == 0) return {};
  return Utf8FromPath(std::filesystem::path(std::wstring(buffer, size)));
}
}  // namespace
#endif

std::vector<std::string> ComputerNames() {
  std::vector<std::string> names;
#ifdef _WIN32
  for (COMPUTER_NAME_FORMAT format : {ComputerNameDnsHostname, ComputerNameDnsFullyQualified}) {
    std::string name = ComputerNameOf(format);
    // When the DNS host name and the fully qualified name are the same, as on a machine with no
    // domain, only one entry is kept.
    if (!name.empty() && (names.empty() || name != names.back())) names.push_back(name);
  }
#else
  std::string name = HostName();
  if (!name.empty()) names.push_back(name);
#endif
  return names;
}

std::uint64_t RaiseOpenFileLimit() {
#ifdef _WIN32
  return 0;  // sockets are not counted against a descriptor limit there
#else
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  // Raises the soft limit to the hard one; if setrlimit refuses, the current soft limit is
  // reported instead.
  if (limit.rlim_cur != limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  // An unlimited soft limit is reported as UINT64_MAX, and a failed getrlimit as 0.
  return limit.rlim_cur == RLIM_INFINITY ? UINT64_MAX : static_cast<std::uint64_t>(limit.rlim_cur);
#endif
}

std::string HostRelativePath(std::string_view windows_relative) {
  std::string p(windows_relative);
#ifndef _WIN32
  for (char& c : p) {
    // "logs\\a.txt" becomes "logs/a.txt" off Windows.
    if (c == '\\') c = '/';
  }
#endif
  return p;
}

std::string ConnectionLogPath(const std::string& exe_folder) {
#ifdef _WIN32
  (void)exe_folder;
  return "c:\\1.txt";
#else
  return exe_folder + "1.txt";
#endif
}

namespace {
#ifndef _WIN32
void Spawn(const char* program, char* const argv[]) {
  pid_t pid = 0;
  // A launch that fails is dropped silently; the caller gets no result.
  if (posix_spawnp(&pid, program, nullptr, nullptr, argv, environ) != 0) return;
  // Reaped by a detached waiter so no zombie is left behind.
  std::thread([pid] { int status = 0; waitpid(pid, &status, 0); }).detach();
}
#endif
}  // namespace

void OpenFileManager(const std::string& folder) {
#ifdef _WIN32
  ShellExecuteW(nullptr, L"explore", PathFromUtf8(folder).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
#else
  std::string f = folder;
  char program[] = "xdg-open";
  char* argv[] = {program, f.data(), nullptr};
  Spawn(program, argv);
#endif
}

void StartNewInstance() {
  std::string exe = ExecutablePath();
#ifdef _WIN32
  ShellExecuteW(nullptr, L"open", PathFromUtf8(exe).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
#else
  char* argv[] = {exe.data(), nullptr};
  Spawn(exe.c_str(), argv);
#endif
}

namespace {
std::atomic<bool> g_stop_requested{false};
// The handler only stores into the atomic flag, which is all a signal handler may do here; the
// main loop notices it through StopSignalReceived.
extern "C" void OnStopSignal(int) { g_stop_requested = true; }

#ifdef _WIN32
HANDLE g_stopped_event = nullptr;  // set once the service has stopped its listeners

// Ctrl-C and Ctrl-Break ask for a stop. Closing the console, log-off and shut-down end the
// process as soon as this returns, so it waits (within the system's few seconds of grace)
// until the listeners are down.
BOOL WINAPI OnConsoleControl(DWORD type) {
  g_stop_requested = true;
  if (type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT) {
    // Waits at most 4500 ms for ReportStopped to set the event, and only for the events after
    // which the process ends once this returns.
    WaitForSingleObject(g_stopped_event, 4500);
  }
  return TRUE;
}
#endif
}  // namespace

void InstallStopSignalHandlers() {
  std::signal(SIGINT, OnStopSignal);
  std::signal(SIGTERM, OnStopSignal);
#ifdef _WIN32
  // A manual-reset event that starts unset and is created only once, so once set it stays set for
  // every later wait.
  if (!g_stopped_event) g_stopped_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);
#endif
}

bool StopSignalReceived() { return g_stop_requested; }

void RequestStop() { g_stop_requested = true; }

void ReportStopped() {
#ifdef _WIN32
  if (g_stopped_event) SetEvent(g_stopped_event);
#endif
}

int CurrentProcessId() {
#ifdef _WIN32
  return static_cast<int>(GetCurrentProcessId());
#else
  return static_cast<int>(getpid());
#endif
}

bool SendUnixDatagram(std::string_view socket_name, std::string_view message) {
#ifdef _WIN32
  (void)socket_name;
  (void)message;
  return false;
#else
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The name needs at least two characters and must leave room in sun_path for a terminating zero;
  // since the address starts zeroed, that zero is already there.
  if (socket_name.size() < 2 || socket_name.size() >= sizeof address.sun_path) return false;
  if (socket_name[0] != '/' && socket_name[0] != '@') return false;
  std::memcpy(address.sun_path, socket_name.data(), socket_name.size());
  // For "/run/x", which has six characters, the length is the offset of sun_path plus 7 once the
  // terminator is counted below.
  socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + socket_name.size());
  if (socket_name[0] == '@') {
    // A leading '@' marks an abstract name, which the kernel expects to start with a zero byte.
    address.sun_path[0] = '\0';  // abstract: the length, not a terminating zero, ends the name
  } else {
    ++length;
  }
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE; success means the whole message went
  // out in one datagram.
  const ssize_t sent = sendto(fd, message.data(), message.size(), MSG_NOSIGNAL,
                              reinterpret_cast<const sockaddr*>(&address), length);
  close(fd);
  return sent == static_cast<ssize_t>(message.size());
#endif
}

bool WritesToJournal(std::FILE* out) {
#ifdef _WIN32
  (void)out;
  return false;
#else
  // systemd sets JOURNAL_STREAM to "device:inode" for the stream it connects; the output goes to
  // the journal only when fstat of `out` matches both numbers.
  const char* stream = std::getenv("JOURNAL_STREAM");
  if (!stream || !out) return false;
  struct stat st {};
  if (fstat(fileno(out), &st) != 0) return false;
  unsigned long long device = 0, inode = 0;
  if (std::sscanf(stream, "%llu:%llu", &device, &inode) != 2) return false;
  return device == static_cast<unsigned long long>(st.st_dev) &&
         inode == static_cast<unsigned long long>(st.st_ino);
#endif
}

std::filesystem::path OdbcRegistrationsFile() {
#ifdef _WIN32
  return {};
#else
  const char* folder = std::getenv("ODBCSYSINI");
  const char* name = std::getenv("ODBCINSTINI");
  // An unset or empty variable falls back to "/etc" and "odbcinst.ini" respectively.
  return std::filesystem::path(folder && *folder ? folder : "/etc") /
         (name && *name ? name : "odbcinst.ini");
#endif
}

std::string MemoryFile(std::string_view text) {
#ifdef _WIN32
  (void)text;
  return {};
#else
  // Not closed on exec: a new instance started by the window reads the same file.
  const int fd = memfd_create("veltra", 0);
  if (fd < 0) return {};
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    // A failed or empty write closes the descriptor and gives an empty name; short writes continue
    // from where they stopped.
    if (n <= 0) {
      close(fd);
      return {};
    }
    done += static_cast<std::size_t>(n);
  }
  return "/proc/self/fd/" + std::to_string(fd);
#endif
}

void SetEnvironment(const char* name, const std::string& value) {
#ifdef _WIN32
  _putenv_s(name, value.c_str());
#else
  if (value.empty()) {
    // An empty value removes the variable rather than setting it to empty.
    unsetenv(name);
  } else {
    setenv(name, value.c_str(), 1);
  }
#endif
}

bool UseOdbcRegistrations(std::string_view text) {
  const std::string file = MemoryFile(text);  // none on Windows
  if (file.empty()) return false;
  SetEnvironment("ODBCSYSINI", "/proc/self/fd");
  // For "/proc/self/fd/5" this takes "5", so OdbcRegistrationsFile joins the two into that same
  // memory file.
  SetEnvironment("ODBCINSTINI", file.substr(file.rfind('/') + 1));
  return true;
}

}  // namespace veltra
