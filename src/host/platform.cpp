/*
 * Gathers the operating-system pieces the host needs: local time, the executable's path and
 * folder, UTF-8 arguments, host names, the open-file limit, path separators, launching other
 * programs, and stop requests. Stop handling shares one atomic flag: SIGINT, SIGTERM, the Windows
 * console handler and RequestStop all set it, and the daemon polls StopSignalReceived. On Windows
 * InstallStopSignalHandlers creates an event that ReportStopped later sets, so a console close can
 * wait for the listeners to go down. ReportStopped does nothing if the handlers were never
 * installed.
 */
#include "host/platform.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <thread>

#include "host/clock.h"
#include "base/text.h"
#include "base/utf8_path.h"

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#else
#include <spawn.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace veltra {

// tm_year counts from 1900 and tm_mon from 0, hence the +1900 and +1; milliseconds come from
// tv_usec, e.g. 123456 µs gives 123.
LocalDateTime SystemClock::Now() const {
  LocalDateTime t;
#ifdef _WIN32
  SYSTEMTIME st;
  GetLocalTime(&st);
  t = {st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond, st.wMilliseconds};
#else
  timeval tv{};
  gettimeofday(&tv, nullptr);
  std::tm tm{};
  time_t secs = tv.tv_sec;
  localtime_r(&secs, &tm);
  t = {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
       static_cast<int>(tv.tv_usec / 1000)};
#endif
  return t;
}

std::string ExecutablePath() {
#ifdef _WIN32
  std::wstring buffer(32768, L'\0');
  // GetModuleFileNameW returns the count of characters written without the terminator, so the
  // resize trims the 32768-character buffer to the path.
  DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  buffer.resize(n);
  return Utf8FromPath(std::filesystem::path(buffer));
#else
  std::error_code ec;
  // /proc/self/exe links to the running binary; where it cannot be read the result is an empty
  // string.
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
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
    arguments.push_back(Utf16ToUtf8(std::u16string(wide[i], wide[i] + wcslen(wide[i]))));
  }
  LocalFree(wide);
  // When the wide split gives a different count than argc, the narrow argv is used instead, so the
  // result always has argc entries.
  if (static_cast<int>(arguments.size()) == argc) return arguments;
  arguments.clear();
#endif
  return std::vector<std::string>(argv, argv + argc);
}

std::string OperatorsGroup() {
#ifdef _WIN32
  // Where the package remembers it (packaging/windows/veltra-web-service.wxs, OperatorsRecord).
  wchar_t name[512];
  // RegGetValueW takes the buffer size in bytes, not characters. A missing value, or one that is
  // not a plain string, yields an empty group name.
  DWORD bytes = sizeof name;
  if (RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Veltra\\Veltra Web Service", L"Operators",
                   RRF_RT_REG_SZ, nullptr, name, &bytes) != ERROR_SUCCESS) {
    return "";
  }
  return Utf16ToUtf8(std::u16string(name, name + wcslen(name)));
#else
  return "";
#endif
}

std::string ExecutableFolder() {
  std::string folder = Utf8FromPath(PathFromUtf8(ExecutablePath()).parent_path());
  // Appends a separator so callers can add a file name directly; if ExecutablePath fails, the
  // result is the separator alone.
  if (folder.empty() || folder.back() != std::filesystem::path::preferred_separator) {
    folder += static_cast<char>(std::filesystem::path::preferred_separator);
  }
  return folder;
}

std::string HostName() {
#ifdef _WIN32
  wchar_t buffer[256];
  DWORD size = 256;
  // size goes in as the buffer's capacity and comes back as the count of characters copied,
  // without the terminator.
  if (!GetComputerNameW(buffer, &size)) return {};
  std::wstring name(buffer, size);
  // The first call only measures the UTF-8 length; the second fills a string of exactly that size.
  int n = WideCharToMultiByte(CP_UTF8, 0, name.data(), static_cast<int>(name.size()), nullptr, 0,
                              nullptr, nullptr);
  std::string out(n, '\0');
  WideCharToMultiByte(CP_UTF8, 0, name.data(), static_cast<int>(name.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
#else
  char buffer[256] = {};
  // Passing one byte less than the zeroed buffer keeps a terminator even when the name is cut
  // short.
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
  // The DNS host name comes first, then the fully qualified name, which is skipped when it equals
  // the first (no domain), so one or two distinct names result.
  for (COMPUTER_NAME_FORMAT format : {ComputerNameDnsHostname, ComputerNameDnsFullyQualified}) {
    std::string name = ComputerNameOf(format);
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
  // Raises the soft limit to the hard limit. If that fails, the old soft limit is returned; 0 if
  // the limit cannot be read; UINT64_MAX if unlimited.
  if (limit.rlim_cur != limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return limit.rlim_cur == RLIM_INFINITY ? UINT64_MAX : static_cast<std::uint64_t>(limit.rlim_cur);
#endif
}

std::string HostRelativePath(std::string_view windows_relative) {
  std::string p(windows_relative);
#ifndef _WIN32
  // Off Windows, "logs\\a.txt" becomes "logs/a.txt"; on Windows the text is returned as given.
  for (char& c : p) {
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
  // exe_folder is expected to end in a separator, as ExecutableFolder guarantees.
  return exe_folder + "1.txt";
#endif
}

namespace {
#ifndef _WIN32
void Spawn(const char* program, char* const argv[]) {
  pid_t pid = 0;
  // posix_spawnp looks the program up on PATH; a failed start is ignored without a message.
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
  // argv needs mutable char pointers, so the folder is copied into a local string that lives until
  // Spawn returns.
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
// Atomic, because a signal handler, the console handler's thread and the service's threads all
// read or write it.
std::atomic<bool> g_stop_requested{false};
extern "C" void OnStopSignal(int) { g_stop_requested = true; }

#ifdef _WIN32
HANDLE g_stopped_event = nullptr;  // set once the service has stopped its listeners

// Ctrl-C and Ctrl-Break ask for a stop. Closing the console, log-off and shut-down end the
// process as soon as this returns, so it waits (within the system's few seconds of grace)
// until the listeners are down.
BOOL WINAPI OnConsoleControl(DWORD type) {
  g_stop_requested = true;
  if (type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT) {
    // Waits up to 4.5 s for the event ReportStopped sets; returning TRUE marks the event as
    // handled.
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
  // A manual-reset event, initially unset; created only once, so repeated installs reuse it.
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

}  // namespace veltra
