// The folders only the service and administrators may enter, and the local time of any
// instant (the report files are named by their local day).
#include <cerrno>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "platform/platform.h"

#ifdef _WIN32
#include <windows.h>
#include <sddl.h>
#else
#include <sys/stat.h>
#include <time.h>
#endif

namespace veltra {

LocalDateTime LocalDateTimeAt(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  LocalDateTime t;
#ifdef _WIN32
  // FILETIME counts 100-nanosecond ticks from 1601-01-01, 11644473600 seconds before 1970.
  const auto ticks = duration_cast<duration<long long, std::ratio<1, 10000000>>>(
                         when.time_since_epoch()).count() + 116444736000000000LL;
  FILETIME file_time{static_cast<DWORD>(ticks & 0xFFFFFFFF), static_cast<DWORD>(ticks >> 32)};
  SYSTEMTIME utc{}, local{};
  if (!FileTimeToSystemTime(&file_time, &utc) ||
      !SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) {
    return t;
  }
  t = {local.wYear, local.wMonth, local.wDay, local.wHour, local.wMinute, local.wSecond,
       local.wMilliseconds};
#else
  const auto since = when.time_since_epoch();
  auto secs = floor<seconds>(since);
  const time_t time = static_cast<time_t>(secs.count());
  std::tm tm{};
  if (localtime_r(&time, &tm) == nullptr) return t;
  t = {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
       static_cast<int>(duration_cast<milliseconds>(since - secs).count())};
#endif
  return t;
}

bool CreatePrivateFolder(const std::filesystem::path& folder, std::error_code& ec) {
  ec.clear();
  if (std::filesystem::is_directory(folder, ec)) return true;
  const std::filesystem::path parent = folder.parent_path();
  if (!parent.empty()) {
    std::filesystem::create_directories(parent, ec);
    if (ec) return false;
  }
#ifdef _WIN32
  // Protected (P): nothing inherited from the parent; each entry inherited by what is made
  // inside (OICI). SY SYSTEM, BA Administrators, OW the creator (the service's account).
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(
          L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;OW)", SDDL_REVISION_1, &descriptor,
          nullptr)) {
    ec.assign(static_cast<int>(GetLastError()), std::system_category());
    return false;
  }
  SECURITY_ATTRIBUTES attributes{sizeof(attributes), descriptor, FALSE};
  const BOOL made = CreateDirectoryW(folder.c_str(), &attributes);
  const DWORD error = made ? 0 : GetLastError();
  LocalFree(descriptor);
  if (!made && !(error == ERROR_ALREADY_EXISTS && std::filesystem::is_directory(folder))) {
    ec.assign(static_cast<int>(error), std::system_category());
    return false;
  }
#else
  if (::mkdir(folder.c_str(), 0700) != 0) {
    const int error = errno;
    if (error == EEXIST && std::filesystem::is_directory(folder)) return true;
    ec.assign(error, std::generic_category());
    return false;
  }
  // The process's umask may have taken more than the group's and others' rights.
  if (::chmod(folder.c_str(), 0700) != 0) {
    ec.assign(errno, std::generic_category());
    return false;
  }
#endif
  return true;
}

}  // namespace veltra
