/*
 * Implements the service's Event Log on Windows: InstallEventSource and UninstallEventSource
 * create or delete the source's key under the Application log in HKEY_LOCAL_MACHINE,
 * ReadEventSource reads back its two values, and WindowsEventLog opens the source once and writes
 * each entry as one insertion string. ReportSetupFailure prints the text and, on Windows, also
 * logs it as kSetupFailed. Elsewhere each function keeps its signature but only prints or reports
 * failure.
 */
#include "daemon/event_log.h"

#include <cstdio>

#include "base/text.h"
#include "base/utf8_path.h"
#include "platform/platform.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace veltra {

#ifdef _WIN32
namespace {

// An entry's text may hold up to 31,839 characters; a longer message box is cut.
constexpr std::size_t kMaxEventText = 31000;
// Stored as TypesSupported: the three entry types that Write can produce.
constexpr DWORD kTypesSupported = EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE;

// The registry path under HKEY_LOCAL_MACHINE that registering, removing and reading `source` all
// share.
std::wstring SourceKey(std::string_view source) {
  return L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\" + Utf8ToWide(source);
}

}  // namespace

int InstallEventSource(std::string_view source, const std::string& message_file) {
  const std::wstring file = PathFromUtf8(message_file.empty() ? ExecutablePath() : message_file).wstring();
  HKEY key = nullptr;
  // Creates the key or opens an existing one, so a second install overwrites the values and still
  // succeeds; a failure here skips both values.
  LONG rc = RegCreateKeyExW(HKEY_LOCAL_MACHINE, SourceKey(source).c_str(), 0, nullptr, 0,
                            KEY_SET_VALUE, nullptr, &key, nullptr);
  if (rc == ERROR_SUCCESS) {
    // The size in bytes counts the terminating wide NUL, hence size + 1.
    rc = RegSetValueExW(key, L"EventMessageFile", 0, REG_EXPAND_SZ,
                        reinterpret_cast<const BYTE*>(file.c_str()),
                        static_cast<DWORD>((file.size() + 1) * sizeof(wchar_t)));
    const DWORD types = kTypesSupported;
    // Written only after the message file succeeded, so rc keeps the first failure.
    if (rc == ERROR_SUCCESS) {
      rc = RegSetValueExW(key, L"TypesSupported", 0, REG_DWORD,
                          reinterpret_cast<const BYTE*>(&types), sizeof types);
    }
    RegCloseKey(key);
  }
  const std::string name(source);
  if (rc != ERROR_SUCCESS) {
    std::printf("Registering the Event Log source %s failed (Windows error %ld)\n", name.c_str(), rc);
    return 1;
  }
  std::printf("Event Log source %s registered\n", name.c_str());
  return 0;
}

int UninstallEventSource(std::string_view source) {
  const std::string name(source);
  const LONG rc = RegDeleteKeyW(HKEY_LOCAL_MACHINE, SourceKey(source).c_str());
  // A source that was never registered counts as success, so uninstalling twice exits 0.
  if (rc == ERROR_FILE_NOT_FOUND) {
    std::printf("Event Log source %s was not registered\n", name.c_str());
    return 0;
  }
  if (rc != ERROR_SUCCESS) {
    std::printf("Removing the Event Log source %s failed (Windows error %ld)\n", name.c_str(), rc);
    return 1;
  }
  std::printf("Event Log source %s removed\n", name.c_str());
  return 0;
}

std::optional<EventSourceEntry> ReadEventSource(std::string_view source) {
  const std::wstring key = SourceKey(source);
  // Holds 1024 wide characters including the NUL; a longer stored path makes RegGetValueW fail,
  // which reads as not registered.
  wchar_t file[1024];
  DWORD file_bytes = sizeof file;
  if (RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), L"EventMessageFile",
                   RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, nullptr, file, &file_bytes) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  EventSourceEntry entry;
  entry.message_file = WideToUtf8(std::wstring(file));
  // A missing TypesSupported leaves 0, while the entry still counts as registered.
  DWORD types = 0;
  DWORD types_bytes = sizeof types;
  if (RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), L"TypesSupported", RRF_RT_REG_DWORD, nullptr,
                   &types, &types_bytes) == ERROR_SUCCESS) {
    entry.types_supported = types;
  }
  return entry;
}

// A failed registration leaves handle_ null; each Write then returns false.
WindowsEventLog::WindowsEventLog(std::string_view source)
    : handle_(RegisterEventSourceW(nullptr, Utf8ToWide(source).c_str())) {}

WindowsEventLog::~WindowsEventLog() {
  if (handle_) DeregisterEventSource(static_cast<HANDLE>(handle_));
}

bool WindowsEventLog::Write(EventLevel level, EventId id, std::string_view text) {
  if (!handle_) return false;
  // The limit counts UTF-8 bytes, before widening.
  const std::wstring wide = Utf8ToWide(text.substr(0, kMaxEventText));
  const wchar_t* strings[] = {wide.c_str()};
  const WORD type = level == EventLevel::kError     ? EVENTLOG_ERROR_TYPE
                    : level == EventLevel::kWarning ? EVENTLOG_WARNING_TYPE
                                                    : EVENTLOG_INFORMATION_TYPE;
  // Category 0, the EventId matched against the message table, no user, one string, no raw data.
  return ReportEventW(static_cast<HANDLE>(handle_), type, 0, static_cast<DWORD>(id), nullptr, 1, 0,
                      strings, nullptr) != FALSE;
}

// Prints first, so the text shows even when the source cannot be opened and Write returns false.
void ReportSetupFailure(std::string_view text) {
  std::printf("%.*s\n", static_cast<int>(text.size()), text.data());
  WindowsEventLog(kEventSource).Write(EventLevel::kError, EventId::kSetupFailed, text);
}

#else

void ReportSetupFailure(std::string_view text) {
  std::printf("%.*s\n", static_cast<int>(text.size()), text.data());
}

int InstallEventSource(std::string_view, const std::string&) {
  std::printf("The Windows Event Log exists on Windows only\n");
  return 1;
}
int UninstallEventSource(std::string_view) { return InstallEventSource({}, {}); }
std::optional<EventSourceEntry> ReadEventSource(std::string_view) { return std::nullopt; }
WindowsEventLog::WindowsEventLog(std::string_view) {}
WindowsEventLog::~WindowsEventLog() = default;
bool WindowsEventLog::Write(EventLevel, EventId, std::string_view) { return false; }

#endif

}  // namespace veltra
