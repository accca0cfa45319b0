#include "platform/system_program.h"

#include <stdexcept>
#include <string>

#include <windows.h>

#include "base/text.h"

namespace veltra {
namespace {

struct OwnedHandle {
  HANDLE h = nullptr;
  ~OwnedHandle() {
    if (h) CloseHandle(h);
  }
};

}  // namespace

int RunSystemProgram(std::wstring_view program, const std::string& command_line) {
  // The program by its full path in the system folder: CreateProcessW would otherwise look in
  // the executable's folder and the working folder first, where a file of the same name could
  // wait. https://learn.microsoft.com/en-us/windows/win32/api/processthreadsapi/nf-processthreadsapi-createprocessw
  wchar_t system_folder[MAX_PATH];
  const UINT n = GetSystemDirectoryW(system_folder, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) {
    throw std::runtime_error("The system folder cannot be read (Windows error " +
                             std::to_string(GetLastError()) + ")");
  }
  const std::wstring path = std::wstring(system_folder, n) + L"\\" + std::wstring(program);
  // CreateProcessW may write into the command line it is given.
  std::wstring line = Utf8ToWide(command_line);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(path.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process)) {
    throw std::runtime_error(WideToUtf8(path) + " could not be started (Windows error " +
                             std::to_string(GetLastError()) + ")");
  }
  OwnedHandle thread{process.hThread};
  OwnedHandle child{process.hProcess};
  WaitForSingleObject(child.h, INFINITE);
  DWORD code = 1;
  if (!GetExitCodeProcess(child.h, &code)) code = 1;
  return static_cast<int>(code);
}

}  // namespace veltra
